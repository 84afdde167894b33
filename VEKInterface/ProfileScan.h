// Walking a profile file line by line as the reader and the writer both see it:
// lines of at most 8191 bytes (a longer one comes in parts), and the search for a
// section and a key within it. One object per call; nothing is shared.
#pragma once

#include <cstdio>
#include <string>

namespace vek {

class ProfileLineReader {
public:
    static constexpr size_t kMaxLine = 8191;

    explicit ProfileLineReader(FILE* file) : file_(file) {}

    // The next line (or part of a long one) without its '\n'; `raw` is how many bytes
    // it took from the file. False at the end of the file.
    bool next(std::string& line, size_t& raw);

private:
    FILE* file_;
};

class ProfileKeySearch {
public:
    enum class Step { Other, SectionStart, SectionEnd, KeyLine };

    // NULL names never match.
    ProfileKeySearch(const char* section, const char* key) : section_(section), key_(key) {}

    // What `line` means for the search; after SectionEnd the search is over.
    Step feed(const char* line);

private:
    const char* section_;
    const char* key_;
    bool inSection_ = false;
};

}  // namespace vek
