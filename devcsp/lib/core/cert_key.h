// The key behind a certificate context: the container the certificate is linked to, opened
// afresh. While any context of the process holds that container open with its PIN, the new one
// shares the PIN, so the key is usable without asking again, as the real provider caches it.
#pragma once

#include <memory>

#include "devcsp/lib/core/certificate.h"
#include "devcsp/lib/core/context.h"

namespace devcsp {

// CRYPT_E_NO_KEY_PROPERTY for a certificate without a link, NTE_BAD_KEYSET when the container
// is gone, NTE_BAD_PUBLIC_KEY when the container's own certificate has another key.
Status certificateKeyContext(const CertContext& certificate, bool silent,
                             std::shared_ptr<Context>& out);

}  // namespace devcsp
