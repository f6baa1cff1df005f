// "verify-sign" and "verify-attached-sign": every signer of a CMS signed message is checked with
// the certificate the message itself carries, and answered one by one. A signer that cannot be
// checked is marked invalid with its reason; only a message that cannot be read at all ends
// the call. Chains, trust and revocation are not looked at here, except that a CAdES-T or X Long
// Type 1 signer whose signature holds is also checked by the CAdES library as that form.
#include <cstring>
#include <optional>
#include <utility>

#include "crypto/crypto.h"
#include "encoding/base64.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

const char* const NO_CERTIFICATES_TEXT = "No certificates found in signature";

nlohmann::json providerError(ErrorCode code, DWORD error) {
    return errorReply(code, GetLastErrorMessage(error));
}

// A message parameter in the provider's two calls, of at least `minimum` bytes. On false
// `error` is the code to report.
bool fetchMessageParam(HCRYPTMSG message, DWORD param, DWORD index, ProviderBuffer& buffer,
                       DWORD& length, DWORD& error, DWORD minimum = 1) {
    CryptoProApi& api = cryptoApi();
    const auto call = [&](BYTE* data, DWORD* size) {
        return api.CryptMsgGetParam(message, param, index, data, size) != 0;
    };
    switch (fetchProviderOutput(call, buffer, length, minimum)) {
        case FetchOutcome::fetched:
            return true;
        case FetchOutcome::refused:
            error = api.GetLastError();
            return false;
        case FetchOutcome::outOfMemory:
            error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        case FetchOutcome::tooShort:
            error = NTE_BAD_DATA;
            return false;
    }
    return false;
}

