// The low-level RSA calls are the only ones that sign with blinding values the caller
// keeps; the EVP layer sets them up afresh for every new key object.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "KeptKey.h"

#include <openssl/core.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <cstring>

namespace softkey {

namespace {

using BnPtr = std::unique_ptr<BIGNUM, OsslDeleter<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslDeleter<BN_CTX, BN_CTX_free>>;

bool isText(unsigned int type) { return type == OSSL_PARAM_UTF8_STRING; }

}  // namespace

std::shared_ptr<const KeptKey> KeptKey::keep(EVP_PKEY* key) {
    if (!key || !EVP_PKEY_get0_type_name(key)) return nullptr;
    auto kept = std::make_shared<KeptKey>();
    kept->typeName_ = EVP_PKEY_get0_type_name(key);
    // The exported parameters are valid only inside the callback, so they are copied there,
    // straight into the locked block: no other copy of the private numbers is made.
    const auto copy = [](const OSSL_PARAM* params, void* arg) {
        KeptKey& self = *static_cast<KeptKey*>(arg);
        size_t total = 0;
        for (const OSSL_PARAM* p = params; p->key; ++p) {
            if (p->data_type == OSSL_PARAM_UTF8_PTR || p->data_type == OSSL_PARAM_OCTET_PTR) return 0;
            self.parameters_.push_back({p->key, p->data_type, total, p->data_size});
            total += p->data_size + (isText(p->data_type) ? 1 : 0);
        }
        self.bytes_ = std::make_unique<PosixKit::LockedBytes>(total);
        if (!self.bytes_->Valid()) return 0;
        size_t index = 0;
        for (const OSSL_PARAM* p = params; p->key; ++p, ++index)
            if (p->data_size) memcpy(self.bytes_->Data() + self.parameters_[index].offset, p->data, p->data_size);
        return 1;
    };
    const int exported = EVP_PKEY_export(key, EVP_PKEY_KEYPAIR, copy, kept.get());
    ERR_clear_error();
    if (exported != 1 || !kept->bytes_ || !kept->bytes_->Valid()) return nullptr;
    kept->publicKey_ = kept->fromParameters(EVP_PKEY_PUBLIC_KEY);
    if (!kept->publicKey_) return nullptr;
    // A key of more primes, or whose blinding cannot be set up, still signs through open().
    if (kept->typeName_ == "RSA" && !kept->find(OSSL_PKEY_PARAM_RSA_FACTOR3) && kept->privateRsa() &&
        !kept->setUpBlinding())
        kept->blinding_.reset();
    ERR_clear_error();
    return kept;
}

PKeyPtr KeptKey::open() const { return fromParameters(EVP_PKEY_KEYPAIR); }

PKeyPtr KeptKey::fromParameters(int selection) const {
    if (!bytes_) return nullptr;
    std::vector<OSSL_PARAM> params;
    params.reserve(parameters_.size() + 1);
    for (const Parameter& p : parameters_) {
        // fromdata only reads the parameters; OSSL_PARAM has no const data pointer.
        void* data = const_cast<unsigned char*>(bytes_->Data() + p.offset);
        params.push_back(OSSL_PARAM{p.name.c_str(), p.type, data, p.size, OSSL_PARAM_UNMODIFIED});
    }
    params.push_back(OSSL_PARAM_construct_end());
    const PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, typeName_.c_str(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.data()) != 1)
        key = nullptr;
    ERR_clear_error();
    return PKeyPtr(key);
}

const KeptKey::Parameter* KeptKey::find(const char* name) const {
    for (const Parameter& p : parameters_)
        if (p.name == name) return &p;
    return nullptr;
}

BIGNUM* KeptKey::number(const char* name, bool secret) const {
    const Parameter* p = find(name);
    if (!p || p->type != OSSL_PARAM_UNSIGNED_INTEGER) return nullptr;
    BnPtr value(secret ? BN_secure_new() : BN_new());
    if (!value || !BN_native2bn(bytes_->Data() + p->offset, static_cast<int>(p->size), value.get())) return nullptr;
    return value.release();
}

