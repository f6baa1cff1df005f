// The request a signing, hashing or verification handler runs: its members and its "data". A
// single message carries "data" as a member; a chunked request brings it as the pieces of its
// session instead, so that a large document is never joined into one text. The handlers check
// and use both the same way. A single message's "data" is taken out of the request, so that the
// document's text is let go as soon as it is decoded rather than held to the end.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "encoding/base64_input.h"

namespace zolvane {

class RequestData {
public:
    // "data", when there is one, is the request's own member; a text is moved out of it.
    explicit RequestData(nlohmann::json& request);
    // "data" is `pieces`, there even when empty; the request has no member of that name.
    RequestData(const nlohmann::json& request, Base64Input& pieces) noexcept
        : request_(request), pieces_(&pieces) {}

    // Every member but the pieces.
    const nlohmann::json& members() const noexcept { return request_; }
    bool hasData() const;
    // Raises the JSON library's type error for a member that is not a string.
    bool dataEmpty() const;
    // The data to decode, let go as it is decoded; only once hasData() has said it is there.
    Base64Input& data();
    // The data as one text, for the short ones used whole (hash values, certificates).
    const std::string& dataText();

private:
    const nlohmann::json& request_;
    Base64Input* pieces_ = nullptr;
    std::optional<Base64Input> own_;
    std::string joined_;
};

using DataHandler = nlohmann::json (*)(RequestData request);

// The handler of a single message, whose "data" is its own member.
template <DataHandler Run>
nlohmann::json withOwnData(nlohmann::json& request) {
    return Run(RequestData(request));
}

}  // namespace zolvane
