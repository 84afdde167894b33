// Every export given a NULL handle: its result, and nothing written through its pointers.
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Converts the enum to `int` so it compares directly with the exports' `int` results. Only the two
// WithPin exports are expected to return it; the others expect -1.
constexpr int kInvalidParameter = static_cast<int>(VekError::kInvalidParameter);

// One export called with a NULL handle. `call` receives the test's buffer and length so the
// getters can write through them. Exports that take neither ignore both, and their case checks
// only the result.
struct NullCase {
    const char* name;
    int expected;
    std::function<int(char* buffer, int* length)> call;
};

// Lets gtest print a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class NullHandle : public testing::TestWithParam<NullCase> {};

// The buffer starts as sixteen 0xAA bytes and the length as 16. The case fails if the result
// differs, if any size is stored through the length, or if any byte is written, even when the
// result code itself is right.
TEST_P(NullHandle, ReturnsItsResultAndTouchesNothing) {
    char buffer[16];
    std::memset(buffer, 0xAA, sizeof(buffer));
    int length = 16;
    EXPECT_EQ(GetParam().call(buffer, &length), GetParam().expected);
    EXPECT_EQ(length, 16);
    for (char c : buffer) EXPECT_EQ(static_cast<unsigned char>(c), 0xAA);
}

// Kept at namespace scope because the case lambdas capture nothing, and a captureless lambda can
// still use a namespace-scope variable. It stands in for the out parameter of
// `XQSA_CheckCertIsExist`, which is neither the buffer nor the length.
int flag = 7;

// The name generator turns each case's `name` into the test name, so every name must be unique and
// a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    AllExports, NullHandle,
    testing::Values(
        NullCase{"SetDigestAlg", -1, [](char*, int*) { return XQSA_SetDigestAlg(nullptr, "SHA1"); }},
        NullCase{"GetDigestAlg", -1, [](char* b, int* l) { return XQSA_GetDigestAlg(nullptr, b, l); }},
        NullCase{"SetChooseSingleCert", -1, [](char*, int*) { return XQSA_SetChooseSingleCert(nullptr, 1); }},
        NullCase{"AddFilter", -1, [](char*, int*) { return XQSA_AddFilter(nullptr, 1, "x"); }},
        NullCase{"ClearFilter", -1, [](char*, int*) { return XQSA_ClearFilter(nullptr); }},
        NullCase{"P1Sign", -1, [](char*, int*) { return XQSA_P1Sign(nullptr, "data", 0); }},
        NullCase{"GetP1SignResult", -1, [](char* b, int* l) { return XQSA_GetP1SignResult(nullptr, b, l); }},
        NullCase{"P7Sign", -1, [](char*, int*) { return XQSA_P7Sign(nullptr, "data", 0, 0, 1); }},
        NullCase{"GetP7SignResult", -1, [](char* b, int* l) { return XQSA_GetP7SignResult(nullptr, b, l); }},
        NullCase{"P7SignFromP1", -1, [](char*, int*) { return XQSA_P7SignFromP1(nullptr, "data", 0, 0); }},
        NullCase{"GetP7SignFromP1Result", -1,
                 [](char* b, int* l) { return XQSA_GetP7SignFromP1Result(nullptr, b, l); }},
        NullCase{"Finalize", -1, [](char*, int*) { return XQSA_Finalize(nullptr); }},
        NullCase{"GetLastError", -1, [](char*, int*) { return XQSA_GetLastError(nullptr); }},
        NullCase{"GetSignVersion", -1, [](char* b, int* l) { return XQSA_GetSignVersion(nullptr, b, l); }},
        NullCase{"GetSignCert", -1, [](char* b, int* l) { return XQSA_GetSignCert(nullptr, b, l); }},
        NullCase{"GetLastErrorMessage", -1, [](char* b, int* l) { return XQSA_GetLastErrorMessage(nullptr, b, l); }},
        NullCase{"GetSignCertType", -1, [](char* b, int* l) { return XQSA_GetSignCertType(nullptr, b, l); }},
        NullCase{"CallQueueEnable", -1, [](char*, int*) { return XQSA_CallQueueEnable(nullptr, 1, 1); }},
        NullCase{"CallQueueClear", -1, [](char*, int*) { return XQSA_CallQueueClear(nullptr); }},
        NullCase{"CallQueueGet", -1, [](char* b, int* l) { return XQSA_CallQueueGet(nullptr, b, l); }},
        NullCase{"GetCertList", -1, [](char* b, int* l) { return XQSA_GetCertList(nullptr, "\r\n", " ", b, l); }},
        NullCase{"CheckCertIsExist", -1,
                 [](char*, int*) {
                     // Reset on every run because the variable outlives a single run, for example
                     // when tests are repeated.
                     flag = 7;
                     const int r = XQSA_CheckCertIsExist(nullptr, "01", &flag);
                     // A write through the pointer turns the result into 1000, which never equals
                     // the expected -1.
                     return flag == 7 ? r : 1000;
                 }},
        NullCase{"ChangePinCode", -1, [](char*, int*) { return XQSA_ChangePinCode(nullptr, "01", 2, "1", "2"); }},
        NullCase{"SetCert", -1, [](char*, int*) { return XQSA_SetCert(nullptr, "01"); }},
        NullCase{"SetPinCode", -1, [](char*, int*) { return XQSA_SetPinCode(nullptr, "1234"); }},
        NullCase{"P7SignStrEx", -1, [](char*, int*) { return XQSA_P7SignStrEx(nullptr, "data", 0, 0, 1); }},
        NullCase{"P1SignWithPin", kInvalidParameter,
                 [](char*, int*) { return XQSA_P1SignWithPin(nullptr, "01", "1234", "data", 0); }},
        NullCase{"GetP1SignResultWithPin", kInvalidParameter,
                 [](char* b, int* l) { return XQSA_GetP1SignResultWithPin(nullptr, b, l); }},
        NullCase{"SetForcePinDialog", -1, [](char*, int*) { return XQSA_SetForcePinDialog(nullptr, 1); }},
        NullCase{"SetParentWindow", 0,
                 [](char*, int*) {
                     // This case does not compare the call's own outcome. It passes as long as the
                     // call returns with a NULL handle.
                     XQSA_SetParentWindow(nullptr, reinterpret_cast<HWND>(0x1234));
                     return 0;
                 }},
        NullCase{"InitializeWithNullXml", 0, [](char*, int*) { return XQSA_Initialize(nullptr) == nullptr ? 0 : 1; }}),
    [](const testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

}  // namespace
