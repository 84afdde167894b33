// The dialogs without a screen (answers from ui.conf, one trace line per prompt), the
// call journal, and the test hooks kept in ui.conf.
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <unistd.h>

using namespace sktest;

namespace {

// shown_ holds rsa, sm2 and issued in that order, so in these tests indexes 0, 1 and 2 name those
// records.
class Dialogs : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        dm_ = manager();
        for (const char* name : {"rsa", "sm2", "issued"}) shown_.AddItem(record(dm_, name));
    }
    std::string serialOf(int index) { return narrow(shown_.GetItem(index).SerialNumber); }
    // Sets the single-certificate skip flag first, then shows certs (shown_ when null); the pick
    // is appended to chosen, and DisplayUI's code is returned.
    ULONG display(CertList& chosen, BOOL skipSingle = FALSE, CertList* certs = nullptr) {
        CSmartObjPtr<IVEKKeyDisplayCertUIEx> ui;
        ui = SoftKeyProvider::shared().newCertUI();
        EXPECT_EQ(ui->EnableSingleCertSkipUI(skipSingle), 0UL);
        return ui->DisplayUI(FALSE, certs ? certs : &shown_, &chosen);
    }

    IVEKDeviceManager* dm_ = nullptr;
    CertList shown_;
};

TEST_F(Dialogs, CertificateAnswers) {
    // The serial in lower case, to show that serial answers match regardless of case.
    std::string lowerSecond = serialOf(1);
    for (char& c : lowerSecond) c = static_cast<char>(tolower(c));
    struct Case {
        std::string answer;
        ULONG code;
        int chosen;  // index in the shown list, -1 for none
    };
    // index:3 is past the three shown certificates, so nothing is picked yet the code is 0; an
    // unknown serial does the same, while an unrecognized answer or no answer cancels.
    const std::vector<Case> cases = {
        {"cert=first", 0, 0},
        {"cert=index:2", 0, 2},
        {"cert=index:3", 0, -1},
        {"cert=serial:" + serialOf(1), 0, 1},
        {"cert=serial:" + lowerSecond, 0, 1},
        {"cert=serial:0102", 0, -1},
        {"cert=none", 0, -1},
        {"cert=cancel", VekError::kCancelled, -1},
        {"cert=error:0xE0000040", 0xE0000040, -1},
        {"cert=whatever", VekError::kCancelled, -1},
        {"", VekError::kCancelled, -1},  // no answer: the dialog cancels
    };
    for (const Case& c : cases) {
        writeUiConf(c.answer + "\n");
        CertList chosen;
        // chosen starts with one entry, so a pick lands at index 1 and a count of 1 means nothing
        // was added.
        chosen.AddItem(shown_.GetItem(2));  // an earlier choice stays first
        EXPECT_EQ(display(chosen), c.code) << c.answer;
        ASSERT_EQ(chosen.GetCount(), c.chosen < 0 ? 1 : 2) << c.answer;
        if (c.chosen >= 0) {
            EXPECT_EQ(narrow(chosen.GetItem(1).SerialNumber), serialOf(c.chosen)) << c.answer;
        }
    }
}

TEST_F(Dialogs, SingleCertificatePicksWithoutAPrompt) {
    // The answer says cancel, yet with the flag and exactly one certificate the dialog picks it
    // without using the answer.
    writeUiConf("cert=cancel\n");
    CertList one;
    one.AddItem(shown_.GetItem(1));
    CertList chosen;
    EXPECT_EQ(display(chosen, TRUE, &one), 0UL);
    ASSERT_EQ(chosen.GetCount(), 1);
    EXPECT_EQ(narrow(chosen.GetItem(0).SerialNumber), serialOf(1));
    CertList none;
    EXPECT_EQ(display(none, FALSE, &one), VekError::kCancelled) << "without the flag the prompt answers";
    CertList several;
    EXPECT_EQ(display(several, TRUE), VekError::kCancelled) << "the flag skips only a single certificate";
}

TEST_F(Dialogs, EveryPromptLeavesATraceLine) {
    writeUiConf("cert=index:1\npin=cancel\n");
    // DISPLAY is set so that the trace line's display field reads :7; it is unset after the
    // prompts.
    setenv("DISPLAY", ":7", 1);
    CertList chosen;
    EXPECT_EQ(display(chosen), 0UL);
    tag_VEK_CERT_INFO rsa = shown_.GetItem(0);
    CSmartBuffer buffer;
    BYTE data[] = {1};
    // pin=cancel makes the PIN prompt cancel, and the signature returns kCancelled.
    EXPECT_EQ(dm_->P1Sign(&rsa, VEK_HASH_ALG_SHA1, data, 1, &buffer), VekError::kCancelled);
    unsetenv("DISPLAY");
    const std::string trace = traceLog();
    // Each trace line carries pid, uid and display before the event fields.
    const std::string who = " pid=" + std::to_string(getpid()) + " uid=" + std::to_string(getuid()) + " display=:7 ";
    EXPECT_NE(trace.find(who + "event=certdialog shown=" + serialOf(0) + "," + serialOf(1) + "," + serialOf(2) +
                         " answer=index:1 chosen=" + serialOf(1) + "\n"),
              std::string::npos)
        << trace;
    // The device name is written percent-encoded, as the %20 shows.
    EXPECT_NE(trace.find(who + "event=pindialog device=Token%20A serial=" + serialOf(0) + " answer=cancel\n"),
              std::string::npos)
        << trace;
}

