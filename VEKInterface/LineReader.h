// Reads a stream line by line, whatever the line length. Each line (with its line end,
// if any) goes to `visit`, which returns false to stop early.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <cstdlib>

namespace vek {

template <typename Visit>
void forEachLine(FILE* stream, Visit&& visit) {
    struct Buffer {
        char* data = nullptr;
        size_t capacity = 0;
        ~Buffer() { std::free(data); }
    } buffer;
    ssize_t length;
    while ((length = getline(&buffer.data, &buffer.capacity, stream)) >= 0) {
        if (!visit(static_cast<const char*>(buffer.data), static_cast<size_t>(length))) return;
    }
}

}  // namespace vek
