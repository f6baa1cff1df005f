// The facts a chain engine asks of one certificate or of a certificate and its issuer: who
// names whom as issuer, whose key verifies whose signature, validity at a time, fitness to
// issue certificates, and the extended key usages it allows.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "devcsp/lib/core/certificate.h"

namespace devcsp {

// The subject's issuer name is the issuer's subject name, and the key identifiers agree when
// both certificates carry them. A certificate that names itself is self-issued.
bool namesAsIssuer(const Certificate& subject, const Certificate& issuer);
// The subject's authority key identifier is the issuer's subject key identifier.
bool keyIdentifiersMatch(const Certificate& subject, const Certificate& issuer);
bool isSignedBy(const Certificate& subject, const Certificate& issuer);
// notBefore <= at < notAfter.
bool isTimeValid(const Certificate& certificate, std::time_t at);
// Basic constraints (or, without them, key usage) let it issue certificates.
bool mayIssueCertificates(const Certificate& certificate);

// Requested extended key usages (dotted OIDs), all of them (USAGE_MATCH_TYPE_AND) or at least
// one (USAGE_MATCH_TYPE_OR). A certificate without the extension allows every usage.
struct UsageRequest {
    DWORD match = USAGE_MATCH_TYPE_AND;
    std::vector<std::string> oids;
};
bool allowsUsage(const Certificate& certificate, const UsageRequest& usage);

}  // namespace devcsp
