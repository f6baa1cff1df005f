/*
 * Parses DER into a certificate object and fills a CERT_INFO whose pointers lead into memory owned
 * by that same object. decode copies the input, parses the copy and lets fill build the record;
 * the caller's pointer is set only once all of that has succeeded. handOut wraps a shared
 * certificate in a new context and registers it under the address of its record, which is how
 * findCertContext gets back to it. The context holds a share of the certificate, and that keeps
 * the record's pointers valid.
 */
#include "devcsp/lib/core/certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "devcsp/common/gost_engine.h"
#include "devcsp/lib/core/file_time.h"
#include "devcsp/lib/core/gost.h"
#include "devcsp/lib/core/output.h"

namespace devcsp {
namespace {

// Calls an OpenSSL i2d function twice: with a null output it only reports the length, then it
// writes. The encoder advances the pointer it is given, so it gets the separate variable p.
template <typename T, int (*Encode)(const T*, unsigned char**)>
std::optional<Bytes> encoded(const T* object) {
    const int length = Encode(object, nullptr);
    if (length <= 0) {
        return std::nullopt;
    }
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* p = out.data();
    Encode(object, &p);
    return out;
}

// A function passed as a template argument must have the expected type, so this wrapper supplies
// the const-pointer signature that encoded asks for.
int encodeInteger(const ASN1_INTEGER* value, unsigned char** out) {
    return i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(value), out);
}

// The buffer starts at the largest digest size and shrinks to the length written, for example from
// 64 to 20 bytes for SHA-1. On failure the result is empty and the error queue is cleared, so that
// no later OpenSSL check picks up a stale error.
Bytes digestOf(const EVP_MD* md, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    out.resize(length);
    return out;
}

}  // namespace

Status Certificate::decode(ByteView der, std::shared_ptr<const Certificate>& out) {
    gostEngine();
    auto certificate = std::make_shared<Certificate>();
    certificate->der_.assign(der.begin(), der.end());
    const unsigned char* p = certificate->der_.data();
    certificate->x509_.reset(d2i_X509(nullptr, &p, static_cast<long>(certificate->der_.size())));
    ERR_clear_error();
    // d2i_X509 moves p past what it consumed, so even one byte left over after the certificate
    // makes the decode fail.
    if (certificate->x509_ == nullptr || p != certificate->der_.data() + certificate->der_.size()) {
        return CRYPT_E_ASN1_BADTAG;
    }
    if (const Status status = certificate->fill(); status != kOk) {
        return status;
    }
    out = std::move(certificate);
    return kOk;
}

// Copies the bytes into storage that lives as long as the certificate. The added zero is not part
// of the sizes in the records, which come from the source data; it also means that empty input
// still gets a non-null address.
BYTE* Certificate::keep(ByteView bytes) {
    storage_.emplace_back(bytes.begin(), bytes.end());
    storage_.back().push_back(0);  // text kept this way is zero-terminated
    return storage_.back().data();
}

char* Certificate::keep(const std::string& text) {
    return reinterpret_cast<char*>(keep(bytesOf(text)));
}

