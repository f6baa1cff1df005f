// Hash objects: a GOST digest fed with data until its value is read (or set), after which it
// takes no more data. GOST R 34.11-94 runs with the CryptoPro parameter set, the only one
// devcsp has; its OID is what HP_OID reads and the only value HP_OID accepts.
#pragma once

#include <memory>
#include <mutex>

#include "devcsp/lib/core/gost.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

inline constexpr const char* kGost94CryptoProParamSet = "1.2.643.2.2.30.1";

class Hash {
public:
    Hash(HCRYPTPROV owner, const GostHash& algorithm, EvpMdCtxPtr digest);

    HCRYPTPROV owner() const noexcept { return owner_; }
    const GostHash& algorithm() const noexcept { return algorithm_; }

    Status update(ByteView data);
    // Finishes the digest on first use; the value stays readable.
    Status value(Bytes& out);
    // HP_HASHVAL: a value computed elsewhere, of the algorithm's size.
    Status setValue(ByteView value);
    // HP_OID: the parameter set, settable for GOST R 34.11-94 before any data.
    Status setParameterSet(std::string_view oid);
    std::string parameterSet() const;

private:
    const HCRYPTPROV owner_;
    const GostHash& algorithm_;
    mutable std::mutex mutex_;
    EvpMdCtxPtr digest_;
    Bytes value_;
    bool finished_ = false;
    bool fed_ = false;
};

Registry<Hash, ObjectKind::Hash>& hashes();
HCRYPTHASH handOut(std::shared_ptr<Hash> hash);
std::shared_ptr<Hash> findHash(HCRYPTHASH handle);

}  // namespace devcsp
