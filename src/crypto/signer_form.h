// What a signer's unsigned attributes say of its CAdES form, read through the provider's
// message parameters: CAdES-T when it carries a signature-time-stamp, CAdES-X Long Type 1 when
// it also carries the complete references, the certificate and revocation values and a CAdES-C
// time-stamp. Also the subject of the time-stamping authority that signed the time-stamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "provider/cryptoapi.h"

namespace zolvane {

struct SignerForm {
    DWORD cadesType = CADES_BES;
    // The DER of the signature-time-stamp token; empty for CAdES-BES.
    std::string timestampToken;
};

// The form of signer `index` of the decoded message; CAdES-BES when the provider names no
// unsigned attributes.
SignerForm signerFormOf(HCRYPTMSG message, DWORD index);

// The DER of the one value of signer `index`'s signed attribute `oid`; nothing when it has no
// such attribute or the attribute has another number of values.
std::optional<std::string> signedAttributeOf(HCRYPTMSG message, DWORD index, std::string_view oid);

// The value of signer `index`'s signed message-digest attribute; nothing when it has none or
// it is not one short OCTET STRING.
std::optional<std::string> messageDigestOf(HCRYPTMSG message, DWORD index);

// The subject of the certificate that signed the time-stamp token `token` (the certificate the
// token carries for its signer), as the provider writes names; nothing when it cannot be had.
std::optional<std::string> timestampAuthorityOf(const std::string& token);

}  // namespace zolvane
