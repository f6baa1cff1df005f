/*
 * Decides what a request sent in pieces may become once complete, and whether its digest is
 * computed while the pieces arrive. Both public lookups go through one search of a constant table,
 * so a type's handler and its digest flag come from the same row and cannot disagree. The chunk
 * handlers pass these two functions to the sessions as pointers.
 */
#include "host/final_types.h"

#include <algorithm>
#include <array>

#include "host/handlers.h"

namespace zolvane {
namespace {

// Run is a template argument, not a parameter, so each instantiation is a plain function that fits
// the table's handler pointer. The pieces are passed by reference and stay the caller's.
template <DataHandler Run>
nlohmann::json withPieces(const nlohmann::json& request, Base64Input& pieces) {
    return Run(RequestData(request, pieces));
}

struct FinalType {
    std::string_view name;
    FinalHandler handler;
    bool digestsOnArrival;
};

// The signing, hashing and verification types, which take their "data" in pieces; each runs
// through the handler a single message of that type reaches.
constexpr std::array<FinalType, 13> finalTypes{{
    {"sign", &withPieces<&handleSign>, true},
    {"attached-sign", &withPieces<&handleAttachedSign>, true},
    {"add-sign", &withPieces<&handleAddSign>, true},
    {"add-attached-sign", &withPieces<&handleAddAttachedSign>, true},
    {"simple-sign", &withPieces<&handleSimpleSign>, true},
    {"sign-hash", &withPieces<&handleSignHash>, true},
    {"hash", &withPieces<&handleHash>, false},
    {"enhance", &withPieces<&handleEnhance>, false},
    {"verify-sign", &withPieces<&handleVerifySign>, false},
    {"verify-hash", &withPieces<&handleVerifyHash>, false},
    {"verify-attached-sign", &withPieces<&handleVerifyAttachedSign>, false},
    {"verify-simple-sign", &withPieces<&handleVerifySimpleSign>, false},
    {"verify-certificate", &withPieces<&handleVerifyCertificate>, false},
}};

// Compares whole names in table order; the returned pointer stays valid because the table has
// static storage. "hash" stops at the seventh row, whose flag is false.
const FinalType* finalTypeOf(std::string_view name) {
    const auto it = std::find_if(finalTypes.begin(), finalTypes.end(),
                                 [&](const FinalType& type) { return type.name == name; });
    return it != finalTypes.end() ? &*it : nullptr;
}

}  // namespace

FinalHandler findFinalHandler(std::string_view finalType) {
    const FinalType* type = finalTypeOf(finalType);
    return type != nullptr ? type->handler : nullptr;
}

// An unknown type gives false, the same answer as a listed type that does not hash on arrival.
bool digestsOnArrival(std::string_view finalType) {
    const FinalType* type = finalTypeOf(finalType);
    return type != nullptr && type->digestsOnArrival;
}

}  // namespace zolvane
