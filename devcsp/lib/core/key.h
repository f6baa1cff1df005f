// Key handles: the public half of a container's exchange key pair (with the certificate bound
// to it, if any) or a public key imported from CERT_PUBLIC_KEY_INFO. Private-key operations go
// through the provider context, which holds the PIN.
#pragma once

#include <memory>

#include "devcsp/lib/core/context.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

struct Key {
    EvpPkeyPtr publicKey;
    const GostKeyAlgorithm* algorithm = nullptr;  // null for a key of another algorithm
    std::string certificateDer;                   // empty: no certificate bound to the key
};

// The exchange key of the context's container: its public half comes from the certificate
// when there is one, else from the private key (which then needs the PIN).
Status exchangeKey(const Context& context, std::shared_ptr<Key>& key);
// The SubjectPublicKeyInfo DER the context's exchange key exports: the certificate's own when
// the container has one, so the algorithm parameters are those the certificate carries.
Status exchangeKeyInfo(const Context& context, Bytes& spki);
// A key from SubjectPublicKeyInfo DER. A GOST key that does not decode is NTE_BAD_PUBLIC_KEY.
// Keys of other algorithms are taken when they decode (NTE_BAD_ALGID otherwise) and have no
// GOST algorithm, so every hash refuses them later, where the calling rules expect the refusal.
Status importPublicKey(ByteView spki, std::shared_ptr<Key>& key);

// The SubjectPublicKeyInfo DER of a certificate.
std::optional<Bytes> certificateKeyInfo(std::string_view certificateDer);

Registry<Key, ObjectKind::Key>& keys();
HCRYPTKEY handOut(std::shared_ptr<Key> key);
std::shared_ptr<Key> findKey(HCRYPTKEY handle);

}  // namespace devcsp
