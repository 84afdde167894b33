#include "VEKInterface.h"

#include <gtest/gtest.h>

TEST(Convert, FiveCharactersInNineBytes) {
    const char* text = "a\xc3\xa9\xe4\xb8\xad\xe6\x96\x87z";  // a é 中 文 z
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 5);
    wchar_t out[6] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 5), 5);
    EXPECT_EQ(out[5], L'\0');
    EXPECT_EQ(out[2], L'\u4e2d');
}
