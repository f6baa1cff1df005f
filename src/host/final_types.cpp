#include "host/final_types.h"

#include <algorithm>
#include <array>

namespace zolvane {
namespace {

// The signing, hashing and verification types, which take their "data" in pieces; each runs
// through the handler a single message of that type reaches.
constexpr std::array<std::string_view, 12> finalTypes{
    "sign",
    "attached-sign",
    "add-sign",
    "add-attached-sign",
    "simple-sign",
    "sign-hash",
    "hash",
    "verify-sign",
    "verify-hash",
    "verify-attached-sign",
    "verify-simple-sign",
    "verify-certificate",
};

}  // namespace

Handler findFinalHandler(std::string_view finalType) {
    const bool isFinalType =
        std::find(finalTypes.begin(), finalTypes.end(), finalType) != finalTypes.end();
    return isFinalType ? findHandler(finalType) : nullptr;
}

}  // namespace zolvane
