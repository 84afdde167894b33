// Encoders and readers of the token and attribute payloads.
#include "DolvPayload.h"

#include "CommHeader.h"
#include "VekErrorCodes.h"

#include <algorithm>
#include <initializer_list>

namespace DolvPayload {
namespace {

constexpr size_t kLengthSize = 2;

// The bytes of a text field: the length is cut to 16 bits and the text with it.
size_t FieldLength(const std::string& text) { return text.size() & 0xFFFF; }

// dwExtendSize is summed from the same cut lengths that are then written, so the header matches
// the body; texts of 3 and 70000 bytes give 2+3 + 2+4464 = 4471.
bool WriteRequest(CCommPacket& request, DWORD dwCmd, std::initializer_list<const std::string*> texts) {
    DWORD extendSize = 0;
    for (const std::string* text : texts) extendSize += kLengthSize + FieldLength(*text);
    if (!CommHeader::Write(request, DOLV_COMM_PROTOCOL{dwCmd, 0, extendSize})) return false;
    for (const std::string* text : texts) {
        const size_t n = FieldLength(*text);
        // Little-endian, low byte first: n = 300 (0x12C) is written as 0x2C, 0x01.
        BYTE length[kLengthSize] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8)};
        if (!request.WriteBuffer(length, kLengthSize)) return false;
        // An empty text is sent as its two zero length bytes alone.
        if (n && !request.WriteBuffer(const_cast<char*>(text->data()), n)) return false;
    }
    return true;
}

// Reads text fields in order from a position that never passes the end.
class FieldReader {
public:
    FieldReader(const BYTE* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

    // Both checks subtract pos_ from size_ instead of adding to pos_, so they cannot overflow as
    // long as pos_ starts at or below size_; `text` is assigned only when the whole field fits.
    bool ReadText(std::string& text) {
        if (size_ - pos_ < kLengthSize) return false;
        const size_t n = data_[pos_] | (data_[pos_ + 1] << 8);
        pos_ += kLengthSize;
        if (size_ - pos_ < n) return false;
        text.assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }

private:
    const BYTE* data_;
    size_t size_;
    size_t pos_;
};

}  // namespace

bool WriteGetSessionToken(CCommPacket& request, const std::string& gatewayAddress) {
    return WriteRequest(request, PROTOCOL_DOLV_GET_SESSION_TOKEN, {&gatewayAddress});
}

bool WriteSetSessionToken(CCommPacket& request, const std::string& gatewayAddress, const std::string& token) {
    return WriteRequest(request, PROTOCOL_DOLV_SET_SESSION_TOKEN, {&gatewayAddress, &token});
}

bool WriteGetAttribute(CCommPacket& request, const std::string& gatewayAddress, const std::string& appFlag,
                       const std::string& attributeName) {
    return WriteRequest(request, PROTOCOL_DOLV_GET_ATTRIBUTE, {&gatewayAddress, &appFlag, &attributeName});
}

std::string ReplyText(const BYTE* reply, size_t size) {
    DOLV_COMM_PROTOCOL header{};
    if (!CommHeader::Read(reply, size, header)) return std::string();
    // CommHeader::Read has succeeded, so the reply holds at least the header and this subtraction
    // cannot wrap.
    const size_t present = size - CommHeader::kSize;
    // Example: a header claiming 10 bytes with only 6 bytes after it gives a 6-byte text; trailing
    // bytes beyond dwExtendSize are dropped.
    const size_t length = static_cast<size_t>(std::min<DWORD>(header.dwExtendSize, present));
    return std::string(reinterpret_cast<const char*>(reply + CommHeader::kSize), length);
}

DWORD ReadRequest(const BYTE* payload, size_t size, DolvRequest& request) {
    // Resetting first keeps texts from an earlier request out of this one, and leaves the header
    // all zero if it cannot be read.
    request = DolvRequest();
    if (!CommHeader::Read(payload, size, request.header)) return VekError::kPipeBadExtendSize;
    // Fields are read from right after the header up to `size`, whatever dwExtendSize says; bytes
    // left over after the last field are ignored.
    FieldReader fields(payload, size, CommHeader::kSize);
    bool fit = true;
    switch (request.header.dwCmd) {
        case PROTOCOL_DOLV_GET_SESSION_TOKEN:
            fit = fields.ReadText(request.gatewayAddress);
            break;
        case PROTOCOL_DOLV_SET_SESSION_TOKEN:
            fit = fields.ReadText(request.gatewayAddress) && fields.ReadText(request.token);
            break;
        case PROTOCOL_DOLV_GET_ATTRIBUTE:
            fit = fields.ReadText(request.gatewayAddress) && fields.ReadText(request.appFlag) &&
                  fields.ReadText(request.attributeName);
            break;
        // An unknown dwCmd reads no fields and still returns 0, leaving every text empty.
        default:
            break;
    }
    return fit ? 0 : VekError::kPipeBadExtendSize;
}

}  // namespace DolvPayload
