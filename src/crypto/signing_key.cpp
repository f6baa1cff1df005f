/*
 * Fetches the key handle, then the certificate bytes through that handle, then builds a context
 * from them, stopping at the first failure; callers must test `failure` before using the result.
 */
#include "crypto/signing_key.h"

#include "crypto/provider_results.h"
#include "errors/error_reply.h"

namespace zolvane {

SigningKey openSigningKey(HCRYPTPROV context, RefusedCertificate refused) {
    SigningKey signing;
    if (!Crypto::GetContainerKey(context, signing.key.put())) {
        signing.failure = providerFailure(ErrorCode::GET_KEY);
        return signing;
    }
    ProviderBuffer bytes;
    DWORD length = 0;
    if (!Crypto::GetCertificateFromKey(signing.key.get(), bytes, length)) {
        signing.failure = errorReply(ErrorCode::GET_CERT);
        return signing;
    }
    signing.certificate = Crypto::CreateCertificateContext(bytes.get(), length);
    if (!signing.certificate) {
        signing.failure = refused == RefusedCertificate::withProviderText
                              ? providerFailure(ErrorCode::CREATE_CERT)
                              : errorReply(ErrorCode::CREATE_CERT);
    }
    // A refused certificate also ends here, with `failure` set and `key` still held, so a non-null
    // key alone does not mean success.
    return signing;
}

}  // namespace zolvane
