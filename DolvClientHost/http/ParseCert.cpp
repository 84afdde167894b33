/*
 * Decodes base64 PKCS#12 text and opens it with a password, yielding the certificate and its key.
 * ParsePkcs12Text reports the reason for a failure as a Pkcs12Status. ParseCert turns that status
 * into 0 or -1 and a printed message, and on success hands back raw pointers that the caller then
 * owns.
 */
#include "LocalTls.h"
#include "TlsObjects.h"

#include "PosixKit/Secret.h"
#include "base64.h"

#include <climits>
#include <cstdio>

Pkcs12Status ParsePkcs12Text(const CString& base64, const CString& password, UniqueX509* cert, UniqueEvpPkey* key) {
    CBase64 decoder;
    DWORD length = 0;
    const unsigned char* der = decoder.Decode(base64, &length);
    UniqueBio memory(BIO_new(BIO_s_mem()));
    if (!memory) return Pkcs12Status::kNoMemory;
    // BIO_write takes an int length, so a decoded length above INT_MAX is refused; a short write
    // also counts as no PKCS#12.
    if (der == nullptr || length == 0 || length > INT_MAX ||
        BIO_write(memory.get(), der, static_cast<int>(length)) != static_cast<int>(length)) {
        return Pkcs12Status::kNotPkcs12;
    }
    UniquePkcs12 p12(d2i_PKCS12_bio(memory.get(), nullptr));
    if (!p12) return Pkcs12Status::kNotPkcs12;

    // PKCS12_parse wants a narrow password, and this narrow copy is wiped right after the parse
    // whatever its outcome.
    CStringA narrow(static_cast<LPCWSTR>(password));
    X509* parsedCert = nullptr;
    EVP_PKEY* parsedKey = nullptr;
    STACK_OF(X509)* others = nullptr;  // certificates that are not the key's
    const int parsed = PKCS12_parse(p12.get(), narrow, &parsedKey, &parsedCert, &others);
    PosixKit::Wipe(narrow.GetBuffer(), static_cast<size_t>(narrow.GetLength()));
    // Ownership is taken before the result is checked, so anything a failed parse left behind is
    // still freed.
    cert->reset(parsedCert);
    key->reset(parsedKey);
    const bool hasOthers = others != nullptr && sk_X509_num(others) > 0;
    sk_X509_pop_free(others, X509_free);
    if (parsed != 1) return Pkcs12Status::kNotOpened;
    // A key with no certificate, while other certificates came out, means none of them belongs to
    // the key.
    if (*key && !*cert && hasOthers) return Pkcs12Status::kKeyMismatch;
    // A PKCS#12 without a key bag opens but leaves nothing to serve with.
    return *cert && *key ? Pkcs12Status::kOk : Pkcs12Status::kNotOpened;
}

long ParseCert(CString& csCert, CString& csPasswd, X509** pX509, EVP_PKEY** pKey, CString& csErrMsg) {
    UniqueX509 cert;
    UniqueEvpPkey key;
    switch (ParsePkcs12Text(csCert, csPasswd, &cert, &key)) {
        // The release calls pass ownership out; from here the caller must free both objects.
        case Pkcs12Status::kOk:
            *pX509 = cert.release();
            *pKey = key.release();
            return 0;
        case Pkcs12Status::kNoMemory:
            std::printf("memory error\n");
            return -1;
        case Pkcs12Status::kNotPkcs12:
            std::printf("parse pfx failed\n");
            return -1;
        case Pkcs12Status::kNotOpened:
        case Pkcs12Status::kKeyMismatch:
            break;
    }
    std::printf("Failure to parse certificate to obtain key pair\n");
    return -1;
}
