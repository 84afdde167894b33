// CVekFile's requests to the pipe-IPC file service (session 0, object 101): a
// VEK_COMM_PROTOCOL header, then the command's fields; replies carry no header.
#include "CommHeader.h"
#include "ParsePacket.h"
#include "VEKCltpmCommProtocolDef.h"
#include "VekErrorCodes.h"
#include "VekFile.h"

#include <memory>

namespace {

// Only ServerOpenFile waits this long for a reply; every other command here waits kWaitMs.
const DWORD kOpenWaitMs = 20000;
const DWORD kWaitMs = 10000;

// Sends one command and leaves the reply payload in `reply`; 0 or the pipe-IPC error.
DWORD Exchange(CPipeIPC& pipe, DWORD dwCmd, CCommPacket& body, CSmartBuffer& reply, DWORD dwWait) {
    CCommPacket request;
    // dwResult is 0 and dwExtendSize is the body's byte count, which tells the service where the
    // command's fields end; the body bytes follow the header directly.
    CommHeader::Write(request, VEK_COMM_PROTOCOL{dwCmd, 0, body.GetSize()});
    request.WriteBuffer(body.GetAddress(), body.GetSize());
    // Every command goes to session 0 and OBJID_FILE_SERVICE; callers parse `reply` only when this
    // returns 0.
    return static_cast<DWORD>(
        pipe.SendMessageAndWait(0, OBJID_FILE_SERVICE, request.GetBytes(), request.GetSize(), reply, dwWait));
}

// Each overload succeeds only when the whole field was read, so a reply that is cut short is
// reported instead of yielding a partial value.
bool ReadAll(CCommUnPacket& reader, DWORD& value) { return reader.ReadDWORD(value) == sizeof(DWORD); }
bool ReadAll(CCommUnPacket& reader, BOOL& value) { return reader.ReadBOOL(value) == sizeof(BOOL); }
bool ReadAll(CCommUnPacket& reader, ULONGLONG& value) { return reader.ReadULONGLONG(value) == sizeof(ULONGLONG); }

DWORD ResultIn(CSmartBuffer& reply) {
    CCommUnPacket reader(reply);
    DWORD result = 0;
    // A reply shorter than one DWORD gives kPipeNoReply rather than 0, so a truncated reply is
    // never taken as success.
    return ReadAll(reader, result) ? result : VekError::kPipeNoReply;
}

// A command whose reply is one DWORD result: that result, or the transport's error.
DWORD ResultOf(CPipeIPC& pipe, DWORD dwCmd, CCommPacket& body) {
    CSmartBuffer reply;
    DWORD rc = Exchange(pipe, dwCmd, body, reply, kWaitMs);
    return rc != 0 ? rc : ResultIn(reply);
}

// A command whose reply starts with a BOOL result: a reader positioned behind it, or
// NULL when the exchange failed or the reply is too short.
std::unique_ptr<CCommUnPacket> BoolReply(CPipeIPC& pipe, DWORD dwCmd, CCommPacket& body, BOOL& result) {
    CSmartBuffer reply;
    if (Exchange(pipe, dwCmd, body, reply, kWaitMs) != 0) return nullptr;
    auto reader = std::make_unique<CCommUnPacket>(reply);
    if (!ReadAll(*reader, result)) return nullptr;
    return reader;
}

// The commands that send the file identifier alone.
DWORD ResultOf(CPipeIPC& pipe, DWORD dwCmd, DWORD dwFileID) {
    CCommPacket body;
    body.WriteDWORD(dwFileID);
    return ResultOf(pipe, dwCmd, body);
}

}  // namespace

// The reply is a DWORD result and, only when that result is 0, the new file identifier; for
// example, 0 followed by 7 sets m_dwFileID to 7 and returns 0.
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
    // The name is recorded as soon as the exchange succeeds, even when the service then refuses
    // the open; m_dwFileID changes only on a 0 result.
    m_strFileName = pszFileName;
    CCommUnPacket reader(reply);
    DWORD result = 0;
    DWORD fileId = 0;
    if (!ReadAll(reader, result)) return VekError::kPipeNoReply;
    if (result == 0) {
        if (!ReadAll(reader, fileId)) return VekError::kPipeNoReply;
        m_dwFileID = fileId;
    }
    return result;
}

DWORD CVekFile::ServerSeekTo(ULONGLONG ullFilePos) {
    CCommPacket body;
    // Body: the file identifier, then the 64-bit target position.
    body.WriteDWORD(m_dwFileID);
    body.WriteULONGLONG(ullFilePos);
    return ResultOf(m_pipcClient, VEK_FILE_CMD_SEEK_TO, body);
}

// These four commands send only the identifier and return the service's DWORD result.
DWORD CVekFile::ServerSeekToBegin() { return ResultOf(m_pipcClient, VEK_FILE_CMD_SEEK_TO_BEGIN, m_dwFileID); }
DWORD CVekFile::ServerSeekToEnd() { return ResultOf(m_pipcClient, VEK_FILE_CMD_SEEK_TO_END, m_dwFileID); }
DWORD CVekFile::ServerFlush() { return ResultOf(m_pipcClient, VEK_FILE_CMD_FLUSH, m_dwFileID); }
DWORD CVekFile::ServerEndOfFile() { return ResultOf(m_pipcClient, VEK_FILE_CMD_END_OF_FILE, m_dwFileID); }

DWORD CVekFile::ServerCloseFile() {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    CSmartBuffer reply;
    DWORD rc = Exchange(m_pipcClient, VEK_FILE_CMD_CLOSE, body, reply, kWaitMs);
    if (rc != 0) return rc;
    // The identifier is cleared once the exchange succeeds, whatever the service answers; after a
    // transport error it is kept, so the close can be sent again.
    m_dwFileID = 0;
    return ResultIn(reply);
}

BOOL CVekFile::ServerGetFileSize(ULONGLONG& ullFileSize) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteULONGLONG(ullFileSize);
    BOOL result = FALSE;
    auto reader = BoolReply(m_pipcClient, VEK_FILE_CMD_GET_SIZE, body, result);
    ULONGLONG size = 0;
    // The reply is a BOOL followed by the 64-bit size; unless both are present, ullFileSize is
    // left unchanged and FALSE is returned.
    if (!reader || !ReadAll(*reader, size)) return FALSE;
    ullFileSize = size;
    return result;
}

BOOL CVekFile::ServerRead(BYTE* pBuffer, DWORD& dwCount) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteDWORD(dwCount);
    BOOL result = FALSE;
    auto reader = BoolReply(m_pipcClient, VEK_FILE_CMD_READ, body, result);
    DWORD count = 0;
    if (!reader || !ReadAll(*reader, count)) return FALSE;
    // Never copy more than the caller's buffer holds.
    if (count <= dwCount && count > 0 && pBuffer) reader->ReadBuffer(pBuffer, count);
    dwCount = count;
    return result;
}

BOOL CVekFile::ServerWrite(BYTE* pBuffer, DWORD& dwCount) {
    CCommPacket body;
    body.WriteDWORD(m_dwFileID);
    body.WriteDWORD(dwCount);
    body.WriteBuffer(pBuffer, dwCount);
    BOOL result = FALSE;
    auto reader = BoolReply(m_pipcClient, VEK_FILE_CMD_WRITE, body, result);
    DWORD count = 0;
    if (!reader || !ReadAll(*reader, count)) return FALSE;
    // dwCount becomes the byte count the service reports as written, which need not equal the
    // count that was sent.
    dwCount = count;
    return result;
}
