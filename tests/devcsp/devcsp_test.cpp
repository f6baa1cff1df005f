#include "devcsp_test.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace {

void appendTlv(Bytes& out, BYTE tag, const Bytes& content) {
    out.push_back(tag);
    if (content.size() < 0x80) {
        out.push_back(static_cast<BYTE>(content.size()));
    } else if (content.size() < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<BYTE>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<BYTE>(content.size() >> 8));
        out.push_back(static_cast<BYTE>(content.size() & 0xFF));
    }
    out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

Bytes DevcspTest::provParam(HCRYPTPROV prov, DWORD param, DWORD flags) {
    DWORD size = 0;
    if (!api.CryptGetProvParam(prov, param, nullptr, &size, flags)) {
        ADD_FAILURE() << "size of provider parameter " << param << ": " << std::hex
                      << api.GetLastError();
        return {};
    }
    Bytes data(size);
    EXPECT_TRUE(api.CryptGetProvParam(prov, param, data.data(), &size, flags))
        << std::hex << api.GetLastError();
    data.resize(size);
    return data;
}

Bytes DevcspTest::keyParam(HCRYPTKEY key, DWORD param) {
    DWORD size = 0;
    if (!api.CryptGetKeyParam(key, param, nullptr, &size, 0)) {
        ADD_FAILURE() << "size of key parameter " << param << ": " << std::hex
                      << api.GetLastError();
        return {};
    }
    Bytes data(size);
    EXPECT_TRUE(api.CryptGetKeyParam(key, param, data.data(), &size, 0));
    data.resize(size);
    return data;
}

Bytes DevcspTest::hashParam(HCRYPTHASH hash, DWORD param) {
    DWORD size = 0;
    if (!api.CryptGetHashParam(hash, param, nullptr, &size, 0)) {
        ADD_FAILURE() << "size of hash parameter " << param << ": " << std::hex
                      << api.GetLastError();
        return {};
    }
    Bytes data(size);
    EXPECT_TRUE(api.CryptGetHashParam(hash, param, data.data(), &size, 0));
    data.resize(size);
    return data;
}

Bytes DevcspTest::hashOf(HCRYPTPROV prov, ALG_ID algorithm, const Bytes& data) {
    HashGuard hash;
    if (!api.CryptCreateHash(prov, algorithm, 0, 0, hash.out())) {
        ADD_FAILURE() << "CryptCreateHash " << algorithm << ": " << std::hex << api.GetLastError();
        return {};
    }
    EXPECT_TRUE(api.CryptHashData(hash.get(), data.data(), static_cast<DWORD>(data.size()), 0));
    return hashParam(hash.get(), HP_HASHVAL);
}

Bytes DevcspTest::signHash(HCRYPTHASH hash) {
    DWORD size = 0;
    if (!api.CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size)) {
        ADD_FAILURE() << "signature size: " << std::hex << api.GetLastError();
        return {};
    }
    Bytes signature(size);
    EXPECT_TRUE(api.CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size))
        << std::hex << api.GetLastError();
    signature.resize(size);
    return signature;
}

Bytes DevcspTest::exportedKeyInfo(HCRYPTPROV prov) {
    DWORD size = 0;
    if (!api.CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                      nullptr, &size)) {
        ADD_FAILURE() << "public key info size: " << std::hex << api.GetLastError();
        return {};
    }
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    EXPECT_TRUE(api.CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE,
                                             X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info, &size));
    return publicKeyInfoDer(*info);
}

Bytes publicKeyInfoDer(const CERT_PUBLIC_KEY_INFO& info) {
    ASN1_OBJECT* object = OBJ_txt2obj(info.Algorithm.pszObjId, 1);
    Bytes oid(static_cast<std::size_t>(i2d_ASN1_OBJECT(object, nullptr)));
    unsigned char* p = oid.data();
    i2d_ASN1_OBJECT(object, &p);
    ASN1_OBJECT_free(object);
    Bytes algorithm = oid;
    const Bytes parameters = blobBytes(info.Algorithm.Parameters);
    algorithm.insert(algorithm.end(), parameters.begin(), parameters.end());
    Bytes bits{static_cast<BYTE>(info.PublicKey.cUnusedBits)};
    const Bytes key(info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
    bits.insert(bits.end(), key.begin(), key.end());
    Bytes body;
    appendTlv(body, 0x30, algorithm);
    appendTlv(body, 0x03, bits);
    Bytes spki;
    appendTlv(spki, 0x30, body);
    return spki;
}

Bytes blobBytes(const CRYPTOAPI_BLOB& blob) {
    return blob.cbData == 0 ? Bytes() : Bytes(blob.pbData, blob.pbData + blob.cbData);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes reversed(const Bytes& bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

std::string cText(const Bytes& bytes) {
    const std::string text = textOf(bytes);
    return text.substr(0, text.find('\0'));
}
