// Store files that cannot serve their device are device errors, never wrong PINs: a PIN
// verifier in the state that cannot be read fails every PIN check with kFileReadFailed
// and a trace line naming the state, counts no retry and is never bypassed by what an
// earlier right PIN left in the session; a store file above 1 MiB is refused at once,
// and a device whose state was cut back to size works as before.
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace sktest;

namespace {

using namespace VekError;
using Clock = std::chrono::steady_clock;

// `state` with the value of its "user_pin=" line changed by `edit`, or without the line
// when `edit` is null.
std::string withUserPin(const std::string& state, const std::function<std::string(const std::string&)>& edit) {
    // When "user_pin=" is absent, find returns npos and the second find also gives npos. The same
    // unchanged result comes back when that line has no newline after it.
    const size_t start = state.find("user_pin=");
    const size_t end = state.find('\n', start);
    if (start == std::string::npos || end == std::string::npos) return state;
    // The removal also drops the line's newline, so the lines around it stay intact.
    if (!edit) return state.substr(0, start) + state.substr(end + 1);
    // The offset 9 is the length of "user_pin=". substr(end) keeps the newline after the edited
    // value.
    const size_t value = start + 9;
    return state.substr(0, value) + edit(state.substr(value, end - value)) + state.substr(end);
}

// serial_ is the rsa certificate's serial, which the PIN operations use to select device tokA;
// statePath_ is that device's state file.
class StateFiles : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        serial_ = certFacts(root_, "tokA", "rsa").serialHex;
        statePath_ = root_ + "/tokA/state";
    }
    ULONG sign(const wchar_t* pin, const std::string& name = "rsa") {
        IVEKDeviceManager* dm = manager();
        tag_VEK_CERT_INFO cert = record(dm, name);
        // SetPinCode must succeed even with a damaged state, so any refusal shows up in P1Sign,
        // where the PIN is checked.
        EXPECT_EQ(dm->SetPinCode(VEK_PIN_CODE_TYPE_USER, const_cast<wchar_t*>(pin), &cert), 0UL);
        CSmartBuffer signature;
        BYTE data[] = {1, 2, 3};
        return dm->P1Sign(&cert, name == "sm2" ? VEK_HASH_ALG_SM3 : VEK_HASH_ALG_SHA256, data, sizeof(data),
                          &signature);
    }
    ULONG login(const char* pin) {
        return manager()->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial_.c_str(),
                                                   VEK_PIN_CODE_TYPE_USER, pin, nullptr, nullptr);
    }
    // info is zeroed first, so a failing call reports 0 retries left.
    ULONG pinInfo(int& remaining) {
        VEK_PIN_INFO info = {};
        const ULONG code = manager()->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial_.c_str(),
                                                               VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, &info);
        remaining = info.RemainRetryCount;
        return code;
    }
    std::vector<std::string> stateErrors() const { return vektest::softKeyTraceEvents(root_, "stateerror"); }

    std::string serial_;
    std::string statePath_;
};

// readable is true only for Intact, the control case whose verifier still works.
struct VerifierDamage {
    const char* name;
    std::function<std::string(const std::string& state)> damage;
    bool readable;
};

// With PrintTo, gtest prints the case name instead of the bytes of the struct.
void PrintTo(const VerifierDamage& c, std::ostream* out) { *out << c.name; }

// NotHex replaces the last two characters with "ZZ", CutShort drops 16, EmptySalt keeps the value
// from its ':' on, and Missing removes the whole line.
const VerifierDamage kVerifiers[] = {
    {"NotHex",
     [](const std::string& state) {
         return withUserPin(state, [](const std::string& v) { return v.substr(0, v.size() - 2) + "ZZ"; });
     },
     false},
    {"CutShort",
     [](const std::string& state) {
         return withUserPin(state, [](const std::string& v) { return v.substr(0, v.size() - 16); });
     },
     false},
    {"EmptySalt",
     [](const std::string& state) {
         return withUserPin(state, [](const std::string& v) { return v.substr(v.find(':')); });
     },
     false},
    {"Missing", [](const std::string& state) { return withUserPin(state, nullptr); }, false},
    {"Intact", [](const std::string& state) { return state; }, true},
};

class DamagedVerifier : public StateFiles, public ::testing::WithParamInterface<VerifierDamage> {};

