#include "MemoryMaps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vektest {

std::vector<MemoryMapping> memoryMappings() {
    std::vector<MemoryMapping> mappings;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        const size_t dash = line.find('-');
        const size_t blank = line.find(' ');
        if (dash != std::string::npos && blank != std::string::npos && dash < blank &&
            line.find(':') > blank) {  // a header line: "start-end perms offset ..."
            MemoryMapping mapping;
            mapping.start = std::strtoull(line.substr(0, dash).c_str(), nullptr, 16);
            mapping.end = std::strtoull(line.substr(dash + 1, blank - dash - 1).c_str(), nullptr, 16);
            mapping.readable = line.size() > blank + 1 && line[blank + 1] == 'r';
            mappings.push_back(mapping);
        } else if (!mappings.empty() && line.rfind("Locked:", 0) == 0) {
            mappings.back().lockedKb = std::strtoull(line.c_str() + 7, nullptr, 10);
        } else if (!mappings.empty() && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;) mappings.back().flags.insert(flag);
        }
    }
    return mappings;
}

std::optional<MemoryMapping> mappingOf(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const MemoryMapping& mapping : memoryMappings()) {
        if (mapping.start <= at && at < mapping.end) return mapping;
    }
    return std::nullopt;
}

std::set<const void*> findInMappings(const std::vector<unsigned char>& bytes, const std::string& flag) {
    std::set<const void*> found;
    for (const MemoryMapping& mapping : memoryMappings()) {
        if (!mapping.readable || !mapping.has(flag) || bytes.empty()) continue;
        const auto* at = reinterpret_cast<const unsigned char*>(mapping.start);
        const auto* end = reinterpret_cast<const unsigned char*>(mapping.end);
        while ((at = std::search(at, end, bytes.begin(), bytes.end())) != end) found.insert(at++);
    }
    return found;
}

}  // namespace vektest
