// Proof that the certificates of a signer's chain were not revoked: the chain built from the
// home's stores, and for every certificate below the root an OCSP answer (RFC 6960) from the
// responder its authority information access names, or, when it names none, its issuer's CRL
// from the home's crls/. Every answer is checked before it is kept: the responder's signature
// and authority, the nonce, the validity period; the CRL's signature and currency.
#pragma once

#include <vector>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"
#include "devcsp/lib/core/gost.h"

namespace devcsp {

// One certificate's proof: the DER of a CRL or of a BasicOCSPResponse.
struct RevocationProof {
    bool fromOcsp = false;
    Bytes der;
};

struct ChainProof {
    // The signer's certificate first, the root last.
    std::vector<X509Ptr> chain;
    // For chain[i], i below the root.
    std::vector<RevocationProof> proofs;
};

// CERT_E_UNTRUSTEDROOT when the chain reaches no root of ROOT, CRYPT_E_REVOKED when a
// certificate is revoked, CRYPT_E_REVOCATION_OFFLINE when no valid proof can be had, and the
// codes of postToService for a responder that cannot be reached or is too slow.
Status proveChain(X509* signer, const GostHash& hash, ChainProof& out);

}  // namespace devcsp