TEST_P(DamagedVerifier, IsADeviceErrorThatCountsNoRetry) {
    const VerifierDamage& c = GetParam();
    // A first signing with the right PIN leaves that PIN in the session, so the next checks show
    // that it cannot bypass the verifier.
    ASSERT_EQ(sign(L"1234"), 0UL) << "a right PIN signs, and is kept in the session";
    const std::string damaged = c.damage(vektest::readFile(statePath_));
    vektest::writeFile(statePath_, damaged);

    EXPECT_EQ(sign(L"1234"), c.readable ? 0UL : kFileReadFailed) << "nothing kept signs past a damaged verifier";
    EXPECT_EQ(login("0000"), c.readable ? kPinIncorrect : kFileReadFailed);
    EXPECT_EQ(login("0000"), c.readable ? kPinIncorrect : kFileReadFailed);
    int remaining = -1;
    EXPECT_EQ(pinInfo(remaining), 0UL);
    // For Intact, 3 is the 5 retries minus the two wrong logins; when damaged, no login reached
    // the verifier.
    EXPECT_EQ(remaining, c.readable ? 3 : 5);
    EXPECT_EQ(login("1234"), c.readable ? 0UL : kFileReadFailed);
    EXPECT_EQ(pinInfo(remaining), 0UL);
    // For Intact the right login restores the full 5; when damaged the count never moved.
    EXPECT_EQ(remaining, 5) << "a right PIN never counts as wrong";
    if (!c.readable) {
        EXPECT_EQ(vektest::readFile(statePath_), damaged) << "nothing is written";
    }

    const auto errors = stateErrors();
    // The 4 lines come from the signing and the three logins; the two PIN-information calls return
    // 0 and add none.
    EXPECT_EQ(errors.size(), c.readable ? 0u : 4u) << traceLog();
    for (const std::string& line : errors) {
        EXPECT_EQ(vektest::traceField(line, "file"), statePath_);
        EXPECT_EQ(vektest::traceField(line, "reason"), "verifier");
    }
}

INSTANTIATE_TEST_SUITE_P(Verifiers, DamagedVerifier, ::testing::ValuesIn(kVerifiers),
                         [](const auto& info) { return std::string(info.param.name); });

// A state followed by junk up to `size` bytes (sparse, so the test stays cheap; the
// provider would read zeros as it would read any junk).
class OversizedState : public StateFiles, public ::testing::WithParamInterface<off_t> {};

// truncate grows the state to the parameter's size as a sparse file, so the bytes after the real
// state read as zeros.
TEST_P(OversizedState, IsRefusedAtOnceAndTheDeviceWorksOnceCutBackToSize) {
    ASSERT_EQ(sign(L"1234"), 0UL);
    const std::string state = vektest::readFile(statePath_);
    ASSERT_EQ(truncate(statePath_.c_str(), GetParam()), 0);

    const std::vector<std::pair<const char*, std::function<ULONG()>>> operations = {
        {"sign", [&] { return sign(L"1234"); }},
        {"login", [&] { return login("1234"); }},
        {"wrong PIN", [&] { return login("0000"); }},
        {"PIN information", [&] {
             int remaining = 0;
             return pinInfo(remaining);
         }}};
    // Each operation must fail with kFileReadFailed within one second, which checks that the
    // oversized file is refused at once.
    for (const auto& operation : operations) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(operation.second(), kFileReadFailed) << operation.first;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << operation.first;
    }
    const auto errors = stateErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(vektest::traceField(errors.back(), "file"), statePath_);
    // Only the newest stateerror line is checked for the reason "toolarge".
    EXPECT_EQ(vektest::traceField(errors.back(), "reason"), "toolarge");
    const auto tool =
        vektest::SoftKeyTool(root_).attempt({"generate", "tokA", "fresh", "--pin", "1234", "--subject", "CN=Fresh"});
    // The command-line tool must also refuse, with exit code 1 and a message that names the state
    // path.
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_NE(tool.output.find(statePath_ + " is missing, damaged or larger than 1 MiB"), std::string::npos)
        << tool.output;

    // What a user can do: cut the junk off (or put a saved copy back).
    ASSERT_EQ(truncate(statePath_.c_str(), static_cast<off_t>(state.size())), 0);
    EXPECT_EQ(sign(L"1234"), 0UL);
    int remaining = -1;
    EXPECT_EQ(pinInfo(remaining), 0UL);
    // The wrong PIN tried while the state was refused counted no retry.
    EXPECT_EQ(remaining, 5) << "no retry was counted while it was refused";
}

