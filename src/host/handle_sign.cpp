// The signing and hashing handlers. Each checks that the members its operation needs are
// present, then that they are not empty, and hands them to the crypto service in a fixed
// order; what the texts hold is the operation's business.
#include <cstdio>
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

// An absent PIN is the empty one.
const std::string& pinOf(const json& request) {
    static const std::string none;
    const auto pin = request.find("pin");
    return pin != request.end() ? pin->get_ref<const std::string&>() : none;
}

std::optional<json> refusal(const json& request, std::initializer_list<RequiredMember> members) {
    return refusalOf(request, members, "pin");
}

using ContainerOperation = json (Crypto::*)(const std::string& container, const std::string& pin,
                                            const std::string& data) const;

// The types that take "container", "pin" and one more text.
json handleContainerRequest(const json& request, const RequiredMember& data,
                            ContainerOperation operation) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, data})) return std::move(*refused);
    return (crypto.*operation)(memberText(request, "container"), pinOf(request),
                               memberText(request, "data"));
}

bool succeeded(const json& reply) {
    if (!reply.is_object()) return false;
    const auto success = reply.find("success");
    return success != reply.end() && success->is_boolean() && success->get<bool>();
}

}  // namespace

json handleSign(const json& request) {
    return handleContainerRequest(request, DATA_MEMBER, &Crypto::Sign);
}

json handleAttachedSign(const json& request) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, DATA_MEMBER}))
        return std::move(*refused);
    const std::string& data = memberText(request, "data");
    // Through stdio rather than std::clog: a program that uses iostreams sets them up at every
    // start, which costs more than the rest of a start-up to the first reply.
    std::fprintf(stderr, "AttachedSign: данные размером %zu символов\n", data.size());
    json reply = crypto.AttachedSign(memberText(request, "container"), pinOf(request), data);
    std::fprintf(stderr, "AttachedSign: завершено, успех=%s\n", succeeded(reply) ? "да" : "нет");
    return reply;
}

json handleAddSign(const json& request) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, DATA_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    return crypto.AddSign(memberText(request, "container"), pinOf(request),
                          memberText(request, "data"), memberText(request, "signature"));
}

json handleAddAttachedSign(const json& request) {
    return handleContainerRequest(request, DATA_MEMBER, &Crypto::AddAttachedSign);
}

json handleSimpleSign(const json& request) {
    return handleContainerRequest(request, DATA_MEMBER, &Crypto::SimpleSign);
}

json handleSignHash(const json& request) {
    return handleContainerRequest(request, HASH_MEMBER, &Crypto::SignHash);
}

json handleHash(const json& request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER})) return std::move(*refused);
    return crypto.hash(memberText(request, "data"));
}

}  // namespace zolvane