bool KeptKey::setUpBlinding() {
    const BnPtr modulus(number(OSSL_PKEY_PARAM_RSA_N, false));
    const BnPtr exponent(number(OSSL_PKEY_PARAM_RSA_E, false));
    const BnCtxPtr ctx(BN_CTX_new());
    if (!modulus || !exponent || !ctx) return false;
    // As OpenSSL sets up its own: r^-1 in constant time, r^e through Montgomery
    // multiplication, so that renewing the values every few uses stays cheap.
    BN_set_flags(modulus.get(), BN_FLG_CONSTTIME);
    modulusMont_.reset(BN_MONT_CTX_new());
    if (!modulusMont_ || BN_MONT_CTX_set(modulusMont_.get(), modulus.get(), ctx.get()) != 1) return false;
    blinding_.reset(BN_BLINDING_create_param(nullptr, exponent.get(), modulus.get(), ctx.get(), BN_mod_exp_mont,
                                             modulusMont_.get()));
    return blinding_ != nullptr;
}

void KeptKey::RsaFree::operator()(RSA* rsa) const { RSA_free(rsa); }

KeptKey::RsaPtr KeptKey::privateRsa() const {
    BnPtr n(number(OSSL_PKEY_PARAM_RSA_N, false)), e(number(OSSL_PKEY_PARAM_RSA_E, false));
    BnPtr d(number(OSSL_PKEY_PARAM_RSA_D, true));
    BnPtr p(number(OSSL_PKEY_PARAM_RSA_FACTOR1, true)), q(number(OSSL_PKEY_PARAM_RSA_FACTOR2, true));
    BnPtr dp(number(OSSL_PKEY_PARAM_RSA_EXPONENT1, true)), dq(number(OSSL_PKEY_PARAM_RSA_EXPONENT2, true));
    BnPtr qinv(number(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true));
    RsaPtr rsa(RSA_new());
    if (!rsa || !n || !e || !d || !p || !q || !dp || !dq || !qinv) return nullptr;
    // Each set0 owns its numbers from the moment it succeeds.
    if (RSA_set0_key(rsa.get(), n.get(), e.get(), d.get()) != 1) return nullptr;
    n.release(), e.release(), d.release();
    if (RSA_set0_factors(rsa.get(), p.get(), q.get()) != 1) return nullptr;
    p.release(), q.release();
    if (RSA_set0_crt_params(rsa.get(), dp.get(), dq.get(), qinv.get()) != 1) return nullptr;
    dp.release(), dq.release(), qinv.release();
    RSA_blinding_off(rsa.get());
    return rsa;
}

bool KeptKey::signRsa(const Bytes& digestInfo, Bytes& signature) const {
    signature.clear();
    if (!blinding_) return false;
    // A short-lived object signs without blinding of its own: the kept values blind
    // the padded message before it and are taken off the result after it.
    const RsaPtr rsa = privateRsa();
    if (!rsa) return false;
    const int size = RSA_size(rsa.get());
    Bytes block(static_cast<size_t>(size));
    const BnCtxPtr ctx(BN_CTX_new());
    const BnPtr unblind(BN_new());
    BnPtr message(ctx && unblind &&
                          RSA_padding_add_PKCS1_type_1(block.data(), size, digestInfo.data(),
                                                       static_cast<int>(digestInfo.size())) == 1
                      ? BN_bin2bn(block.data(), size, nullptr)
                      : nullptr);
    bool blinded = false;
    if (message) {
        std::lock_guard<std::mutex> lock(blindingMutex_);
        blinded = BN_BLINDING_convert_ex(message.get(), unblind.get(), blinding_.get(), ctx.get()) == 1;
    }
    // `unblind` holds the inverse this signature was blinded with, so taking it off
    // reads only the modulus, which never changes: no lock.
    Bytes raw(static_cast<size_t>(size));
    const bool signedIt = blinded && BN_bn2binpad(message.get(), block.data(), size) == size &&
                          RSA_private_encrypt(size, block.data(), raw.data(), rsa.get(), RSA_NO_PADDING) == size &&
                          BN_bin2bn(raw.data(), size, message.get()) &&
                          BN_BLINDING_invert_ex(message.get(), unblind.get(), blinding_.get(), ctx.get()) == 1 &&
                          BN_bn2binpad(message.get(), raw.data(), size) == size;
    ERR_clear_error();
    if (signedIt) signature = std::move(raw);
    return signedIt;
}

}  // namespace softkey
