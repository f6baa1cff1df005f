#include "crypto/message_reply.h"

#include <string>
#include <utility>

#include "crypto/provider_results.h"
#include "encoding/base64.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

nlohmann::json replyWithMessage(HMsgGuard& message, DWORD param) {
    CryptoProApi& api = cryptoApi();
    ProviderBuffer bytes;
    DWORD length = 0;
    switch (fetchProviderOutput(
        [&](BYTE* out, DWORD* size) {
            return api.CryptMsgGetParam(message.get(), param, 0, out, size) != 0;
        },
        bytes, length)) {
        case FetchOutcome::fetched:
            break;
        case FetchOutcome::refused:
            return providerFailure(ErrorCode::GET_PARAM);
        case FetchOutcome::outOfMemory:
            return errorReply(ErrorCode::OUT_OF_MEMORY);
        case FetchOutcome::tooShort:
            // An empty message is no signature.
            return errorReply(ErrorCode::GET_PARAM);
    }
    message.Release();
    std::string text = base64_encode(bytes.get(), length);
    bytes.reset();
    return Crypto::CreateSuccessResponse(std::move(text));
}

}  // namespace zolvane
