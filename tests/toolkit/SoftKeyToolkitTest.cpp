// The toolkit over the software key: which devices a key XML reaches, the cached
// certificate list, and that no provider object outlives XQSA_Finalize.
#include "FakeProviderLoader.h"
#include "SoftKeyProvider.h"
#include "SoftKeyStore.h"
#include "TestSupport.h"
#include "ToolkitCalls.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vektest::Base64;

// Two devices, each answering for its own library name.
const vektest::SoftKeyStoreLayout& storeLayout() {
    // Built once and shared by every test. `tokA` (PIN 1234, SKF, libsoftkey.so) holds Alice's
    // certificate. `tokB` (PIN 5678, P11, libother.so) holds Bob's and carries "PV01", the value
    // the product id cases match against.
    static const vektest::SoftKeyStoreLayout layout{
        "toolkit",
        {{"tokA", "1234", {"--type", "SKF", "--libname", "libsoftkey.so"}},
         {"tokB", "5678", {"--type", "P11", "--libname", "libother.so"}, "PV01"}},
        {{"tokA", "alice", "sm2", "CN=Alice,O=Test,C=CN", "sign"},
         {"tokB", "bob", "sm2", "CN=Bob,O=Other,C=CN", "sign"}}};
    return layout;
}

class OverSoftKey : public testing::Test {
protected:
    // The store is created before the provider and destroyed after it in `TearDown`, the reverse
    // order.
    void SetUp() override {
        store = std::make_unique<vektest::SoftKeyStore>(storeLayout());
        // The test's own reference keeps the library (and its object count) readable after
        // Finalize. Loaded by path: the toolkit's load by name then finds it by its soname,
        // also where a sanitizer's dlopen wrapper hides the toolkit's own run path.
        provider = std::make_unique<vektest::SoftKeyProvider>();
    }
    // The count is checked only while the test's own provider reference still exists, since
    // `liveObjects` reads through it.
    void TearDown() override {
        if (provider) {
            EXPECT_EQ(liveObjects(), 0) << "a provider object outlived its handle";
        }
        provider.reset();
        store.reset();
    }

    long liveObjects() const { return provider->liveObjects(); }

    // The certificate list text for a key XML, or the failing code as "code <n>".
    std::string listFor(const std::string& xml) {
        // Each call opens and finalizes its own handle. This way cases don't share a cached list,
        // and `TearDown` can still expect zero live objects.
        HANDLE handle = XQSA_Initialize(xml.c_str());
        if (!handle) return "no handle";
        const vektest::Fetched list = vektest::fetchCertList(handle, ";", " ");
        XQSA_Finalize(handle);
        // A failure becomes, for example, "code 5", which the case table compares as text.
        return list.code == 0 ? list.text : "code " + std::to_string(list.code);
    }

    // The serial number of the last listed certificate ("" when nothing is listed).
    static std::string lastSerial(HANDLE handle) {
        const vektest::Fetched list = vektest::fetchCertList(handle, ";", " ");
        // Entries are joined by ";" and each ends with " " and a serial number, so the text after
        // the last space is the last entry's serial. If the text has no space, `rfind` gives npos,
        // and npos + 1 wraps to 0, yielding the whole text.
        return list.code == 0 ? list.text.substr(list.text.rfind(' ') + 1) : "";
    }

    // Strips the serial from every ";"-separated entry and ends each subject with "|". For
    // example, "CN=A S1;CN=B S2" becomes "CN=A|CN=B|".
    static std::string subjects(const std::string& list) {
        std::string out;
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            const std::string item = list.substr(at, end - at);
            out += item.substr(0, item.rfind(' ')) + "|";
            at = end + 1;
        }
        return out;
    }

    std::unique_ptr<vektest::SoftKeyStore> store;
    std::unique_ptr<vektest::SoftKeyProvider> provider;
};

