/*
 * Data goes in through update, value finishes the digest once and caches the bytes, and later
 * reads copy that cache. The finished_ flag closes the object to more data, and either it or fed_
 * closes it to a parameter set. The mutex covers both flags, the digest context and the cached
 * bytes, so calls on one object from several threads do not interleave.
 */
#include "devcsp/lib/core/hash.h"

#include <openssl/err.h>

namespace devcsp {

Hash::Hash(HCRYPTPROV owner, const GostHash& algorithm, EvpMdCtxPtr digest)
    : owner_(owner), algorithm_(algorithm), digest_(std::move(digest)) {}

Status Hash::update(ByteView data) {
    const std::lock_guard lock(mutex_);
    if (finished_) {
        return NTE_BAD_HASH_STATE;
    }
    // An empty chunk skips OpenSSL but still sets fed_, so setParameterSet is refused after it.
    if (!data.empty() && EVP_DigestUpdate(digest_.get(), data.data(), data.size()) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    fed_ = true;
    return kOk;
}

Status Hash::value(Bytes& out) {
    const std::lock_guard lock(mutex_);
    if (!finished_) {
        Bytes digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(digest_.get(), digest.data(), &length) != 1 ||
            length != algorithm_.size) {
            ERR_clear_error();
            return NTE_FAIL;
        }
        digest.resize(length);
        // The cache and finished_ change only after the length check, so a failed finish leaves no
        // partial value to read.
        value_ = std::move(digest);
        finished_ = true;
    }
    out = value_;
    return kOk;
}

// Does not look at fed_ or finished_, so it also replaces a value already computed.
Status Hash::setValue(ByteView value) {
    const std::lock_guard lock(mutex_);
    if (value.size() != algorithm_.size) {
        return NTE_BAD_HASH;
    }
    value_.assign(value.begin(), value.end());
    finished_ = true;
    return kOk;
}

Status Hash::setParameterSet(std::string_view oid) {
    if (algorithm_.algId != CALG_GR3411) {
        return NTE_BAD_TYPE;
    }
    const std::lock_guard lock(mutex_);
    if (fed_ || finished_) {
        return NTE_BAD_HASH_STATE;
    }
    return oid == kGost94CryptoProParamSet ? kOk : NTE_BAD_DATA;
}

std::string Hash::parameterSet() const {
    return algorithm_.algId == CALG_GR3411 ? kGost94CryptoProParamSet : algorithm_.oid;
}

Registry<Hash, ObjectKind::Hash>& hashes() {
    static Registry<Hash, ObjectKind::Hash> registry;
    return registry;
}

HCRYPTHASH handOut(std::shared_ptr<Hash> hash) {
    // The address is read first because the move empties hash.
    const void* handle = hash.get();
    hashes().add(handle, std::move(hash));
    return reinterpret_cast<HCRYPTHASH>(handle);
}

std::shared_ptr<Hash> findHash(HCRYPTHASH handle) {
    return hashes().find(reinterpret_cast<const void*>(handle));
}

}  // namespace devcsp
