// The digest a chunked request's document is shown by before its last piece is sent. The
// chunking code decodes the pieces and hands the bytes in order to a digest its caller makes,
// so that it makes no provider call of its own. Once the person has been shown that digest, the
// final request may do its own work on the document ahead of the last piece, while the host has
// nothing else to do.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zolvane {

class DocumentDigest {
public:
    virtual ~DocumentDigest() = default;
    // The next bytes of the document, at most 49,152 of them.
    virtual void update(const unsigned char* bytes, std::size_t length) = 0;
    // The reply for the bytes given: {"data": the hash, "success": true} or a refusal.
    // `wholeBase64` says whether their text is Base64 in full, so that the refusals come in the
    // order the one-message request gives them. Called once, with nothing given after it.
    virtual nlohmann::json finish(bool wholeBase64) = 0;
};

class WorkAhead {
public:
    virtual ~WorkAhead() = default;
    // The document's next bytes, in order, at most 49,152 of them; false once the work cannot
    // go on, after which it is dropped.
    virtual bool update(const unsigned char* bytes, std::size_t length) = 0;
    // Once every byte is in: the final request's reply, when `request` (the completed
    // session's final request, its PIN included) is the one the work began for; nothing
    // otherwise, and the request then runs as if nothing had been done ahead.
    virtual std::optional<nlohmann::json> finish(const nlohmann::json& request) = 0;
};

struct DigestService {
    // A digest of no bytes yet.
    std::unique_ptr<DocumentDigest> (*start)();
    // True for the final types whose sessions hash each piece as soon as every piece before it is
    // in; the others hash the pieces they hold when their digest is asked for.
    bool (*onArrival)(std::string_view finalType);
    // The work a session's final request `request` (as the session stands when its digest has
    // been answered) does ahead, or null when it does none; may itself be null.
    std::unique_ptr<WorkAhead> (*ahead)(const nlohmann::json& request);
};

}  // namespace zolvane