TEST_F(Dialogs, AnswersAreReadAgainAtEveryPrompt) {
    // ui.conf is rewritten between two prompts; the second prompt must use index:2, so the answer
    // is not kept from the first read.
    writeUiConf("cert=index:0\n");
    CertList first;
    display(first);
    writeUiConf("cert=index:2\n");
    CertList second;
    display(second);
    ASSERT_EQ(first.GetCount(), 1);
    ASSERT_EQ(second.GetCount(), 1);
    EXPECT_EQ(narrow(first.GetItem(0).SerialNumber), serialOf(0));
    EXPECT_EQ(narrow(second.GetItem(0).SerialNumber), serialOf(2));
}

TEST_F(Dialogs, InjectedFaults) {
    tag_VEK_CERT_INFO rsa = shown_.GetItem(0);
    BYTE data[] = {1, 2};
    wchar_t pin[] = L"1234";
    // Setting the user PIN ahead lets P1Sign run without a PIN prompt, so only the fault hooks
    // decide its result.
    dm_->SetPinCode(VEK_PIN_CODE_TYPE_USER, pin, &rsa);
    struct Case {
        const char* conf;
        ULONG code;
        bool emptyBuffer;
    };
    // A code hook returns that code with no signature, "empty" returns success with an empty
    // buffer, and a hook for another operation leaves P1Sign alone.
    const Case cases[] = {
        {"fail.P1Sign=0xE0020002\n", 0xE0020002, true},
        {"fail.P1Sign=empty\n", 0, true},
        {"fail.P7Sign=0xE0000001\n", 0, false},  // another operation's fault leaves P1Sign alone
        {"", 0, false},
    };
    for (const Case& c : cases) {
        writeUiConf(c.conf);
        CSmartBuffer buffer;
        EXPECT_EQ(dm_->P1Sign(&rsa, VEK_HASH_ALG_SHA1, data, 2, &buffer), c.code) << c.conf;
        EXPECT_EQ(buffer.GetSize() == 0, c.emptyBuffer) << c.conf;
    }
    writeUiConf("fail.Logout=0xE0000008\nfail.GetCertList=0xE0000040\nfail.DisplayUI=0xE0000041\n");
    const std::string serial = narrow(rsa.SerialNumber);
    // With these hooks set, logout by serial returns kNotSupported and login with the right PIN
    // returns 0, while GetCertList and DisplayUI return their hooked codes.
    EXPECT_EQ(dm_->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGOUT, serial.c_str(), VEK_PIN_CODE_TYPE_USER,
                                            nullptr, nullptr, nullptr),
              VekError::kNotSupported);
    EXPECT_EQ(dm_->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial.c_str(), VEK_PIN_CODE_TYPE_USER,
                                            "1234", nullptr, nullptr),
              0UL);
    CertList certs;
    EXPECT_EQ(dm_->GetCertList(nullptr, &certs), 0xE0000040UL);
    CertList chosen;
    EXPECT_EQ(display(chosen), 0xE0000041UL);
}

TEST_F(Dialogs, FactoriesCanBeSwitchedOff) {
    // A factory set to null returns nullptr; the call queue factory is not named and still works,
    // and an empty ui.conf brings the others back.
    writeUiConf("factory.AuxClass=null\nfactory.DeviceManager=null\n");
    EXPECT_EQ(SoftKeyProvider::shared().newAuxClass(), nullptr);
    EXPECT_EQ(SoftKeyProvider::shared().newDeviceManager(), nullptr);
    CSmartObjPtr<IVEKCallQueue> journal;
    journal = SoftKeyProvider::shared().newCallQueue();
    EXPECT_NE(static_cast<IVEKCallQueue*>(journal), nullptr);
    writeUiConf("");
    CSmartObjPtr<IVEKKeyAuxClass> aux(SoftKeyProvider::shared().newAuxClass());
    EXPECT_NE(aux.operator->(), nullptr);
}

TEST_F(Dialogs, JournalRecordsCallsWhileEnabled) {
    CSmartObjPtr<IVEKCallQueue> journal;
    journal = SoftKeyProvider::shared().newCallQueue();
    // Before anything is recorded, Get returns an empty string, not null.
    ASSERT_NE(journal->Get(), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(journal->Get()), "");
    CertList certs;
    dm_->GetCertList(nullptr, &certs);
    EXPECT_STREQ(reinterpret_cast<const char*>(journal->Get()), "") << "off by default";

    // Enable(TRUE, FALSE) starts recording; each call adds one line with its name, its arguments
    // and its code as eight hex digits.
    ASSERT_EQ(journal->Enable(TRUE, FALSE), 0UL);
    dm_->GetCertList(nullptr, &certs);
    dm_->SetForcePinDialog(TRUE);
    const std::string text = reinterpret_cast<const char*>(journal->Get());
    EXPECT_EQ(text, "GetCertList() = 0x00000000\nSetForcePinDialog(1) = 0x00000000\n");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(journal->Get())), text)
        << "stable between size query and fetch";

    // The second flag puts a header line with the pid before the same recorded lines.
    ASSERT_EQ(journal->Enable(TRUE, TRUE), 0UL);
    const std::string withHeader = reinterpret_cast<const char*>(journal->Get());
    EXPECT_EQ(withHeader, "# VEK SoftKey call journal, pid " + std::to_string(getpid()) + "\n" + text);

    // Clear empties the journal, and after Enable(FALSE, FALSE) new calls are no longer recorded.
    ASSERT_EQ(journal->Clear(), 0UL);
    EXPECT_STREQ(reinterpret_cast<const char*>(journal->Get()), "");
    ASSERT_EQ(journal->Enable(FALSE, FALSE), 0UL);
    dm_->GetCertList(nullptr, &certs);
    EXPECT_STREQ(reinterpret_cast<const char*>(journal->Get()), "");
    // Enable itself honours a fail hook set in ui.conf.
    writeUiConf("fail.Enable=0xE0000005\n");
    EXPECT_EQ(journal->Enable(TRUE, TRUE), VekError::kOutOfMemory);
}

}  // namespace
