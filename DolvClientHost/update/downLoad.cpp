/*
 * Wraps CHttpTransfer for the updater's two kinds of request. HttpUrlRequest fetches a short reply
 * into a caller's buffer under a 3-second socket time-out and a 30-second deadline. It copies the
 * reply and a terminator only when the transfer succeeded and the reply fits. HttpUrlDown streams
 * a body into a newly created file through FileSink. On any failure it removes that file and logs
 * the reason and the bytes written.
 */
#include "downLoad.h"

#include "HttpTransfer.h"
#include "PosixKit/Handles.h"
#include "PosixKit/Utf8.h"
#include "PosixKit/WholeFile.h"
#include "UpdateLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kQueryTimeOutMs = 3000;
constexpr unsigned kQueryDeadlineMs = 30 * 1000;
// The plain socket's own send and receive time-out.
constexpr unsigned kDownloadTimeOutMs = 20 * 1000;

void LogResult(DWORD result, unsigned long long bodyLength) {
    UpdateLog("HttpUrlRequest [%d][%d]", static_cast<int>(result), static_cast<int>(bodyLength));
}

// Sizes above the DWORD maximum are clamped to 0xFFFFFFFF.
DWORD LimitOf(size_t size) { return static_cast<DWORD>(std::min<size_t>(size, 0xFFFFFFFFUL)); }

// The download's file, written block by block as the body arrives.
struct FileSink {
    int fd;
    unsigned long long written;

    // Bytes are counted only after WriteAll wrote them all, so `written` is what reached the file.
    static DWORD Write(LPVOID lpParamter, BYTE* pbBuffer, DWORD dwSize, LONG) {
        FileSink* sink = static_cast<FileSink*>(lpParamter);
        if (!PosixKit::WriteAll(sink->fd, pbBuffer, dwSize)) return VekError::kFileWriteFailed;
        sink->written += dwSize;
        return 0;
    }
};

const char* FailureText(DWORD result) {
    switch (result) {
        case VekError::kHttpBodyIncomplete:
            return "response ended early";
        case VekError::kTimedOut:
            return "timed out";
        case VekError::kHttpResponseLimit:
            return "over the size limit";
        case VekError::kFileWriteFailed:
            return "file not written";
        default:
            return "no response";
    }
}

}  // namespace

int HttpUrlRequest(const char* requestUrl, char* ResultV, size_t capacity) {
    UpdateLog("HttpUrlRequest");
    // Returns 0 on every path; callers learn of failure from the buffer's first byte.
    if (!ResultV || capacity == 0) return 0;
    CHttpTransfer transfer(FALSE);
    transfer.SetTimeOut(kQueryTimeOutMs, kQueryTimeOutMs);
    // Capacity minus one leaves room for the terminator: a 500-byte buffer takes at most 499 body
    // bytes.
    transfer.SetResponseLimits(LimitOf(capacity - 1), kQueryDeadlineMs);
    const std::wstring url = PosixKit::WidenUtf8(requestUrl ? requestUrl : "");
    CSmartBuffer body;
    const DWORD result = transfer.HttpRequest(url.c_str(), L"GET", nullptr, nullptr, 0, body);
    LogResult(result, body.GetSize());
    // On failure the buffer is left as the caller filled it.
    if (result != 0 || body.GetSize() > capacity - 1) return 0;
    if (body.GetSize()) memcpy(ResultV, body.GetBytes(), body.GetSize());
    ResultV[body.GetSize()] = '\0';
    return 0;
}

int HttpUrlDown(const char* saveDataFileName, const char* requestUrl, size_t maxSize, unsigned deadlineMs) {
    UpdateLog("HttpUrlDown");
    PosixKit::UniqueFd file(
        saveDataFileName ? open(saveDataFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
    const bool created = file.Valid();
    FileSink sink{file.Get(), 0};
    DWORD result = VekError::kFileWriteFailed;
    if (created) {
        CHttpTransfer transfer(FALSE);
        // A stalled read ends with the deadline, not only after the socket's own time-out.
        const int timeOut = static_cast<int>(std::min(deadlineMs, kDownloadTimeOutMs));
        transfer.SetTimeOut(timeOut, timeOut);
        transfer.SetResponseLimits(LimitOf(maxSize), deadlineMs);
        const std::wstring url = PosixKit::WidenUtf8(requestUrl ? requestUrl : "");
        result = transfer.HttpDownload(url.c_str(), FileSink::Write, &sink);
        LogResult(result, sink.written);
        // Write errors can surface only at close, so a failed close fails the download.
        if (result == 0 && !file.CloseChecked()) result = VekError::kFileWriteFailed;
    }
    if (result == 0) return 0;
    // At once: a partial download never stays behind, not even until the pass ends.
    if (created) unlink(saveDataFileName);
    UpdateLog("download failed , do not update [%s][%llu bytes]", FailureText(result), sink.written);
    return -1;
}