// The library name goes Base64-encoded in `dllname`; the type and any inner elements go in
// unchanged.
std::string keyXml(const std::string& libs) { return "<authinfo><liblist>" + libs + "</liblist></authinfo>"; }
std::string lib(const std::string& type, const std::string& name, const std::string& inner = "") {
    return "<lib type=\"" + type + "\" dllname=\"" + Base64(name) + "\">" + inner + "</lib>";
}

// The cases show how devices are matched. The type matches regardless of case ("skf" finds SKF).
// The name must match exactly. A `pvid` counts only after `algid` and only with `enable="1"`. A
// path for a name fails `XQSA_Initialize` itself.
TEST_F(OverSoftKey, KeyXmlChoosesTheDevices) {
    struct Case {
        const char* name;
        std::string xml;
        std::string expected;
    };
    const std::string pv01 = "<pvid enable=\"1\" val=\"" + Base64("PV01") + "\"/>";
    const std::string pv02 = "<pvid enable=\"1\" val=\"" + Base64("PV02") + "\"/>";
    const std::string noDevice = "code " + std::to_string(static_cast<int>(VekError::kObjectNotFound));
    const std::vector<Case> cases = {
        {"first device", keyXml(lib("skf", "libsoftkey.so", "<algid val=\"SM3\"/>")), "CN=Alice,O=Test,C=CN|"},
        {"second device", keyXml(lib("P11", "libother.so", "<algid val=\"SM3\"/>")), "CN=Bob,O=Other,C=CN|"},
        {"type must match", keyXml(lib("P11", "libsoftkey.so")), noDevice},
        {"name must match", keyXml(lib("SKF", "libsoftkey.so.2")), noDevice},
        {"product id matches", keyXml(lib("P11", "libother.so", "<algid val=\"SM3\"/>" + pv01)),
         "CN=Bob,O=Other,C=CN|"},
        {"product id differs", keyXml(lib("P11", "libother.so", "<algid val=\"SM3\"/>" + pv02)), noDevice},
        {"product id before algid unseen", keyXml(lib("P11", "libother.so", pv02 + "<algid val=\"SM3\"/>")),
         "CN=Bob,O=Other,C=CN|"},
        {"product id switched off",
         keyXml(lib("P11", "libother.so", "<pvid enable=\"0\" val=\"" + Base64("PV02") + "\"/>")),
         "CN=Bob,O=Other,C=CN|"},
        {"refused name", keyXml(lib("SKF", "/tmp/libsoftkey.so")), "no handle"},
    };
    for (const Case& c : cases) {
        const std::string list = listFor(c.xml);
        // Error and no-handle outcomes are compared as they are, and only successful lists are
        // reduced to subjects.
        EXPECT_EQ(list.rfind("code", 0) == 0 || list == "no handle" ? list : subjects(list), c.expected) << c.name;
    }
    // With two `lib` elements, both devices are reached. Only presence is checked, not order.
    const std::string both = listFor(keyXml(lib("SKF", "libsoftkey.so") + lib("P11", "libother.so")));
    EXPECT_NE(both.find("CN=Alice"), std::string::npos) << both;
    EXPECT_NE(both.find("CN=Bob"), std::string::npos) << both;
}

