#include "devcsp/tool/keys.h"

#include <openssl/obj_mac.h>
#include <openssl/pem.h>

namespace devcsp::tool {
namespace {

int keyNid(KeyAlg alg) {
    switch (alg) {
        case KeyAlg::Gost2001:
            return NID_id_GostR3410_2001;
        case KeyAlg::Gost2012_256:
            return NID_id_GostR3410_2012_256;
        case KeyAlg::Gost2012_512:
            return NID_id_GostR3410_2012_512;
    }
    return NID_undef;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Keys the tool reads back are its CAs' and stored in the clear; an encrypted one is refused
// instead of OpenSSL prompting on the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

std::optional<KeyAlg> parseKeyAlg(std::string_view text) {
    for (KeyAlg alg : {KeyAlg::Gost2001, KeyAlg::Gost2012_256, KeyAlg::Gost2012_512}) {
        if (text == keyAlgName(alg)) {
            return alg;
        }
    }
    return std::nullopt;
}

const char* keyAlgName(KeyAlg alg) {
    switch (alg) {
        case KeyAlg::Gost2001:
            return "gost2001";
        case KeyAlg::Gost2012_256:
            return "gost2012-256";
        case KeyAlg::Gost2012_512:
            return "gost2012-512";
    }
    return "";
}

std::optional<KeyAlg> keyAlgOfNid(int nid) {
    for (KeyAlg alg : {KeyAlg::Gost2001, KeyAlg::Gost2012_256, KeyAlg::Gost2012_512}) {
        if (nid == keyNid(alg)) {
            return alg;
        }
    }
    return std::nullopt;
}

EvpPkeyPtr generateKey(KeyAlg alg) {
    // For 34.10-2012 with 256 bits "A" is the CryptoPro A curve, the one most issued keys use;
    // for 512 bits it is the TC26 set A.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(keyNid(alg), nullptr));
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

const EVP_MD* signingDigest(EVP_PKEY* key) {
    const auto alg = keyAlgOfNid(EVP_PKEY_get_base_id(key));
    if (!alg) {
        return nullptr;
    }
    switch (*alg) {
        case KeyAlg::Gost2001:
            return EVP_get_digestbynid(NID_id_GostR3411_94);
        case KeyAlg::Gost2012_256:
            return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
        case KeyAlg::Gost2012_512:
            return EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    }
    return nullptr;
}

std::string privateKeyPem(EVP_PKEY* key, std::string_view pin) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (out == nullptr) {
        return {};
    }
    // The default key derivation of PKCS#8 v2 in OpenSSL 3 is PBKDF2 with HMAC-SHA-256.
    const int written =
        pin.empty()
            ? PEM_write_bio_PKCS8PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PKCS8PrivateKey(out.get(), key, EVP_aes_256_cbc(), pin.data(),
                                            static_cast<int>(pin.size()), nullptr, nullptr);
    return written == 1 ? bioText(out.get()) : std::string();
}

EvpPkeyPtr readPrivateKeyPem(std::string_view pem) {
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (in == nullptr) {
        return nullptr;
    }
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr));
}

}  // namespace devcsp::tool
