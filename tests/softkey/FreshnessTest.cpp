// The provider keeps parsed certificates, token.ini and ui.conf between calls; every
// change to those files still shows at the next call, however it was written, and
// device managers listing at once on several threads see the same store.
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

using namespace sktest;

namespace {

using namespace VekError;

// Replaces `path` by renaming a new file over it, as the softkey tool does.
void replaceByRename(const std::string& path, const std::string& content) {
    // The content goes to a sibling file first, and rename then swaps it in under the old name, so
    // the path never goes missing. A failed ASSERT here leaves only this helper, not the calling
    // test.
    vektest::writeFile(path + ".new", content);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// The same certificate (PEM) with the last byte of its serial number changed: the
// encoding keeps its length, so the file keeps its size.
std::string withOtherSerial(const std::string& pem) {
    // Parses the PEM, finds the serial's content bytes inside the DER encoding and flips the
    // lowest bit of the last one (for example 0x3A becomes 0x3B). The changed DER is decoded again
    // and written back as PEM. Yields an empty string when the input is not a PEM certificate.
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!cert) return "";
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const std::string serialBytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                                  static_cast<size_t>(ASN1_STRING_length(serial)));
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    X509_free(cert);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    // Only the first occurrence of the serial bytes is changed; the certificate is not signed
    // again.
    bytes[bytes.find(serialBytes) + serialBytes.size() - 1] ^= 0x01;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* changed = d2i_X509(nullptr, &p, length);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, changed);
    X509_free(changed);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(out);
    return text;
}

// Serial and device of each listed certificate, by container name.
struct Listed {
    std::string serial;
    std::string device;
    int keyStatus = 0;
    bool operator==(const Listed& other) const {
        return serial == other.serial && device == other.device && keyStatus == other.keyStatus;
    }
};
using Listing = std::map<std::string, Listed>;

// Any GetCertList error is reported as a test failure, and the partial map is still returned. A
// later certificate with the same container name replaces an earlier one in the map.
Listing listing(IVEKDeviceManager* dm) {
    CertList certs;
    EXPECT_EQ(dm->GetCertList(nullptr, &certs), 0UL);
    Listing out;
    for (LONG i = 0; i < certs.GetCount(); ++i) {
        const tag_VEK_CERT_INFO& cert = certs.GetItem(static_cast<int>(i));
        out[narrow(cert.ContainerName)] = {narrow(cert.SerialNumber), narrow(cert.DeviceName),
                                           static_cast<int>(cert.CertKeyStatus)};
    }
    return out;
}

class Freshness : public StoreTest {
protected:
    std::string file(const std::string& name) const { return root_ + "/tokA/" + name; }
    // Read straight from the certificate file, so it is the value a listing must agree with.
    std::string serialOnDisk(const std::string& name) const { return certFacts(root_, "tokA", name).serialHex; }
};

