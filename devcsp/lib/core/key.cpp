/*
 * Turns DER into key objects by two routes. exchangeKey gets the container's public key bytes from
 * exchangeKeyInfo, decodes them and attaches the certificate, while importPublicKey takes the
 * bytes from its caller. Both build a local Key and move it out only on success, so a failing call
 * leaves the caller's pointer as it was. handOut registers a key under its own address, which
 * findKey later looks up.
 */
#include "devcsp/lib/core/key.h"

#include <openssl/err.h>

#include "devcsp/lib/core/der.h"

namespace devcsp {
std::optional<Bytes> certificateKeyInfo(std::string_view certificateDer) {
    const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    const X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (certificate == nullptr) {
        ERR_clear_error();
        return std::nullopt;
    }
    // With a null output this call only measures; the second one writes into a buffer of that
    // length, through a separate pointer because i2d advances it.
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes spki(static_cast<std::size_t>(length));
    unsigned char* out = spki.data();
    i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &out);
    return spki;
}

Status exchangeKeyInfo(const Context& context, Bytes& spki) {
    const ContainerRecord* container = context.container();
    if (container == nullptr) {
        return NTE_NO_KEY;
    }
    if (!container->certDer.empty()) {
        // A certificate that yields no key ends in NTE_BAD_KEYSET; the private key is not tried in
        // its place.
        auto fromCertificate = certificateKeyInfo(container->certDer);
        if (!fromCertificate) {
            return NTE_BAD_KEYSET;
        }
        spki = std::move(*fromCertificate);
        return kOk;
    }
    EvpPkeyPtr privateKey;
    if (const Status status = context.privateKey(privateKey); status != kOk) {
        return status;
    }
    auto fromKey = publicKeyInfoOf(privateKey.get());
    if (!fromKey) {
        return NTE_BAD_KEYSET;
    }
    spki = std::move(*fromKey);
    return kOk;
}

Status exchangeKey(const Context& context, std::shared_ptr<Key>& key) {
    Bytes spki;
    if (const Status status = exchangeKeyInfo(context, spki); status != kOk) {
        return status;
    }
    auto made = std::make_shared<Key>();
    made->publicKey = publicKeyFromInfo(spki);
    // A failed decode and an algorithm without a GOST entry both give null here, so one test
    // refuses both.
    made->algorithm = made->publicKey ? keyAlgorithmOf(made->publicKey.get()) : nullptr;
    if (made->algorithm == nullptr) {
        return NTE_BAD_KEYSET;
    }
    // The container is known to exist by now: exchangeKeyInfo returns NTE_NO_KEY without one.
    made->certificateDer = context.container()->certDer;
    key = std::move(made);
    return kOk;
}

Status importPublicKey(ByteView spki, std::shared_ptr<Key>& key) {
    const auto parts = splitPublicKeyInfo(spki);
    if (!parts) {
        return NTE_BAD_PUBLIC_KEY;
    }
    auto made = std::make_shared<Key>();
    made->publicKey = publicKeyFromInfo(spki);
    made->algorithm = made->publicKey ? keyAlgorithmOf(made->publicKey.get()) : nullptr;
    // The OID comes from the DER itself, since a key that failed to decode has no algorithm to
    // ask.
    const bool gost = isGostKeyOid(parts->algorithmOid);
    if (gost && made->algorithm == nullptr) {
        return NTE_BAD_PUBLIC_KEY;
    }
    if (!gost && made->publicKey == nullptr) {
        return NTE_BAD_ALGID;
    }
    key = std::move(made);
    return kOk;
}

Registry<Key, ObjectKind::Key>& keys() {
    static Registry<Key, ObjectKind::Key> registry;
    return registry;
}

HCRYPTKEY handOut(std::shared_ptr<Key> key) {
    const void* handle = key.get();
    keys().add(handle, std::move(key));
    return reinterpret_cast<HCRYPTKEY>(handle);
}

std::shared_ptr<Key> findKey(HCRYPTKEY handle) {
    return keys().find(reinterpret_cast<const void*>(handle));
}

}  // namespace devcsp