// 2 << 20 is 2 MiB and 100 << 20 is 100 MiB; the name generator shifts back, giving "2MiB" and
// "100MiB".
INSTANTIATE_TEST_SUITE_P(Sizes, OversizedState, ::testing::Values(off_t{2} << 20, off_t{100} << 20),
                         [](const auto& info) { return std::to_string(info.param >> 20) + "MiB"; });

// Every other file the provider reads whole is refused above 1 MiB as if it were
// unreadable (by the same bounded read as the state, whose test times the refusal).
struct OversizedFile {
    const char* name;
    const char* file;  // within the store
    // The operation that meets the file, then what shows that it was refused.
    std::function<void(StateFiles&)> refused;
    // after checks what refused left behind, through the helpers of OversizedFiles.
    std::function<void(StateFiles&)> after;
};

void PrintTo(const OversizedFile& c, std::ostream* out) { *out << c.name; }

class OversizedFiles : public StateFiles, public ::testing::WithParamInterface<OversizedFile> {
public:
    void listCertificates() {
        listed_.clear();
        for (const auto& cert : list(manager(), {})) listed_.push_back(narrow(cert.ContainerName));
    }
    bool listed(const std::string& name) const {
        return std::find(listed_.begin(), listed_.end(), name) != listed_.end();
    }
    void signAs(const wchar_t* pin, const std::string& name) { code_ = sign(pin, name); }
    // Without SetPinCode, the PIN must come from the prompt, whose answer the test supplies in
    // ui.conf.
    void signThroughThePrompt() {
        IVEKDeviceManager* dm = manager();
        tag_VEK_CERT_INFO cert = record(dm, "rsa");
        CSmartBuffer signature;
        BYTE data[] = {1};
        code_ = dm->P1Sign(&cert, VEK_HASH_ALG_SHA256, data, sizeof(data), &signature);
    }
    ULONG code() const { return code_; }
    const std::string& root() const { return root_; }

private:
    std::vector<std::string> listed_;
    ULONG code_ = 0;
};

// The downcast holds because every table entry is called with *this of an OversizedFiles test.
OversizedFiles& files(StateFiles& s) { return static_cast<OversizedFiles&>(s); }

// An oversized token.ini hides all of tokA while tokB's "other" is still listed. An oversized
// certificate hides only rsa. An oversized key fails rsa signing with one keyerror line while sm2
// still signs. An oversized ui.conf makes the prompt end in kCancelled.
const OversizedFile kOversizedFiles[] = {
    {"TokenIni", "tokA/token.ini", [](StateFiles& s) { files(s).listCertificates(); },
     [](StateFiles& s) {
         EXPECT_FALSE(files(s).listed("rsa")) << "the device is not listed";
         EXPECT_TRUE(files(s).listed("other")) << "the other device is";
     }},
    {"Certificate", "tokA/rsa.crt", [](StateFiles& s) { files(s).listCertificates(); },
     [](StateFiles& s) {
         EXPECT_FALSE(files(s).listed("rsa"));
         EXPECT_TRUE(files(s).listed("sm2"));
     }},
    {"Key", "tokA/rsa.key", [](StateFiles& s) { files(s).signAs(L"1234", "rsa"); },
     [](StateFiles& s) {
         EXPECT_EQ(files(s).code(), kFailed);
         const auto errors = vektest::softKeyTraceEvents(files(s).root(), "keyerror");
         ASSERT_EQ(errors.size(), 1u);
         EXPECT_EQ(vektest::traceField(errors[0], "file"), files(s).root() + "/tokA/rsa.key");
         EXPECT_EQ(vektest::traceField(errors[0], "reason"), "toolarge");
         files(s).signAs(L"1234", "sm2");
         EXPECT_EQ(files(s).code(), 0UL) << "the device's other keys sign";
     }},
    {"UiConf", "ui.conf", [](StateFiles& s) { files(s).signThroughThePrompt(); },
     [](StateFiles& s) { EXPECT_EQ(files(s).code(), kCancelled) << "no answer is read"; }},
};

TEST_P(OversizedFiles, AreRefusedAsUnreadable) {
    const OversizedFile& c = GetParam();
    // Writing ui.conf first makes sure the file exists, so truncate has a file to grow in the
    // UiConf case.
    writeUiConf("pin=1234\n");
    const std::string path = root_ + "/" + c.file;
    // Each file is grown to 2 MiB, above the 1 MiB limit.
    ASSERT_EQ(truncate(path.c_str(), off_t{2} << 20), 0);
    c.refused(*this);
    c.after(*this);
}

INSTANTIATE_TEST_SUITE_P(Files, OversizedFiles, ::testing::ValuesIn(kOversizedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
