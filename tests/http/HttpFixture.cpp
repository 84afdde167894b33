#include "HttpFixture.h"

#include <memory>

namespace httptest {

Fetched fetch(const std::string& url, CHttpTransfer* transfer, const wchar_t* method, const std::string& sendData,
              const wchar_t* headers) {
    std::unique_ptr<CHttpTransfer> own;
    if (!transfer) {
        own = std::make_unique<CHttpTransfer>(FALSE);
        transfer = own.get();
    }
    // Each byte becomes one wide character, so only ASCII URLs come through unchanged.
    const std::wstring wideUrl(url.begin(), url.end());
    std::string data = sendData;
    CSmartBuffer ack;
    // Seeded with "stale" so a test can tell that a refused request never wrote the ack.
    ack.SetBuffer("stale", 5);
    const auto start = std::chrono::steady_clock::now();
    // An empty body goes in as a null pointer with size 0.
    const DWORD result = transfer->HttpRequest(wideUrl.c_str(), method, headers,
                                               data.empty() ? nullptr : reinterpret_cast<PBYTE>(&data[0]),
                                               static_cast<DWORD>(data.size()), ack);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {result, std::string(reinterpret_cast<char*>(ack.GetBytes()), ack.GetSize()), took};
}

std::string url(const char* scheme, const char* host, unsigned port, const char* path) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

}  // namespace httptest
