/*
 * Parses /proc/PID/smaps into MemoryMapping records and searches mapped memory for a byte pattern.
 * mappingsIn recognises header lines and attaches each following Locked: and VmFlags: line to the
 * last mapping seen. findInMappings scans the current process's pages in place. findInProcess
 * reads another process through /proc/PID/mem with pread via searchMemory, which also keeps
 * printable context around each hit.
 */
#include "MemoryMaps.h"

#include "PosixKit/Handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vektest {

namespace {

// Each pread asks for at most 1 MiB, so a large mapping is scanned in pieces through one reused
// buffer.
constexpr size_t kReadChunk = 1 << 20;
// Up to this many bytes before a hit, and after its end, go into MemoryHit::around, clipped to the
// chunk that was read.
constexpr size_t kShownAround = 48;

std::string printable(const unsigned char* begin, const unsigned char* end) {
    std::string shown;
    for (const unsigned char* at = begin; at != end; ++at) shown += *at >= 0x20 && *at < 0x7F ? char(*at) : '.';
    return shown;
}

std::vector<MemoryMapping> mappingsIn(const std::string& smapsPath) {
    std::vector<MemoryMapping> mappings;
    std::ifstream smaps(smapsPath);
    for (std::string line; std::getline(smaps, line);) {
        const size_t dash = line.find('-');
        const size_t blank = line.find(' ');
        // A header line has its first '-' before its first ' ' and any ':' only after it (npos
        // also passes). Attribute lines such as "Locked:   8 kB" have no dash, or a colon before
        // the first blank, so they fail this test.
        if (dash != std::string::npos && blank != std::string::npos && dash < blank &&
            line.find(':') > blank) {  // a header line: "start-end perms offset dev inode [name]"
            MemoryMapping mapping;
            mapping.start = std::strtoull(line.substr(0, dash).c_str(), nullptr, 16);
            mapping.end = std::strtoull(line.substr(dash + 1, blank - dash - 1).c_str(), nullptr, 16);
            // The permission field starts right after the first blank, as in "r-xp", so its first
            // character tells readability.
            mapping.readable = line.size() > blank + 1 && line[blank + 1] == 'r';
            std::istringstream fields(line);
            std::string skipped;
            // Skips range, perms, offset, dev and inode. The rest of the line, inner spaces
            // included, is the name; it stays "" when nothing follows.
            for (int i = 0; i < 5; ++i) fields >> skipped;
            std::getline(fields >> std::ws, mapping.name);
            mappings.push_back(mapping);
        } else if (!mappings.empty() && line.rfind("Locked:", 0) == 0) {
            // strtoull skips the spaces after "Locked:" and stops at " kB", so "Locked:   8 kB"
            // gives 8.
            mappings.back().lockedKb = std::strtoull(line.c_str() + 7, nullptr, 10);
        } else if (!mappings.empty() && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;) mappings.back().flags.insert(flag);
        }
    }
    return mappings;
}

// Reads [start, end) of the opened /proc/PID/mem in chunks that overlap by the length of
// `bytes` less one, so a match across a chunk's edge is found once. Stops at the first
// refused read.
void searchMemory(int mem, const MemoryMapping& mapping, const std::vector<unsigned char>& bytes,
                  std::vector<MemoryHit>& hits) {
    std::vector<unsigned char> chunk(kReadChunk);
    // With a 4-byte pattern the overlap is 3. Consecutive reads then share 3 bytes, so a match
    // straddling a chunk edge lies wholly inside the next read.
    const size_t overlap = bytes.size() - 1;
    for (uintptr_t at = mapping.start; at < mapping.end;) {
        const size_t wanted = std::min<uintptr_t>(kReadChunk, mapping.end - at);
        const ssize_t got = pread(mem, chunk.data(), wanted, static_cast<off_t>(at));
        // A refused or empty read ends the scan of this mapping. Hits already gathered are kept.
        if (got <= 0) return;
        const unsigned char* begin = chunk.data();
        const unsigned char* end = begin + got;
        for (const unsigned char* found = std::search(begin, end, bytes.begin(), bytes.end()); found != end;
             found = std::search(found + 1, end, bytes.begin(), bytes.end())) {
            // Context is clipped to the chunk: a hit 10 bytes into it shows only those 10 bytes
            // before it.
            const unsigned char* from = found - std::min<size_t>(kShownAround, found - begin);
            const unsigned char* to = found + std::min<size_t>(bytes.size() + kShownAround, end - found);
            hits.push_back({at + static_cast<uintptr_t>(found - begin), mapping, printable(from, to)});
        }
        // Stops once the read reached the mapping's end. It also stops when got is no larger than
        // the overlap, because advancing by got - overlap would not move forward.
        if (static_cast<size_t>(got) <= overlap || at + got >= mapping.end) break;
        // Example: reading at 0x1000 with got 1 MiB and overlap 3, the next read starts 3 bytes
        // before 0x1000 + 1 MiB.
        at += static_cast<uintptr_t>(got) - overlap;
    }
}

}  // namespace

std::vector<MemoryMapping> memoryMappings() { return mappingsIn("/proc/self/smaps"); }

std::vector<MemoryMapping> memoryMappings(pid_t pid) { return mappingsIn("/proc/" + std::to_string(pid) + "/smaps"); }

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
        // Unreadable mappings are skipped because their pages are dereferenced directly below. An
        // empty pattern is skipped because std::search would match it at every position.
        if (!mapping.readable || !mapping.has(flag) || bytes.empty()) continue;
        // After each match the search resumes one byte later, so overlapping matches are all
        // recorded.
        const auto* at = reinterpret_cast<const unsigned char*>(mapping.start);
        const auto* end = reinterpret_cast<const unsigned char*>(mapping.end);
        while ((at = std::search(at, end, bytes.begin(), bytes.end())) != end) found.insert(at++);
    }
    return found;
}

std::vector<MemoryHit> findInProcess(pid_t pid, const std::vector<unsigned char>& bytes) {
    std::vector<MemoryHit> hits;
    const PosixKit::UniqueFd mem(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    if (!mem.Valid() || bytes.empty()) return hits;
    for (const MemoryMapping& mapping : memoryMappings(pid)) {
        // Mappings carrying both "nr" and "dd" are left out. Every other readable mapping is
        // searched in the order smaps lists them.
        if (!mapping.readable || (mapping.has("nr") && mapping.has("dd"))) continue;
        searchMemory(mem.Get(), mapping, bytes, hits);
    }
    return hits;
}

}  // namespace vektest
