// The signed attributes the host gives a signer it adds to an existing message, so that the
// signer is a CAdES-BES one the CAdES library can raise: signing time (now) and signing
// certificate v2 (the signer's certificate hashed with the hash of its key's algorithm, with
// its issuer and serial number), DER-encoded as the CAdES library's own signers carry them.
// The provider adds content type and message digest itself to a signer with signed attributes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "provider/cryptoapi.h"

namespace zolvane {

class CosignerAttributes {
public:
    CosignerAttributes() = default;
    // The records point into the object itself.
    CosignerAttributes(const CosignerAttributes&) = delete;
    CosignerAttributes& operator=(const CosignerAttributes&) = delete;

    // Made for `certificate`, hashing it in the key container open in `context`; the error
    // reply when the provider cannot hash it.
    std::optional<nlohmann::json> make(HCRYPTPROV context, PCCERT_CONTEXT certificate);

    // For the signer record's cAuthAttr and rgAuthAttr, once made.
    static constexpr DWORD COUNT = 2;
    CRYPT_ATTRIBUTE* records() { return records_; }

    // Whether signer `index` of the decoded `message` carries both attributes as made.
    bool heldBy(HCRYPTMSG message, DWORD index) const;

private:
    std::string values_[COUNT];
    CRYPT_ATTR_BLOB blobs_[COUNT]{};
    CRYPT_ATTRIBUTE records_[COUNT]{};
};

}  // namespace zolvane
