// The signature-time-stamp attribute of CAdES-T: an unsigned attribute of the signer whose value
// is a time-stamp token over the signer's signature value.
#pragma once

#include <openssl/cms.h>

#include <optional>
#include <string>

#include "devcsp/lib/services/timestamp.h"

namespace devcsp {

// Asks the authority at `url` for a token over the signer's signature value and adds it.
Status addSignatureTimestamp(CMS_SignerInfo* signer, const GostHash& hash, const std::string& url);

// Nothing when the signer carries no signature-time-stamp; else the check of its one token (a
// signer with several, or a value that is no token, is not valid).
std::optional<TimestampCheck> signatureTimestampOf(CMS_SignerInfo* signer);

}  // namespace devcsp
