// GOST key pairs: the three algorithms the tool makes keys for, generation with the GOST
// engine, the digest each key signs with, and PKCS#8 PEM encoding (encrypted with a PIN).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp::tool {

enum class KeyAlg { Gost2001, Gost2012_256, Gost2012_512 };

// "gost2001", "gost2012-256" or "gost2012-512".
std::optional<KeyAlg> parseKeyAlg(std::string_view text);
const char* keyAlgName(KeyAlg alg);
// The algorithm of a public or private key, from its OID.
std::optional<KeyAlg> keyAlgOfNid(int nid);

// A new key on the algorithm's parameter set A; null on failure.
EvpPkeyPtr generateKey(KeyAlg alg);

// The GOST R 34.11 digest that goes with the key's algorithm; null for other keys.
const EVP_MD* signingDigest(EVP_PKEY* key);

// PKCS#8 PEM; with a non-empty PIN, encrypted with PBKDF2 + AES-256-CBC. Empty on failure.
std::string privateKeyPem(EVP_PKEY* key, std::string_view pin);
EvpPkeyPtr readPrivateKeyPem(std::string_view pem);

}  // namespace devcsp::tool
