/*
 * Wraps Botan behind plain byte vectors for hashing, verifying and signing. A BotanSigner
 * generates its key once, in the constructor, and both publicKeyBits and sign use that key. Botan
 * reports failures such as an unknown algorithm name or a malformed key by throwing.
 */
#include "botan_check.h"

#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/gost_3410.h>
#include <botan/hash.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

Bytes botanHash(const std::string& algorithm, const Bytes& data) {
    const auto hash = Botan::HashFunction::create_or_throw(algorithm);
    const auto digest = hash->process(data.data(), data.size());
    return Bytes(digest.begin(), digest.end());
}

bool botanVerifies(const Bytes& publicKeyInfo, const Bytes& digest, const Bytes& signature) {
    const std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(publicKeyInfo));
    // "Raw" takes the input as a finished digest; naming a hash here would hash it again.
    Botan::PK_Verifier verifier(*key, "Raw");
    return verifier.verify_message(digest.data(), digest.size(), signature.data(),
                                   signature.size());
}

BotanSigner::BotanSigner(const std::string& curveOid) {
    Botan::AutoSeeded_RNG rng;
    key_ =
        std::make_unique<Botan::GOST_3410_PrivateKey>(rng, Botan::EC_Group(Botan::OID(curveOid)));
}

// Defined here because the header only forward-declares Private_Key, and unique_ptr needs the
// complete type to delete it.
BotanSigner::~BotanSigner() = default;

Bytes BotanSigner::publicKeyBits() const {
    const auto bits = key_->public_key_bits();
    return Bytes(bits.begin(), bits.end());
}

Bytes BotanSigner::sign(const Bytes& digest) const {
    Botan::AutoSeeded_RNG rng;
    Botan::PK_Signer signer(*key_, rng, "Raw");
    const auto signature = signer.sign_message(digest.data(), digest.size(), rng);
    return Bytes(signature.begin(), signature.end());
}
