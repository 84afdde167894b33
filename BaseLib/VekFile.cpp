// CVekFile: opening and the local file operations; each operation forwards to the
// file service instead once a file was opened there (m_dwFileID non-zero).
#include "VekFile.h"
#include "PosixKit/SharedOpen.h"
#include "VEKInterface.h"
#include "VekAppendFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#define ERROR_FILE_NOT_FOUND 2
#define ERROR_DIRECTORY_NAME 4
#define ERROR_INVALID_PARAMETER 87

namespace {

const BYTE kUnicodeMark[2] = {0xFF, 0xFE};

// A failed call whose error number was left at 0 must still report a failure. errno is
// read directly: in a program linked against DolvClient the name GetLastError binds to
// that library's last error, not to the system error number.
DWORD LastErrorOfFailure() {
    const DWORD code = static_cast<DWORD>(static_cast<long>(errno));
    return code != 0 ? code : ERROR_INVALID_PARAMETER;
}

}  // namespace

CVekFile::CVekFile() : m_hFile(nullptr), m_dwFileID(0), m_bEnable(FALSE) {}

CVekFile::~CVekFile() { CloseFile(); }

DWORD CVekFile::OpenFile(LPCTSTR pszFileName, BOOL bIsWrite, BOOL bAutoCreateNew, BOOL bCreatAlways,
                         BOOL bIsUnicodeFile) {
    if (!pszFileName || !*pszFileName) return ERROR_INVALID_PARAMETER;
    if (m_bEnable && ServerIsExists()) {
        return ServerOpenFile(pszFileName, bIsWrite, bAutoCreateNew, bCreatAlways, bIsUnicodeFile);
    }
    if (!bIsWrite) {
        if (!PathFileExistsW(pszFileName)) return ERROR_FILE_NOT_FOUND;
        if (PathIsDirectoryW(pszFileName)) return ERROR_DIRECTORY_NAME;
    }
    // Every open reads and appends and creates a missing file, whatever was asked;
    // a symlink at the name is refused rather than followed.
    // A file this open creates appears already holding its mark: another process's
    // first line written at the same moment cannot come before it.
    const std::string_view mark(reinterpret_cast<const char*>(kUnicodeMark), sizeof kUnicodeMark);
    const bool markWhenCreated = bIsUnicodeFile && bAutoCreateNew && !bCreatAlways;
    CStringA narrowName(pszFileName);
    FILE* stream = VekAppendFile::Open(narrowName.GetString(), markWhenCreated ? mark : std::string_view());
    if (!stream) return LastErrorOfFailure();
    m_hFile = stream;
    if (bIsUnicodeFile && bCreatAlways) {
        DWORD written = sizeof kUnicodeMark;
        Write(const_cast<BYTE*>(kUnicodeMark), written);
    }
    m_strFileName = pszFileName;
    return 0;
}

DWORD CVekFile::SeekTo(ULONGLONG ullFilePos) {
    if (m_dwFileID) return ServerSeekTo(ullFilePos);
    if (!m_hFile) return ERROR_FILE_NOT_FOUND;
    return SetFilePointerEx(m_hFile, static_cast<long>(ullFilePos)) ? 0 : LastErrorOfFailure();
}

DWORD CVekFile::SeekToBegin() {
    if (m_dwFileID) return ServerSeekToBegin();
    return SeekTo(0);
}

DWORD CVekFile::SeekToEnd() {
    if (m_dwFileID) return ServerSeekToEnd();
    ULONGLONG size = 0;
    if (!GetFileSize(size)) return LastErrorOfFailure();
    return SeekTo(size);
}

BOOL CVekFile::GetFileSize(ULONGLONG& ullFileSize) {
    if (m_dwFileID) return ServerGetFileSize(ullFileSize);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size)) return FALSE;
    ullFileSize = static_cast<ULONGLONG>(size.QuadPart);
    return TRUE;
}

BOOL CVekFile::Read(BYTE* pBuffer, DWORD& dwCount) {
    if (m_dwFileID) return ServerRead(pBuffer, dwCount);
    DWORD read = 0;
    BOOL ok = ReadFile(m_hFile, pBuffer, dwCount, &read, nullptr);
    dwCount = read;
    return ok;
}

BOOL CVekFile::Write(BYTE* pBuffer, DWORD& dwCount) {
    if (m_dwFileID) return ServerWrite(pBuffer, dwCount);
    DWORD requested = dwCount;
    dwCount = 0;
    return WriteFile(m_hFile, pBuffer, requested, &dwCount, nullptr);
}

DWORD CVekFile::Flush() {
    if (m_dwFileID) return ServerFlush();
    return FlushFileBuffers(m_hFile) ? 0 : LastErrorOfFailure();
}

DWORD CVekFile::SetEndOfFile() {
    if (m_dwFileID) return ServerEndOfFile();
    return ::SetEndOfFile(m_hFile) ? 0 : LastErrorOfFailure();
}

DWORD CVekFile::CloseFile() {
    if (m_dwFileID) return ServerCloseFile();
    if (m_hFile) CloseHandle(m_hFile);
    m_hFile = nullptr;
    m_strFileName.Empty();
    return 0;
}

BOOL CVekFile::StillAtItsName() {
    if (m_dwFileID || !m_hFile || m_hFile == INVALID_HANDLE_VALUE) return FALSE;
    struct stat open;
    const CStringA narrowName(m_strFileName);
    return fstat(fileno(static_cast<FILE*>(m_hFile)), &open) == 0 && PosixKit::NamesFile(narrowName.GetString(), open)
               ? TRUE
               : FALSE;
}

DWORD CVekFile::GetFileID() {
    if (!m_hFile || m_hFile == INVALID_HANDLE_VALUE) return 0;
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(m_hFile));
}

BOOL CVekFile::ServerIsExists() { return CPipeIPC::InstanceIsExists(0, OBJID_FILE_SERVICE); }
