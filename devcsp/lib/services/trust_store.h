// The home's certificates as OpenSSL verifies with them: the roots of the ROOT store trusted,
// the CA store's certificates as intermediates. Read afresh for every use.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp {

using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
struct X509StackFree {
    void operator()(STACK_OF(X509) * certs) const noexcept { sk_X509_pop_free(certs, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

struct TrustMaterial {
    X509StorePtr store;
    X509StackPtr intermediates;
};

std::optional<TrustMaterial> trustMaterial();

}  // namespace devcsp
