// Independent GOST arithmetic from Botan, so devcsp and the tests cannot share a mistake.
// Botan's GOST R 34.10 signatures are s then r, each big-endian: the CMS form. Botan reads
// the digest bytes as a little-endian number, as the standard and OpenSSL's engine do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "provider/cryptoapi.h"

namespace Botan {
class Private_Key;
}

using Bytes = std::vector<BYTE>;

// "GOST-R-34.11-94", "Streebog-256" or "Streebog-512".
Bytes botanHash(const std::string& algorithm, const Bytes& data);

// Verifies a CMS-order signature of a digest under a SubjectPublicKeyInfo.
bool botanVerifies(const Bytes& publicKeyInfo, const Bytes& digest, const Bytes& signature);

// A key pair of Botan's own on a curve given by its OID.
class BotanSigner {
public:
    explicit BotanSigner(const std::string& curveOid);
    ~BotanSigner();
    // The public key's BIT STRING contents (a DER OCTET STRING of the coordinates).
    Bytes publicKeyBits() const;
    // A CMS-order signature of the digest.
    Bytes sign(const Bytes& digest) const;

private:
    std::unique_ptr<Botan::Private_Key> key_;
};
