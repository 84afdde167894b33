/*
 * Replaces files atomically. Each new content is written to a fresh temporary beside its target,
 * synced, and renamed over the target. StagedFiles collects such temporaries: Commit renames them
 * in order, Release hands the pending pairs to the caller, and the destructor removes any still
 * pending. ReplaceFile stages and commits one file, falling back to an in-place rewrite when the
 * temporary cannot be created. When the original's stat is given, the replacement keeps its owner
 * and mode.
 */
#include "PosixKit/Replace.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"
#include "PosixKit/WholeFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace PosixKit {
namespace {

unsigned long long RandomSeed() {
    unsigned long long value = 0;
    // The seed only picks names. Without non-blocking randomness, time and pid still make
    // collisions unlikely, and O_EXCL catches any that happen.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
        value = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<unsigned long long>(getpid()) << 32);
    }
    return value;
}

// A fresh file beside `path`, removed again unless kept.
class TemporaryFile {
public:
    TemporaryFile(const std::string& path, mode_t mode) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        std::mt19937_64 random(RandomSeed());
        for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
            char suffix[17];  // IsTemporaryName knows this form
            std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
            // For "/etc/conf" this gives "/etc/.conf." plus 16 hex digits. A name that already
            // exists draws another, up to 100 tries; any other error stops the loop at once.
            name_ = dir + "." + base + "." + suffix;
            fd_.Reset(open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!fd_.Valid() && errno != EEXIST) break;
        }
        // Records that this object made the file, so the destructor unlinks only its own.
        created_ = fd_.Valid();
    }
    ~TemporaryFile() {
        fd_.Reset();
        if (created_ && !kept_) unlink(name_.c_str());  // never a name some other process made
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    UniqueFd& Fd() { return fd_; }
    const std::string& Name() const { return name_; }
    // The file stays under its name; the caller removes or renames it.
    void Keep() { kept_ = true; }

private:
    std::string name_;
    UniqueFd fd_;
    bool created_ = false;
    bool kept_ = false;
};

// Truncates and rewrites the target itself, which is not atomic. The fstat comparison refuses a
// path that no longer names the file whose stat the caller took.
bool RewriteInPlace(const std::string& path, const std::string& content, const struct stat& original) {
    UniqueFd fd(OpenFile(path.c_str(), O_WRONLY | O_NOCTTY));
    if (!fd.Valid()) return false;
    struct stat now;
    bool ok = fstat(fd.Get(), &now) == 0 && now.st_dev == original.st_dev && now.st_ino == original.st_ino;
    if (!ok) errno = ESTALE;  // replaced since it was read
    ok = ok && ftruncate(fd.Get(), 0) == 0 && WriteAll(fd.Get(), content) && fsync(fd.Get()) == 0;
    const int saved = errno;
    // errno keeps the first failure. A close error fails the call only when everything before it
    // succeeded, and then it keeps the close's own errno.
    if (!fd.CloseChecked() && ok) return false;
    errno = saved;
    return ok;
}

}  // namespace

StagedFiles::~StagedFiles() {
    // Unlinks each temporary still listed, so abandoned or partly committed staging leaves no
    // stray files.
    for (const auto& file : staged_) unlink(file.first.c_str());
}

bool StagedFiles::Stage(const std::string& path, const std::string& content, const struct stat* original) {
    return StageFile(path, content, original, nullptr);
}

bool StagedFiles::StageWithMode(const std::string& path, const std::string& content, mode_t mode) {
    return StageFile(path, content, nullptr, &mode);
}

bool StagedFiles::StageFile(const std::string& path, const std::string& content, const struct stat* original,
                            const mode_t* exactMode) {
    // With neither an original nor an exact mode, the temporary gets newFileMode_, narrowed by the
    // umask.
    TemporaryFile temp(path, exactMode ? *exactMode : newFileMode_);
    UniqueFd& fd = temp.Fd();
    if (!fd.Valid()) return false;
    if (original) {
        // The replacement keeps the owner of the file it replaces, not ours; only root
        // may give a file away, so EPERM leaves it ours. Mode last: chown clears set-id bits.
        if (fchown(fd.Get(), original->st_uid, original->st_gid) != 0 && errno != EPERM) return false;
        if (fchmod(fd.Get(), original->st_mode & 07777) != 0) return false;
    }
    // fchmod applies the exact mode in full, since the umask does not touch it.
    if (exactMode && fchmod(fd.Get(), *exactMode) != 0) return false;
    // fsync comes before any rename, so the new content is durable before it appears under the
    // target's name.
    if (!WriteAll(fd.Get(), content) || fsync(fd.Get()) != 0 || !fd.CloseChecked()) return false;
    staged_.emplace_back(temp.Name(), path);
    // From here the StagedFiles destructor, not TemporaryFile, removes the file.
    temp.Keep();
    return true;
}

std::vector<std::pair<std::string, std::string>> StagedFiles::Release() {
    std::vector<std::pair<std::string, std::string>> staged;
    // The caller takes over the (temporary, target) pairs, leaving the destructor nothing to
    // unlink.
    staged.swap(staged_);
    return staged;
}

bool IsTemporaryName(const std::string& name) {
    constexpr size_t kSuffix = 16;
    // The shortest match is "." plus one base character, ".", and 16 lowercase hex digits: 19
    // characters, such as ".a.0123456789abcdef".
    if (name.size() < kSuffix + 3 || name[0] != '.' || name[name.size() - kSuffix - 1] != '.') return false;
    return name.find_first_not_of("0123456789abcdef", name.size() - kSuffix) == std::string::npos;
}

bool StagedFiles::Commit() {
    while (!staged_.empty()) {
        // Renames run in staging order and stop at the first failure. Those already done stay
        // done; the rest stay staged for the destructor to remove.
        if (rename(staged_.front().first.c_str(), staged_.front().second.c_str()) != 0) return false;
        staged_.erase(staged_.begin());
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& content, mode_t newFileMode, const struct stat* original) {
    StagedFiles file(newFileMode);
    if (file.Stage(path, content, original)) return file.Commit();
    // Only the temporary's creation fails with these.
    if (original && (errno == EACCES || errno == EROFS)) return RewriteInPlace(path, content, *original);
    return false;
}

}  // namespace PosixKit
