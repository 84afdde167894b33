/*
 * Keeps private keys and PINs at rest with OpenSSL. encryptPrivateKey writes PKCS#8 PEM under the
 * PIN, decryptPrivateKey accepts only that form back, and readPlainPrivateKey takes imported keys
 * as PEM, plain or PIN-encrypted, or as DER. A PIN verifier is a random 16-byte salt and a 32-byte
 * PBKDF2-HMAC-SHA256 result, both in upper-case hex and joined by a colon. Matching re-derives the
 * hash with the stored salt and compares in constant time. OpenSSL's error queue is cleared after
 * each parse, so a failed attempt leaves no stale errors behind.
 */
#include "KeyFile.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <cstring>

namespace softkey {

namespace {

// Stored verifiers carry no iteration count, so changing this makes every existing verifier fail
// to match.
constexpr int kVerifierIterations = 20000;
constexpr size_t kSaltLength = 16;
constexpr size_t kHashLength = 32;

// PEM password callback: copies the PIN without a terminator and returns its length, or 0 when the
// PIN is missing, empty or longer than the buffer OpenSSL offers.
int passwordCallback(char* buffer, int size, int, void* user) {
    const std::string* pin = static_cast<const std::string*>(user);
    if (!pin || pin->empty() || static_cast<int>(pin->size()) > size) return 0;
    memcpy(buffer, pin->data(), pin->size());
    return static_cast<int>(pin->size());
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits only: no sign, blank or prefix slips through as a number.
bool fromHex(const std::string& text, Bytes& out) {
    // An odd length cannot make whole bytes: "0A1" fails, while "0a1F" gives the bytes 0x0A and
    // 0x1F.
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

bool parseVerifier(const std::string& verifier, Bytes& salt, Bytes& hash) {
    // Splits at the first colon: "00:" followed by 64 hex digits passes, while an empty salt or a
    // hash other than 32 bytes fails.
    const size_t colon = verifier.find(':');
    return colon != std::string::npos && fromHex(verifier.substr(0, colon), salt) && !salt.empty() &&
           fromHex(verifier.substr(colon + 1), hash) && hash.size() == kHashLength;
}

bool derive(const std::string& pin, const Bytes& salt, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                             kVerifierIterations, EVP_sha256(), kHashLength, out) == 1;
}

}  // namespace

PKeyPtr decryptPrivateKey(const std::string& pem, const std::string& pin) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Only an encrypted PKCS#8 key is taken: a plain key in a device would sign with any PIN.
    const std::unique_ptr<X509_SIG, OsslDeleter<X509_SIG, X509_SIG_free>> sealed(
        bio ? PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    PKeyPtr key;
    // An empty PIN is refused before any decryption is tried.
    if (sealed && !pin.empty()) {
        // Freeing the decrypted structure clears the key bytes it holds.
        const std::unique_ptr<PKCS8_PRIV_KEY_INFO, OsslDeleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>> info(
            PKCS8_decrypt(sealed.get(), pin.data(), static_cast<int>(pin.size())));
        if (info) key.reset(EVP_PKCS82PKEY(info.get()));
    }
    ERR_clear_error();
    return key;
}

PKeyPtr readPlainPrivateKey(const std::string& data, const std::string& pin) {
    BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // The callback only reads the PIN: no copy of it is made.
    void* user = const_cast<std::string*>(&pin);
    PKeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, user) : nullptr);
    // When no PEM key is found, the same bytes are tried as DER, with the key type detected from
    // the data.
    if (!key) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(data.size())));
    }
    ERR_clear_error();
    return key;
}

std::string encryptPrivateKey(EVP_PKEY* key, const std::string& pin) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // An empty PIN gives empty text, so no key is written under an empty password.
    if (!bio || pin.empty()) return {};
    const int ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pin.data(),
                                                 static_cast<int>(pin.size()), nullptr, nullptr);
    if (ok != 1) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string makePinVerifier(const std::string& pin) {
    Bytes salt(kSaltLength);
    unsigned char hash[kHashLength];
    // Empty text when the random salt or the derivation fails, so a verifier is only ever made
    // with a fresh random salt.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !derive(pin, salt, hash)) return {};
    return toHexUpper(salt.data(), salt.size()) + ":" + toHexUpper(hash, sizeof(hash));
}

bool isPinVerifier(const std::string& verifier) {
    Bytes salt, hash;
    return parseVerifier(verifier, salt, hash);
}

bool matchesPinVerifier(const std::string& verifier, const std::string& pin) {
    Bytes salt, expected;
    if (!parseVerifier(verifier, salt, expected)) return false;
    unsigned char hash[kHashLength];
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return derive(pin, salt, hash) && CRYPTO_memcmp(hash, expected.data(), kHashLength) == 0;
}

}  // namespace softkey
