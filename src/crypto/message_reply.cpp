/*
 * Fetches one parameter of a CMS message and wraps its Base64 in a success reply, or turns the
 * failed fetch into an error reply.
 */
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
    const FetchOutcome fetched = fetchProviderOutput(
        [&](BYTE* out, DWORD* size) {
            return api.CryptMsgGetParam(message.get(), param, 0, out, size) != 0;
        },
        bytes, length);
    // Has to come before the release: a refusal reads the provider's last error, which closing the
    // message could overwrite.
    if (auto failure = unfetchedReply(fetched, ErrorCode::GET_PARAM)) {
        return std::move(*failure);
    }
    message.Release();
    std::string text = base64_encode(bytes.get(), length);
    bytes.reset();
    return Crypto::CreateSuccessResponse(std::move(text));
}

}  // namespace zolvane
