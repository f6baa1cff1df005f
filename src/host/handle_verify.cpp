// The verification handlers. Each checks that the members its operation needs are present,
// then that they are not empty, and hands them to the crypto service in a fixed order; none
// needs a container or a PIN. Whether the texts decode is the operation's business.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "crypto/crypto.h"
#include "host/envelope.h"
#include "host/handlers.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

struct Member {
    const char* name;
    const char* missingCode;
    const char* emptyCode;
};

constexpr Member DATA{"data", "ERR_MISSING_DATA", "ERR_EMPTY_DATA"};
// "verify-hash" carries a hash value in "data".
constexpr Member HASH{"data", "ERR_MISSING_DATA", "ERR_EMPTY_HASH"};
// "verify-certificate" carries its certificate in "data".
constexpr Member CERTIFICATE_DATA{"data", "ERR_MISSING_DATA", "ERR_EMPTY_CERTIFICATE"};
constexpr Member CERTIFICATE{"certificate", "ERR_MISSING_CERTIFICATE", "ERR_EMPTY_CERTIFICATE"};
constexpr Member SIGNATURE{"signature", "ERR_MISSING_SIGNATURE", "ERR_EMPTY_SIGNATURE"};

// Read by reference: a document or a signed message may be tens of MiB.
const std::string& text(const json& request, const char* name) {
    return request.at(name).get_ref<const std::string&>();
}

// Every presence check comes before every emptiness check, and the members are read as
// strings in between, so a member of another kind raises the JSON library's type error. A
// request that is not an object has no members.
std::optional<json> refusal(const json& request, std::initializer_list<Member> members) {
    for (const Member& member : members) {
        if (!request.is_object() || !request.contains(member.name)) return errorReply(member.missingCode);
    }
    for (const Member& member : members) text(request, member.name);
    for (const Member& member : members) {
        if (text(request, member.name).empty()) return errorReply(member.emptyCode);
    }
    return std::nullopt;
}

}  // namespace

json handleVerifySign(const json& request) {
    if (auto refused = refusal(request, {DATA, SIGNATURE})) return std::move(*refused);
    return crypto.VerifySign(text(request, "data"), text(request, "signature"));
}

json handleVerifyAttachedSign(const json& request) {
    if (auto refused = refusal(request, {DATA})) return std::move(*refused);
    return crypto.VerifyAttachedSign(text(request, "data"));
}

json handleVerifyHash(const json& request) {
    if (auto refused = refusal(request, {HASH, SIGNATURE})) return std::move(*refused);
    return crypto.VerifySignHash(text(request, "data"), text(request, "signature"));
}

json handleVerifySimpleSign(const json& request) {
    if (auto refused = refusal(request, {CERTIFICATE, DATA, SIGNATURE})) return std::move(*refused);
    return crypto.VerifySimpleSign(text(request, "certificate"), text(request, "data"),
                                   text(request, "signature"));
}

json handleVerifyCertificate(const json& request) {
    if (auto refused = refusal(request, {CERTIFICATE_DATA})) return std::move(*refused);
    return crypto.VerifyCertificate(text(request, "data"));
}

}  // namespace zolvane
