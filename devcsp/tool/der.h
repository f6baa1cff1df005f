// DER encoding and decoding of certificates and CRLs, names and serial numbers as text.
#pragma once

#include <string>
#include <string_view>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp::tool {

// Empty on failure.
std::string certificateDer(X509* cert);
std::string crlDer(X509_CRL* crl);
// Null when der is not one whole certificate.
X509Ptr parseCertificate(std::string_view der);

// Base64 of the bytes on one line.
std::string base64Line(std::string_view bytes);

// The subject's common name as UTF-8; empty when it has none.
std::string commonName(X509* cert);
// Upper-case hex of the serial number, as openssl prints it in CRL listings.
std::string serialHex(const ASN1_INTEGER* serial);

}  // namespace devcsp::tool
