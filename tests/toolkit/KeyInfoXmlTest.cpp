// Key XML: what the provider receives for each document (traced by the stand-in
// provider when a device manager is handed the key list), and which documents fail.
#include "FakeProviderLoader.h"
#include "KeyInfoXml.h"
#include "TestSupport.h"
#include "VekBuildConfig.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using vektest::Base64;

// One traced record, in the stand-in provider's format.
std::string rec(int type, unsigned long version, int rsa, int sm2, const std::string& name = "", int pvidEnable = 0,
                const std::string& pvid = "") {
    // Each record must match the fake provider's trace line character for character, because whole
    // texts are compared; kiv, ref and is64 are the same in every record. Example: rec(1, 16, 0,
    // 0) gives "... type=1 version=16 rsa=0 sm2=0 ref=1 is64=0 pvid=0: namelen=0 name=\n".
    char line[2048];
    std::snprintf(line, sizeof(line),
                  "kiv=0x10000 type=%d version=%lu rsa=%d sm2=%d ref=1 is64=0 pvid=%d:%s namelen=%zu name=%s\n", type,
                  version, rsa, sm2, pvidEnable, pvid.c_str(), name.size(), name.c_str());
    return line;
}

std::string doc(const std::string& libs) { return "<authinfo><liblist>" + libs + "</liblist></authinfo>"; }

std::string lib(const std::string& attributes, const std::string& children = "") {
    return "<lib " + attributes + ">" + children + "</lib>";
}

struct XmlCase {
    std::string name;
    std::string xml;
    bool accepted;
    std::string records;  // the traced key list (without its count line)
};

void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

// Each case runs in a fixture that owns its own temporary directory, so every document traces into
// a fresh file.
class KeyXml : public testing::TestWithParam<XmlCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.loaded());
        // The fake provider writes its trace to this path. TearDown unsets it so that later tests
        // do not trace.
        setenv("FAKE_PROVIDER_TRACE", trace.c_str(), 1);
    }
    void TearDown() override { unsetenv("FAKE_PROVIDER_TRACE"); }

    vektest::FakeProviderLoader fake;
    vektest::TempDir dir;
    // trace is declared after dir so that dir exists when its file() is called; swapping the two
    // members would use an unconstructed TempDir.
    std::string trace = dir.file("trace");
};

TEST_P(KeyXml, ProviderReceives) {
    const XmlCase& c = GetParam();
    HANDLE handle = XQSA_Initialize(c.xml.c_str());
    // A null handle means the document was rejected. For rejected cases nothing else is checked.
    ASSERT_EQ(handle != nullptr, c.accepted);
    if (!handle) return;
    int exists = 0;
    // The certificate check is the call that hands the key list to the provider, and so writes the
    // trace.
    EXPECT_EQ(XQSA_CheckCertIsExist(handle, "01", &exists), 0);
    XQSA_Finalize(handle);
    const std::string lines = vektest::readFile(trace);
    // The first line of the trace is the count line. Only what follows it is compared, so an empty
    // list compares as "".
    const size_t count = lines.find('\n');
    ASSERT_NE(count, std::string::npos);
    EXPECT_EQ(lines.substr(count + 1), c.records);
}

const std::string kSo = Base64("libkey.so");
// These lengths sit on either side of the name limit: a 1023-character name is passed through,
// while a 1024-character name arrives empty.
const std::string k1023(1023, 'a');
const std::string k1024(1024, 'a');

