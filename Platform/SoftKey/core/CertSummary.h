// The facts the software key reports about a certificate, in its documented renderings:
// DNs as UTF-8 RFC 2253 text ("CN=..,O=..,C=..", most specific first) and the reverse
// order; serial as upper-case hex, two digits per byte; base64 of the DER on one line.
#pragma once

#include "Ossl.h"

#include <ctime>
#include <string>

namespace softkey {

enum AsymmAlg { kAsymmUnknown = 0, kAsymmRsa = 1, kAsymmSm2 = 2 };
enum KeySpec { kKeySpecSignature = 1, kKeySpecExchange = 2, kKeySpecBoth = 3 };

struct CertSummary {
    std::string subjectDN;
    std::string subjectCN;
    std::string issuerDN;
    std::string issuerReverseDN;
    std::string issuerCN;
    std::string serialHex;
    std::string email;
    std::string base64;
    time_t notBefore = 0;
    time_t notAfter = 0;
    int asymmAlg = kAsymmUnknown;
    int keySpec = kKeySpecBoth;
    unsigned long keyUsage = 0;  // key-usage bits (0x80 digitalSignature ...); 0 without the extension
};

CertSummary summarizeCertificate(X509* cert);

std::string distinguishedName(const X509_NAME* name, bool reverse);

}  // namespace softkey