// On a fresh handle, fetching without a size query copies the still-empty cache as a zero-filled
// copy, so all 8 bytes become NUL.
TEST_F(OverSoftKey, CachedListCopies) {
    HANDLE handle = XQSA_Initialize(keyXml(lib("SKF", "libsoftkey.so")).c_str());
    ASSERT_NE(handle, nullptr);
    char probe[8];
    int length = 8;
    EXPECT_EQ(XQSA_GetCertList(handle, nullptr, " ", probe, &length), XQSA_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XQSA_GetCertList(handle, ";", nullptr, probe, &length), XQSA_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XQSA_GetCertList(handle, ";", " ", nullptr, nullptr), XQSA_ERROR_INVALID_PARAMETER);
    std::fill(probe, probe + 8, static_cast<char>(0xAA));
    length = 8;
    EXPECT_EQ(XQSA_GetCertList(handle, ";", " ", probe, &length), 0)
        << "a fetch without size query copies the empty cache";
    for (char c : probe) EXPECT_EQ(c, '\0');

    // The size query fills the cache and stores its length plus one, so L is the list's text
    // length.
    ASSERT_EQ(XQSA_GetCertList(handle, ";", " ", nullptr, &length), 0);
    const int L = length - 1;
    for (int n : {L, L + 1, L + 100}) {
        std::vector<char> buffer(static_cast<size_t>(L + 100), static_cast<char>(0xAA));
        length = n;
        const int result = XQSA_GetCertList(handle, ";", " ", buffer.data(), &length);
        // n == L is refused with `kBufferTooSmall`, stores L+1 and writes nothing. No new query
        // follows because the refusal keeps the cache.
        if (n == L) {
            EXPECT_EQ(result, static_cast<int>(VekError::kBufferTooSmall));
            EXPECT_EQ(length, L + 1);
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAA);
            continue;  // the cache stays for the retry
        }
        EXPECT_EQ(result, 0);
        // The zero-filled copy stores `n`, not L+1, and zeros bytes L to n-1. Bytes from `n` on
        // stay 0xAA.
        EXPECT_EQ(length, n);
        EXPECT_EQ(std::string(buffer.data()).rfind("CN=Alice,O=Test,C=CN ", 0), 0u);
        EXPECT_EQ(static_cast<int>(std::string(buffer.data()).size()), L);
        for (int i = L; i < n; ++i) EXPECT_EQ(buffer[static_cast<size_t>(i)], '\0');
        for (int i = n; i < L + 100; ++i) EXPECT_EQ(static_cast<unsigned char>(buffer[static_cast<size_t>(i)]), 0xAA);
        // The fetch emptied the cache: ask again for the next round.
        std::vector<char> again(static_cast<size_t>(n), static_cast<char>(0xAA));
        length = n;
        EXPECT_EQ(XQSA_GetCertList(handle, ";", " ", again.data(), &length), 0);
        EXPECT_EQ(again[0], '\0');
        ASSERT_EQ(XQSA_GetCertList(handle, ";", " ", nullptr, &length), 0);
    }
    EXPECT_EQ(XQSA_Finalize(handle), 0);
}

