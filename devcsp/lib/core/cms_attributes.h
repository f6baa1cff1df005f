// A signer's signed or unsigned attributes as CMSG_SIGNER_AUTH_ATTR_PARAM and
// CMSG_SIGNER_UNAUTH_ATTR_PARAM hand them out: a
// CRYPT_ATTRIBUTES record followed, in the same buffer, by its attributes, their value blobs,
// the OID texts and the DER of every value. CRYPT_E_ATTRIBUTES_MISSING when there are none.
#pragma once

#include <openssl/cms.h>

#include "devcsp/lib/core/errors.h"

namespace devcsp {

Status putAttributes(CMS_SignerInfo* signer, bool signedOnes, void* data, DWORD* size);

}  // namespace devcsp
