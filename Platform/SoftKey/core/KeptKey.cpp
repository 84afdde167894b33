#include "KeptKey.h"

#include <openssl/core.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include <cstring>

namespace softkey {

namespace {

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
    return kept;
}

PKeyPtr KeptKey::open() const {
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
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.data()) != 1)
        key = nullptr;
    ERR_clear_error();
    return PKeyPtr(key);
}

}  // namespace softkey
