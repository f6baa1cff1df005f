/*
 * Maps the GOST hashes and key types between CryptoAPI ids, OpenSSL NIDs and OIDs, and wraps the
 * OpenSSL calls that digest, read keys, sign and verify. Digests are fetched from the engine
 * explicitly, whereas the key readers call gostEngine() before parsing and ignore its result,
 * relying on its effect alone. Callers learn of a failure only as null, an empty optional or
 * false, not its cause.
 */
#include "devcsp/lib/core/gost.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "devcsp/common/gost_engine.h"

namespace devcsp {
namespace {

constexpr std::array<GostHash, 3> kHashes = {{
    {CALG_GR3411, NID_id_GostR3411_94, "1.2.643.2.2.9", 32},
    {CALG_GR3411_2012_256, NID_id_GostR3411_2012_256, "1.2.643.7.1.1.2.2", 32},
    {CALG_GR3411_2012_512, NID_id_GostR3411_2012_512, "1.2.643.7.1.1.2.3", 64},
}};

// The third field of each row is the algId of a row in kHashes; a new key algorithm needs its hash
// there, or gostHash returns null for it.
constexpr std::array<GostKeyAlgorithm, 3> kKeyAlgorithms = {{
    {NID_id_GostR3410_2001, "1.2.643.2.2.19", CALG_GR3411, 64},
    {NID_id_GostR3410_2012_256, "1.2.643.7.1.1.1.1", CALG_GR3411_2012_256, 64},
    {NID_id_GostR3410_2012_512, "1.2.643.7.1.1.1.2", CALG_GR3411_2012_512, 128},
}};

int passphraseCallback(char* buffer, int size, int, void* user) {
    const auto* passphrase = static_cast<const std::string_view*>(user);
    // Returning -1 makes the decryption fail. A passphrase longer than the buffer is refused
    // rather than cut, and no terminator is written because the length is returned.
    if (passphrase == nullptr || size < 0 || passphrase->size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, passphrase->data(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

}  // namespace

// The result points into a static table: it stays valid for the life of the process and must not
// be freed.
const GostHash* gostHash(ALG_ID algId) noexcept {
    const auto it = std::find_if(kHashes.begin(), kHashes.end(),
                                 [algId](const GostHash& h) { return h.algId == algId; });
    return it == kHashes.end() ? nullptr : &*it;
}

const GostHash* gostHashByOid(std::string_view oid) noexcept {
    const auto it = std::find_if(kHashes.begin(), kHashes.end(),
                                 [oid](const GostHash& h) { return oid == h.oid; });
    return it == kHashes.end() ? nullptr : &*it;
}

// Null for a key of any other type, such as RSA.
const GostKeyAlgorithm* keyAlgorithmOf(const EVP_PKEY* key) noexcept {
    const int nid = EVP_PKEY_get_base_id(key);
    const auto it = std::find_if(kKeyAlgorithms.begin(), kKeyAlgorithms.end(),
                                 [nid](const GostKeyAlgorithm& k) { return k.nid == nid; });
    return it == kKeyAlgorithms.end() ? nullptr : &*it;
}

bool isGostKeyOid(std::string_view oid) noexcept {
    return std::any_of(kKeyAlgorithms.begin(), kKeyAlgorithms.end(),
                       [oid](const GostKeyAlgorithm& k) { return oid == k.oid; });
}

// The returned context is already initialised and ready for data; null covers both a missing
// engine and a digest it does not offer.
EvpMdCtxPtr startDigest(const GostHash& hash) {
    ENGINE* engine = gostEngine();
    const EVP_MD* md = engine == nullptr ? nullptr : ENGINE_get_digest(engine, hash.nid);
    if (md == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, engine) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

EvpPkeyPtr readPrivateKey(std::string_view pem, std::optional<std::string_view> passphrase) {
    gostEngine();
    // The BIO reads the caller's bytes in place, so pem must stay alive until the key is parsed.
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (bio == nullptr) {
        return nullptr;
    }
    // Without a passphrase the callback still answers, so OpenSSL never prompts on a terminal.
    void* user = passphrase ? static_cast<void*>(&*passphrase) : nullptr;
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback, user));
    // Clearing the queue erases the reason, so a wrong passphrase and damaged PEM both come back
    // as the same null.
    ERR_clear_error();
    return key;
}

std::optional<Bytes> publicKeyInfoOf(EVP_PKEY* key) {
    const int length = i2d_PUBKEY(key, nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes spki(static_cast<std::size_t>(length));
    unsigned char* p = spki.data();
    // The call advances p, so the start of the buffer is kept in spki.
    if (i2d_PUBKEY(key, &p) != length) {
        ERR_clear_error();
        return std::nullopt;
    }
    return spki;
}

EvpPkeyPtr publicKeyFromInfo(ByteView spki) {
    gostEngine();
    const unsigned char* p = spki.data();
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    ERR_clear_error();
    // d2i_PUBKEY leaves p after the last byte it used. Stopping short of the end means trailing
    // data, and the parsed key is then released and refused.
    if (key == nullptr || p != spki.data() + spki.size()) {
        return nullptr;
    }
    return key;
}

// Signs the digest as given, without hashing it, so its length must suit the key.
std::optional<Bytes> signDigest(EVP_PKEY* key, ByteView digest) {
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The call with a null buffer reports the largest possible size; the second sets length to
    // what was written, hence the resize.
    Bytes signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    signature.resize(length);
    return signature;
}

bool verifyDigest(EVP_PKEY* key, ByteView digest, ByteView signature) {
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    // EVP_PKEY_verify returns 0 for a mismatch and a negative value for an error, so only exactly
    // 1 counts as valid.
    const bool valid = ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                       EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                                       digest.size()) == 1;
    ERR_clear_error();
    return valid;
}

// Returns a copy in opposite byte order; applying it twice restores the input.
Bytes reversed(ByteView bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

}  // namespace devcsp
