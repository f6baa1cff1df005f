#include "host/dispatch.h"

#include <map>
#include <string>

#include "host/handlers.h"

namespace zolvane {
namespace {

const std::map<std::string, Handler, std::less<>>& dispatchTable() {
    static const std::map<std::string, Handler, std::less<>> table{
        {"ping", &handlePing},
        {"info", [](const nlohmann::json&) { return handleInfo(); }},
        {"containers", [](const nlohmann::json&) { return handleContainers(); }},
        {"update", &handleUpdate},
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
        {"chunk", &handleChunk},
        {"get-chunk", &handleGetChunk},
    };
    return table;
}

}  // namespace

Handler findHandler(std::string_view type) {
    const auto& table = dispatchTable();
    const auto it = table.find(type);
    return it != table.end() ? it->second : nullptr;
}

}  // namespace zolvane
