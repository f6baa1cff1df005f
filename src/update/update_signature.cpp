/*
 * Decodes signature text to a fixed 64-byte array and verifies it with libsodium, so verification
 * never sees a signature of another length.
 */
#include "update/update_signature.h"

#include <sodium.h>
#include <algorithm>

#include "encoding/base64.h"
#include "update/update_public_key.h"

namespace zolvane {

bool verifyUpdateSignature(std::span<const unsigned char> message,
                           const UpdateSignature& signature) {
    // Repeated calls are harmless: libsodium returns 1 when it is already initialised, and only a
    // negative result is a failure.
    if (sodium_init() < 0) {
        return false;
    }
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       UPDATE_PUBLIC_KEY.data()) == 0;
}

std::optional<UpdateSignature> decodeUpdateSignature(const std::string& text) {
    std::string decoded;
    if (!base64_decode_strict(text, decoded) || decoded.size() != UPDATE_SIGNATURE_SIZE) {
        return std::nullopt;
    }
    UpdateSignature signature{};
    std::copy(decoded.begin(), decoded.end(), signature.begin());
    return signature;
}

}  // namespace zolvane