// A failure can leave info_ half filled; decode then drops the whole object, so its caller never
// receives it.
Status Certificate::fill() {
    X509* x = x509_.get();
    // The encoded version counts from zero: a v3 certificate gives 2.
    info_.dwVersion = static_cast<DWORD>(X509_get_version(x));

    // The DER INTEGER's content octets, reversed: the interface's little-endian serial number.
    auto serial = encoded<ASN1_INTEGER, encodeInteger>(X509_get0_serialNumber(x));
    ByteView serialView = serial ? ByteView(*serial) : ByteView();
    auto serialItem = takeTlv(serialView);
    if (!serialItem) {
        return CRYPT_E_ASN1_BADTAG;
    }
    // Serial number 128 has the content octets 00 80 and is stored as 80 00: the zero that keeps
    // the DER integer positive stays, now as the last byte.
    const Bytes serialLe = reversed(serialItem->content);
    info_.SerialNumber = {static_cast<DWORD>(serialLe.size()), keep(serialLe)};

    // This is the algorithm named inside the signed part of the certificate, not the one beside
    // the signature.
    auto algorithm = encoded<X509_ALGOR, i2d_X509_ALGOR>(X509_get0_tbs_sigalg(x));
    auto signatureAlgorithm = algorithm ? splitAlgorithm(*algorithm) : std::nullopt;
    if (!signatureAlgorithm) {
        return CRYPT_E_ASN1_BADTAG;
    }
    info_.SignatureAlgorithm.pszObjId = keep(signatureAlgorithm->first);
    info_.SignatureAlgorithm.Parameters = {static_cast<DWORD>(signatureAlgorithm->second.size()),
                                           keep(signatureAlgorithm->second)};

    // OpenSSL keeps ownership of the name bytes it returns, hence the copy made for each blob.
    for (auto [name, blob] : {std::pair{X509_get_issuer_name(x), &info_.Issuer},
                              std::pair{X509_get_subject_name(x), &info_.Subject}}) {
        const unsigned char* bytes = nullptr;
        std::size_t length = 0;
        if (X509_NAME_get0_der(name, &bytes, &length) != 1) {
            return CRYPT_E_ASN1_BADTAG;
        }
        *blob = {static_cast<DWORD>(length), keep(ByteView(bytes, length))};
    }

    const auto notBefore = fileTimeOf(X509_get0_notBefore(x));
    const auto notAfter = fileTimeOf(X509_get0_notAfter(x));
    if (!notBefore || !notAfter) {
        return CRYPT_E_ASN1_BADTAG;
    }
    info_.NotBefore = *notBefore;
    info_.NotAfter = *notAfter;

    auto spki = encoded<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(x));
    auto parts = spki ? splitPublicKeyInfo(*spki) : std::nullopt;
    if (!parts) {
        return CRYPT_E_ASN1_BADTAG;
    }
    CERT_PUBLIC_KEY_INFO& key = info_.SubjectPublicKeyInfo;
    key.Algorithm.pszObjId = keep(parts->algorithmOid);
    key.Algorithm.Parameters = {static_cast<DWORD>(parts->parameters.size()),
                                keep(parts->parameters)};
    key.PublicKey = {static_cast<DWORD>(parts->keyBits.size()), keep(parts->keyBits),
                     parts->unusedBits};

    const ASN1_BIT_STRING* issuerUid = nullptr;
    const ASN1_BIT_STRING* subjectUid = nullptr;
    X509_get0_uids(x, &issuerUid, &subjectUid);
    for (auto [uid, blob] : {std::pair{issuerUid, &info_.IssuerUniqueId},
                             std::pair{subjectUid, &info_.SubjectUniqueId}}) {
        // Both unique identifiers are optional; an absent one leaves its blob zeroed.
        if (uid != nullptr) {
            const ByteView bits(ASN1_STRING_get0_data(uid),
                                static_cast<std::size_t>(ASN1_STRING_length(uid)));
            // OpenSSL keeps the unused-bit count in the low three flag bits, valid only while
            // ASN1_STRING_FLAG_BITS_LEFT (0x08) is set: flags 0x0B give 3, flags 0x03 give 0.
            const auto unused = (uid->flags & ASN1_STRING_FLAG_BITS_LEFT) ? uid->flags & 0x07 : 0;
            *blob = {static_cast<DWORD>(bits.size()), keep(bits), static_cast<DWORD>(unused)};
        }
    }

    const int count = X509_get_ext_count(x);
    extensions_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* extension = X509_get_ext(x, i);
        char oid[128];
        const int oidLength = OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(extension), 1);
        // OBJ_obj2txt returns the length the full text needs, so 128 or more means the text was
        // cut off. The certificate is then refused rather than shown with a wrong OID.
        if (oidLength <= 0 || static_cast<std::size_t>(oidLength) >= sizeof oid) {
            return CRYPT_E_ASN1_BADTAG;
        }
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
        const ByteView valueBytes(ASN1_STRING_get0_data(value),
                                  static_cast<std::size_t>(ASN1_STRING_length(value)));
        CERT_EXTENSION out{};
        out.pszObjId = keep(std::string(oid, static_cast<std::size_t>(oidLength)));
        out.fCritical = X509_EXTENSION_get_critical(extension) ? TRUE : FALSE;
        out.Value = {static_cast<DWORD>(valueBytes.size()), keep(valueBytes)};
        extensions_.push_back(out);
    }
    info_.cExtension = static_cast<DWORD>(extensions_.size());
    // The array's address is taken only after the last push_back, since a growing vector may move
    // its elements.
    info_.rgExtension = extensions_.empty() ? nullptr : extensions_.data();
    return kOk;
}

Bytes Certificate::sha1() const { return digestOf(EVP_sha1(), der_); }

Bytes Certificate::md5() const { return digestOf(EVP_md5(), der_); }

Bytes Certificate::subjectKeyId() const {
    const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(x509_.get());
    if (id == nullptr) {
        ERR_clear_error();
        return {};
    }
    // The identifier still belongs to the X509 object, so the caller gets a copy.
    const unsigned char* data = ASN1_STRING_get0_data(id);
    return Bytes(data, data + ASN1_STRING_length(id));
}

Registry<CertContext, ObjectKind::Certificate>& certContexts() {
    static Registry<CertContext, ObjectKind::Certificate> registry;
    return registry;
}

PCCERT_CONTEXT handOut(std::shared_ptr<const Certificate> certificate, std::string containerId,
                       HCERTSTORE store, std::size_t storeIndex) {
    auto context = std::make_shared<CertContext>();
    // The view outlives the move of certificate below, because the move hands over the shared
    // pointer and leaves the DER bytes where they are.
    const ByteView der = certificate->der();
    context->record.dwCertEncodingType = X509_ASN_ENCODING;
    // The interface's records are not const-qualified; callers only read through them.
    context->record.pbCertEncoded = const_cast<BYTE*>(der.data());
    context->record.cbCertEncoded = static_cast<DWORD>(der.size());
    context->record.pCertInfo = const_cast<CERT_INFO*>(&certificate->info());
    context->record.hCertStore = store;
    context->certificate = std::move(certificate);
    context->containerId = std::move(containerId);
    context->storeIndex = storeIndex;
    // The handle is the address of the record inside the shared object, so it stays the same when
    // context is moved into the registry on the next line.
    const CERT_CONTEXT* handle = &context->record;
    certContexts().add(handle, std::move(context));
    return handle;
}

std::shared_ptr<CertContext> findCertContext(PCCERT_CONTEXT context) {
    return certContexts().find(context);
}

}  // namespace devcsp
