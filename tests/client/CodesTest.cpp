// Results and last-error codes of the exports: the toolkit's codes sign-extended, the
// library's own as they are, the last error cleared by every export but GetLastError.
#include "ClientFixture.h"

#include "VekErrorCodes.h"

#include <functional>
#include <ostream>

namespace clienttest {
namespace {

using namespace VekError;

// What the last call of a case gave: an int, or a text (nothing for NULL).
struct Outcome {
    // Each helper sets one field and leaves the other unset. Both fields are compared, so a number
    // case also checks that no text came back.
    std::optional<int> number;
    std::optional<std::string> text;
};
Outcome number(int value) { return {value, std::nullopt}; }
// Takes the malloc'd result and frees it; NULL becomes an unset text.
Outcome text(char* result) { return {std::nullopt, takeText(result)}; }
// Expected outcomes of the text exports.
Outcome noText() { return {std::nullopt, std::nullopt}; }
// Empty but not NULL, which compares unequal to noText().
Outcome emptyText() { return {std::nullopt, std::string()}; }

struct CodeCase {
    const char* name;
    bool open;                      // Initialize with the software key first
    std::function<Outcome()> call;  // the steps; the last one's outcome is checked
    Outcome expected;
    unsigned long lastError;
    const char* message;  // GetLastErrorMessage afterwards, when not null
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class Codes : public ClientTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Codes, ResultAndLastError) {
    const CodeCase& c = GetParam();
    if (c.open) open();
    const Outcome outcome = c.call();
    EXPECT_EQ(outcome.number, c.expected.number);
    EXPECT_EQ(outcome.text, c.expected.text);
    EXPECT_EQ(GetLastError(), c.lastError) << std::hex << GetLastError();
    // GetLastError is the one export that leaves the code alone, so a second read must give the
    // same value.
    EXPECT_EQ(GetLastError(), c.lastError) << "reading the last error changed it";
    if (c.message) {
        EXPECT_EQ(takeText(GetLastErrorMessage()), std::string(c.message));
    }
}

// The toolkit's codes come back two ways. An int return keeps the 32-bit value, while the last
// error is sign-extended as toolkitCode does. A code with bit 31 set, such as 0x80000000, reads
// 0xFFFFFFFF80000000 where unsigned long has 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Client, Codes,
    ::testing::Values(
        CodeCase{"InitializeWithoutKeyXml", false, [] { return number(Initialize(nullptr, nullptr)); }, number(-1),
                 kCreateObjectFailed, nullptr},
        CodeCase{"InitializeWithEmptyKeyXml", false, [] { return number(Initialize(nullptr, "")); }, number(-1),
                 kCreateObjectFailed, nullptr},
        CodeCase{"P1SignWithoutHandle", false, [] { return text(P1Sign("ZGF0YQ==")); }, noText(), kAllOnes, nullptr},
        CodeCase{"CertListWithoutHandle", false, [] { return text(GetCertList()); }, noText(), kAllOnes, nullptr},
        CodeCase{"PinSigningWithoutHandle", false,
                 // delete[] for the array block, were one returned against expectation.
                 [] {
                     // Copied into the outcome only when it is not NULL, before the block is
                     // released.
                     char* json = P1SignWithPin("1", "1", "ZGF0YQ==");
                     Outcome outcome{std::nullopt, json ? std::optional<std::string>(json) : std::nullopt};
                     delete[] json;
                     return outcome;
                 },
                 noText(), kAllOnes, nullptr},
        CodeCase{"UnknownDigest", true, [] { return number(SetDigestAlg("NOPE")); },
                 number(static_cast<int>(kHashFailed)), toolkitCode(kHashFailed), nullptr},
        CodeCase{"FilterThatMatchesNothing", true,
                 [] {
                     // The filter is accepted with 0, but no certificate matches it. The signing
                     // that follows is what fails, with the certificate-not-found code and the
                     // toolkit's message.
                     EXPECT_EQ(AddFilter(1, "00"), 0);
                     return text(P1SignString("data"));
                 },
                 noText(), toolkitCode(kCertNotFound), "证书未发现"},
        CodeCase{"FinalizeTwice", true,
                 [] {
                     // The first Finalize closes the handle. The second finds none and gives -1
                     // with the all-ones code.
                     EXPECT_EQ(Finalize(), 0);
                     return number(Finalize());
                 },
                 number(-1), kAllOnes, nullptr},
        CodeCase{"MessageAfterFailedInitialize", false,
                 [] {
                     // The failed Initialize sets the create-object code. The message call then
                     // fails for want of a handle and replaces that code with all ones.
                     EXPECT_EQ(Initialize(nullptr, nullptr), -1);
                     return text(GetLastErrorMessage());
                 },
                 noText(), kAllOnes, nullptr},
        CodeCase{"VersionIsEmptyTextNotNull", true, [] { return text(GetSignVersion()); }, emptyText(), 0, nullptr},
        CodeCase{"SuccessClearsTheLastError", true,
                 [] {
                     // The failing call sets a code first, so a 0 afterwards shows that the
                     // successful ClearFilter cleared it.
                     EXPECT_NE(SetDigestAlg("NOPE"), 0);
                     return number(ClearFilter());
                 },
                 number(0), 0, nullptr},
        CodeCase{"SettingsWithoutHandle", false,
                 [] {
                     // Without a handle every setting export gives -1, and the last one leaves all
                     // ones.
                     EXPECT_EQ(SetChooseSingleCert(1), -1);
                     EXPECT_EQ(AddFilter(1, "00"), -1);
                     return number(ClearFilter());
                 },
                 number(-1), kAllOnes, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clienttest
