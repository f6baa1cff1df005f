// Time-stamp tokens (RFC 3161) over a signature value: asking a time-stamping authority for one
// and checking it before it is kept, and checking a token a message carries. A token is good
// when its status is granted, its signer is a time-stamping certificate (critical extended key
// usage timeStamping) that chains to a root of the home's ROOT store (intermediates from CA and
// the token itself), its signature and signing-certificate reference hold, and its message
// imprint is the signature value hashed with the signer's GOST hash.
#pragma once

#include <optional>
#include <string>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"
#include "devcsp/lib/core/gost.h"
#include "provider/cryptoapi.h"

namespace devcsp {

// The token (a CMS ContentInfo) for `signatureValue`, from the authority at `url`. Failures are
// those of postToService, and ERROR_WINHTTP_INVALID_SERVER_RESPONSE for an answer that is no
// time-stamp response, is not granted, or holds a token that fails its checks.
Status requestTimestamp(const std::string& url, const GostHash& hash, ByteView signatureValue,
                        Bytes& token);

struct TimestampCheck {
    bool valid = false;
    std::optional<FILETIME> time;  // the token's genTime, when it could be read
    X509Ptr authority;             // the token's signer, when the token names one it carries
};

// Checks a carried token against the signature value it must cover.
TimestampCheck checkTimestamp(ByteView token, const GostHash& hash, ByteView signatureValue);

}  // namespace devcsp
