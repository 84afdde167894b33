// CVekFile's requests to the pipe-IPC file service (session 0, object 101): a
// VEK_COMM_PROTOCOL header, then the command's fields; replies carry no header.
#include "VEKCltpmCommProtocolDef.h"
#include "VekFile.h"
#include "ParsePacket.h"

#define PIPE_ERROR_RECV 0xE0010005

namespace {

const DWORD kOpenWaitMs = 20000;
const DWORD kWaitMs = 10000;

// Sends one command and leaves the reply payload in `reply`; 0 or the pipe-IPC error.
DWORD Exchange(CPipeIPC& pipe, DWORD dwCmd, CCommPacket& body, CSmartBuffer& reply, DWORD dwWait) {
    CCommPacket request;
    request.WriteDWORD(dwCmd);
    request.WriteDWORD(0);
    request.WriteDWORD(body.GetSize());
    request.WriteBuffer(body.GetAddress(), body.GetSize());
    return static_cast<DWORD>(
        pipe.SendMessageAndWait(0, OBJID_FILE_SERVICE, request.GetBytes(), request.GetSize(), reply, dwWait));
}

bool ReadAll(CCommUnPacket& reader, DWORD& value) { return reader.ReadDWORD(value) == sizeof(DWORD); }
bool ReadAll(CCommUnPacket& reader, BOOL& value) { return reader.ReadBOOL(value) == sizeof(BOOL); }
bool ReadAll(CCommUnPacket& reader, ULONGLONG& value) { return reader.ReadULONGLONG(value) == sizeof(ULONGLONG); }

}  // namespace

DWORD CVekFile::ServerOpenFile(LPCTSTR pszFileName, BOOL bIsWrite, BOOL bAutoCreateNew, BOOL bCreatAlways,
                               BOOL bIsUnicodeFile) {
    CString name(pszFileName);
    CCommPacket body;
    body.WriteCString(name);
    body.WriteBOOL(bIsWrite);
    body.WriteBOOL(bAutoCreateNew);
    body.WriteBOOL(bCreatAlways);
    body.WriteBOOL(bIsUnicodeFile);
    CSmartBuffer reply;
    DWORD rc = Exchange(m_pipcClient, VEK_FILE_CMD_OPEN, body, reply, kOpenWaitMs);
    if (rc != 0) return rc;
    m_strFileName = pszFileName;
    CCommUnPacket reader(reply);
    DWORD result = 0;
    DWORD fileId = 0;
    if (!ReadAll(reader, result)) return PIPE_ERROR_RECV;
    if (result == 0) {
        if (!ReadAll(reader, fileId)) return PIPE_ERROR_RECV;
        m_dwFileID = fileId;
    }
    return result;
}

namespace {

// The commands that send the file identifier alone and get a DWORD result back.
DWORD SimpleCommand(CPipeIPC& pipe, DWORD dwCmd, DWORD dwFileID) {
    CCommPacket body;
    body.WriteDWORD(dwFileID);
    CSmartBuffer reply;
    DWORD rc = Exchange(pipe, dwCmd, body, reply, kWaitMs);
    if (rc != 0) return rc;
    CCommUnPacket reader(reply);
    DWORD result = 0;
    return ReadAll(reader, result) ? result : PIPE_ERROR_RECV;
}

}  // namespace

DWORD CVekFile::ServerSeekTo(ULONGLONG ullFilePos) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteULONGLONG(ullFilePos);
    CSmartBuffer reply;
    DWORD rc = Exchange(m_pipcClient, VEK_FILE_CMD_SEEK_TO, body, reply, kWaitMs);
    if (rc != 0) return rc;
    CCommUnPacket reader(reply);
    DWORD result = 0;
    return ReadAll(reader, result) ? result : PIPE_ERROR_RECV;
}

DWORD CVekFile::ServerSeekToBegin() { return SimpleCommand(m_pipcClient, VEK_FILE_CMD_SEEK_TO_BEGIN, m_dwFileID); }
DWORD CVekFile::ServerSeekToEnd() { return SimpleCommand(m_pipcClient, VEK_FILE_CMD_SEEK_TO_END, m_dwFileID); }
DWORD CVekFile::ServerFlush() { return SimpleCommand(m_pipcClient, VEK_FILE_CMD_FLUSH, m_dwFileID); }
DWORD CVekFile::ServerEndOfFile() { return SimpleCommand(m_pipcClient, VEK_FILE_CMD_END_OF_FILE, m_dwFileID); }

DWORD CVekFile::ServerCloseFile() {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    CSmartBuffer reply;
    DWORD rc = Exchange(m_pipcClient, VEK_FILE_CMD_CLOSE, body, reply, kWaitMs);
    if (rc != 0) return rc;
    m_dwFileID = 0;
    CCommUnPacket reader(reply);
    DWORD result = 0;
    return ReadAll(reader, result) ? result : PIPE_ERROR_RECV;
}

BOOL CVekFile::ServerGetFileSize(ULONGLONG& ullFileSize) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteULONGLONG(ullFileSize);
    CSmartBuffer reply;
    if (Exchange(m_pipcClient, VEK_FILE_CMD_GET_SIZE, body, reply, kWaitMs) != 0) return FALSE;
    CCommUnPacket reader(reply);
    BOOL result = FALSE;
    ULONGLONG size = 0;
    if (!ReadAll(reader, result) || !ReadAll(reader, size)) return FALSE;
    ullFileSize = size;
    return result;
}

BOOL CVekFile::ServerRead(BYTE* pBuffer, DWORD& dwCount) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteDWORD(dwCount);
    CSmartBuffer reply;
    if (Exchange(m_pipcClient, VEK_FILE_CMD_READ, body, reply, kWaitMs) != 0) return FALSE;
    CCommUnPacket reader(reply);
    BOOL result = FALSE;
    DWORD count = 0;
    if (!ReadAll(reader, result) || !ReadAll(reader, count)) return FALSE;
    // Never copy more than the caller's buffer holds.
    if (count <= dwCount && count > 0 && pBuffer) reader.ReadBuffer(pBuffer, count);
    dwCount = count;
    return result;
}

BOOL CVekFile::ServerWrite(BYTE* pBuffer, DWORD& dwCount) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteDWORD(dwCount);
    body.WriteBuffer(pBuffer, dwCount);
    CSmartBuffer reply;
    if (Exchange(m_pipcClient, VEK_FILE_CMD_WRITE, body, reply, kWaitMs) != 0) return FALSE;
    CCommUnPacket reader(reply);
    BOOL result = FALSE;
    DWORD count = 0;
    if (!ReadAll(reader, result) || !ReadAll(reader, count)) return FALSE;
    dwCount = count;
    return result;
}
