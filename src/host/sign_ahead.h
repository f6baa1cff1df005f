// The work "sign" does ahead of a held document's last piece: once the person has been shown
// the document's digest, its signer is opened and the document hashed into the message while
// the prompt waits, so that the last piece only makes the signature.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "chunking/document_digest.h"

namespace zolvane {

// The work ahead of the final request `request`, or null: only "sign" in its default form for
// a named container with no PIN given (a key that needs one gets it with the last piece, and is
// not tried before), and only when its signer and message could be had.
std::unique_ptr<WorkAhead> signingAhead(const nlohmann::json& request);

}  // namespace zolvane
