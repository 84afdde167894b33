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

// One GET; the result code, with the body in `body` on success.
DWORD Get(CHttpTransfer& transfer, const char* requestUrl, CSmartBuffer& body) {
    const std::wstring url = PosixKit::WidenUtf8(requestUrl ? requestUrl : "");
    const DWORD result = transfer.HttpRequest(url.c_str(), L"GET", nullptr, nullptr, 0, body);
    UpdateLog("HttpUrlRequest [%d][%d]", static_cast<int>(result), static_cast<int>(body.GetSize()));
    return result;
}

DWORD LimitOf(size_t size) { return static_cast<DWORD>(std::min<size_t>(size, 0xFFFFFFFFUL)); }

}  // namespace

int HttpUrlRequest(const char* requestUrl, char* ResultV, size_t capacity) {
    UpdateLog("HttpUrlRequest");
    if (!ResultV || capacity == 0) return 0;
    CHttpTransfer transfer(FALSE);
    transfer.SetTimeOut(kQueryTimeOutMs, kQueryTimeOutMs);
    transfer.SetResponseLimits(LimitOf(capacity - 1), kQueryDeadlineMs);
    CSmartBuffer body;
    if (Get(transfer, requestUrl, body) != 0 || body.GetSize() > capacity - 1) return 0;
    if (body.GetSize()) memcpy(ResultV, body.GetBytes(), body.GetSize());
    ResultV[body.GetSize()] = '\0';
    return 0;
}

int HttpUrlDown(const char* saveDataFileName, const char* requestUrl, size_t maxSize, unsigned deadlineMs) {
    UpdateLog("HttpUrlDown");
    CHttpTransfer transfer(FALSE);
    transfer.SetResponseLimits(LimitOf(maxSize), deadlineMs);
    CSmartBuffer body;
    if (Get(transfer, requestUrl, body) != 0 || body.GetSize() > maxSize || !saveDataFileName) return 0;
    PosixKit::UniqueFd file(open(saveDataFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid()) return 0;
    if (!PosixKit::WriteAll(file.Get(), body.GetBytes(), body.GetSize()) || !file.CloseChecked())
        unlink(saveDataFileName);
    return 0;
}
