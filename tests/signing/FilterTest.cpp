// The filters the provider is given: the caller's items first, unchanged, then
// the fixed items of each kind of operation.
#include "SigningFixture.h"

#include <functional>

namespace signtest {
namespace {

// Type numbers passed to XQSA_AddFilter and compared with the first member of each FilterTrace
// item; only the kinds these tests use are named.
enum FilterType {
    kIssuerDn = 0,
    kSubjectSn = 1,
    kKeySpec = 5,
    kKeyAttrType = 6,
    kTimeValidType = 8,
    kKeyUsage = 9,
};

// One operation under test: how to run it, whether the caller's filters come before its own items,
// and which fixed items it adds after them.
struct ImplicitFilterCase {
    const char* operation;
    std::function<void(HANDLE, const LabCert&)> run;
    bool callerItemsApply;
    FilterTrace appended;  // the serial number's place is marked "<serial>"
};

// Builds the trace the provider should record. Take the caller's items when callerItemsApply, else
// none, then add the appended items with "<serial>" replaced. For SetCert this gives the caller's
// three items, then four more, the last being {kSubjectSn, cert.serial}.
FilterTrace expectedTrace(const FilterTrace& caller, const ImplicitFilterCase& c, const LabCert& cert) {
    FilterTrace expected = c.callerItemsApply ? caller : FilterTrace{};
    // Each item is a copy, so filling in the serial leaves the case unchanged for the next
    // certificate.
    for (auto item : c.appended) {
        if (item.second == "<serial>") item.second = cert.serial;
        expected.push_back(item);
    }
    return expected;
}

TEST_F(SigningTest, EachOperationAppendsItsFixedFiltersAfterTheCallersOwn) {
    const LabCert& cert = lab().rsaA();
    lab().answerDialogWith(cert);
    // Two issuer names become one item; the second issuer is one no certificate has.
    ASSERT_EQ(XQSA_AddFilter(handle(), kIssuerDn, "CN=Unused Issuer"), 0);
    ASSERT_EQ(XQSA_AddFilter(handle(), kIssuerDn, "CN=Other Issuer"), 0);
    // The key spec is added twice on purpose. Unlike issuer names, repeated items of this kind
    // stay separate in the trace.
    ASSERT_EQ(XQSA_AddFilter(handle(), kKeySpec, "1"), 0);
    ASSERT_EQ(XQSA_AddFilter(handle(), kKeySpec, "1"), 0);
    const FilterTrace caller = {{kIssuerDn, "CN=Unused Issuer|CN=Other Issuer"}, {kKeySpec, "1"}, {kKeySpec, "1"}};

    // All cases share one handle, so the caller's filters stay set across every operation.
    const std::vector<ImplicitFilterCase> cases = {
        {"certificate list",
         [](HANDLE h, const LabCert&) {
             int size = 0;
             // The result is ignored. Only the filters the listing recorded matter here.
             XQSA_GetCertList(h, "\r\n", " ", nullptr, &size);
         },
         true,
         {{kKeyAttrType, "4"}, {kKeySpec, "1"}, {kTimeValidType, "2"}}},
        {"PKCS#1 dialog",
         [](HANDLE h, const LabCert&) { XQSA_P1Sign(h, "data", 0); },
         true,
         {{kKeyAttrType, "4"}, {kKeySpec, "1"}, {kTimeValidType, "2"}}},
        {"PKCS#7 dialog",
         [](HANDLE h, const LabCert&) { XQSA_P7Sign(h, "data", 0, 0, 1); },
         true,
         {{kKeyAttrType, "4"}, {kKeyUsage, "2"}, {kTimeValidType, "2"}}},
        {"SetCert",
         [](HANDLE h, const LabCert& c) { XQSA_SetCert(h, c.serial.c_str()); },
         true,
         {{kKeyAttrType, "4"}, {kKeySpec, "1"}, {kTimeValidType, "2"}, {kSubjectSn, "<serial>"}}},
        {"CheckCertIsExist",
         [](HANDLE h, const LabCert& c) {
             int exists = -1;
             XQSA_CheckCertIsExist(h, c.serial.c_str(), &exists);
         },
         false,
         {{kSubjectSn, "<serial>"}}},
        {"signing by serial and PIN",
         [](HANDLE h, const LabCert& c) { XQSA_P1SignWithPin(h, c.serial.c_str(), c.pin.c_str(), "data", 0); },
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        c.run(handle(), cert);
        // The trace compared is the latest listing's, so each case must list certificates at least
        // once.
        EXPECT_EQ(lab().lastListingFilters(), expectedTrace(caller, c, cert));
        expectNoLiveObjects();
    }
}

TEST_F(SigningTest, CheckCertIsExistIgnoresTheCallersFilters) {
    // A filter that excludes every certificate of the device.
    ASSERT_EQ(XQSA_AddFilter(handle(), kSubjectSn, "0000"), 0);
    int exists = -1;
    ASSERT_EQ(XQSA_CheckCertIsExist(handle(), lab().rsaA().serial.c_str(), &exists), 0);
    EXPECT_EQ(exists, 1);
    ASSERT_EQ(XQSA_CheckCertIsExist(handle(), "0000", &exists), 0);
    EXPECT_EQ(exists, 0);
    // A null serial or a null out-pointer gives 11, the same code GetCertList returns for a
    // missing argument.
    EXPECT_EQ(XQSA_CheckCertIsExist(handle(), nullptr, &exists), 11);
    EXPECT_EQ(XQSA_CheckCertIsExist(handle(), "0000", nullptr), 11);
}

TEST_F(SigningTest, AddFilterRefusesUnknownTypesAndEmptyValuesWithoutChangingTheList) {
    ASSERT_EQ(XQSA_AddFilter(handle(), kIssuerDn, "CN=A"), 0);
    struct Refused {
        unsigned long type;
        const char* value;
    };
    for (const Refused& r :
         {Refused{13, "x"}, Refused{0xFFFF, "x"}, Refused{2, ""}, Refused{0, ""}, Refused{2, nullptr}}) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(static_cast<unsigned>(XQSA_AddFilter(handle(), r.type, r.value)), kInvalidParameter);
        EXPECT_EQ(toolkit().lastError(), kInvalidParameter);
    }
    // The refused calls left the list as it was, so this issuer joins the first as "CN=A|CN=B".
    ASSERT_EQ(XQSA_AddFilter(handle(), kIssuerDn, "CN=B"), 0);
    int size = 0;
    XQSA_GetCertList(handle(), "\r\n", " ", nullptr, &size);
    const FilterTrace trace = lab().lastListingFilters();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), (std::pair<int, std::string>{kIssuerDn, "CN=A|CN=B"}));
    // Four items: the caller's one merged issuer item plus the listing's three fixed items.
    EXPECT_EQ(trace.size(), 4u);

    ASSERT_EQ(XQSA_ClearFilter(handle()), 0);
    XQSA_GetCertList(handle(), "\r\n", " ", nullptr, &size);
    // After clearing, only the listing's three fixed items remain.
    EXPECT_EQ(lab().lastListingFilters().size(), 3u);
}

}  // namespace
}  // namespace signtest
