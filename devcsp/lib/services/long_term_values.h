// The attributes that raise a CAdES-T signer to CAdES-X Long Type 1, as ETSI TS 101 733 names
// them: complete-certificate-references and certificate-values (the chain above the signer),
// complete-revocation-references and revocation-values (a CRL or OCSP answer for every
// certificate below the root, signer first), and the CAdES-C time-stamp over the signature
// value, the signature-time-stamp and the two reference attributes.
#pragma once

#include <openssl/cms.h>

#include <string>

#include "devcsp/lib/services/revocation_proof.h"

namespace devcsp {

// The signer must carry its signature-time-stamp already; the CAdES-C time-stamp comes from
// the authority at `url`.
Status addLongTermValues(CMS_SignerInfo* signer, X509* certificate, const GostHash& hash,
                         const std::string& url);

// CADES_VERIFY_SUCCESS, or the status of what does not hold: INVALID_REFS_AND_VALUES when an
// attribute is missing or malformed, REFS_AND_VALUES_NO_MATCH when a value is not the one its
// reference names, END_CERT_REVOCATION when the values do not show the signer's certificate
// good, NO_VALID_CADES_C_TIMESTAMP for a CAdES-C time-stamp that does not hold.
DWORD checkLongTermValues(CMS_SignerInfo* signer, X509* certificate);

// Whether the signer carries any of the attributes above.
bool hasLongTermValues(CMS_SignerInfo* signer);

}  // namespace devcsp
