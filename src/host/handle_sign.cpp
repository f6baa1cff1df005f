// The signing and hashing handlers. Each checks that the members its operation needs are
// present, then that they are not empty, and hands them to the crypto service in a fixed
// order; what the texts hold is the operation's business.
#include <initializer_list>
#include <iostream>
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

constexpr Member CONTAINER{"container", "ERR_MISSING_CONTAINER", "ERR_EMPTY_CONTAINER"};
constexpr Member DATA{"data", "ERR_MISSING_DATA", "ERR_EMPTY_DATA"};
// "sign-hash" carries a hash value in "data".
constexpr Member HASH{"data", "ERR_MISSING_DATA", "ERR_EMPTY_HASH"};
constexpr Member SIGNATURE{"signature", "ERR_MISSING_SIGNATURE", "ERR_EMPTY_SIGNATURE"};

// Members are read by reference: "data" may be tens of MiB.
const std::string& text(const json& request, const char* name) {
    return request.at(name).get_ref<const std::string&>();
}

// An absent PIN is the empty one.
const std::string& pinOf(const json& request) {
    static const std::string none;
    const auto pin = request.find("pin");
    return pin != request.end() ? pin->get_ref<const std::string&>() : none;
}

// The refusal of a request that lacks a member, or has an empty one: every member's presence
// is checked before any emptiness, and all are read as strings in between, so a member of the
// wrong kind raises the JSON library's type error whatever else is wrong. A request that is
// not an object has no members.
std::optional<json> refusal(const json& request, std::initializer_list<Member> members, bool withPin) {
    for (const Member& member : members) {
        if (!request.contains(member.name)) return errorReply(member.missingCode);
    }
    // Read for the type check alone; the handler reads them again by reference.
    if (withPin) pinOf(request);
    for (const Member& member : members) text(request, member.name);
    for (const Member& member : members) {
        if (text(request, member.name).empty()) return errorReply(member.emptyCode);
    }
    return std::nullopt;
}

using ContainerOperation = json (Crypto::*)(const std::string& container, const std::string& pin,
                                            const std::string& data) const;

// The types that take "container", "pin" and one more text.
json handleContainerRequest(const json& request, const Member& data, ContainerOperation operation) {
    if (auto refused = refusal(request, {CONTAINER, data}, true)) return std::move(*refused);
    return (crypto.*operation)(text(request, "container"), pinOf(request), text(request, "data"));
}

bool succeeded(const json& reply) {
    if (!reply.is_object()) return false;
    const auto success = reply.find("success");
    return success != reply.end() && success->is_boolean() && success->get<bool>();
}

}  // namespace

json handleSign(const json& request) {
    return handleContainerRequest(request, DATA, &Crypto::Sign);
}

json handleAttachedSign(const json& request) {
    if (auto refused = refusal(request, {CONTAINER, DATA}, true)) return std::move(*refused);
    const std::string& data = text(request, "data");
    std::clog << "AttachedSign: данные размером " << data.size() << " символов" << std::endl;
    json reply = crypto.AttachedSign(text(request, "container"), pinOf(request), data);
    std::clog << "AttachedSign: завершено, успех=" << (succeeded(reply) ? "да" : "нет") << std::endl;
    return reply;
}

json handleAddSign(const json& request) {
    if (auto refused = refusal(request, {CONTAINER, DATA, SIGNATURE}, true)) return std::move(*refused);
    return crypto.AddSign(text(request, "container"), pinOf(request), text(request, "data"),
                          text(request, "signature"));
}

json handleAddAttachedSign(const json& request) {
    return handleContainerRequest(request, DATA, &Crypto::AddAttachedSign);
}

json handleSimpleSign(const json& request) {
    return handleContainerRequest(request, DATA, &Crypto::SimpleSign);
}

json handleSignHash(const json& request) {
    return handleContainerRequest(request, HASH, &Crypto::SignHash);
}

json handleHash(const json& request) {
    if (auto refused = refusal(request, {DATA}, false)) return std::move(*refused);
    return crypto.hash(text(request, "data"));
}

}  // namespace zolvane