// Each change is applied between two listings on the same manager, so data cached by the first
// listing must be noticed by the second. The changes build on one another: the key is removed
// before its certificate, and the last step writes back the original certificate.
TEST_F(Freshness, ChangedFilesShowAtTheNextListing) {
    IVEKDeviceManager* dm = manager();
    const std::string original = vektest::readFile(file("rsa.crt"));
    struct Change {
        const char* what;
        std::function<void()> apply;
        std::function<void(const Listing& before, const Listing& after)> check;
    };
    // A new serial must both differ from the one listed before and match the file on disk.
    const auto newSerial = [&](const Listing& before, const Listing& after) {
        ASSERT_EQ(after.count("rsa"), 1u);
        EXPECT_NE(after.at("rsa").serial, before.at("rsa").serial);
        EXPECT_EQ(after.at("rsa").serial, serialOnDisk("rsa"));
    };
    const std::vector<Change> changes = {
        {"certificate replaced by rename",
         [&] { replaceByRename(file("rsa.crt"), withOtherSerial(vektest::readFile(file("rsa.crt")))); }, newSerial},
        {"certificate rewritten in place with the same size and times",
         [&] { rewriteKeepingTimes(file("rsa.crt"), withOtherSerial(vektest::readFile(file("rsa.crt")))); }, newSerial},
        {"device label rewritten in place with the same size and times",
         [&] {
             std::string ini = vektest::readFile(file("token.ini"));
             // "label=Token A" and "label=Token Z" are both 13 characters long, so the size of
             // token.ini stays the same.
             ini.replace(ini.find("label=Token A"), 13, "label=Token Z");
             rewriteKeepingTimes(file("token.ini"), ini);
         },
         [](const Listing&, const Listing& after) { EXPECT_EQ(after.at("rsa").device, "Token Z"); }},
        {"key removed", [&] { ASSERT_EQ(unlink(file("rsa.key").c_str()), 0); },
         [](const Listing&, const Listing& after) { EXPECT_EQ(after.at("rsa").keyStatus, VEK_CERT_HAVE_CERT_ONLY); }},
        {"certificate removed", [&] { ASSERT_EQ(unlink(file("rsa.crt").c_str()), 0); },
         [](const Listing& before, const Listing& after) {
             EXPECT_EQ(after.count("rsa"), 0u);
             // Removing one certificate takes away exactly one entry.
             EXPECT_EQ(after.size(), before.size() - 1);
         }},
        {"certificate written again under its name", [&] { vektest::writeFile(file("rsa.crt"), original); },
         [&](const Listing&, const Listing& after) {
             ASSERT_EQ(after.count("rsa"), 1u);
             EXPECT_EQ(after.at("rsa").serial, serialOnDisk("rsa"));
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const Listing before = listing(dm);
        change.apply();
        const Listing after = listing(dm);
        change.check(before, after);
        // Every other container must still be listed, with its serial unchanged.
        for (const auto& item : before) {
            if (item.first == "rsa") continue;
            ASSERT_EQ(after.count(item.first), 1u) << item.first;
            EXPECT_EQ(after.at(item.first).serial, item.second.serial) << item.first;
        }
    }
}

// After the unlink, neither the serial nor the record listed earlier can be used: a PIN login and
// a signature both return kCertNotFound.
TEST_F(Freshness, RemovedCertificateCannotBeUsed) {
    IVEKDeviceManager* dm = manager();
    tag_VEK_CERT_INFO rsa = record(dm, "rsa");
    const std::string serial = narrow(rsa.SerialNumber);
    ASSERT_EQ(unlink(file("rsa.crt").c_str()), 0);
    EXPECT_EQ(dm->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial.c_str(), VEK_PIN_CODE_TYPE_USER, kPinA,
                                           nullptr, nullptr),
              kCertNotFound);
    CSmartBuffer signature;
    BYTE data[] = {1, 2, 3};
    EXPECT_EQ(dm->P1Sign(&rsa, VEK_HASH_ALG_SHA256, data, sizeof(data), &signature), kCertNotFound);
}

TEST_F(Freshness, ConcurrentListingsAgree) {
    const Listing expected = listing(manager());
    // Seven containers: six on tokA and one on tokB.
    ASSERT_EQ(expected.size(), 7u);
    // Half the threads share one manager, the others have their own.
    IVEKDeviceManager* shared = manager();
    std::vector<IVEKDeviceManager*> managers;
    // Odd-numbered threads share one manager and even-numbered threads each get a new one. Both
    // the cache shared between managers and a single manager's state are therefore exercised at
    // once.
    for (int t = 0; t < 8; ++t) managers.push_back(t % 2 ? shared : manager());
    std::atomic<int> disagreements{0};
    std::vector<std::thread> threads;
    for (IVEKDeviceManager* dm : managers) {
        threads.emplace_back([&, dm] {
            for (int round = 0; round < 20; ++round) {
                // Twenty rounds on each of eight threads give 160 listings, each compared in full
                // with the first.
                if (!(listing(dm) == expected)) ++disagreements;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(disagreements.load(), 0);
}

TEST_F(Freshness, ListingsDuringReplacementsShowTheOldOrTheNewCertificate) {
    const Listing expected = listing(manager());
    const std::string first = vektest::readFile(file("rsa.crt"));
    const std::string second = withOtherSerial(first);
    const std::string firstSerial = expected.at("rsa").serial;
    // The second certificate is installed once beforehand so its serial can be read from disk; the
    // ASSERT confirms that withOtherSerial changed it.
    replaceByRename(file("rsa.crt"), second);
    const std::string secondSerial = serialOnDisk("rsa");
    ASSERT_NE(firstSerial, secondSerial);

    std::vector<IVEKDeviceManager*> managers;
    for (int t = 0; t < 6; ++t) managers.push_back(manager());
    std::atomic<bool> writing{true};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (IVEKDeviceManager* dm : managers) {
        threads.emplace_back([&, dm] {
            // do-while makes every thread list at least once, even if the writer has already
            // finished.
            do {
                Listing seen = listing(dm);
                // A missing "rsa" gives an empty serial, which counts as bad, because rename never
                // leaves the name absent.
                const std::string serial = seen.count("rsa") ? seen["rsa"].serial : "";
                if (serial != firstSerial && serial != secondSerial) ++bad;
                seen.erase("rsa");
                Listing others = expected;
                others.erase("rsa");
                // The other six entries must be exactly as they were at the start.
                if (!(seen == others)) ++bad;
            } while (writing);
        });
    }
    // Sixty renames alternate the two certificates; i = 59 is odd and writes `second`, which is
    // what the final check expects.
    for (int i = 0; i < 60; ++i) replaceByRename(file("rsa.crt"), i % 2 ? second : first);
    writing = false;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(listing(managers[0]).at("rsa").serial, secondSerial);
}

TEST_F(Freshness, UiConfigChangesTakeEffectAtTheNextCall) {
    IVEKDeviceManager* dm = manager();
    tag_VEK_CERT_INFO rsa = record(dm, "rsa");
    // Forcing the PIN dialog sends each signature through the prompt, which takes its answer from
    // ui.conf.
    ASSERT_EQ(dm->SetForcePinDialog(TRUE), 0UL);
    const auto sign = [&] {
        CSmartBuffer signature;
        BYTE data[] = {1, 2, 3};
        return dm->P1Sign(&rsa, VEK_HASH_ALG_SHA256, data, sizeof(data), &signature);
    };
    struct Case {
        const char* what;
        const char* first;
        ULONG firstCode;
        const char* second;  // same size as `first`
        ULONG secondCode;
    };
    // In each case the second text has the same length as the first, so rewriteKeepingTimes
    // changes only the content. In the third case one character is replaced by '#', and the
    // expected code drops to 0.
    const Case cases[] = {
        {"PIN answer of the prompt", "pin=1234\n", 0, "pin=4321\n", kPinIncorrect},
        {"injected fault", "fail.P1Sign=0xE0000010\npin=1234\n", 0xE0000010, "fail.P1Sign=0xE0000020\npin=1234\n",
         0xE0000020},
        {"fault switched off", "fail.P1Sign=0xE0000010\npin=1234\n", 0xE0000010, "#ail.P1Sign=0xE0000010\npin=1234\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first text is written normally, and its effect is checked before the same-size
        // rewrite.
        writeUiConf(c.first);
        EXPECT_EQ(sign(), c.firstCode);
        rewriteKeepingTimes(root_ + "/ui.conf", c.second);
        EXPECT_EQ(sign(), c.secondCode);
    }
    // With ui.conf removed, the prompt has no answer to give.
    ASSERT_EQ(unlink((root_ + "/ui.conf").c_str()), 0);
    EXPECT_EQ(sign(), kCancelled) << "without ui.conf the prompt is cancelled";
}

}  // namespace