// Every certificate of the message into `store`, where the signers are looked up; the error
// reply when one of them cannot be taken over, which discards them all.
std::optional<nlohmann::json> collectCertificates(HCRYPTMSG message, DWORD count,
                                                  HCERTSTORE store) {
    CryptoProApi& api = cryptoApi();
    for (DWORD index = 0; index < count; ++index) {
        ProviderBuffer der;
        DWORD length = 0;
        DWORD error = 0;
        if (!fetchMessageParam(message, CMSG_CERT_PARAM, index, der, length, error)) {
            return providerError(ErrorCode::GET_CERT_PARAM, error);
        }
        const CertContextGuard certificate(Crypto::CreateCertificateContext(der.get(), length));
        if (!certificate) return providerError(ErrorCode::CREATE_CERT_CONTEXT, api.GetLastError());
        if (!api.CertAddCertificateContextToStore(store, certificate.get(),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            return providerError(ErrorCode::ADD_CERT_TO_STORE, api.GetLastError());
        }
    }
    return std::nullopt;
}

// One signer's object: "index" and "valid" always, "cert" once its certificate is found,
// "error" with the provider's "message" when it is not valid.
nlohmann::json verifySigner(HCRYPTMSG message, HCERTSTORE store, DWORD index) {
    CryptoProApi& api = cryptoApi();
    nlohmann::json signer = nlohmann::json::object();
    signer["index"] = index;
    signer["valid"] = false;
    const auto refuse = [&signer](ErrorCode code, DWORD error) {
        signer["error"] = errorText(code);
        signer["message"] = GetLastErrorMessage(error);
        return signer;
    };

    ProviderBuffer id;
    DWORD idLength = 0;
    DWORD error = 0;
    if (!fetchMessageParam(message, CMSG_SIGNER_CERT_ID_PARAM, index, id, idLength, error,
                           sizeof(CERT_ID))) {
        return refuse(ErrorCode::GET_SIGNER_CERT_ID, error);
    }
    const CertContextGuard certificate(api.CertFindCertificateInStore(
        store, ENCODING_TYPE, 0, CERT_FIND_CERT_ID, id.get(), nullptr));
    if (!certificate) return refuse(ErrorCode::CERT_NOT_FOUND, api.GetLastError());
    signer["cert"] =
        base64_encode(certificate.get()->pbCertEncoded, certificate.get()->cbCertEncoded);

    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para;
    std::memset(&para, 0, sizeof para);
    para.cbSize = sizeof para;
    para.dwSignerIndex = index;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(certificate.get());
    if (!api.CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) {
        return refuse(ErrorCode::VERIFY_SIGNATURE, api.GetLastError());
    }
    signer["valid"] = true;
    return signer;
}

// Both forms. `content` is the Base64 of the detached content, null for an attached message;
// both texts have been checked to decode in full.
nlohmann::json verifyMessage(Base64Input& signature, Base64Input* content) {
    CryptoProApi& api = cryptoApi();
    HMsgGuard message(api.CryptMsgOpenToDecode(
        ENCODING_TYPE, content != nullptr ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    if (!message) return providerError(ErrorCode::MSG_OPEN, api.GetLastError());
    if (!Crypto::UpdateMessage(message.get(), signature.decodeWhole(), true)) {
        return providerError(ErrorCode::MSG_UPDATE, api.GetLastError());
    }
    // Decoded only once the message is known to be one.
    if (content != nullptr && !Crypto::UpdateMessageDecoded(message.get(), *content)) {
        return providerError(ErrorCode::MSG_UPDATE, api.GetLastError());
    }

    DWORD certificates = 0;
    DWORD size = sizeof certificates;
    if (!api.CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, &certificates, &size)) {
        return providerError(ErrorCode::GET_CERT_COUNT, api.GetLastError());
    }
    if (certificates == 0) return errorReply(ErrorCode::NO_CERTIFICATES, NO_CERTIFICATES_TEXT);
    const HCertStoreGuard store(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return providerError(ErrorCode::CERT_STORE_OPEN, api.GetLastError());
    if (auto refused = collectCertificates(message.get(), certificates, store.get()))
        return std::move(*refused);

    DWORD signers = 0;
    size = sizeof signers;
    if (!api.CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size)) {
        return providerError(ErrorCode::SIGNER_COUNT, api.GetLastError());
    }
    nlohmann::json results = nlohmann::json::array();
    // The message's encoding, fetched once and only for a long-term signer.
    ProviderBuffer encoded;
    DWORD encodedLength = 0;
    for (DWORD index = 0; index < signers; ++index) {
        nlohmann::json verdict = verifySigner(message.get(), store.get(), index);
        const SignerForm form = signerFormOf(message.get(), index);
        if (form.cadesType != CADES_BES && verdict["valid"] == true) {
            DWORD error = 0;
            const auto digest = messageDigestOf(message.get(), index);
            if (!api.cadesAvailable()) {
                verdict["valid"] = false;
                verdict["error"] = errorText(ErrorCode::CSP_INIT);
            } else if (!digest || (encoded == nullptr &&
                                   !fetchMessageParam(message.get(), CMSG_ENCODED_MESSAGE, 0,
                                                      encoded, encodedLength, error))) {
                verdict["valid"] = false;
                verdict["error"] = verifyErrorToString(0);
            } else {
                addLongTermVerdict(
                    verdict, form,
                    std::string(reinterpret_cast<const char*>(encoded.get()), encodedLength), index,
                    *digest);
            }
        }
        results.push_back(std::move(verdict));
    }
    return Crypto::CreateSuccessResponse(std::move(results));
}

}  // namespace

nlohmann::json Crypto::VerifyAttachedSign(Base64Input& signature) const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    // The message arrives as the request's "data".
    if (!signature.isComplete()) return errorReply(ErrorCode::INVALID_DATA_BASE64);
    return verifyMessage(signature, nullptr);
}

nlohmann::json Crypto::VerifySign(Base64Input& data, const std::string& signature) const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    // A document the decoder would cut short must never be found valid on its first part.
    if (!data.isComplete()) return errorReply(ErrorCode::INVALID_DATA_BASE64);
    Base64Input message(signature);
    if (!message.isComplete()) return errorReply(ErrorCode::INVALID_SIGNATURE_BASE64);
    return verifyMessage(message, &data);
}

}  // namespace zolvane
