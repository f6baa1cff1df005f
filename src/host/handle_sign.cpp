// The signing and hashing handlers. Each checks that the members its operation needs are
// present, then that they are not empty, and hands them to the crypto service in a fixed
// order; what the texts hold is the operation's business.
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "crypto/crypto.h"
#include "crypto/signature_form.h"
#include "errors/error_reply.h"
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

std::optional<json> refusal(const RequestData& request,
                            std::initializer_list<RequiredMember> members) {
    return refusalOf(request, members, "pin");
}

using ContainerOperation = json (Crypto::*)(const std::string& container, const std::string& pin,
                                            Base64Input& data) const;

using SigningOperation = json (Crypto::*)(const std::string& container, const std::string& pin,
                                          Base64Input& data, const SignatureForm& form) const;

// "sign", "attached-sign" and "add-attached-sign" sign "data" in the form asked for: the
// members checked, then `proceed(form)`, or the refusal.
template <typename Proceed>
json handleSigning(RequestData& request, Proceed proceed) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, DATA_MEMBER}))
        return std::move(*refused);
    const SignatureFormResult form = signatureFormOf(request.members());
    if (form.refusal) return errorReply(*form.refusal);
    return proceed(form.form);
}

json signData(RequestData& request, SigningOperation operation, const SignatureForm& form) {
    const json& members = request.members();
    return (crypto.*operation)(memberText(members, "container"), pinOf(members), request.data(),
                               form);
}

// The types that take "container", "pin" and a Base64 "data".
json handleContainerRequest(RequestData& request, ContainerOperation operation) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, DATA_MEMBER})) {
        return std::move(*refused);
    }
    const json& members = request.members();
    return (crypto.*operation)(memberText(members, "container"), pinOf(members), request.data());
}

bool succeeded(const json& reply) {
    if (!reply.is_object()) return false;
    const auto success = reply.find("success");
    return success != reply.end() && success->is_boolean() && success->get<bool>();
}

}  // namespace

json handleSign(RequestData request) {
    return handleSigning(
        request, [&](const SignatureForm& form) { return signData(request, &Crypto::Sign, form); });
}

json handleAttachedSign(RequestData request) {
    return handleSigning(request, [&](const SignatureForm& form) {
        // Through stdio rather than std::clog: a program that uses iostreams sets them up at
        // every start, which costs more than the rest of a start-up to the first reply.
        std::fprintf(stderr, "AttachedSign: данные размером %zu символов\n", request.data().size());
        json reply = signData(request, &Crypto::AttachedSign, form);
        std::fprintf(stderr, "AttachedSign: завершено, успех=%s\n",
                     succeeded(reply) ? "да" : "нет");
        return reply;
    });
}

json handleAddSign(RequestData request) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, DATA_MEMBER, SIGNATURE_MEMBER}))
        return std::move(*refused);
    const json& members = request.members();
    const SignatureFormResult form = signatureFormOf(members);
    if (form.refusal) return errorReply(*form.refusal);
    return crypto.AddSign(memberText(members, "container"), pinOf(members), request.data(),
                          memberText(members, "signature"), form.form);
}

json handleAddAttachedSign(RequestData request) {
    return handleSigning(request, [&](const SignatureForm& form) {
        return signData(request, &Crypto::AddAttachedSign, form);
    });
}

json handleSimpleSign(RequestData request) {
    return handleContainerRequest(request, &Crypto::SimpleSign);
}

json handleSignHash(RequestData request) {
    if (auto refused = refusal(request, {CONTAINER_MEMBER, HASH_MEMBER}))
        return std::move(*refused);
    const json& members = request.members();
    const SignatureFormResult form = signatureFormOf(members);
    if (form.refusal) return errorReply(*form.refusal);
    return crypto.SignHash(memberText(members, "container"), pinOf(members), request.dataText(),
                           form.form);
}

json handleEnhance(RequestData request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER})) return std::move(*refused);
    const json& members = request.members();
    const SignatureFormResult form = signatureFormOf(members);
    if (form.refusal) return errorReply(*form.refusal);
    // Raising to CAdES-BES, or to no form named, is nothing to do.
    if (!form.form.longTerm()) return errorReply(ErrorCode::INVALID_CADES_TYPE);
    return crypto.Enhance(request.data(), form.form);
}

json handleHash(RequestData request) {
    if (auto refused = refusalOf(request, {DATA_MEMBER})) return std::move(*refused);
    return crypto.hash(request.data());
}

}  // namespace zolvane
