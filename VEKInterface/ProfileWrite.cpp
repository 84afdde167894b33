// Writing one profile key. The new text is built in memory and replaces the file
// as a whole, so a failed write (full disk, size limit) leaves the old file intact.
#include "VEKInterface.h"

#include "PosixKit/Replace.h"
#include "PosixKit/SharedOpen.h"
#include "ProfileScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// The file that really holds the profile: a link is followed to its target, except
// in a directory anyone may write, where a link is refused.
bool resolveTarget(const char* path, std::string& target) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    if (PosixKit::InWorldWritableDirectory(path)) {
        errno = ELOOP;
        return false;
    }
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return false;
    target = resolved;
    return true;
}

// Where the key line goes (insertion point) and where the old text resumes.
struct Splice {
    bool sectionFound = false;
    size_t insertAt = 0;
    size_t resumeAt = 0;
};

// Reads the whole profile into `content` while locating the section and key.
Splice scanProfile(FILE* file, const char* section, const char* key, std::string& content) {
    Splice splice;
    vek::ProfileLineReader lines(file);
    vek::ProfileKeySearch search(section, key);
    bool searching = true;
    std::string line;
    size_t raw = 0;
    while (lines.next(line, raw)) {
        const size_t start = content.size();
        content += line;
        if (raw > line.size()) content.push_back('\n');
        if (!searching) continue;
        switch (search.feed(line.c_str())) {
            case vek::ProfileKeySearch::Step::SectionStart:
                splice.sectionFound = true;
                splice.insertAt = splice.resumeAt = content.size();
                break;
            case vek::ProfileKeySearch::Step::KeyLine:
                splice.insertAt = start;
                splice.resumeAt = content.size();
                searching = false;
                break;
            case vek::ProfileKeySearch::Step::SectionEnd:
                searching = false;
                break;
            case vek::ProfileKeySearch::Step::Other:
                break;
        }
    }
    return splice;
}

void endLine(std::string& text) {
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

}  // namespace

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName || !lpString || !lpFileName) return FALSE;
    try {
        std::string target;
        if (!resolveTarget(lpFileName, target)) return FALSE;

        std::string content;
        Splice splice;
        struct stat original;
        bool existed = false;
        // Only a regular file is read and replaced; a FIFO or device there is refused.
        const int fd = PosixKit::OpenRegularFile(target.c_str(), O_RDONLY);
        if (fd >= 0) {
            std::unique_ptr<FILE, FileCloser> file(PosixKit::StreamFromFd(fd, "r"));
            if (!file) return FALSE;
            // Replacing a file we could not write to would bypass its permissions.
            if (fstat(fd, &original) != 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
                return FALSE;
            }
            existed = true;
            splice = scanProfile(file.get(), lpAppName, lpKeyName, content);
            if (ferror(file.get())) return FALSE;
        } else if (errno != ENOENT) {
            return FALSE;
        }

        const std::string keyLine = std::string(lpKeyName) + "=" + lpString + "\n";
        std::string updated;
        if (splice.sectionFound) {
            updated = content.substr(0, splice.insertAt);
            endLine(updated);
            updated += keyLine;
            updated.append(content, splice.resumeAt, std::string::npos);
        } else {
            updated = content;
            endLine(updated);
            updated += "[" + std::string(lpAppName) + "]\n" + keyLine;
        }
        return PosixKit::ReplaceFile(target, updated, 0666, existed ? &original : nullptr) ? TRUE : FALSE;
    } catch (...) {
        errno = ENOMEM;
        return FALSE;
    }
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
    toMultiByte app(lpAppName, nullptr);
    toMultiByte key(lpKeyName, nullptr);
    toMultiByte value(lpString, nullptr);
    toMultiByte file(lpFileName, nullptr);
    return WritePrivateProfileStringA(app.outp, key.outp, value.outp, file.outp);
}
