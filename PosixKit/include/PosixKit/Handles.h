// Owners of a file descriptor and of a directory stream: each closes what it holds
// when it goes. Move-only; one thread per object.
#pragma once

#include <dirent.h>

#include <memory>

namespace PosixKit {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Hands the descriptor over; the object holds none afterwards.
    int Release();
    void Reset(int fd = -1);
    // Closes now and tells whether close(2) succeeded (a deferred write error shows here).
    bool CloseChecked();

private:
    int fd_ = -1;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace PosixKit
