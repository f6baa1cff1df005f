// Issuing X.509 v3 certificates and v2 CRLs as GOST CAs issue them, signed with the GOST
// digest that matches the issuer's key.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp::tool {

// Seconds relative to the time of issue.
struct Validity {
    long from;
    long to;
};

// An hour of slack for clocks behind ours; --expired ends a day ago, within any CA's life.
Validity leafValidity(bool expired);
// CAs start a month back so that certificates issued later, expired ones included, lie
// inside their issuer's validity.
Validity caValidity(long days, bool expired);

struct CertificateRequest {
    EVP_PKEY* subjectKey = nullptr;
    std::string commonName;  // UTF-8
    bool isCa = false;
    Validity validity{};
    X509* issuerCert = nullptr;  // null: self-signed with subjectKey
    EVP_PKEY* issuerKey = nullptr;
    // A leaf's extended key usages, in the form of OpenSSL's configuration.
    const char* extendedKeyUsage = "clientAuth,emailProtection";
    // A leaf's revocation responder, named in its authority information access; empty: none.
    std::string ocspUrl;
};

// Null on failure.
X509Ptr issueCertificate(const CertificateRequest& request);

struct RevokedSerial {
    std::string serialHex;
    std::time_t revokedAt;
};

// thisUpdate an hour back, nextUpdate in 30 days. Null on failure.
X509CrlPtr issueCrl(X509* caCert, EVP_PKEY* caKey, const std::vector<RevokedSerial>& revoked,
                    long crlNumber);

}  // namespace devcsp::tool