std::vector<XmlCase> cases() {
    const std::string so = "dllname=\"" + kSo + "\"";
    // Worked values the cases expect. A version of "0x10" gives 16, "010" gives 8, "12" gives 12
    // and an empty version gives 0. A missing or empty type gives 1, and an unknown type gives 0.
    // A pvid counts only with enable="1" ("true" gives 0), only after an algid, and is dropped at
    // 32 characters but kept at 31. A pvid without an algid still keeps its value. Only libs
    // inside the first liblist are read, in document order. One refused dllname anywhere fails the
    // whole document.
    return {
        {"TypeNames",
         doc(lib("type=\"p11_ga_nom\"") + lib("type=\"SKF11\"") + lib("type=\"skf\"") + lib("type=\"XYZ\"") + lib("") +
             lib("type=\"\"") + lib("type=\"Pm\"") + lib("type=\"fin56\"") + lib("type=\"P11_PLA3\"")),
         true,
         rec(202, 0, 0, 0) + rec(101, 0, 0, 0) + rec(101, 0, 0, 0) + rec(0, 0, 0, 0) + rec(1, 0, 0, 0) +
             rec(1, 0, 0, 0) + rec(208, 0, 0, 0) + rec(207, 0, 0, 0) + rec(206, 0, 0, 0)},
        {"VersionBases",
         doc(lib("version=\"0x10\"") + lib("version=\"010\"") + lib("version=\"12\"") + lib("version=\"\"")), true,
         rec(1, 16, 0, 0) + rec(1, 8, 0, 0) + rec(1, 12, 0, 0) + rec(1, 0, 0, 0)},
        {"Digests",
         doc(lib(so, "<algid val=\"SHA256\"/>") + lib(so, "<algid val=\"SM3\" sm2_hashalg=\"SHA1\"/>") +
             lib(so, "<algid val=\"md5\" sm2_hashalg=\"\"/>") + lib(so, "<algid val=\"SHA-256\"/>") +
             lib(so, "<algid val=\"SHA1\"/><algid val=\"SM3\"/>") + lib(so)),
         true,
         rec(1, 0, 4, 4, "libkey.so") + rec(1, 0, 6, 3, "libkey.so") + rec(1, 0, 2, 2, "libkey.so") +
             rec(1, 0, 0, 0, "libkey.so") + rec(1, 0, 3, 3, "libkey.so") + rec(1, 0, 0, 0, "libkey.so")},
        {"ProductIdentifier",
         doc(lib(so, "<algid val=\"SM3\"/><pvid enable=\"1\" val=\"" + Base64("PV01") + "\"/>") +
             lib(so, "<algid val=\"SM3\"/><pvid enable=\"true\" val=\"" + Base64("PV02") + "\"/>") +
             lib(so, "<pvid enable=\"1\" val=\"" + Base64("EARLY") + "\"/><algid val=\"SM3\"/>") +
             lib(so, "<pvid enable=\"1\" val=\"" + Base64("NOALGID") + "\"/>") +
             lib(so, "<algid val=\"SM3\"/><pvid enable=\"1\" val=\"" + Base64(std::string(31, 'p')) + "\"/>") +
             lib(so, "<algid val=\"SM3\"/><pvid enable=\"1\" val=\"" + Base64(std::string(32, 'p')) + "\"/>")),
         true,
         rec(1, 0, 6, 6, "libkey.so", 1, "PV01") + rec(1, 0, 6, 6, "libkey.so", 0, "PV02") +
             rec(1, 0, 6, 6, "libkey.so") + rec(1, 0, 0, 0, "libkey.so", 1, "NOALGID") +
             rec(1, 0, 6, 6, "libkey.so", 1, std::string(31, 'p')) + rec(1, 0, 6, 6, "libkey.so", 1)},
        {"LibraryNameLimit", doc(lib("dllname=\"" + Base64(k1023) + "\"") + lib("dllname=\"" + Base64(k1024) + "\"")),
         true, rec(1, 0, 0, 0, k1023) + rec(1, 0, 0, 0)},
        {"TwoLibsInDocumentOrderOtherElementsSkipped",
         "<?xml version=\"1.0\"?><authinfo><other><lib type=\"P11\"/></other><liblist><!-- c -->" +
             lib("type=\"SKF\" " + so) + "<note/>" +
             lib("type=\"P11\" dllname=\"" + Base64("/usr/lib/x/libp11.so") + "\"") + "</liblist><liblist>" +
             lib("type=\"PM\"") + "</liblist></authinfo>",
         true, rec(101, 0, 0, 0, "libkey.so") + rec(201, 0, 0, 0, "/usr/lib/x/libp11.so")},
        {"EmptyLibList", doc(""), true, ""},
        {"InstallDirectoryName", doc(lib("dllname=\"" + Base64(std::string(VEK_INSTALL_DIR) + "/libk.so") + "\"")),
         true, rec(1, 0, 0, 0, std::string(VEK_INSTALL_DIR) + "/libk.so")},
        {"MissingAuthinfo", "<liblist>" + lib(so) + "</liblist>", false, ""},
        {"MissingLiblist", "<authinfo>" + lib(so) + "</authinfo>", false, ""},
        {"NotWellFormed", "<authinfo><liblist>" + lib(so) + "</authinfo>", false, ""},
        {"Empty", "", false, ""},
        {"RelativePathRefused", doc(lib("dllname=\"" + Base64("lib/libkey.so") + "\"")), false, ""},
        {"TmpPathRefused", doc(lib("dllname=\"" + Base64("/tmp/libevil.so") + "\"")), false, ""},
        {"DotDotRefused", doc(lib("dllname=\"" + Base64("/usr/lib/../../tmp/libevil.so") + "\"")), false, ""},
        {"PrefixLookalikeRefused", doc(lib("dllname=\"" + Base64("/usr/libevil/x.so") + "\"")), false, ""},
        {"NameBeforeNulIsChecked", doc(lib("dllname=\"" + Base64(std::string("/tmp/x.so\0libok.so", 18)) + "\"")),
         false, ""},
        {"LaterRefusedNameFailsTheWhole", doc(lib(so) + lib("dllname=\"" + Base64("/home/u/libk.so") + "\"")), false,
         ""},
    };
}

