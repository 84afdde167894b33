// Thin helpers over the exported XQSA_ API for the suites that drive the toolkit: the two-call
// size query and fetch, and a handle that is finalised when it goes out of scope.
#pragma once

#include "XQSA.h"

#include <string>

namespace vektest {

using TextGetter = int (*)(HANDLE, char*, int*);

struct Fetched {
    int code = 0;  // result of the failing call, 0 when the text was fetched
    std::string text;
};

// Size query, then a fetch into a zeroed buffer of exactly the size reported.
Fetched fetchText(HANDLE handle, TextGetter getter);

// The certificate list with its two separators, fetched the same way.
Fetched fetchCertList(HANDLE handle, const char* separatorCert, const char* separatorItem);

class Toolkit {
public:
    explicit Toolkit(const std::string& keyXml) : handle_(XQSA_Initialize(keyXml.c_str())) {}
    ~Toolkit() {
        if (handle_) XQSA_Finalize(handle_);
    }
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    Fetched p1Result() const { return fetchText(handle_, XQSA_GetP1SignResult); }
    Fetched p7Result() const { return fetchText(handle_, XQSA_GetP7SignResult); }
    Fetched p7FromP1Result() const { return fetchText(handle_, XQSA_GetP7SignFromP1Result); }
    Fetched pinResult() const { return fetchText(handle_, XQSA_GetP1SignResultWithPin); }
    Fetched signCert() const { return fetchText(handle_, XQSA_GetSignCert); }
    Fetched digest() const { return fetchText(handle_, XQSA_GetDigestAlg); }
    Fetched lastMessage() const { return fetchText(handle_, XQSA_GetLastErrorMessage); }
    Fetched certType() const;
    unsigned lastError() const { return static_cast<unsigned>(XQSA_GetLastError(handle_)); }

private:
    HANDLE handle_;
};

}  // namespace vektest
