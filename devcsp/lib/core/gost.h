// The GOST algorithms devcsp serves, with OpenSSL and the GOST engine doing the arithmetic:
// GOST R 34.10-2001 and 34.10-2012 (256, 512) keys, GOST R 34.11-94 and 34.11-2012 (256, 512)
// hashes, private keys from PEM, public keys from SubjectPublicKeyInfo, and digest signatures
// in the byte order of a CMS SignerInfo (s then r, each big-endian).
#pragma once

#include <optional>
#include <string_view>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"

namespace devcsp {

struct GostHash {
    ALG_ID algId;
    int nid;
    const char* oid;
    std::size_t size;
};

struct GostKeyAlgorithm {
    int nid;
    const char* oid;
    ALG_ID hashAlgId;  // the hash that belongs to the key
    std::size_t signatureSize;
};

// Null for an algorithm devcsp does not serve.
const GostHash* gostHash(ALG_ID algId) noexcept;
const GostHash* gostHashByOid(std::string_view oid) noexcept;
const GostKeyAlgorithm* keyAlgorithmOf(const EVP_PKEY* key) noexcept;
bool isGostKeyOid(std::string_view oid) noexcept;

// A digest context ready for data; null when the engine lacks the digest.
EvpMdCtxPtr startDigest(const GostHash& hash);

// The private key of a PEM text; no passphrase for an unencrypted key.
EvpPkeyPtr readPrivateKey(std::string_view pem, std::optional<std::string_view> passphrase);
// The public half as SubjectPublicKeyInfo DER, and a public key of any algorithm OpenSSL or
// the engine decodes from such DER.
std::optional<Bytes> publicKeyInfoOf(EVP_PKEY* key);
EvpPkeyPtr publicKeyFromInfo(ByteView spki);

std::optional<Bytes> signDigest(EVP_PKEY* key, ByteView digest);
bool verifyDigest(EVP_PKEY* key, ByteView digest, ByteView signature);

// The interface's raw signatures are the byte reversal of the CMS form.
Bytes reversed(ByteView bytes);

}  // namespace devcsp
