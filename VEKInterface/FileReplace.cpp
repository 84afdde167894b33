// Temporary-and-rename replacement of a file.
#include "FileReplace.h"
#include "FileOpening.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vek {

namespace {

class TemporaryFile {
public:
    // Creates a fresh, unpredictable name beside `path` (O_EXCL, never following links).
    explicit TemporaryFile(const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
            name_ = dir + "." + base + "." + suffix;
            fd_ = open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    ~TemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!kept_) unlink(name_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    bool closeChecked() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void keep() { kept_ = true; }

private:
    static unsigned long long seed() {
        unsigned long long value = 0;
        if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
            value = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<unsigned long long>(getpid()) << 32);
        }
        return value;
    }

    std::string name_;
    int fd_ = -1;
    bool kept_ = false;
};

bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where no temporary file can be made beside it, the file itself is rewritten:
// the only way to update a writable file in a directory we may not write.
bool rewriteInPlace(const std::string& path, const std::string& content, const struct stat& original) {
    const int fd = openFile(path.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return false;
    struct stat now;
    bool ok = fstat(fd, &now) == 0 && now.st_dev == original.st_dev && now.st_ino == original.st_ino;
    if (!ok) errno = ESTALE;  // replaced since it was read
    ok = ok && ftruncate(fd, 0) == 0 && writeAll(fd, content) && fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& content, const struct stat* original) {
    TemporaryFile temp(path);
    if (temp.fd() < 0) {
        if (original && (errno == EACCES || errno == EROFS)) return rewriteInPlace(path, content, *original);
        return false;
    }
    if (original) {
        // The replacement keeps the owner of the file it replaces, not ours; only root
        // may give a file away, so EPERM leaves it ours. Mode last: chown clears set-id bits.
        if (fchown(temp.fd(), original->st_uid, original->st_gid) != 0 && errno != EPERM) return false;
        if (fchmod(temp.fd(), original->st_mode & 07777) != 0) return false;
    }
    if (!writeAll(temp.fd(), content) || fsync(temp.fd()) != 0 || !temp.closeChecked()) return false;
    if (rename(temp.name().c_str(), path.c_str()) != 0) return false;
    temp.keep();
    return true;
}

}  // namespace vek
