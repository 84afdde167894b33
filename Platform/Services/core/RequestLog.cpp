/*
 * Converts bytes to hex and back, and writes log lines. Every line goes through line, which holds
 * lock_ across the print and the flush, so lines from concurrent requests never interleave.
 */
#include "RequestLog.h"

namespace vekservices {
namespace {

// -1 marks a non-hex character so fromHex can reject it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string toHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // An unsigned char keeps bytes above 0x7F from indexing kDigits with a negative value. For
    // example, 0xAB gives 'a' then 'b'.
    for (unsigned char b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

bool fromHex(const std::string& hex, std::string& bytes) {
    // Checked first so hex[i + 1] below stays in range.
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        // On this failure, bytes keeps the pairs already decoded.
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

void RequestLog::ready(unsigned port) { line("ready " + std::to_string(port)); }

void RequestLog::request(const std::string& bytes) { line("request " + toHex(bytes)); }

void RequestLog::line(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    std::fprintf(out_, "%s\n", text.c_str());
    // Flushed per line so a reader of the stream sees each line as soon as it is written.
    std::fflush(out_);
}

}  // namespace vekservices
