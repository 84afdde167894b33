// dispatch_probe: one per-user service's command session in a process of its own, with
// the real toolkit. Each line of standard input (without its line end) is one POST body
// run through getPortalContent; for each, "LEN n\n", the n reply bytes and "\n" go to
// --out FILE (default standard output), flushed at once so a reader can follow.
// Wrong arguments: status 2; an output file that cannot be opened: status 1.
#include "PortalContent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file && file != stdout) std::fclose(file);
    }
};
using OutFile = std::unique_ptr<FILE, FileCloser>;

struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
};

bool WriteReply(FILE* out, const std::string& body) {
    char* block = nullptr;
    const int length = getPortalContent(body.c_str(), &block);
    const std::unique_ptr<char, FreeBlock> reply(block);
    const size_t size = length > 0 && reply ? static_cast<size_t>(length) : 0;
    return std::fprintf(out, "LEN %zu\n", size) > 0 && (size == 0 || std::fwrite(reply.get(), 1, size, out) == size) &&
           std::fputc('\n', out) != EOF && std::fflush(out) == 0;
}

int Usage() {
    std::fprintf(stderr, "usage: dispatch_probe [--out FILE] < bodies\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    OutFile out(stdout);
    if (argc == 3 && std::strcmp(argv[1], "--out") == 0) {
        out.reset(std::fopen(argv[2], "wbe"));
        if (!out) {
            std::perror(argv[2]);
            return 1;
        }
    } else if (argc != 1) {
        return Usage();
    }
    for (std::string body; std::getline(std::cin, body);) {
        if (!WriteReply(out.get(), body)) {
            std::perror("dispatch_probe");
            return 1;
        }
    }
    return 0;
}
