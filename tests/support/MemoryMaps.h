// This process's memory as /proc/self/smaps describes it, for tests of where secrets
// are kept: which mappings are locked in memory, left out of core dumps ("dd") or
// wiped in a forked child ("wf"), and which of them hold given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vektest {

struct MemoryMapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    bool readable = false;
    size_t lockedKb = 0;          // "Locked:"
    std::set<std::string> flags;  // "VmFlags:", two letters each

    size_t sizeKb() const { return (end - start) / 1024; }
    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

std::vector<MemoryMapping> memoryMappings();

// The mapping that holds `address`, if any.
std::optional<MemoryMapping> mappingOf(const void* address);

// Where `bytes` lie in the readable mappings flagged `flag`, in address order. Only
// flagged mappings are read, so a flag no huge reservation carries keeps the scan short.
std::set<const void*> findInMappings(const std::vector<unsigned char>& bytes, const std::string& flag);

}  // namespace vektest
