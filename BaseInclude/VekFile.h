// The log manager's file object: a local file over the compatibility layer's stream
// handles, or, once opened remotely (only when m_bEnable is set and a file service
// answers on pipe-IPC object 101), a file of that service. DWORD results are 0 or a
// Win32-style error code; BOOL results are TRUE on success. One thread per object.
#pragma once

#include "PipeIPC.h"
#include "VEKCstring.h"
#include "VEKType.h"

class CVekFile {
public:
    CVekFile();
    ~CVekFile();
    CVekFile(const CVekFile&) = delete;
    CVekFile& operator=(const CVekFile&) = delete;

    DWORD OpenFile(LPCTSTR pszFileName, BOOL bIsWrite, BOOL bAutoCreateNew, BOOL bCreatAlways, BOOL bIsUnicodeFile);
    DWORD SeekTo(ULONGLONG ullFilePos);
    DWORD SeekToBegin();
    DWORD SeekToEnd();
    BOOL GetFileSize(ULONGLONG& ullFileSize);
    BOOL Read(BYTE* pBuffer, DWORD& dwCount);
    BOOL Write(BYTE* pBuffer, DWORD& dwCount);
    DWORD Flush();
    DWORD SetEndOfFile();
    DWORD CloseFile();
    // The local handle as a number; non-zero means a local file is open.
    DWORD GetFileID();
    // True while the open local file is still the one at the name it was opened under:
    // neither removed nor replaced by another file (or a symlink) since.
    BOOL StillAtItsName();
    BOOL ServerIsExists();

    DWORD ServerOpenFile(LPCTSTR pszFileName, BOOL bIsWrite, BOOL bAutoCreateNew, BOOL bCreatAlways,
                         BOOL bIsUnicodeFile);
    DWORD ServerSeekTo(ULONGLONG ullFilePos);
    DWORD ServerSeekToBegin();
    DWORD ServerSeekToEnd();
    BOOL ServerGetFileSize(ULONGLONG& ullFileSize);
    DWORD ServerCloseFile();
    BOOL ServerRead(BYTE* pBuffer, DWORD& dwCount);
    BOOL ServerWrite(BYTE* pBuffer, DWORD& dwCount);
    DWORD ServerFlush();
    DWORD ServerEndOfFile();

protected:
    HANDLE m_hFile;
    CString m_strFileName;
    DWORD m_dwFileID;
    CPipeIPC m_pipcClient;
    BOOL m_bEnable;
};
