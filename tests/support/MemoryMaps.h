// A process's memory as /proc/PID/smaps describes it, for tests of where secrets are
// kept: which mappings are locked in memory, left out of core dumps ("dd") or wiped in
// a forked child ("wf"), and which of them hold given bytes, in this process or, read
// through /proc/PID/mem (root, or a dumpable process of the same user), in another.
#pragma once

#include <sys/types.h>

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
    std::string name;             // the path, "[heap]", "[stack]"..., "" for anonymous memory
    size_t lockedKb = 0;          // "Locked:"
    std::set<std::string> flags;  // "VmFlags:", two letters each

    size_t sizeKb() const { return (end - start) / 1024; }
    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

std::vector<MemoryMapping> memoryMappings();
std::vector<MemoryMapping> memoryMappings(pid_t pid);

// The mapping that holds `address`, if any.
std::optional<MemoryMapping> mappingOf(const void* address);

// Where `bytes` lie in the readable mappings flagged `flag`, in address order. Only
// flagged mappings are read, so a flag no huge reservation carries keeps the scan short.
std::set<const void*> findInMappings(const std::vector<unsigned char>& bytes, const std::string& flag);

struct MemoryHit {
    uintptr_t address = 0;
    MemoryMapping mapping;  // the mapping it lies in
    std::string around;     // the bytes around it, for a reader: others than printable ASCII as '.'
};

// Where `bytes` lie in every readable mapping of the process `pid`, read through
// /proc/PID/mem, in address order. Mappings the kernel refuses to hand out ([vvar]) and
// reservations that are never dumped and hold no data of the program (a sanitizer's
// shadow: "nr" and "dd" together) are skipped. Empty when the process cannot be read.
std::vector<MemoryHit> findInProcess(pid_t pid, const std::vector<unsigned char>& bytes);

}  // namespace vektest
