/*
 * Answers the certificate-selection dialog from ui.conf instead of a screen. DisplayUI runs inside
 * guardedCall. When single-certificate skipping is on and exactly one certificate is shown, it
 * picks that one without reading ui.conf. Otherwise it waits the configured delay, reads the
 * "cert" answer and maps it to an index or a result code. It then appends the chosen record to the
 * selection list and writes one certdialog trace line. skipSingle_ is set by
 * EnableSingleCertSkipUI and kept per dialog object.
 */
#include "CertDialog.h"

#include "CallGuard.h"
#include "PinPrompt.h"
#include "ProviderState.h"
#include "Settings.h"
#include "Trace.h"
#include "WideText.h"

#include <cstdlib>

namespace softkey {

namespace {

// Index of the answered certificate; -1 for none. Sets `code` for cancel and error answers.
int chosenIndex(const std::string& answer, ISmartList<tag_VEK_CERT_INFO>* certs, ULONG& code) {
    const LONG count = certs->GetCount();
    code = kOk;
    // "first" on an empty list selects nothing and still returns kOk.
    if (answer == "first") return count > 0 ? 0 : -1;
    if (answer == "none") return -1;
    if (answer.rfind("index:", 0) == 0) {
        char* end = nullptr;
        const long index = std::strtol(answer.c_str() + 6, &end, 10);
        // Everything after the prefix must be a decimal index inside the list. With three
        // certificates, "index:2" picks the third, while "index:3" or "index:2x" pick none and
        // return kOk.
        return *end == '\0' && index >= 0 && index < count ? static_cast<int>(index) : -1;
    }
    if (answer.rfind("serial:", 0) == 0) {
        const std::string serial = answer.substr(7);
        for (LONG i = 0; i < count; ++i) {
            // Serials are compared without regard to case and the first match wins; no match
            // selects none and returns kOk.
            if (equalsNoCase(toUtf8(certs->GetItem(static_cast<int>(i)).SerialNumber), serial))
                return static_cast<int>(i);
        }
        return -1;
    }
    if (answer.rfind("error:", 0) == 0) {
        // Base 0 makes "error:0x8000" and "error:32768" the same code. "error:0" or a non-number
        // would read as kOk, so it is turned into kFailed to keep the answer a failure.
        code = std::strtoul(answer.c_str() + 6, nullptr, 0);
        if (code == kOk) code = kFailed;
        return -1;
    }
    code = kCancelled;  // "cancel", no answer, or one the dialog does not know
    return -1;
}

std::string shownSerials(ISmartList<tag_VEK_CERT_INFO>* certs) {
    std::string shown;
    for (LONG i = 0; i < certs->GetCount(); ++i) {
        if (i) shown += ",";
        shown += toUtf8(certs->GetItem(static_cast<int>(i)).SerialNumber);
    }
    // Serials are joined with commas; an empty list traces as "-".
    return shown.empty() ? "-" : shown;
}

}  // namespace

ULONG CertDialog::RefreshDisplayCerts(ISmartList<tag_VEK_CERT_INFO>* pCertList) {
    return guardedCall("RefreshDisplayCerts", "RefreshDisplayCerts", noArguments,
                       [&](bool) { return pCertList ? kOk : kInvalidParameter; });
}

ULONG CertDialog::EnableSingleCertSkipUI(BOOL bEnable) {
    return guardedCall(
        "EnableSingleCertSkipUI", "EnableSingleCertSkipUI", [&] { return std::to_string(bEnable); },
        [&](bool) {
            skipSingle_ = bEnable != FALSE;
            return kOk;
        });
}

ULONG CertDialog::DisplayUI(BOOL bFlag, ISmartList<tag_VEK_CERT_INFO>* pCertList,
                            ISmartList<tag_VEK_CERT_INFO>* pSelectList) {
    // Counted before the guard so that the journal's argument text can show it; the body reuses
    // the same count.
    const LONG count = pCertList ? pCertList->GetCount() : 0;
    return guardedCall(
        "DisplayUI", "DisplayUI", [&] { return "certs=" + std::to_string(count); },
        [&](bool emptyResult) {
            if (!pCertList || !pSelectList) return kInvalidParameter;
            // An injected empty result succeeds with nothing selected and writes no trace line.
            if (emptyResult) return kOk;
            const std::string root = storeRoot();
            const std::string shown = shownSerials(pCertList);
            // Skipping bypasses the delay and ui.conf, and traces "answer=single".
            if (skipSingle_ && count == 1) {
                pSelectList->AddItem(pCertList->GetItem(0));
                appendTrace(root, "certdialog", "shown=" + shown + " answer=single chosen=" + shown);
                return kOk;
            }
            // The config is looked up at each prompt, so an answer written just before DisplayUI
            // is the one used.
            const std::shared_ptr<const UiConfig> config = currentUiConfig();
            dialogDelay(config->delayMs());
            const std::string answer = config->get("cert");
            ULONG code = kOk;
            const int index = chosenIndex(answer, pCertList, code);
            std::string chosen = "-";
            if (index >= 0) {
                pSelectList->AddItem(pCertList->GetItem(index));
                chosen = toUtf8(pCertList->GetItem(index).SerialNumber);
            }
            appendTrace(
                root, "certdialog",
                "shown=" + shown + " answer=" + (answer.empty() ? "-" : traceEscape(answer)) + " chosen=" + chosen);
            // Cancel and error answers have already been traced when their code is returned.
            return code;
        });
}

}  // namespace softkey
