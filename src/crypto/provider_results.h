// How the signing operations turn provider outcomes into replies: the error reply that carries
// the provider's text for its last error, and variable-size output fetched in the provider's two
// calls with a refusal told apart from a failed allocation, since the two get different codes.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "crypto/crypto.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

// {"success": false, "error": code, "message": the provider's text of its last error}. Called
// right after the failing provider call, before anything else can change the last error.
inline nlohmann::json providerFailure(const char* code) {
    const DWORD lastError = cryptoApi().GetLastError();
    return Crypto::CreateErrorResponse(code, GetLastErrorMessage(lastError));
}

enum class FetchOutcome { fetched, refused, outOfMemory };

// `call(data, &size)` is one call of the pair; a null `data` asks for the size. The second call
// may lower the size, and `length` is then the lower one. On `refused` nothing has called the
// provider since the refusing call, so its last error is still the one to report. On anything
// but `fetched`, `buffer` is empty and `length` 0.
template <typename Call>
FetchOutcome fetchProviderOutput(Call call, ProviderBuffer& buffer, DWORD& length) {
    buffer.reset();
    length = 0;
    DWORD size = 0;
    if (!call(nullptr, &size)) return FetchOutcome::refused;
    // malloc(0) may answer null, which must not read as a failed allocation.
    ProviderBuffer bytes(static_cast<BYTE*>(std::malloc(size == 0 ? 1 : size)));
    if (bytes == nullptr) return FetchOutcome::outOfMemory;
    if (!call(bytes.get(), &size)) return FetchOutcome::refused;
    buffer = std::move(bytes);
    length = size;
    return FetchOutcome::fetched;
}

}  // namespace zolvane
