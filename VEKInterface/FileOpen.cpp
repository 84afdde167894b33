// Opening and closing file streams. CreateFileA maps Win32 access bits and creation
// dispositions onto open(2) flags plus a stream mode; creating a new file is one
// O_EXCL open, so there is no window between the existence check and the create.
#include "VEKInterface.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

struct OpenPlan {
    int flags;
    const char* streamMode;
};

// The open that a disposition and access pair asks for; false when it opens nothing.
bool planOpen(DWORD disposition, bool read, bool write, OpenPlan& plan) {
    if (!read && !write) return false;
    // Create and truncate dispositions empty the file first; a read-only request then
    // gets a stream that can only read. The open dispositions keep the content.
    const int emptyingAccess = write && !read ? O_WRONLY : O_RDWR;
    const char* emptyingMode = read && write ? "w+" : read ? "r" : "w";
    const int keepingAccess = write ? O_RDWR : O_RDONLY;
    const char* keepingMode = write ? "r+" : "r";
    switch (disposition) {
        case CREATE_NEW:
            plan = {emptyingAccess | O_CREAT | O_EXCL, emptyingMode};
            return true;
        case CREATE_ALWAYS:
            plan = {emptyingAccess | O_CREAT | O_TRUNC, emptyingMode};
            return true;
        case OPEN_EXISTING:
            plan = {keepingAccess, keepingMode};
            return true;
        case OPEN_ALWAYS:
            plan = {keepingAccess | O_CREAT, keepingMode};
            return true;
        case TRUNCATE_EXISTING:
            plan = {emptyingAccess | O_TRUNC, emptyingMode};
            return true;
        default:
            return false;
    }
}

// Adding execute bits changes the file, so where anyone may plant a link, the
// open follows none, even for reading.
int executeOpenFlags(const char* name) { return PosixKit::InWorldWritableDirectory(name) ? O_NOFOLLOW : 0; }

// Adds the execute bits for owner, group and others, as "chmod +x" does.
void addExecuteBits(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) fchmod(fd, (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
}

void addExecuteBitsByName(const char* name) {
    const PosixKit::UniqueFd fd(PosixKit::OpenFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | executeOpenFlags(name)));
    if (fd.Valid()) addExecuteBits(fd.Get());
}

// The open(2) flags of a stdio mode ("r", "w+", "ab", "wx", ...); false for a mode
// that is not one.
bool streamModeFlags(const char* mode, int& flags, char* baseMode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    baseMode[0] = mode[0];
    baseMode[1] = update ? '+' : '\0';
    baseMode[2] = '\0';
    return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD, HANDLE) {
    if (!lpFileName) return nullptr;
    const bool all = dwDesiredAccess == FILE_ALL_ACCESS;
    const bool read = all || (dwDesiredAccess & GENERIC_READ);
    const bool write = all || (dwDesiredAccess & GENERIC_WRITE);
    const bool execute = all || (dwDesiredAccess & GENERIC_EXECUTE);
    const bool existed = access(lpFileName, F_OK) == 0;

    if (dwCreationDisposition == CREATE_NEW && existed) {
        errno = ERROR_FILE_EXISTS;
        return nullptr;
    }
    if ((dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) && !existed) {
        errno = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

    OpenPlan plan{};
    FILE* stream = nullptr;
    if (planOpen(dwCreationDisposition, read, write, plan)) {
        if (execute) plan.flags |= executeOpenFlags(lpFileName);
        stream = PosixKit::OpenStream(lpFileName, plan.flags, plan.streamMode);
        if (!stream) {
            // Another process created the file after our check.
            if (errno == EEXIST && (plan.flags & O_EXCL)) errno = ERROR_FILE_EXISTS;
            return nullptr;
        }
    }
    if (execute) {
        if (stream) {
            addExecuteBits(fileno(stream));
        } else if (access(lpFileName, F_OK) == 0) {
            addExecuteBitsByName(lpFileName);
        }
    }
    return stream;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
    toMultiByte name(lpFileName, nullptr);
    return CreateFileA(name.outp, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

HANDLE VekCreateFile(LPCSTR logfile) {
    if (!logfile || !*logfile) return nullptr;
    FILE* stream = PosixKit::OpenStream(logfile, O_RDWR | O_CREAT | O_APPEND, "a+");
    if (stream) fflush(stream);
    return stream;
}

FILE* _wfopen(const wchar_t* _Filename, const wchar_t* _Mode) {
    if (!_Filename || !_Mode) return nullptr;
    toMultiByte name(_Filename, nullptr);
    toMultiByte mode(_Mode, nullptr);
    if (!name.outp || !mode.outp) return nullptr;
    if (std::strlen(name.outp) >= 1024) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int flags = 0;
    char baseMode[3];
    if (!streamModeFlags(mode.outp, flags, baseMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return PosixKit::OpenStream(name.outp, flags, baseMode);
}

BOOL CloseHandle(HANDLE hObject) {
    if (!hObject) return -1;
    fclose(static_cast<FILE*>(hObject));
    return 0;
}

BOOL VekCloseFile(HANDLE hFile) { return hFile && fclose(static_cast<FILE*>(hFile)) == 0 ? TRUE : FALSE; }
