// Revocation by CRL: the CRLs of the home directory's crls/, and the status of a certificate
// against its issuer's CRLs at a given time. Only a CRL that names the issuer, carries a
// signature the issuer's key verifies and is current at that time counts; with none the
// status is unknown, as it is when a revocation service is out of reach.
#pragma once

#include <ctime>
#include <vector>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp {

enum class Revocation { Good, Revoked, Unknown };

class CrlSet {
public:
    // Files that do not decode as one DER CRL are left out: they could never be usable.
    static CrlSet readHome();

    Revocation status(const X509* subject, const X509* issuer, std::time_t at) const;

private:
    std::vector<X509CrlPtr> crls_;
};

}  // namespace devcsp
