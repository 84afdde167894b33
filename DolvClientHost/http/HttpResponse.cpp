/*
 * Builds the service's replies. FrameReply puts a 200 header carrying the body's length in front
 * of a copy of the body, all in one calloc block. make_net_buf and make_http_content_post both go
 * through it, the latter after getPortalContent has produced the body. getfiletype maps an
 * extension to a content type through a fixed table.
 */
#include "HttpResponse.h"

#include "PortalContent.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kHttpPreflightAnswer[] =
    "HTTP/1.1 204 OK\n"
    "Access-Control-Allow-Origin: *\n"
    "Access-Control-Allow-Method: POST, OPTIONS\n"
    "Access-Control-Allow-Headers: Authorization, Content-Type, Depth, User-Agent, X-File-Size, X-Requested-With, "
    "X-Requested-By, If-Modified-Since, X-File-Name, X-File-Type, Cache-Control, Origin\n\n";
// The terminator is not sent.
const size_t kHttpPreflightAnswerLength = sizeof(kHttpPreflightAnswer) - 1;

namespace {

struct FileType {
    const char* extension;
    const char* contentType;
};

constexpr FileType kFileTypes[] = {
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"avi", "video/avi"},
    {"css", "text/css"},
    {"dll", "application/x-msdownload"},
    {"exe", "application/x-msdownload"},
    {"dtd", "text/xml"},
    {"mp3", "audio/mp3"},
    {"mpg", "video/mpg"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"xls", "application/vnd.ms-excel"},
    {"doc", "application/msword"},
    {"mp4", "video/mpeg4"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
};

constexpr int kResponseHeaderFieldSize = 1024;

// The 200 header for `length` body bytes, then those bytes of `content`, then a NUL;
// NULL when the length is 0 or less or the whole does not fit an int.
char* FrameReply(const char* content, int length, int* framedLength) {
    if (length <= 0 || !content) return nullptr;
    char header[kResponseHeaderFieldSize] = {};
    // getfiletype("") finds no dot, so each reply framed here is labelled text/html.
    const int headerLength = std::snprintf(header, sizeof(header),
                                           "HTTP/1.1 200 OK\nContent-Type: %s\nConnection: close\n"
                                           "Access-Control-Allow-Origin: *\nAccept-Ranges:bytes\n"
                                           "Content-Length:%d\n\n",
                                           getfiletype(""), length);
    // Keeps headerLength + length + 1, the block's size with its NUL, within an int.
    if (headerLength <= 0 || length > INT_MAX - 1 - headerLength) return nullptr;
    // calloc zeroes the block, so the byte after the body is already the NUL.
    char* framed = static_cast<char*>(std::calloc(static_cast<size_t>(headerLength) + length + 1, 1));
    if (!framed) return nullptr;
    std::memcpy(framed, header, static_cast<size_t>(headerLength));
    std::memcpy(framed + headerLength, content, static_cast<size_t>(length));
    *framedLength = headerLength + length;
    return framed;
}

}  // namespace

const char* getfiletype(const char* filename) {
    const char* dot = filename ? std::strchr(filename, '.') : nullptr;
    char extension[33] = {};
    // At most 32 characters are copied, so the array stays terminated. A name without a dot leaves
    // it empty, and an empty extension matches no row.
    if (dot) std::strncpy(extension, dot + 1, sizeof(extension) - 1);
    for (const FileType& row : kFileTypes) {
        // Only 3 characters are compared, so "jpgx" maps like "jpg", while "jpeg" falls through to
        // text/html.
        if (std::strncmp(extension, row.extension, 3) == 0) return row.contentType;
    }
    return "text/html";
}

char* make_net_buf(const char* contentbuf, int icontentlen) {
    int framedLength = 0;
    return FrameReply(contentbuf, icontentlen, &framedLength);
}

int make_http_content_post(char* bodybuf, char** buf, const char* origin) {
    char* content = nullptr;
    const int contentLength = getPortalContent(bodybuf, &content, origin);
    std::printf("icontentlen = %d\n", contentLength);
    if (contentLength <= 0) {
        std::free(content);
        return contentLength;
    }
    int framedLength = 0;
    char* framed = FrameReply(content, contentLength, &framedLength);
    // The framed block holds its own copy, so the content is freed on both paths.
    std::free(content);
    if (!framed) return -1;
    *buf = framed;
    return framedLength;
}
