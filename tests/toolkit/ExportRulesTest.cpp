// The result rule of the exports over a live handle: which calls reset the last error,
// which keep it, the codes of empty result slots and of bad arguments.
#include "FakeProviderLoader.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Cast once to int so each expectation compares directly with the int results that the exports and
// XQSA_GetLastError give back.
constexpr int kInvalidParameter = static_cast<int>(VekError::kInvalidParameter);
constexpr int kHashFailed = static_cast<int>(VekError::kHashFailed);

// The fake member is constructed before SetUp runs, so the fake provider library is already loaded
// by path when XQSA_Initialize opens the provider by its bare name.
class ExportRules : public testing::Test {
protected:
    void SetUp() override {
        handle = XQSA_Initialize(vektest::kMinimalKeyXml);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        // The handle stays null when SetUp's assertion fails, and this guard skips Finalize in
        // that case.
        if (handle) XQSA_Finalize(handle);
    }
    // Leaves a known failure code in the handle.
    void fail() {
        // The filter type 13 is refused with kInvalidParameter, while 12 is accepted in
        // FiltersAndDigestNames. This gives every case the same nonzero last error to either clear
        // or keep.
        ASSERT_EQ(XQSA_AddFilter(handle, 13, "x"), kInvalidParameter);
        ASSERT_EQ(XQSA_GetLastError(handle), kInvalidParameter);
    }

    vektest::FakeProviderLoader fake;
    HANDLE handle = nullptr;
};

TEST_F(ExportRules, WhichCallsResetTheLastError) {
    struct Case {
        const char* name;
        std::function<int(HANDLE)> call;
        int result;
        bool resets;
    };
    char buffer[64] = {};
    int length = 64;
    // resets means the last error reads 0 afterwards, even when the call itself fails or returns
    // nonzero, as in SetPinCodeNull and SetPinCode. The GetLastError case maps its answer to 0 or
    // 1 so it can check that reading the error does not clear it. GetSignVersion shares buffer and
    // length by reference, so the length it writes can be checked after the loop.
    const std::vector<Case> cases = {
        {"ClearFilter", [](HANDLE h) { return XQSA_ClearFilter(h); }, 0, true},
        {"SetChooseSingleCert", [](HANDLE h) { return XQSA_SetChooseSingleCert(h, 1); }, 0, true},
        {"AddFilter", [](HANDLE h) { return XQSA_AddFilter(h, 1, "01"); }, 0, true},
        {"SetDigestAlg", [](HANDLE h) { return XQSA_SetDigestAlg(h, "sm3"); }, 0, true},
        {"SetPinCode", [](HANDLE h) { return XQSA_SetPinCode(h, "1234"); }, 1, true},
        {"SetPinCodeNull", [](HANDLE h) { return XQSA_SetPinCode(h, nullptr); }, kInvalidParameter, true},
        {"GetSignVersion", [&](HANDLE h) { return XQSA_GetSignVersion(h, buffer, &length); }, 0, false},
        {"SetForcePinDialog", [](HANDLE h) { return XQSA_SetForcePinDialog(h, 1); }, 0, false},
        {"GetLastError", [](HANDLE h) { return XQSA_GetLastError(h) == kInvalidParameter ? 0 : 1; }, 0, false},
        {"SetParentWindow",
         [](HANDLE h) {
             // The return value of SetParentWindow is not checked; the lambda returns 0 so that
             // only its effect on the last error is tested.
             XQSA_SetParentWindow(h, nullptr);
             return 0;
         },
         0, false},
        {"ChangePinCode", [](HANDLE h) { return XQSA_ChangePinCode(h, "01", 2, "1234", "4321"); },
         static_cast<int>(VekError::kNotSupported), false},
    };
    // fail() runs before every case, so each case starts from kInvalidParameter whatever the
    // previous case left behind.
    for (const Case& c : cases) {
        fail();
        EXPECT_EQ(c.call(handle), c.result) << c.name;
        EXPECT_EQ(XQSA_GetLastError(handle), c.resets ? 0 : kInvalidParameter) << c.name;
    }
    // length started at 64. GetSignVersion wrote into it, and no later case touches it.
    EXPECT_EQ(length, 0) << "the version is always empty";
}

