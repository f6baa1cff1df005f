/*
 * Turns a JSON signing request into a CAdES form or a refusal code, and maps forms and provider
 * errors back to reply text and codes. signatureFormOf settles the type first; only "T" and "XLT1"
 * go on to the URL, which isServiceUrl screens before it is stored.
 */
#include "crypto/signature_form.h"

#include <algorithm>
#include <string_view>

namespace zolvane {
namespace {

// Longer addresses are not what a time-stamping service is reached by.
constexpr std::size_t kMaxUrlLength = 2048;

bool isServiceUrl(std::string_view url) {
    const bool http = url.starts_with("http://") || url.starts_with("https://");
    const std::size_t hostStart = url.find("://") + 3;
    return http && url.size() > hostStart && url.size() <= kMaxUrlLength && url[hostStart] != '/' &&
           std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

SignatureFormResult signatureFormOf(const nlohmann::json& request) {
    SignatureFormResult result;
    const auto type = request.find("cades_type");
    if (type == request.end()) return result;
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "BES") return result;
    if (name == "T") {
        result.form.cadesType = CADES_T;
    } else if (name == "XLT1") {
        result.form.cadesType = CADES_X_LONG_TYPE_1;
    } else {
        result.refusal = ErrorCode::INVALID_CADES_TYPE;
        return result;
    }
    // The long-term type is already stored here, so a refusal below leaves cadesType set with an
    // empty tspUrl: read `refusal` before `form`.
    const auto url = request.find("tsp_url");
    if (url == request.end() || url->get_ref<const std::string&>().empty()) {
        result.refusal = ErrorCode::MISSING_TSP_URL;
    } else if (!isServiceUrl(url->get_ref<const std::string&>())) {
        result.refusal = ErrorCode::INVALID_TSP_URL;
    } else {
        result.form.tspUrl = url->get_ref<const std::string&>();
    }
    return result;
}

const char* cadesTypeName(DWORD cadesType) {
    switch (cadesType) {
        case CADES_T:
            return "T";
        case CADES_X_LONG_TYPE_1:
            return "XLT1";
        default:
            return "BES";
    }
}

std::optional<ErrorCode> serviceFailureOf(DWORD lastError) {
    switch (lastError) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return ErrorCode::SERVICE_UNREACHABLE;
        case ERROR_WINHTTP_TIMEOUT:
            return ErrorCode::SERVICE_TIMEOUT;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return ErrorCode::SERVICE_BAD_RESPONSE;
        case CRYPT_E_REVOKED:
            return ErrorCode::SIGNER_REVOKED;
        case CRYPT_E_REVOCATION_OFFLINE:
            return ErrorCode::REVOCATION_UNAVAILABLE;
        default:
            return std::nullopt;
    }
}

}  // namespace zolvane
