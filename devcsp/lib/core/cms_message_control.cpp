// CryptMsgControl on a decoded message: adding a signer or a certificate, and verifying a
// signer's signature with a certificate's key; and the change of one signer the CAdES library
// makes when it raises a signature's form.
#include <openssl/err.h>

#include "devcsp/lib/core/certificate.h"
#include "devcsp/lib/core/cms_message.h"
#include "devcsp/lib/core/cms_verify.h"
#include "devcsp/lib/core/context.h"
#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {

// The lock is taken here once for the whole operation. The handlers below read and replace the
// message's state without locking, so they must be reached only with the mutex held. The cast of
// `para` follows from `type` alone, and each handler checks its own record for null.
Status Message::control(DWORD type, const void* para) {
    const std::lock_guard lock(mutex_);
    switch (type) {
        case CMSG_CTRL_ADD_SIGNER:
            return addSigner(static_cast<const CMSG_SIGNER_ENCODE_INFO*>(para));
        case CMSG_CTRL_ADD_CERT:
            return addCertificate(static_cast<const CERT_BLOB*>(para));
        case CMSG_CTRL_VERIFY_SIGNATURE_EX:
            return verifySignature(static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(para));
        default:
            return kControlType;
    }
}

Status Message::addSigner(const CMSG_SIGNER_ENCODE_INFO* record) {
    if (cms_ == nullptr || encoding_) {
        return kMsgError;
    }
    if (!hasContent()) {
        return kMsgError;
    }
    PreparedSigner signer;
    if (const Status status = prepareSigner(record, messageCertificates(cms_.get()), signer);
        status != kOk) {
        return status;
    }
    Bytes digest;
    if (const Status status = contentDigest(*signer.hash, digest); status != kOk) {
        return status;
    }
    // Changed on a copy, so that a failure leaves the message as it was.
    CmsPtr working;
    if (const Status status = decodeSignedData(der_, working); status != kOk) {
        return status;
    }
    if (!signer.signedAttributes.empty()) {
        const Status status = addSignerWithAttributes(working.get(), signer,
                                                      CMS_get0_eContentType(working.get()), digest);
        return status != kOk ? status : commit(std::move(working));
    }
    CMS_SignerInfo* added = nullptr;
    if (const Status status = addUnsignedSigner(working.get(), signer, &added); status != kOk) {
        return status;
    }
    if (const Status status = signDigestInto(added, signer, digest); status != kOk) {
        return status;
    }
    return commit(std::move(working));
}

Status Message::changeSigner(DWORD index, const SignerChange& change) {
    const std::lock_guard lock(mutex_);
    if (cms_ == nullptr || encoding_) {
        return kMsgError;
    }
    CmsPtr working;
    if (const Status status = decodeSignedData(der_, working); status != kOk) {
        return status;
    }
    CMS_SignerInfo* signer = nullptr;
    if (const Status status = signerAt(working.get(), index, signer); status != kOk) {
        return status;
    }
    if (const Status status = change(working.get(), signer); status != kOk) {
        return status;
    }
    return commit(std::move(working));
}

Status Message::addCertificate(const CERT_BLOB* blob) {
    if (cms_ == nullptr || encoding_) {
        return kMsgError;
    }
    // A null pointer is accepted only with a length of 0, and such an empty blob goes on to
    // decodeCertificate.
    if (blob == nullptr || (blob->pbData == nullptr && blob->cbData != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    X509Ptr certificate;
    if (const Status status = decodeCertificate(blobView(*blob), certificate); status != kOk) {
        return status;
    }
    // A certificate the message already carries is not carried twice.
    if (carriesCertificate(cms_.get(), certificate.get())) {
        return kOk;
    }
    CmsPtr working;
    if (const Status status = decodeSignedData(der_, working); status != kOk) {
        return status;
    }
    // The call takes a reference of its own, so `certificate` still releases its own when the
    // method returns.
    if (CMS_add1_cert(working.get(), certificate.get()) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    return commit(std::move(working));
}

// The record is checked in full before the message's state, so a malformed one is reported as such
// even when there is no decoded message yet.
Status Message::verifySignature(const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA* para) {
    if (para == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (para->cbSize != sizeof(CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA)) {
        return E_INVALIDARG;
    }
    // The provider is optional: 0 is passed over, while any other value must name an open context.
    // Verification itself takes nothing from that context.
    if (para->hCryptProv != 0 && findContext(para->hCryptProv) == nullptr) {
        return NTE_BAD_UID;
    }
    switch (para->dwSignerType) {
        case CMSG_VERIFY_SIGNER_CERT:
            break;
        case CMSG_VERIFY_SIGNER_PUBKEY:
        case CMSG_VERIFY_SIGNER_CHAIN:
        case CMSG_VERIFY_SIGNER_NULL:
            // devcsp verifies against a certificate only, the way the host asks.
            return ERROR_CALL_NOT_IMPLEMENTED;
        default:
            return E_INVALIDARG;
    }
    // `pvSigner` may be read as a certificate context only because the switch above has let no
    // other signer type through.
    const auto certificate = findCertContext(static_cast<PCCERT_CONTEXT>(para->pvSigner));
    if (certificate == nullptr) {
        return E_INVALIDARG;
    }
    if (cms_ == nullptr || encoding_) {
        return kMsgError;
    }
    CMS_SignerInfo* signer = nullptr;
    if (const Status status = signerAt(cms_.get(), para->dwSignerIndex, signer); status != kOk) {
        return status;
    }
    if (!hasContent()) {
        return kMsgError;
    }
    // The key is borrowed from the certificate and not freed here, so `certificate` must stay in
    // scope until verifySigner returns.
    EVP_PKEY* key = X509_get0_pubkey(certificate->certificate->x509());
    ERR_clear_error();
    if (key == nullptr) {
        return NTE_BAD_PUBLIC_KEY;
    }
    // The hash is taken from the signer's own digest algorithm, so signers of one message may each
    // need a different digest of the same content.
    const GostHash* hash = nullptr;
    if (const Status status = signerHash(signer, hash); status != kOk) {
        return status;
    }
    Bytes digest;
    if (const Status status = contentDigest(*hash, digest); status != kOk) {
        return status;
    }
    return verifySigner(signer, digest, key);
}

}  // namespace devcsp
