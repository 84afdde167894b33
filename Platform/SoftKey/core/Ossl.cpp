/*
 * Implements the shared OpenSSL helpers. Certificate parsing tries PEM first and falls back to
 * DER, and serialisation goes through i2d or a memory BIO. The hex and base64 encoders work on raw
 * byte ranges. Parsers clear OpenSSL's error queue, so a failed PEM attempt leaves nothing behind
 * for lastOpensslError to report later.
 */
#include "Ossl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

namespace softkey {

X509Ptr parseCertificate(const std::string& data) {
    BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) return nullptr;
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (cert) return cert;
    // The same bytes are read again as DER when they held no PEM certificate.
    return parseCertificateDer(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

X509Ptr parseCertificateDer(const unsigned char* der, size_t length) {
    const unsigned char* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    ERR_clear_error();
    return cert;
}

Bytes certificateDer(X509* cert) {
    // The first call, with no buffer, returns only the encoded length; the second writes into a
    // vector of exactly that size.
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return {};
    Bytes der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

std::string certificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string toHexUpper(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

std::string base64Encode(const unsigned char* data, size_t length) {
    // Every 3 input bytes give 4 characters, plus room for the terminator that EVP_EncodeBlock
    // writes: 5 bytes need 8 characters in a 9-byte buffer, which is then cut back to 8.
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, static_cast<int>(length));
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

std::string lastOpensslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // An empty queue gives fixed text rather than an empty string.
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

bool isSm2Key(const EVP_PKEY* key) {
    if (!key) return false;
    if (EVP_PKEY_is_a(key, "SM2")) return true;
    // An EC key counts as SM2 too when its group is named SM2.
    char group[64] = {0};
    size_t length = 0;
    if (EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof(group), &length) == 1)
        return strcmp(group, "SM2") == 0;
    return false;
}

}  // namespace softkey
