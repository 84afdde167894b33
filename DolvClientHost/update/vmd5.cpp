/*
 * Hashes a file with OpenSSL's EVP MD5 in 1 MiB reads, so memory use stays fixed whatever the
 * file's size, then writes the digest as lower-case hex. The descriptor and the digest context are
 * held by owning wrappers, so every early -1 return releases both.
 */
#include "vmd5.h"

#include "PosixKit/Handles.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr size_t kBlockSize = 1 << 20;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

int GetMD5V(char* v, const char* fileName) {
    if (!v || !fileName) return -1;
    PosixKit::UniqueFd file(open(fileName, O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return -1;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return -1;
    std::vector<unsigned char> block(kBlockSize);
    for (;;) {
        const ssize_t got = read(file.Get(), block.data(), block.size());
        // A read interrupted by a signal is retried rather than counted as a read error.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) return -1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Checking for 16 bytes guarantees the loop below writes exactly 32 digits, which fits the
    // 33-byte buffer the caller provides.
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16) return -1;
    // Each snprintf of size 3 writes two digits and a terminator at v + 2i. The next pass
    // overwrites that terminator, so only the last one, at v[32], remains.
    for (unsigned int i = 0; i < length; ++i) snprintf(v + 2 * i, 3, "%02x", digest[i]);
    return 0;
}
