// Line splitting and the section/key search shared by the profile reader and writer.
#include "ProfileScan.h"

#include "VEKInterface.h"

#include <cstring>

namespace vek {

bool ProfileLineReader::next(std::string& line, size_t& raw) {
    line.clear();
    raw = 0;
    int c = EOF;
    while (raw < kMaxLine && (c = getc_unlocked(file_)) != EOF) {
        ++raw;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    return raw > 0;
}

ProfileKeySearch::Step ProfileKeySearch::feed(const char* line) {
    // Names are compared as the grammar reads them: cut to 127 characters.
    char name[128];
    if (isremark(line)) return Step::Other;
    if (getsection(line, name, sizeof name) > 0) {
        if (inSection_) return Step::SectionEnd;
        if (section_ && std::strcmp(name, section_) == 0) {
            inSection_ = true;
            return Step::SectionStart;
        }
        return Step::Other;
    }
    if (inSection_ && key_ && getkeyname(line, name, sizeof name) > 0 && std::strcmp(name, key_) == 0) {
        return Step::KeyLine;
    }
    return Step::Other;
}

}  // namespace vek
