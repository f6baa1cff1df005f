/*
 * Builds what a new CMS signed message needs from a key container and then begins the message.
 * openSigner opens the container, then reads its key and certificate, stopping at the first
 * failure and leaving the reply in the signer. The record it fills borrows the context and
 * certificate held beside it, so openSignedMessage needs a signer that opened without failure.
 */
#include "crypto/cms_signer.h"

#include <utility>

#include "crypto/algorithms.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

Signer openSigner(const std::string& container, const std::string& pin,
                  RefusedCertificate refused) {
    Signer signer;
    ContainerInitResult opened = Crypto::InitializeContainer(container, pin);
    if (!opened.opened()) {
        signer.failure = errorReply(*opened.errorCode);
        return signer;
    }
    // The context moves into the signer first, because the key is opened from it and the record
    // below keeps its bare handle.
    signer.context = std::move(opened.context);
    signer.signing = openSigningKey(signer.context.get(), refused);
    if (signer.signing.failure) {
        signer.failure = std::move(signer.signing.failure);
        return signer;
    }
    // This points into the certificate context that the signer owns, so moving the signer leaves
    // the record's pointers good.
    CERT_INFO* info = signer.signing.certificate.get()->pCertInfo;
    CMSG_SIGNER_ENCODE_INFO& record = signer.record;
    record.cbSize = sizeof record;
    record.pCertInfo = info;
    record.hCryptProv = signer.context.get();
    record.dwKeySpec = AT_KEYEXCHANGE;
    // The provider only reads the OID; the record's member is not const in the published form.
    record.HashAlgorithm.pszObjId = const_cast<char*>(
        GetHashAlgorithmOIDByPubliKeyAlgorithm(info->SubjectPublicKeyInfo.Algorithm.pszObjId));
    return signer;
}

CERT_BLOB certificateBlob(const Signer& signer) {
    const PCCERT_CONTEXT certificate = signer.signing.certificate.get();
    // The blob borrows the encoded bytes and must not outlive the signer.
    return {certificate->cbCertEncoded, certificate->pbCertEncoded};
}

HMsgGuard openSignedMessage(Signer& signer, DWORD flags) {
    CERT_BLOB certificate = certificateBlob(signer);
    CMSG_SIGNED_ENCODE_INFO signedInfo{};
    signedInfo.cbSize = sizeof signedInfo;
    signedInfo.cSigners = 1;
    signedInfo.rgSigners = &signer.record;
    signedInfo.cCertEncoded = 1;
    signedInfo.rgCertEncoded = &certificate;
    return HMsgGuard(cryptoApi().CryptMsgOpenToEncode(ENCODING_TYPE, flags, CMSG_SIGNED,
                                                      &signedInfo, nullptr, nullptr));
}

}  // namespace zolvane
