// Secrets kept for a while: their pages are locked in memory, left out of core dumps
// and read as zeros by a forked child, and nothing of them stays mapped once they go.
#include "MemoryMaps.h"
#include "PosixKit/LockedBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Builds a recognisable pattern to search for in memory: byte i is 0xA5 XOR i*7, truncated to a
// byte, so the first bytes are 0xA5, 0xA2, 0xAB.
std::vector<unsigned char> marker(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    return bytes;
}

TEST(LockedBytes, PagesAreLockedLeftOutOfDumpsAndZeroInAForkedChild) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Sizes below, at and one past a page check that the block is rounded up to whole pages.
    for (const size_t size : {size_t{1}, page, page + 1}) {
        const std::vector<unsigned char> secret = marker(size);
        auto bytes = std::make_unique<PosixKit::LockedBytes>(size);
        ASSERT_TRUE(bytes->Valid()) << size;
        EXPECT_EQ(bytes->Size(), size);
        std::memcpy(bytes->Data(), secret.data(), size);

        const auto mapping = vektest::mappingOf(bytes->Data());
        ASSERT_TRUE(mapping);
        // The mapping must cover the size rounded up to pages: with 4096-byte pages, page+1 needs
        // 8192.
        EXPECT_GE(mapping->sizeKb() * 1024, (size + page - 1) / page * page);
        EXPECT_EQ(mapping->lockedKb, mapping->sizeKb()) << "every page locked";
        EXPECT_TRUE(mapping->has("dd")) << "left out of core dumps";
        EXPECT_TRUE(mapping->has("wf")) << "wiped on fork";
        // The secret must be found in exactly one wipe-on-fork mapping, starting at the block
        // itself.
        EXPECT_EQ(vektest::findInMappings(secret, "wf"), std::set<const void*>{bytes->Data()});

        const unsigned char* data = bytes->Data();
        const auto child = vektest::runInChild(
            [&] { return std::all_of(data, data + size, [](unsigned char c) { return c == 0; }) ? 0 : 1; });
        EXPECT_EQ(child.exitCode, 0) << "a forked child reads zeros";

        bytes.reset();
        EXPECT_TRUE(vektest::findInMappings(secret, "wf").empty()) << "nothing stays mapped";
    }
}

// A zero-byte block is refused.
TEST(LockedBytes, AnEmptyBlockIsRefused) { EXPECT_FALSE(PosixKit::LockedBytes(0).Valid()); }

}  // namespace
