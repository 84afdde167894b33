/*
 * Appends timestamped, level-tagged lines to the file given by VekPaths::LogFile. Each pv_vlog
 * call opens the file, formats the wide message into a buffer of `limit` characters, converts it
 * to multibyte text under the current locale, writes the whole line with one fwrite and closes the
 * file again. Levels 1 to 3 map to DEBU, WARN and ERRO; any other value is tagged INFO.
 */
#include "WriteLog.h"
#include "VekAppendFile.h"
#include "VekPaths.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>

FILE* pv_init_log() {
    const char* path = VekPaths::LogFile();
    FILE* file = VekAppendFile::Open(path);
    if (!file) {
        printf("system error: error to open log file[%s].\n", path);
        return nullptr;
    }
    return file;
}

void pv_uninit(FILE* file) {
    if (file) fclose(file);
}

namespace {

const char* LevelTag(int level) {
    switch (level) {
        case 1:
            return "DEBU";
        case 2:
            return "WARN";
        case 3:
            return "ERRO";
        default:
            return "INFO";
    }
}

}  // namespace

void pv_vlog(size_t limit, int level, const wchar_t* format, va_list args) {
    if (!format || limit == 0) return;
    FILE* file = pv_init_log();
    if (!file) return;
    // Holds limit + 1 zeroed characters; if the allocation fails nothing is written, but the file
    // is still closed.
    std::unique_ptr<wchar_t[]> message(new (std::nothrow) wchar_t[limit + 1]());
    std::string line;
    if (message) {
        char stamp[32] = {};
        time_t now = time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%d/%b/%Y:%H:%M:%S %Z", &local);
        char ids[64];
        snprintf(ids, sizeof ids, "[%s] [%d %ud]", stamp, static_cast<int>(getpid()),
                 static_cast<unsigned>(static_cast<uint32_t>(pthread_self())));
        line = ids;

        vswprintf(message.get(), limit, format, args);
        // vswprintf writes at most `limit` characters including the terminator; zeroing index
        // limit - 1 keeps the text terminated even when formatting fails part way.
        message[limit - 1] = L'\0';
        // With a null target wcstombs only measures; if a character cannot be encoded in the
        // locale it returns -1, and the line then keeps only the time and id prefix, without the
        // level or the message.
        const size_t narrowLen = wcstombs(nullptr, message.get(), 0);
        if (narrowLen != static_cast<size_t>(-1)) {
            std::string narrow(narrowLen, '\0');
            wcstombs(&narrow[0], message.get(), narrowLen + 1);
            line += '[';
            line += LevelTag(level);
            line += ']';
            line += narrow;
            line += '\n';
        }
        // One write per line keeps lines of other processes from splitting it.
        fwrite(line.data(), 1, line.size(), file);
    }
    pv_uninit(file);
}
