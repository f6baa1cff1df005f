// The message types a chunked request may finally be meant for, each with the handler that
// runs the completed request on its pieces. Any other final type ends its session with
// UNSUPPORTED_FINAL_TYPE.
#pragma once

#include <string_view>

#include "chunking/chunk_sessions.h"

namespace zolvane {

// Null when the type cannot be the final type of a chunked request.
FinalHandler findFinalHandler(std::string_view finalType);

// True for the signing types, whose document a person is shown before consenting: their
// sessions hash the pieces as they come, so that the digest is ready when the last data piece
// is. The others hash theirs only if the digest is asked for.
bool digestsOnArrival(std::string_view finalType);

}  // namespace zolvane
