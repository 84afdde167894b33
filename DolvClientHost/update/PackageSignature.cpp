/*
 * Loads the update public key and checks a package's detached signature with OpenSSL's EVP
 * digest-verify. The key and signature files are read whole under size limits, while the package
 * is streamed in blocks into a SHA-256 verification, and only a final result of 1 counts.
 * Descriptors and OpenSSL objects are held by owning wrappers, so every early return frees them.
 */
#include "PackageSignature.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxKeyFile = 64 * 1024;
constexpr size_t kMaxSignature = 4 * 1024;
// 1,048,576 bytes per read of the package.
constexpr size_t kBlockSize = 1 << 20;
constexpr int kMinRsaBits = 3072;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// A regular file opened without following a link, or an invalid descriptor.
PosixKit::UniqueFd OpenPlainFile(const std::string& path, struct stat& st) {
    // fstat runs on the same descriptor, so the owner and mode checks concern the file actually
    // opened.
    PosixKit::UniqueFd fd(PosixKit::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (fd.Valid() && fstat(fd.Get(), &st) != 0) fd.Reset();
    return fd;
}

// Reads at most `limit` bytes; false on a read error or a longer file.
bool ReadLimited(int fd, size_t limit, std::vector<unsigned char>& content) {
    // One byte past the limit: with a limit of 4096, a 4096-byte file fits and reading a 4097th
    // byte shows the file is too long.
    content.assign(limit + 1, 0);
    size_t used = 0;
    while (used < content.size()) {
        const ssize_t got = read(fd, content.data() + used, content.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    if (used > limit) return false;
    content.resize(used);
    return true;
}

bool IsFitForUpdates(EVP_PKEY* key) {
    // RSA keys qualify by modulus size alone.
    if (EVP_PKEY_is_a(key, "RSA")) return EVP_PKEY_get_bits(key) >= kMinRsaBits;
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {0};
    size_t length = 0;
    // "prime256v1" is OpenSSL's name for P-256; any other curve is refused.
    return EVP_PKEY_get_group_name(key, group, sizeof(group), &length) == 1 && strcmp(group, "prime256v1") == 0;
}

}  // namespace

UpdateSigningKey LoadUpdateSigningKey(const std::string& path) {
    struct stat st;
    PosixKit::UniqueFd fd = OpenPlainFile(path, st);
    // The owner must be root or the effective user, and neither group nor others may write the
    // file.
    if (!fd.Valid() || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) return nullptr;
    std::vector<unsigned char> pem;
    if (!ReadLimited(fd.Get(), kMaxKeyFile, pem) || pem.empty()) return nullptr;
    // The cast to int cannot overflow, since the PEM is at most 64 KiB.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    UpdateSigningKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !IsFitForUpdates(key.get())) return nullptr;
    return key;
}

bool VerifyPackageSignature(EVP_PKEY* key, const std::string& packageFile, const std::string& signatureFile) {
    if (!key) return false;
    struct stat st;
    PosixKit::UniqueFd signatureFd = OpenPlainFile(signatureFile, st);
    std::vector<unsigned char> signature;
    if (!signatureFd.Valid() || !ReadLimited(signatureFd.Get(), kMaxSignature, signature) || signature.empty())
        return false;
    // `st` is reused: only the package's descriptor matters here, not its stat.
    PosixKit::UniqueFd package = OpenPlainFile(packageFile, st);
    if (!package.Valid()) return false;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // No engine is passed, and SHA-256 is the digest that the signature covers.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    std::vector<unsigned char> block(kBlockSize);
    for (;;) {
        const ssize_t got = read(package.Get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (EVP_DigestVerifyUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) return false;
    }
    // 0 means a mismatch and a negative value means an error; both return false.
    return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
}
