// Checking one SignerInfo with a public key, given the digest of the content: with signed
// attributes, the message digest attribute must equal that digest and the signature covers the
// attributes; without them, the signature covers the digest itself.
#pragma once

#include <optional>

#include "devcsp/lib/core/cms_der.h"
#include "devcsp/lib/core/gost.h"

namespace devcsp {

// NTE_BAD_ALGID when the signer's digest is not a GOST hash.
Status signerHash(CMS_SignerInfo* signer, const GostHash*& hash);
// NTE_BAD_SIGNATURE for a signature that does not verify, CRYPT_E_HASH_VALUE for a message
// digest attribute that differs from `digest`, CRYPT_E_AUTH_ATTR_MISSING when it is absent.
Status verifySigner(CMS_SignerInfo* signer, ByteView digest, EVP_PKEY* key);

// The signing-time attribute, when the signer has one.
std::optional<FILETIME> signingTimeOf(CMS_SignerInfo* signer);

}  // namespace devcsp
