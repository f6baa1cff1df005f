// "enhance": a CAdES-BES (or CAdES-T) signature raised to CAdES-T or X Long Type 1 by the
// CAdES library on the message opened to decode, which then hands out the raised message.
#include <string>

#include "crypto/cades_signing.h"
#include "crypto/crypto.h"
#include "crypto/message_reply.h"
#include "crypto/provider_results.h"
#include "crypto/signer_form.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// A signer that already has the form asked for, or one above it, is not raised again: a
// second time-stamp would say nothing the first does not.
bool alreadyThere(DWORD found, DWORD asked) {
    return found == CADES_X_LONG_TYPE_1 || (found == CADES_T && asked == CADES_T);
}

// The refusal of the library's CadesMsgEnhanceSignature, from its last error.
json enhanceFailure() {
    const DWORD lastError = cryptoApi().GetLastError();
    const std::string text = GetLastErrorMessage(lastError);
    switch (lastError) {
        case CRYPT_E_AUTH_ATTR_MISSING:
            return errorReply(ErrorCode::NOT_CADES_SIGNATURE, text);
        case CRYPT_E_EXISTS:
            return errorReply(ErrorCode::ALREADY_ENHANCED, text);
        default:
            return errorReply(serviceFailureOf(lastError).value_or(ErrorCode::ENHANCE), text);
    }
}

}  // namespace

json Crypto::Enhance(Base64Input& signature, const SignatureForm& form) const {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable() || !api.enhanceAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!signature.isComplete()) return errorReply(ErrorCode::INVALID_DATA_BASE64);

    // Opened without the detached flag, so that an attached message keeps its content; a
    // detached one needs none to be raised.
    HMsgGuard message(api.CryptMsgOpenToDecode(ENCODING_TYPE, 0, 0, 0, nullptr, nullptr));
    if (!message) return providerFailure(ErrorCode::MSG_OPEN);
    if (!UpdateMessage(message.get(), signature.decodeWhole(), true)) {
        return providerFailure(ErrorCode::MSG_UPDATE);
    }
    DWORD signers = 0;
    DWORD size = sizeof signers;
    if (!api.CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size)) {
        return providerFailure(ErrorCode::SIGNER_COUNT);
    }
    if (signers == 0) return errorReply(ErrorCode::NOT_CADES_SIGNATURE);
    for (DWORD index = 0; index < signers; ++index) {
        // Signed attributes always hold the message digest: without it the signer has none.
        if (!messageDigestOf(message.get(), index)) {
            return errorReply(ErrorCode::NOT_CADES_SIGNATURE);
        }
        if (alreadyThere(signerFormOf(message.get(), index).cadesType, form.cadesType)) {
            return errorReply(ErrorCode::ALREADY_ENHANCED);
        }
    }

    CadesSignPara cadesPara(form);
    // A changed message may list its signers in another order (a SET OF is sorted in DER), so
    // each round raises the first signer still below the form, found afresh.
    for (DWORD round = 0; round < signers; ++round) {
        DWORD index = 0;
        while (index < signers && signerFormOf(message.get(), index).cadesType == form.cadesType) {
            ++index;
        }
        if (index == signers) break;
        if (!api.CadesMsgEnhanceSignature(message.get(), index, cadesPara.get())) {
            return enhanceFailure();
        }
    }
    for (DWORD index = 0; index < signers; ++index) {
        // A success that left a signer as it was is no raised signature.
        if (signerFormOf(message.get(), index).cadesType != form.cadesType) {
            return errorReply(ErrorCode::ENHANCE);
        }
    }
    return replyWithMessage(message, CMSG_ENCODED_MESSAGE);
}

}  // namespace zolvane
