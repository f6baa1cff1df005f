/*
 * Runs a detached signature as begin, update and finish over one open message. The first error
 * reply is kept in failure_: once it is set, update feeds nothing more and finish hands it out, so
 * the reason survives even when the returned booleans are ignored.
 */
#include "crypto/detached_signing.h"

#include <utility>

#include "crypto/message_reply.h"
#include "crypto/provider_results.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

bool DetachedSigning::begin(const std::string& container, const std::string& pin) {
    if (!cryptoApi().cspAvailable()) {
        failure_ = errorReply(ErrorCode::CSP_INIT);
        return false;
    }
    signer_ = openSigner(container, pin, RefusedCertificate::codeOnly);
    if (signer_.failure) {
        failure_ = std::move(signer_.failure);
        return false;
    }
    message_ = openSignedMessage(signer_, CMSG_DETACHED_FLAG);
    if (!message_) {
        failure_ = providerFailure(ErrorCode::MSG_OPEN);
        return false;
    }
    return true;
}

bool DetachedSigning::update(const unsigned char* bytes, std::size_t length) {
    if (failure_) return false;
    // FALSE leaves the message open for more parts, since a part never knows whether it is the
    // last.
    if (!cryptoApi().CryptMsgUpdate(message_.get(), bytes, static_cast<DWORD>(length), FALSE)) {
        failure_ = providerFailure(ErrorCode::MSG_UPDATE);
        return false;
    }
    return true;
}

nlohmann::json DetachedSigning::finish() {
    static const BYTE nothing = 0;
    // The length is 0, yet the pointer is that of a real byte, not null.
    if (!failure_ && !cryptoApi().CryptMsgUpdate(message_.get(), &nothing, 0, TRUE)) {
        failure_ = providerFailure(ErrorCode::MSG_UPDATE);
    }
    if (failure_) return std::move(*failure_);
    return replyWithMessage(message_, CMSG_CONTENT_PARAM);
}

}  // namespace zolvane
