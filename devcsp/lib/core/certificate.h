// Certificates: a decoded certificate with the CERT_INFO the interface exposes (serial number
// little-endian, names as DER blobs, validity as FILETIME, the public key info and extensions),
// and the certificate contexts handed out for it. A certificate is immutable and shared by
// every context and store entry that holds it; each context handed out is its own object.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/lib/core/der.h"
#include "devcsp/lib/core/errors.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

class Certificate {
public:
    // CRYPT_E_ASN1_BADTAG for bytes that are not exactly one DER certificate.
    static Status decode(ByteView der, std::shared_ptr<const Certificate>& out);

    ByteView der() const noexcept { return der_; }
    const CERT_INFO& info() const noexcept { return info_; }
    const X509* x509() const noexcept { return x509_.get(); }
    Bytes sha1() const;
    Bytes md5() const;
    // The subject key identifier extension's value, empty when absent.
    Bytes subjectKeyId() const;

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    Certificate() = default;

private:
    Status fill();
    BYTE* keep(ByteView bytes);
    char* keep(const std::string& text);

    Bytes der_;
    X509Ptr x509_;
    CERT_INFO info_{};
    // Storage the CERT_INFO points into; a deque never moves what it holds.
    std::deque<Bytes> storage_;
    std::vector<CERT_EXTENSION> extensions_;
};

// One handed-out certificate context.
struct CertContext {
    CERT_CONTEXT record{};
    std::shared_ptr<const Certificate> certificate;
    std::string containerId;  // the container holding the key; empty when none is linked
    std::size_t storeIndex = 0;
};

Registry<CertContext, ObjectKind::Certificate>& certContexts();
PCCERT_CONTEXT handOut(std::shared_ptr<const Certificate> certificate, std::string containerId,
                       HCERTSTORE store, std::size_t storeIndex);
std::shared_ptr<CertContext> findCertContext(PCCERT_CONTEXT context);

}  // namespace devcsp
