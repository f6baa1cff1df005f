/*
 * Begins a plain signing request early: signingAhead filters it, keeps a copy inside SignAhead and
 * opens the signer; the document's bytes then go through update, and finish ends the signature.
 * The copy decides whether finish may answer.
 */
#include "host/sign_ahead.h"

#include <string>
#include <utility>

#include "crypto/detached_signing.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

class SignAhead final : public WorkAhead {
public:
    explicit SignAhead(json request) : request_(std::move(request)) {}

    bool begin() {
        return signing_.begin(request_.at("container").get_ref<const std::string&>(), "");
    }
    bool update(const unsigned char* bytes, std::size_t length) override {
        return signing_.update(bytes, length);
    }
    // A PIN, a form or anything else the last piece brings that the work did not begin with
    // makes it run as usual.
    std::optional<json> finish(const json& request) override {
        if (request != request_) return std::nullopt;
        return signing_.finish();
    }

private:
    json request_;
    DetachedSigning signing_;
};

bool plainSign(const json& request) {
    // Exactly two members, so type and container pass, while a request that adds a PIN has size 3
    // and is refused.
    if (!request.is_object() || request.size() != 2 || request.value("type", "") != "sign") {
        return false;
    }
    const auto container = request.find("container");
    return container != request.end() && container->is_string() &&
           !container->get_ref<const std::string&>().empty();
}

}  // namespace

std::unique_ptr<WorkAhead> signingAhead(const json& request) {
    if (!plainSign(request)) return nullptr;
    auto work = std::make_unique<SignAhead>(request);
    // A signer that fails to open gives null, so work that has not begun is never handed out.
    if (!work->begin()) return nullptr;
    return work;
}

}  // namespace zolvane