TEST_F(ExportRules, EmptySlotsAndBadArguments) {
    char buffer[16];
    int length = 16;
    // On a fresh handle no signing has run, so every result getter finds an empty slot. The P7
    // getter reports the same P1 code; only P7SignFromP1 has its own code.
    EXPECT_EQ(XQSA_GetP1SignResult(handle, buffer, &length), XQSA_ERROR_P1SIGN_RESULT_INVALID);
    EXPECT_EQ(XQSA_GetP7SignResult(handle, buffer, &length), XQSA_ERROR_P1SIGN_RESULT_INVALID);
    EXPECT_EQ(XQSA_GetP7SignFromP1Result(handle, buffer, &length), XQSA_ERROR_P7SIGN_RESULT_INVALID);
    EXPECT_EQ(XQSA_GetP1SignResultWithPin(handle, buffer, &length), XQSA_ERROR_P1SIGN_RESULT_INVALID);
    // A failing getter records its return code as the last error.
    EXPECT_EQ(XQSA_GetLastError(handle), XQSA_ERROR_P1SIGN_RESULT_INVALID);
    // With a null length pointer the result is the parameter error, not the empty-slot code.
    EXPECT_EQ(XQSA_GetP1SignResult(handle, buffer, nullptr), XQSA_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XQSA_GetSignCert(handle, buffer, &length), static_cast<int>(VekError::kFailed)) << "nothing selected";
    EXPECT_EQ(XQSA_GetSignCertType(handle, buffer, &length), static_cast<int>(VekError::kFailed));
    // The failing certificate getters leave length as it was passed.
    EXPECT_EQ(length, 16);
    // Unlike the certificate getters just above, this getter changes length when it fails.
    EXPECT_EQ(XQSA_GetDigestAlg(handle, buffer, &length), kHashFailed);
    EXPECT_EQ(length, 0) << "a failed digest lookup stores 0";
    EXPECT_EQ(XQSA_CheckCertIsExist(handle, nullptr, &length), XQSA_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XQSA_CheckCertIsExist(handle, "01", nullptr), XQSA_ERROR_INVALID_PARAMETER);
    // Every signing entry point refuses null data with kInvalidParameter.
    EXPECT_EQ(XQSA_P1Sign(handle, nullptr, 0), kInvalidParameter);
    EXPECT_EQ(XQSA_P7Sign(handle, nullptr, 0, 0, 0), kInvalidParameter);
    EXPECT_EQ(XQSA_P7SignFromP1(handle, nullptr, 0, 0), kInvalidParameter);
    EXPECT_EQ(XQSA_P7SignStrEx(handle, nullptr, 0, 0, 0), kInvalidParameter);
    EXPECT_EQ(XQSA_P1SignWithPin(handle, "01", nullptr, "data", 0), kInvalidParameter);
    // An empty certificate id with a PIN gives kInvalidHandle rather than a parameter error.
    EXPECT_EQ(XQSA_P1SignWithPin(handle, "", "1234", "data", 0), static_cast<int>(VekError::kInvalidHandle));
    // A null buffer is a size query: the call returns 0 and stores the needed length.
    length = 0;
    ASSERT_EQ(XQSA_GetP1SignResultWithPin(handle, nullptr, &length), 0) << "any non-NULL call leaves a JSON text";
    // The expected text has 35 characters. The zero-filled vector must therefore be at least 36
    // long, so that std::string stops at a NUL inside it.
    std::vector<char> json(static_cast<size_t>(length), '\0');
    ASSERT_EQ(XQSA_GetP1SignResultWithPin(handle, json.data(), &length), 0);
    EXPECT_EQ(std::string(json.data()), "{\"result\":-1,\"remainretrycount\":-1}");
}

TEST_F(ExportRules, FiltersAndDigestNames) {
    // Type 12 is accepted, while 13 (the type used by fail()) and 0xFFFF are refused. An empty or
    // null value is refused whatever the type.
    EXPECT_EQ(XQSA_AddFilter(handle, 12, "1"), 0);
    EXPECT_EQ(XQSA_AddFilter(handle, 0xFFFF, "1"), kInvalidParameter);
    EXPECT_EQ(XQSA_AddFilter(handle, 2, ""), kInvalidParameter);
    EXPECT_EQ(XQSA_AddFilter(handle, 2, nullptr), kInvalidParameter);
    EXPECT_EQ(XQSA_SetDigestAlg(handle, ""), kInvalidParameter);
    // Only the spelling without the hyphen is accepted.
    EXPECT_EQ(XQSA_SetDigestAlg(handle, "SHA-256"), kHashFailed);
    EXPECT_EQ(XQSA_SetDigestAlg(handle, "sha256"), 0);
    EXPECT_EQ(XQSA_SetDigestAlg(handle, "MD4"), kHashFailed) << "a failed setting leaves the earlier one";
    char name[16] = {};
    int length = 16;
    // After "MD4" failed, the lookup still reports the earlier "sha256". The string is built from
    // length, so it does not rely on a NUL terminator.
    ASSERT_EQ(XQSA_GetDigestAlg(handle, name, &length), 0);
    EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "sha256") << "kept as the caller wrote it";
}

}  // namespace