// With the journal enabled, a `CheckCertIsExist` call leaves the provider's `AddKeyEx` in the
// journal text. Provider objects are alive while the handle is open, and `TearDown` then expects
// none after `XQSA_Finalize`.
TEST_F(OverSoftKey, JournalComesFromTheProviderAndIsReleasedFirst) {
    HANDLE handle = XQSA_Initialize(keyXml(lib("SKF", "libsoftkey.so")).c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(XQSA_CallQueueEnable(handle, 1, 0), 0);
    int exists = 0;
    EXPECT_EQ(XQSA_CheckCertIsExist(handle, "00", &exists), 0);
    int length = 0;
    // Two-step read: a size query with a NULL buffer, then a buffer of exactly the stored size.
    ASSERT_EQ(XQSA_CallQueueGet(handle, nullptr, &length), 0);
    std::vector<char> buffer(static_cast<size_t>(length), '\0');
    ASSERT_EQ(XQSA_CallQueueGet(handle, buffer.data(), &length), 0);
    EXPECT_NE(std::string(buffer.data()).find("AddKeyEx"), std::string::npos) << buffer.data();
    EXPECT_GT(liveObjects(), 0);
    EXPECT_EQ(XQSA_Finalize(handle), 0);
}

// `algid` SHA1 with `sm2_hashalg` SM3 makes the digest algorithm SM3 for this SM2 certificate.
// `SetCert` returns 1, not 0, when it finds the serial, and `kCertNotFound` (also kept as the last
// error) when it does not.
TEST_F(OverSoftKey, PresetCertificateAndItsTerminatedTypeCopy) {
    HANDLE handle =
        XQSA_Initialize(keyXml(lib("SKF", "libsoftkey.so", "<algid val=\"SHA1\" sm2_hashalg=\"SM3\"/>")).c_str());
    ASSERT_NE(handle, nullptr);
    const std::string serial = lastSerial(handle);
    ASSERT_FALSE(serial.empty());
    int length = 0;

    EXPECT_EQ(XQSA_SetCert(handle, "00FF"), static_cast<int>(VekError::kCertNotFound));
    EXPECT_EQ(XQSA_GetLastError(handle), static_cast<int>(VekError::kCertNotFound));
    ASSERT_EQ(XQSA_SetCert(handle, serial.c_str()), 1);

    // The size query stores 4: "SM2" plus one.
    ASSERT_EQ(XQSA_GetSignCertType(handle, nullptr, &length), 0);
    EXPECT_EQ(length, 4);
    // Whatever `n` is, the stored length is 4. At n=3 the copy is refused and nothing is written.
    // At 4 and 103 exactly "SM2\0" is written and every later byte stays 0xAA.
    for (int n : {3, 4, 103}) {
        std::vector<char> buffer(103, static_cast<char>(0xAA));
        length = n;
        const int result = XQSA_GetSignCertType(handle, buffer.data(), &length);
        EXPECT_EQ(length, 4) << n;
        if (n == 3) {
            EXPECT_EQ(result, XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH);
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAA);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(buffer.data(), 4), std::string("SM2\0", 4));
            for (size_t i = 4; i < buffer.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0xAA);
        }
    }
    char digest[8] = {};
    length = 8;
    // The digest algorithm comes back as a plain copy. The stored length is the text's own length,
    // 3, and no terminator is counted.
    ASSERT_EQ(XQSA_GetDigestAlg(handle, digest, &length), 0);
    EXPECT_EQ(std::string(digest, static_cast<size_t>(length)), "SM3");
    length = 0;
    ASSERT_EQ(XQSA_GetSignCert(handle, nullptr, &length), 0);
    EXPECT_GT(length, 100);
    EXPECT_EQ(XQSA_Finalize(handle), 0);
}

// The JSON result follows every signing attempt. Success gives `result` 0 with `signdata`, `algid`
// and `signalgid`. A serial in the wrong case, which is tried only when lowercasing changes it,
// and a wrong PIN both give `result` -1 and `remainretrycount` -1.
TEST_F(OverSoftKey, SigningBySerialNumberAndPinGivesTheJsonResult) {
    HANDLE handle = XQSA_Initialize(keyXml(lib("SKF", "libsoftkey.so", "<algid val=\"SM3\"/>")).c_str());
    ASSERT_NE(handle, nullptr);
    const std::string serial = lastSerial(handle);
    ASSERT_FALSE(serial.empty());

    // The fetch itself is expected to succeed even after a failed signing, because the failure is
    // reported inside the JSON.
    auto json = [&] {
        const vektest::Fetched result = vektest::fetchText(handle, XQSA_GetP1SignResultWithPin);
        EXPECT_EQ(result.code, 0);
        return result.text;
    };
    EXPECT_EQ(XQSA_P1SignWithPin(handle, serial.c_str(), "1234", "hello", 0), 0);
    const std::string ok = json();
    EXPECT_EQ(ok.rfind("{\"result\":0,\"signdata\":\"", 0), 0u) << ok;
    EXPECT_NE(ok.find("\",\"algid\":\"SM3\",\"signalgid\":\"SM2\"}"), std::string::npos) << ok;

    std::string lower = serial;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower != serial) {
        EXPECT_EQ(XQSA_P1SignWithPin(handle, lower.c_str(), "1234", "hello", 0),
                  static_cast<int>(VekError::kCertNotFound));
        EXPECT_EQ(json(), "{\"result\":-1,\"remainretrycount\":-1}");
    }
    EXPECT_NE(XQSA_P1SignWithPin(handle, serial.c_str(), "0000", "hello", 0), 0);
    EXPECT_EQ(json(), "{\"result\":-1,\"remainretrycount\":-1}") << "a failed login reports no count";
    EXPECT_EQ(XQSA_Finalize(handle), 0);
}

}  // namespace