// The generator names each instance after its case, so case names must stay valid test-name
// characters.
INSTANTIATE_TEST_SUITE_P(Documents, KeyXml, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

// Parsing stops at the refused second lib. The first record stays in the list and the third is
// never added.
TEST(KeyXmlParse, RecordsBeforeAFailureStayInTheList) {
    CSmartList<tag_VEK_KEY_INFO_EX> keys;
    const std::string xml =
        doc(lib("type=\"SKF\"") + lib("dllname=\"" + Base64("/var/tmp/x.so") + "\"") + lib("type=\"P11\""));
    EXPECT_EQ(vektk::ParseKeyInfoXml(xml.c_str(), keys), VekError::kFailed);
    ASSERT_EQ(keys.GetCount(), 1);
    EXPECT_EQ(keys.GetItem(0).CryptoInterfaceType, VEK_CRYPTO_INTERFACE_TYPE_SKF);
    // Null input fails as well; this call reuses the same list, and its count is not checked
    // again.
    EXPECT_EQ(vektk::ParseKeyInfoXml(nullptr, keys), VekError::kFailed);
}

TEST(KeyXmlParse, LibraryNameRule) {
    // An empty return means the name is accepted. Empty and bare names pass, and absolute paths
    // pass only below these library folders.
    for (const char* ok : {"", "libk.so", "libk.so.1", "/lib/libk.so", "/lib64/a/b.so",
                           "/usr/lib/x86_64-linux-gnu/libk.so", "/usr/lib64/libk.so", "/usr/local/lib/pkcs11/libk.so"})
        EXPECT_EQ(vektk::CheckInterfaceLibName(ok), "") << ok;
    // The bare folders "/usr/lib" and "/usr/lib/" are refused, as are ".." components, relative
    // paths and "/usr/libx", which only shares a prefix.
    for (const char* bad :
         {"..", ".", "./libk.so", "sub/libk.so", "/usr/lib", "/usr/lib/", "/tmp/libk.so", "/lib/../tmp/k.so",
          "/usr/local/lib/../../../tmp/k.so", "/opt/apps/other/libk.so", "/usr/libx/k.so"})
        EXPECT_NE(vektk::CheckInterfaceLibName(bad), "") << bad;
}

TEST(KeyXmlParse, InterfaceTypeNames) {
    // Short and prefixed spellings map to the same type, and the case of letters does not matter.
    // A trailing space is not trimmed, so "P11 " is unknown.
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(L"ga_bak"), VEK_CRYPTO_INTERFACE_TYPE_P11_GA_BAK);
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(L"P11_PLA1"), VEK_CRYPTO_INTERFACE_TYPE_P11_PLA1);
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(L"pla2"), VEK_CRYPTO_INTERFACE_TYPE_P11_PLA2);
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(L"csp"), VEK_CRYPTO_INTERFACE_TYPE_CSP);
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(L""), VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN);
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(nullptr), VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN);
    EXPECT_EQ(vektk::EnumCryptoInterfaceType(L"P11 "), VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN);
}

}  // namespace
