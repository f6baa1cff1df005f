#include "host/final_types.h"

#include <map>
#include <string>

#include "host/handlers.h"

namespace zolvane {
namespace {

// One line per signing, hashing or verification type that takes its "data" in pieces.
const std::map<std::string, Handler, std::less<>>& finalTypeTable() {
    static const std::map<std::string, Handler, std::less<>> table{
        {"sign", &handleSign},
        {"attached-sign", &handleAttachedSign},
        {"add-sign", &handleAddSign},
        {"add-attached-sign", &handleAddAttachedSign},
        {"simple-sign", &handleSimpleSign},
        {"sign-hash", &handleSignHash},
        {"hash", &handleHash},
        {"verify-sign", &handleVerifySign},
        {"verify-attached-sign", &handleVerifyAttachedSign},
        {"verify-hash", &handleVerifyHash},
        {"verify-simple-sign", &handleVerifySimpleSign},
        {"verify-certificate", &handleVerifyCertificate},
    };
    return table;
}

}  // namespace

Handler findFinalHandler(std::string_view finalType) {
    const auto& table = finalTypeTable();
    const auto it = table.find(finalType);
    return it != table.end() ? it->second : nullptr;
}

}  // namespace zolvane
