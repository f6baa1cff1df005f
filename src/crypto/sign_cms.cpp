// "sign", "attached-sign", "add-sign" and "add-attached-sign": CMS signed messages made with the
// exchange key of a key container and the certificate bound to it; the long-term forms of a
// new message are made by the CAdES library instead, and those of an added signer are raised
// by it.
#include <optional>
#include <string>
#include <utility>

#include "crypto/cades_signing.h"
#include "crypto/cms_signer.h"
#include "crypto/cosigner_attributes.h"
#include "crypto/crypto.h"
#include "crypto/message_reply.h"
#include "crypto/provider_results.h"
#include "crypto/signer_form.h"
#include "encoding/base64.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// Feeds the decoded Base64 `text` to the message in one call, as a message that carries its
// content or is being decoded takes it, and lets the decoded copy go at once: for a large
// document it is the biggest buffer of the request.
bool updateWithWhole(HCRYPTMSG message, Base64Input& text) {
    return Crypto::UpdateMessage(message, text.decodeWhole(), true);
}

// A new message over the content `data`, detached or attached by `flags`.
json signNew(const std::string& container, const std::string& pin, Base64Input& data, DWORD flags) {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!data.isComplete()) return errorReply(ErrorCode::INVALID_DATA_BASE64);
    Signer signer = openSigner(container, pin, RefusedCertificate::codeOnly);
    if (signer.failure) return std::move(*signer.failure);

    HMsgGuard message = openSignedMessage(signer, flags);
    if (!message) return providerFailure(ErrorCode::MSG_OPEN);
    const bool updated = (flags & CMSG_DETACHED_FLAG) != 0
                             ? Crypto::UpdateMessageDecoded(message.get(), data)
                             : updateWithWhole(message.get(), data);
    if (!updated) return providerFailure(ErrorCode::MSG_UPDATE);
    return replyWithMessage(message, CMSG_CONTENT_PARAM);
}

bool signerCount(HCRYPTMSG message, DWORD& count) {
    DWORD size = sizeof count;
    return cryptoApi().CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) != 0;
}

// The one signer of `message` that carries `attributes`, when the message has `expected`
// signers; nothing otherwise, or when several carry them.
std::optional<DWORD> signerWith(HCRYPTMSG message, const CosignerAttributes& attributes,
                                DWORD expected) {
    DWORD signers = 0;
    if (!signerCount(message, signers) || signers != expected) return std::nullopt;
    std::optional<DWORD> found;
    for (DWORD index = 0; index < signers; ++index) {
        if (!attributes.heldBy(message, index)) continue;
        if (found) return std::nullopt;
        found = index;
    }
    return found;
}

// The signer just added with `attributes`, one of `signers`, raised to the long-term `form`
// by the CAdES library; nothing when that is done, else the error reply. The message may list
// its signers in another order after any change (a SET OF is sorted in DER), so the signer is
// found by what it carries rather than by where it was.
std::optional<json> raiseAddedSigner(HCRYPTMSG message, const CosignerAttributes& attributes,
                                     DWORD signers, const SignatureForm& form) {
    const std::optional<DWORD> added = signerWith(message, attributes, signers);
    if (!added) return errorReply(ErrorCode::ADD_SIGNER);
    CadesSignPara cadesPara(form);
    if (!cryptoApi().CadesMsgEnhanceSignature(message, *added, cadesPara.get())) {
        return signingFailure(form, ErrorCode::ENHANCE);
    }
    // A success that leaves the signer below the form, or that loses or adds a signer, is no
    // message of the form asked for.
    const std::optional<DWORD> raised = signerWith(message, attributes, signers);
    if (!raised || signerFormOf(message, *raised).cadesType != form.cadesType) {
        return errorReply(ErrorCode::ENHANCE);
    }
    return std::nullopt;
}

