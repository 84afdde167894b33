// HttpRequest as the update loop calls it, with narrow URLs and the body as text.
#pragma once

#include "HttpTransfer.h"

#include <chrono>
#include <string>

namespace httptest {

struct Fetched {
    DWORD result;
    std::string body;
    std::chrono::milliseconds took;
};

// One request on `transfer` (a fresh one when none is given); `method` NULL sends none.
Fetched fetch(const std::string& url, CHttpTransfer* transfer = nullptr, const wchar_t* method = L"GET",
              const std::string& sendData = "", const wchar_t* headers = nullptr);

std::string url(const char* scheme, const char* host, unsigned port, const char* path = "/");

}  // namespace httptest
