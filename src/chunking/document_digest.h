// The digest a chunked request's document is shown by before its last piece is sent. The
// chunking code decodes the pieces and hands the bytes in order to a digest its caller makes,
// so that it makes no provider call of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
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

struct DigestService {
    // A digest of no bytes yet.
    std::unique_ptr<DocumentDigest> (*start)();
    // True for the final types whose sessions hash each piece as soon as every piece before it is
    // in; the others hash the pieces they hold when their digest is asked for.
    bool (*onArrival)(std::string_view finalType);
};

}  // namespace zolvane