// One more signer on the existing message `existing`; `content` is the detached content, or
// null for a message that carries its own. A long-term `form` gives the signer the signed
// attributes of a CAdES-BES signer and then raises it.
json addSigner(const std::string& container, const std::string& pin, Base64Input& existing,
               Base64Input* content, const SignatureForm& form) {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable() || (form.longTerm() && !api.enhanceAvailable())) {
        return errorReply(ErrorCode::CSP_INIT);
    }
    const bool detached = content != nullptr;
    if (!(detached ? *content : existing).isComplete()) {
        return errorReply(ErrorCode::INVALID_DATA_BASE64);
    }
    if (detached && !existing.isComplete()) {
        return errorReply(ErrorCode::INVALID_SIGNATURE_BASE64);
    }
    Signer signer =
        openSigner(container, pin,
                   detached ? RefusedCertificate::codeOnly : RefusedCertificate::withProviderText);
    if (signer.failure) return std::move(*signer.failure);
    // Referred to by the signer record, and looked for again once the signer is in the message.
    CosignerAttributes attributes;
    if (form.longTerm()) {
        if (auto failure = attributes.make(signer.context.get(), signer.signing.certificate.get()))
            return std::move(*failure);
        signer.record.cAuthAttr = CosignerAttributes::COUNT;
        signer.record.rgAuthAttr = attributes.records();
    }

    HMsgGuard message(api.CryptMsgOpenToDecode(ENCODING_TYPE, detached ? CMSG_DETACHED_FLAG : 0, 0,
                                               0, nullptr, nullptr));
    if (!message) return providerFailure(ErrorCode::MSG_OPEN);
    if (!updateWithWhole(message.get(), existing)) return providerFailure(ErrorCode::MSG_UPDATE);
    // The content only once the message has been taken: a message that is refused costs no
    // decoding of a large document.
    if (detached && !Crypto::UpdateMessageDecoded(message.get(), *content))
        return providerFailure(ErrorCode::MSG_UPDATE);
    DWORD signers = 0;
    if (form.longTerm() && !signerCount(message.get(), signers)) {
        return providerFailure(ErrorCode::SIGNER_COUNT);
    }
    if (!api.CryptMsgControl(message.get(), 0, CMSG_CTRL_ADD_SIGNER, &signer.record)) {
        return providerFailure(ErrorCode::ADD_SIGNER);
    }
    // Handed over even when the message already carries it: whether a second copy is kept is
    // the provider's business.
    CERT_BLOB certificate = certificateBlob(signer);
    if (!api.CryptMsgControl(message.get(), 0, CMSG_CTRL_ADD_CERT, &certificate)) {
        return providerFailure(ErrorCode::ADD_CERT);
    }
    if (form.longTerm()) {
        if (auto failure = raiseAddedSigner(message.get(), attributes, signers + 1, form))
            return std::move(*failure);
    }
    return replyWithMessage(message, CMSG_ENCODED_MESSAGE);
}

// A new long-term message over the content `data` by the CAdES library, which signs it with
// signed attributes (a CAdES-BES signer) and then gets the time-stamp and, for X Long Type 1,
// the long-term values.
json signNewLongTerm(const std::string& container, const std::string& pin, Base64Input& data,
                     bool detached, const SignatureForm& form) {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable() || !api.signMessageAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!data.isComplete()) return errorReply(ErrorCode::INVALID_DATA_BASE64);
    const std::string content = data.decodeWhole();
    // The library takes a carried content in one piece with a 32-bit length.
    if (content.size() > MAX_PROVIDER_PIECE) return errorReply(ErrorCode::OUT_OF_MEMORY);
    const BYTE* pieces[] = {reinterpret_cast<const BYTE*>(content.data())};
    DWORD sizes[] = {static_cast<DWORD>(content.size())};
    return signWithCades(container, pin, form, ErrorCode::SIGN_HASH,
                         [&](CADES_SIGN_MESSAGE_PARA* para, CRYPT_DATA_BLOB** signedBlob) {
                             return api.CadesSignMessage(para, detached ? TRUE : FALSE, 1, pieces,
                                                         sizes, signedBlob);
                         });
}

}  // namespace

json Crypto::Sign(const std::string& container, const std::string& pin, Base64Input& data,
                  const SignatureForm& form) const {
    if (form.longTerm()) return signNewLongTerm(container, pin, data, true, form);
    return signNew(container, pin, data, CMSG_DETACHED_FLAG);
}

json Crypto::AttachedSign(const std::string& container, const std::string& pin, Base64Input& data,
                          const SignatureForm& form) const {
    if (form.longTerm()) return signNewLongTerm(container, pin, data, false, form);
    return signNew(container, pin, data, 0);
}

json Crypto::AddSign(const std::string& container, const std::string& pin, Base64Input& data,
                     const std::string& signature, const SignatureForm& form) const {
    Base64Input message(signature);
    return addSigner(container, pin, message, &data, form);
}

json Crypto::AddAttachedSign(const std::string& container, const std::string& pin,
                             Base64Input& data, const SignatureForm& form) const {
    return addSigner(container, pin, data, nullptr, form);
}

}  // namespace zolvane
