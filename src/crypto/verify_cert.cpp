// "verify-certificate": whether one certificate is trustworthy here and now, by the provider's
// default chain engine with revocation checked for every certificate of the chain, and the
// names of the engine's trust error flags.
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "crypto/crypto.h"
#include "encoding/base64.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

struct TrustErrorName {
    DWORD flag;
    std::string_view name;
};

constexpr std::array<TrustErrorName, 19> kTrustErrorNames{{
    {CERT_TRUST_IS_NOT_TIME_VALID, "IS_NOT_TIME_VALID"},
    {CERT_TRUST_IS_NOT_TIME_NESTED, "IS_NOT_TIME_NESTED"},
    {CERT_TRUST_IS_REVOKED, "IS_REVOKED"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "IS_NOT_SIGNATURE_VALID"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "IS_NOT_VALID_FOR_USAGE"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "IS_UNTRUSTED_ROOT"},
    {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "REVOCATION_STATUS_UNKNOWN"},
    {CERT_TRUST_IS_CYCLIC, "IS_CYCLIC"},
    {CERT_TRUST_INVALID_EXTENSION, "INVALID_EXTENSION"},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "INVALID_POLICY_CONSTRAINTS"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "INVALID_BASIC_CONSTRAINTS"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "INVALID_NAME_CONSTRAINTS"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT, "HAS_NOT_SUPPORTED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT, "HAS_NOT_DEFINED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "HAS_NOT_PERMITTED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "HAS_EXCLUDED_NAME_CONSTRAINT"},
    {CERT_TRUST_IS_OFFLINE_REVOCATION, "IS_OFFLINE_REVOCATION"},
    {CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY, "NO_ISSUANCE_CHAIN_POLICY"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, "IS_EXPLICIT_DISTRUST"},
}};

constexpr std::string_view kUnknownTrustError = "UNKNOWN_ERROR";
// Between the names of a status with several flags set.
constexpr char kFlagSeparator = '|';

std::string_view nameOfFlag(DWORD flag) {
    for (const TrustErrorName& entry : kTrustErrorNames) {
        if (entry.flag == flag) return entry.name;
    }
    return kUnknownTrustError;
}

struct ChainDeleter {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const noexcept {
        cryptoApi().CertFreeCertificateChain(chain);
    }
};
using ChainOwner = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

}  // namespace

std::string certTrustErrorToString(DWORD status) {
    if (status == CERT_TRUST_NO_ERROR) return "NO_ERROR";
    // Every flag that is set is named, lowest first, so that no problem of the chain is hidden
    // behind another; flags without a name share one "UNKNOWN_ERROR", written where the first
    // of them stands.
    std::string text;
    bool unknownNamed = false;
    for (DWORD rest = status; rest != 0; rest &= rest - 1) {
        const std::string_view name = nameOfFlag(rest & (~rest + 1));
        if (name == kUnknownTrustError) {
            if (unknownNamed) continue;
            unknownNamed = true;
        }
        if (!text.empty()) text += kFlagSeparator;
        text += name;
    }
    return text;
}

nlohmann::json Crypto::VerifyCertificate(const std::string& certificate) const {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    // A text the decoder would cut short is refused: the certificate judged must be all of it.
    if (!isCompleteBase64(certificate)) return errorReply(ErrorCode::INVALID_CERTIFICATE);
    const CertContextGuard subject(CreateCertificateContextFromBase64(certificate));
    if (!subject) return errorReply(ErrorCode::INVALID_CERTIFICATE);

    // No usage is demanded: match type AND over an empty list.
    CERT_CHAIN_PARA para;
    std::memset(&para, 0, sizeof para);
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    const BOOL ok = api.CertGetCertificateChain(nullptr, subject.get(), nullptr, nullptr, &para,
                                                CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &built);
    const ChainOwner chain(built);
    if (!ok || !chain) return errorReply(ErrorCode::CERT_CHAIN_ENGINE);
    const DWORD trustErrors = chain->TrustStatus.dwErrorStatus;
    if (trustErrors != CERT_TRUST_NO_ERROR)
        return trustErrorReply(certTrustErrorToString(trustErrors));
    return CreateSuccessResponse(nlohmann::json::object());
}

}  // namespace zolvane
