/*
 * Builds a CertSummary from an X509. It collects subject and issuer names as RFC 2253 text and
 * their common names, the serial in upper-case hex, and an email from the subject or the first
 * alternative email name. It adds the DER in base64, the validity as Unix times, and the key
 * algorithm and usage. A field that cannot be read is left empty or zero instead of failing the
 * summary, and the OpenSSL error queue is cleared at the end.
 */
#include "CertSummary.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace softkey {

namespace {

std::string utf8(const ASN1_STRING* value) {
    // ASN1_STRING_to_UTF8 allocates out; it is freed after the copy. A negative length means the
    // conversion failed, and the result is empty.
    unsigned char* out = nullptr;
    const int length = ASN1_STRING_to_UTF8(&out, value);
    if (length < 0) return {};
    std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return text;
}

std::string nameEntry(const X509_NAME* name, int nid) {
    // A lastpos of -1 searches from the start, so only the first entry with that NID is used.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    return utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string firstRfc822Name(X509* cert) {
    std::unique_ptr<GENERAL_NAMES, OsslDeleter<GENERAL_NAMES, GENERAL_NAMES_free>> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    // Without a subject-alternative-name extension, the result is empty.
    if (!names) return {};
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
        // Only the first email-type name counts; other name types are skipped.
        if (entry->type == GEN_EMAIL) return utf8(entry->d.rfc822Name);
    }
    return {};
}

time_t toTime(const ASN1_TIME* value) {
    tm parts = {};
    // A missing or unparsable time gives 0. timegm reads the parts as UTC.
    if (!value || ASN1_TIME_to_tm(value, &parts) != 1) return 0;
    return timegm(&parts);
}

}  // namespace

std::string distinguishedName(const X509_NAME* name, bool reverse) {
    // ESC_MSB is removed so UTF-8 bytes above 0x7F print as they are. XN_FLAG_RFC2253 includes
    // DN_REV, so reverse=true prints the stored order. For example, stored C=CN, O=X, CN=Y gives
    // "CN=Y,O=X,C=CN" for false and "C=CN,O=X,CN=Y" for true.
    unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    if (reverse) flags &= ~XN_FLAG_DN_REV;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
    char* data = nullptr;
    // Memory BIO data is not NUL-terminated, so the length bounds the copy.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

CertSummary summarizeCertificate(X509* cert) {
    CertSummary summary;
    const X509_NAME* subject = X509_get_subject_name(cert);
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    summary.subjectDN = distinguishedName(subject, false);
    summary.subjectCN = nameEntry(subject, NID_commonName);
    summary.issuerDN = distinguishedName(issuer, false);
    summary.issuerReverseDN = distinguishedName(issuer, true);
    summary.issuerCN = nameEntry(issuer, NID_commonName);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    // The hex is built from the INTEGER's content bytes, most significant first.
    summary.serialHex = toHexUpper(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)));
    summary.email = nameEntry(subject, NID_pkcs9_emailAddress);
    // The subject's emailAddress is used first; the alternative names are tried only when it is
    // absent.
    if (summary.email.empty()) summary.email = firstRfc822Name(cert);
    const Bytes der = certificateDer(cert);
    summary.base64 = base64Encode(der.data(), der.size());
    summary.notBefore = toTime(X509_get0_notBefore(cert));
    summary.notAfter = toTime(X509_get0_notAfter(cert));
    EVP_PKEY* key = X509_get0_pubkey(cert);
    // SM2 is tested before RSA. The RSA test skips a null key, which then gives kAsymmUnknown
    // unless isSm2Key accepted it.
    summary.asymmAlg = isSm2Key(key) ? kAsymmSm2 : (key && EVP_PKEY_is_a(key, "RSA")) ? kAsymmRsa : kAsymmUnknown;
    // Without a key-usage extension, keyUsage and keySpec keep their defaults. For example,
    // digitalSignature plus keyEncipherment sets both spec bits.
    if (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) {
        summary.keyUsage = X509_get_key_usage(cert);
        const bool signs = summary.keyUsage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION);
        const bool exchanges = summary.keyUsage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT);
        summary.keySpec = (signs ? kKeySpecSignature : 0) | (exchanges ? kKeySpecExchange : 0);
    }
    // Clears errors left by lookups that failed, such as a missing extension or an unreadable
    // time, so they do not reach later error checks on this thread.
    ERR_clear_error();
    return summary;
}

}  // namespace softkey
