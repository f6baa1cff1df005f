// The verification handlers. Each checks that the members its operation needs are present,
// then that they are not empty, and hands them to the crypto service in a fixed order; none
// needs a container or a PIN. Whether the texts decode is the operation's business.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "crypto/crypto.h"
#include "host/handlers.h"
#include "host/required_members.h"

namespace zolvane {

nlohmann::json handleVerifySign(RequestData request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    return crypto.VerifySign(request.data(), memberText(request.members(), "signature"));
}

nlohmann::json handleVerifyAttachedSign(RequestData request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER})) return std::move(*refused);
    return crypto.VerifyAttachedSign(request.data());
}

nlohmann::json handleVerifyHash(RequestData request) {
    if (auto refused = refusalOf(request, {HASH_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    return crypto.VerifySignHash(request.dataText(), memberText(request.members(), "signature"));
}

nlohmann::json handleVerifySimpleSign(RequestData request) {
    if (auto refused = refusalOf(request, {CERTIFICATE_MEMBER, DATA_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    const nlohmann::json& members = request.members();
    return crypto.VerifySimpleSign(memberText(members, "certificate"), request.data(),
                                   memberText(members, "signature"));
}

nlohmann::json handleVerifyCertificate(RequestData request) {
    if (auto refused = refusalOf(request, {CERTIFICATE_DATA_MEMBER})) return std::move(*refused);
    return crypto.VerifyCertificate(request.dataText());
}

}  // namespace zolvane
