#include "DisplayFile.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

const char kNoDisplay[] = ":0";
constexpr size_t kPathField = 128;
constexpr size_t kDisplayField = 32;  // so at most 31 characters are used
constexpr size_t kMaxDigits = 5;

bool AccountName(uid_t uid, std::string& name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return false;
    name = found->pw_name;
    return true;
}

// The first line, as fgets into the display field reads it: at most 31 characters,
// ending after a line feed when one comes first.
std::string FirstLine(int fd) {
    char field[kDisplayField - 1];
    size_t used = 0;
    while (used < sizeof field) {
        const ssize_t got = read(fd, field + used, sizeof field - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    std::string line(field, used);
    const size_t lineFeed = line.find('\n');
    if (lineFeed != std::string::npos) line.resize(lineFeed + 1);
    return line;
}

// Takes 1 to 5 decimal digits from `text` at `pos`.
bool Digits(const std::string& text, size_t& pos) {
    const size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos > start && pos - start <= kMaxDigits;
}

// ":N" or ":N.S": a display of this machine. Anything naming a host would send the
// provider's dialogs, run as root, to another machine's screen.
bool IsLocalDisplay(const std::string& value) {
    size_t pos = 1;
    if (value.empty() || value[0] != ':' || !Digits(value, pos)) return false;
    if (pos == value.size()) return true;
    ++pos;
    return value[pos - 1] == '.' && Digits(value, pos) && pos == value.size();
}

std::string WithoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

}  // namespace

std::string DisplayForUser(uid_t uid) {
    std::string name;
    if (!AccountName(uid, name)) return kNoDisplay;
    char path[kPathField];
    const int length = std::snprintf(path, sizeof path, "/tmp/%s", name.c_str());
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return kNoDisplay;

    // Not following links and never blocking on a FIFO: anyone can plant names in /tmp.
    PosixKit::UniqueFd file(PosixKit::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || st.st_uid != uid || (st.st_mode & S_IWOTH)) {
        return kNoDisplay;
    }
    const std::string value = WithoutLineEnd(FirstLine(file.Get()));
    return IsLocalDisplay(value) ? value : kNoDisplay;
}
