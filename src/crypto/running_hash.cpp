/*
 * Hashes bytes as they arrive, creating the provider's hash lazily. An empty hash_ means not
 * started, and failure_ keeps the first error, which stops further parts and becomes the reply.
 * The last step builds the reply and then lets the provider objects go.
 */
#include "crypto/running_hash.h"

#include <utility>

#include "crypto/provider_results.h"
#include "encoding/hex.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

using json = nlohmann::json;

bool RunningHash::start() {
    if (!cryptoApi().cspAvailable()) {
        failure_ = errorReply(ErrorCode::CSP_INIT);
        return false;
    }
    // The context comes first because the hash object is created inside it.
    if (!Crypto::AcquireVerificationContext(context_)) {
        failure_ = providerFailure(ErrorCode::CSP_INIT);
        return false;
    }
    if (!cryptoApi().CryptCreateHash(context_.get(), CALG_GR3411_2012_256, 0, 0, hash_.put())) {
        failure_ = providerFailure(ErrorCode::CREATE_HASH);
        return false;
    }
    return true;
}

bool RunningHash::update(const unsigned char* bytes, std::size_t length) {
    if (failure_) return false;
    if (!hash_ && !start()) return false;
    if (!cryptoApi().CryptHashData(hash_.get(), bytes, static_cast<DWORD>(length), 0)) {
        failure_ = providerFailure(ErrorCode::HASH_DATA);
        return false;
    }
    return true;
}

json RunningHash::value(bool complete) {
    // The reply is built before the releases, as it reads the value from hash_ and, on failure,
    // the last error. The hash then goes before the context it lives in.
    json reply = answer(complete);
    hash_.Release();
    context_.Release();
    return reply;
}

json RunningHash::answer(bool complete) {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!complete) return errorReply(ErrorCode::INVALID_DATA_BASE64);
    // With no part fed, this hashes the empty input. The result of start can be ignored because
    // its failure is tested next.
    if (!failure_ && !hash_) start();
    if (failure_) return std::move(*failure_);
    ProviderBuffer value;
    DWORD length = 0;
    if (!Crypto::GetHashValue(hash_.get(), value, length)) {
        return providerFailure(ErrorCode::GET_HASH_VALUE);
    }
    return Crypto::CreateSuccessResponse(hex_encode(value.get(), length));
}

}  // namespace zolvane
