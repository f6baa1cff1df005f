#include "host/final_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/handlers.h"

namespace zolvane {
namespace {

template <DataHandler Run>
nlohmann::json withPieces(const nlohmann::json& request, Base64Input& pieces) {
    return Run(RequestData(request, pieces));
}

// The signing, hashing and verification types, which take their "data" in pieces; each runs
// through the handler a single message of that type reaches.
constexpr std::array<std::pair<std::string_view, FinalHandler>, 13> finalTypes{{
    {"sign", &withPieces<&handleSign>},
    {"attached-sign", &withPieces<&handleAttachedSign>},
    {"add-sign", &withPieces<&handleAddSign>},
    {"add-attached-sign", &withPieces<&handleAddAttachedSign>},
    {"simple-sign", &withPieces<&handleSimpleSign>},
    {"sign-hash", &withPieces<&handleSignHash>},
    {"hash", &withPieces<&handleHash>},
    {"enhance", &withPieces<&handleEnhance>},
    {"verify-sign", &withPieces<&handleVerifySign>},
    {"verify-hash", &withPieces<&handleVerifyHash>},
    {"verify-attached-sign", &withPieces<&handleVerifyAttachedSign>},
    {"verify-simple-sign", &withPieces<&handleVerifySimpleSign>},
    {"verify-certificate", &withPieces<&handleVerifyCertificate>},
}};

}  // namespace

FinalHandler findFinalHandler(std::string_view finalType) {
    const auto it = std::find_if(finalTypes.begin(), finalTypes.end(),
                                 [&](const auto& entry) { return entry.first == finalType; });
    return it != finalTypes.end() ? it->second : nullptr;
}

}  // namespace zolvane
