// GetMD5V: known digests, a file of several read blocks against openssl, and a missing
// file that leaves the output untouched.
#include "TestSupport.h"
#include "vmd5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Each case writes its content to a file and expects GetMD5V to give that file's digest as 32
// lower-case hex characters.
struct DigestCase {
    const char* name;
    std::string content;
    const char* md5;
};

const DigestCase kDigestCases[] = {
    {"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"ZeroBytesInside", std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
};

class Md5Digest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5Digest, IsLowerCaseHex) {
    vektest::TempDir dir;
    vektest::writeFile(dir.file("f"), GetParam().content);
    char v[33];
    // All 33 bytes start as 'z', so the string compare passes only if GetMD5V writes all 32 digits
    // and the terminating zero itself.
    memset(v, 'z', sizeof(v));
    ASSERT_EQ(GetMD5V(v, dir.file("f").c_str()), 0);
    EXPECT_STREQ(v, GetParam().md5);
}

INSTANTIATE_TEST_SUITE_P(Cases, Md5Digest, ::testing::ValuesIn(kDigestCases),
                         [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

TEST(Md5File, ThreeMebibytesAsOpenssl) {
    vektest::TempDir dir;
    // The 17 extra bytes are odd, so any power-of-two read block above one byte leaves a short
    // final read; the fixed seed makes the content the same on every run.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
    vektest::writeFile(dir.file("big"), content);
    // With -r, openssl prints the digest first, so the first 32 characters of its output are the
    // reference digest.
    const auto reference = vektest::runProcess({"openssl", "dgst", "-md5", "-r", dir.file("big")});
    ASSERT_TRUE(reference.exited && reference.exitCode == 0) << reference.output;
    char v[33] = {0};
    ASSERT_EQ(GetMD5V(v, dir.file("big").c_str()), 0);
    EXPECT_EQ(std::string(v), reference.output.substr(0, 32));
}

TEST(Md5File, MissingFileLeavesTheOutputUntouched) {
    char v[33];
    memset(v, 'q', sizeof(v));
    // Only the last byte is a terminator, so the comparison sees all 32 'q's unless GetMD5V wrote
    // into the buffer before returning -1.
    v[32] = '\0';
    EXPECT_EQ(GetMD5V(v, "/nonexistent/dolvclienthost.deb"), -1);
    EXPECT_EQ(std::string(v), std::string(32, 'q'));
}

}  // namespace
