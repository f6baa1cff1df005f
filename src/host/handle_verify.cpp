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
namespace {

using json = nlohmann::json;

}  // namespace

json handleVerifySign(const json& request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    return crypto.VerifySign(memberText(request, "data"), memberText(request, "signature"));
}

json handleVerifyAttachedSign(const json& request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER})) return std::move(*refused);
    return crypto.VerifyAttachedSign(memberText(request, "data"));
}

json handleVerifyHash(const json& request) {
    if (auto refused = refusalOf(request, {HASH_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    return crypto.VerifySignHash(memberText(request, "data"), memberText(request, "signature"));
}

json handleVerifySimpleSign(const json& request) {
    if (auto refused = refusalOf(request, {CERTIFICATE_MEMBER, DATA_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    return crypto.VerifySimpleSign(memberText(request, "certificate"), memberText(request, "data"),
                                   memberText(request, "signature"));
}

json handleVerifyCertificate(const json& request) {
    if (auto refused = refusalOf(request, {CERTIFICATE_DATA_MEMBER})) return std::move(*refused);
    return crypto.VerifyCertificate(memberText(request, "data"));
}

}  // namespace zolvane
