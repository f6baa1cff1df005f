#include "devcsp/tool/issue.h"

#include "devcsp/tool/keys.h"

namespace devcsp::tool {
namespace {

constexpr long hour = 3600;
constexpr long day = 24 * hour;

// 127 random bits with the top one set: 16 bytes in DER, positive, never zero.
Asn1IntegerPtr randomSerial() {
    BignumPtr number(BN_new());
    if (number == nullptr || BN_rand(number.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        return nullptr;
    }
    return Asn1IntegerPtr(BN_to_ASN1_INTEGER(number.get(), nullptr));
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext stores a copy, so the local extension is freed on return; -1 appends it after
// the existing ones.
bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    return extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1;
}

// The certificate receives a copy of the name. The length is passed explicitly, so the text need
// not end in NUL.
bool setCommonName(X509* cert, const std::string& commonName) {
    X509NamePtr name(X509_NAME_new());
    // MBSTRING_UTF8 under OpenSSL's default "utf8only" mask gives a UTF8String.
    return name != nullptr &&
           X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(commonName.data()),
                                      static_cast<int>(commonName.size()), -1, 0) == 1 &&
           X509_set_subject_name(cert, name.get()) == 1;
}

bool addExtensions(X509* cert, X509* issuer, bool isCa, const CertificateRequest& request) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    if (isCa) {
        if (!addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE") ||
            !addExtension(cert, &ctx, NID_key_usage,
                          "critical,digitalSignature,keyCertSign,cRLSign")) {
            return false;
        }
    } else if (!addExtension(cert, &ctx, NID_basic_constraints, "CA:FALSE") ||
               !addExtension(cert, &ctx, NID_key_usage,
                             "critical,digitalSignature,nonRepudiation") ||
               !addExtension(cert, &ctx, NID_ext_key_usage, request.extendedKeyUsage)) {
        return false;
    }
    if (!request.ocspUrl.empty() &&
        !addExtension(cert, &ctx, NID_info_access, ("OCSP;URI:" + request.ocspUrl).c_str())) {
        return false;
    }
    // The subject key identifier must exist before the authority one: for a self-signed
    // certificate the issuer is the certificate itself.
    return addExtension(cert, &ctx, NID_subject_key_identifier, "hash") &&
           addExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
}

}  // namespace

Validity leafValidity(bool expired) {
    // The expired leaf is valid from 172800 to 86400 seconds before now, which lies inside the
    // expired CA's window of 60 days to 1 day ago.
    return expired ? Validity{-2 * day, -day} : Validity{-hour, 365 * day};
}

Validity caValidity(long days, bool expired) {
    // The days count from now, not from the start: 3650 gives a span of 3680 days. They are
    // ignored for an expired CA.
    return expired ? Validity{-60 * day, -day} : Validity{-30 * day, days * day};
}

X509Ptr issueCertificate(const CertificateRequest& request) {
    X509Ptr cert(X509_new());
    Asn1IntegerPtr serial = randomSerial();
    if (cert == nullptr || serial == nullptr) {
        return nullptr;
    }
    X509* issuer = request.issuerCert != nullptr ? request.issuerCert : cert.get();
    EVP_PKEY* signer = request.issuerCert != nullptr ? request.issuerKey : request.subjectKey;
    const EVP_MD* digest = signingDigest(signer);
    const std::time_t now = std::time(nullptr);
    std::time_t at = now;
    if (digest == nullptr || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        X509_set_serialNumber(cert.get(), serial.get()) != 1 ||
        X509_time_adj(X509_getm_notBefore(cert.get()), request.validity.from, &at) == nullptr ||
        X509_time_adj(X509_getm_notAfter(cert.get()), request.validity.to, &at) == nullptr ||
        !setCommonName(cert.get(), request.commonName) ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1 ||
        X509_set_pubkey(cert.get(), request.subjectKey) != 1 ||
        !addExtensions(cert.get(), issuer, request.isCa, request) ||
        X509_sign(cert.get(), signer, digest) <= 0) {
        return nullptr;
    }
    return cert;
}

// The key must belong to caCert, whose subject becomes the issuer name. An empty revoked list is
// valid and gives a CRL without entries, while one unusable entry makes the whole call fail rather
// than leave a revoked certificate out.
X509CrlPtr issueCrl(X509* caCert, EVP_PKEY* caKey, const std::vector<RevokedSerial>& revoked,
                    long crlNumber) {
    X509CrlPtr crl(X509_CRL_new());
    const EVP_MD* digest = signingDigest(caKey);
    std::time_t now = std::time(nullptr);
    Asn1TimePtr thisUpdate(X509_time_adj(nullptr, -hour, &now));
    Asn1TimePtr nextUpdate(X509_time_adj(nullptr, 30 * day, &now));
    Asn1IntegerPtr number(ASN1_INTEGER_new());
    if (crl == nullptr || digest == nullptr || thisUpdate == nullptr || nextUpdate == nullptr ||
        number == nullptr || ASN1_INTEGER_set(number.get(), crlNumber) != 1 ||
        X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) != 1 ||
        X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(caCert)) != 1 ||
        X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) != 1 ||
        X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) != 1) {
        return nullptr;
    }
    for (const RevokedSerial& entry : revoked) {
        X509RevokedPtr item(X509_REVOKED_new());
        BignumPtr serialNumber(BN_new());
        // BN_hex2bn fills the number it is handed when the pointer is not null, so serialNumber
        // remains the owner. It returns the count of digits read, and 0 means there was no hex
        // number at all.
        BIGNUM* parsed = serialNumber.get();
        if (item == nullptr || parsed == nullptr ||
            BN_hex2bn(&parsed, entry.serialHex.c_str()) == 0) {
            return nullptr;
        }
        Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(serialNumber.get(), nullptr));
        std::time_t at = entry.revokedAt;
        Asn1TimePtr date(X509_time_adj(nullptr, 0, &at));
        // Serial and date are copied into the item, but the item itself is handed over. That call
        // stands last in the chain, so after a failure item is still ours to free.
        if (serial == nullptr || date == nullptr ||
            X509_REVOKED_set_serialNumber(item.get(), serial.get()) != 1 ||
            X509_REVOKED_set_revocationDate(item.get(), date.get()) != 1 ||
            X509_CRL_add0_revoked(crl.get(), item.get()) != 1) {
            return nullptr;
        }
        item.release();  // owned by the CRL now
    }
    X509V3_CTX ctx;
    // There is no subject certificate for a CRL; the authority key identifier is taken from the CA
    // certificate, and "always" turns a missing one into a failure.
    X509V3_set_ctx(&ctx, caCert, nullptr, nullptr, crl.get(), 0);
    X509ExtensionPtr authorityKeyId(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always"));
    // Extensions and sorting both change the encoded bytes, so they must be finished before the
    // signature is made.
    if (authorityKeyId == nullptr || X509_CRL_add_ext(crl.get(), authorityKeyId.get(), -1) != 1 ||
        X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0) != 1 ||
        X509_CRL_sort(crl.get()) != 1 || X509_CRL_sign(crl.get(), caKey, digest) <= 0) {
        return nullptr;
    }
    return crl;
}

}  // namespace devcsp::tool
