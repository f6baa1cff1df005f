// How the crypto operations turn a provider refusal into a reply: the error reply that carries
// the provider's text for its last error.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

// {"success": false, "error": code, "message": the provider's text of its last error}. Called
// right after the failing provider call, before anything else can change the last error.
inline nlohmann::json providerFailure(ErrorCode code) {
    const DWORD lastError = cryptoApi().GetLastError();
    return errorReply(code, GetLastErrorMessage(lastError));
}

// The same for a signing call of `form`: a long-term form whose service failed gets that
// failure's own code instead of `code`.
inline nlohmann::json signingFailure(const SignatureForm& form, ErrorCode code) {
    const DWORD lastError = cryptoApi().GetLastError();
    const auto service = form.longTerm() ? serviceFailureOf(lastError) : std::nullopt;
    return errorReply(service.value_or(code), GetLastErrorMessage(lastError));
}

// The reply for a two-call fetch that handed out nothing usable, or nothing when it did: a
// refusal carries the provider's text, and a success without output is a failure of `code`
// too, since no output is no result.
inline std::optional<nlohmann::json> unfetchedReply(FetchOutcome outcome, ErrorCode code) {
    switch (outcome) {
        case FetchOutcome::fetched:
            return std::nullopt;
        case FetchOutcome::refused:
            return providerFailure(code);
        case FetchOutcome::outOfMemory:
            return errorReply(ErrorCode::OUT_OF_MEMORY);
        case FetchOutcome::tooShort:
            return errorReply(code);
    }
    return errorReply(code);
}

}  // namespace zolvane
