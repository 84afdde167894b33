// The largest package the daemon downloads comes from VEK_UPDATE_MAX_MIB in whole MiB;
// anything but such a number leaves the default.
#include "PrivatePaths.h"
#include "UpdateLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct LimitCase {
    const char* name;
    const char* value;  // nullptr: unset
    size_t bytes;
};

const LimitCase kLimitCases[] = {
    {"UnsetIsSixtyFourMiB", nullptr, 64u << 20},
    {"EmptyIsTheDefault", "", 64u << 20},
    {"OneMiB", "1", 1u << 20},
    {"TheLargest", "2047", 2047ul << 20},
    {"ZeroIsTheDefault", "0", 64u << 20},
    {"TooLargeIsTheDefault", "2048", 64u << 20},
    {"FarTooLargeIsTheDefault", "99999999999999999999999", 64u << 20},
    {"NegativeIsTheDefault", "-1", 64u << 20},
    {"LeadingBlankIsTheDefault", " 5", 64u << 20},
    {"TrailingTextIsTheDefault", "5M", 64u << 20},
};

class PackageLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PackageLimit, ComesFromTheSettingInWholeMiB) {
    // Restores whatever was set before.
    const vektest::ScopedSetting restore("VEK_UPDATE_MAX_MIB", "");
    if (GetParam().value) {
        setenv("VEK_UPDATE_MAX_MIB", GetParam().value, 1);
    } else {
        unsetenv("VEK_UPDATE_MAX_MIB");
    }
    EXPECT_EQ(VekPaths::UpdatePackageLimit(), GetParam().bytes);
    EXPECT_EQ(UpdateSettings::Defaults().maxPackageBytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageLimit, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
