// Replacing files' whole content without ever leaving one half written: the new
// content goes to a synced temporary file beside the target (an unpredictable name,
// created exclusively, never through a link) and is renamed over it, so readers see
// the old or the new content, never a mix. One thread per object.
#pragma once

#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

namespace PosixKit {

// Files replaced together: each is staged to its temporary first, and only Commit()
// renames them into place, in staging order. Temporaries not committed are removed
// when the batch goes away, leaving every target as it was.
class StagedFiles {
public:
    // A target that is new gets `newFileMode` under the umask.
    explicit StagedFiles(mode_t newFileMode = 0666) : newFileMode_(newFileMode) {}
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // `original` (when not NULL) is the status of the file being replaced; its mode,
    // owner and group are kept. False (errno set) when the temporary cannot be made.
    bool Stage(const std::string& path, const std::string& content, const struct stat* original = nullptr);
    // As Stage for a new file whose readers depend on its mode: it gets exactly `mode`,
    // whatever the umask.
    bool StageWithMode(const std::string& path, const std::string& content, mode_t mode);
    bool Commit();
    // The staged (temporary, target) pairs, in staging order.
    const std::vector<std::pair<std::string, std::string>>& Staged() const { return staged_; }
    // Hands the temporaries over to a caller that commits them itself (after a journal
    // of its own names them): they are no longer removed when the batch goes away.
    std::vector<std::pair<std::string, std::string>> Release();

private:
    bool StageFile(const std::string& path, const std::string& content, const struct stat* original,
                   const mode_t* exactMode);

    mode_t newFileMode_;
    std::vector<std::pair<std::string, std::string>> staged_;  // temporary, target
};

// True for a name StagedFiles gives its temporaries: "." + the target's name + "." +
// 16 hex digits. A process killed while staging leaves such files behind.
bool IsTemporaryName(const std::string& name);

// One file staged and committed. Where the directory refuses a temporary file, an
// existing file (`original` given) is rewritten in place instead: the only way to
// update a writable file in a directory we may not write. False (errno set) on any
// failure; `path` is then untouched, except after a failed in-place rewrite.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t newFileMode,
                 const struct stat* original = nullptr);

}  // namespace PosixKit
