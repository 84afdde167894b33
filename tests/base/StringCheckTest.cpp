// The checked build flavour ends the process on a broken string contract, with an
// assertion report that names the string header and the failed expression.
#include "VEKCstring.h"

#include <gtest/gtest.h>

namespace {

TEST(StringChecksDeathTest, FloatingPointConversionAborts) {
    CString s;
    EXPECT_DEATH(s.Format(L"%f", 1.5), "VEKCstring.h.*floating point");
    EXPECT_DEATH(s.Format(L"x%gy", 2.5), "floating point");
}

TEST(StringChecksDeathTest, UnknownConversionAborts) {
    CString s;
    EXPECT_DEATH(s.Format(L"%lld", 5LL), "VEKCstring.h.*FALSE");
    EXPECT_DEATH(s.Format(L"%zu", static_cast<size_t>(5)), "FALSE");
}

TEST(StringChecksDeathTest, ReleaseBeyondCapacityAborts) {
    CString s(L"abc");
    EXPECT_DEATH(s.ReleaseBuffer(10), "VEKCstring.h.*nNewLength <= GetData\\(\\)->nAllocLength");
}

TEST(StringChecksDeathTest, NegativeBufferRequestAborts) {
    CString s(L"abc");
    EXPECT_DEATH(s.GetBuffer(-1), "VEKCstring.h");
}

}  // namespace
