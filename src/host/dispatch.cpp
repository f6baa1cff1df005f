/*
 * Maps a request's type to the function that answers it, through one ordered map built on the
 * first lookup and only read afterwards. Captureless lambdas bring handlers with other parameter
 * lists to the single Handler pointer type, and withOwnData does so for those that take a
 * RequestData. Those same types are listed in final_types.cpp for requests sent in pieces, so a
 * new one meant to work both ways needs an entry in each table.
 */
#include "host/dispatch.h"

#include <map>
#include <string>

#include "host/handlers.h"

namespace zolvane {
namespace {

// The transparent std::less<> lets find compare a string_view with the keys directly, without a
// temporary std::string.
const std::map<std::string, Handler, std::less<>>& dispatchTable() {
    static const std::map<std::string, Handler, std::less<>> table{
        {"ping", [](nlohmann::json& request) { return handlePing(request); }},
        {"info", [](nlohmann::json&) { return handleInfo(); }},
        {"containers", [](nlohmann::json&) { return handleContainers(); }},
        {"update", [](nlohmann::json& request) { return handleUpdate(request); }},
        {"sign", &withOwnData<&handleSign>},
        {"attached-sign", &withOwnData<&handleAttachedSign>},
        {"add-sign", &withOwnData<&handleAddSign>},
        {"add-attached-sign", &withOwnData<&handleAddAttachedSign>},
        {"simple-sign", &withOwnData<&handleSimpleSign>},
        {"sign-hash", &withOwnData<&handleSignHash>},
        {"hash", &withOwnData<&handleHash>},
        {"enhance", &withOwnData<&handleEnhance>},
        {"verify-sign", &withOwnData<&handleVerifySign>},
        {"verify-attached-sign", &withOwnData<&handleVerifyAttachedSign>},
        {"verify-hash", &withOwnData<&handleVerifyHash>},
        {"verify-simple-sign", &withOwnData<&handleVerifySimpleSign>},
        {"verify-certificate", &withOwnData<&handleVerifyCertificate>},
        {"chunk", &handleChunk},
        {"chunk-digest", [](nlohmann::json& request) { return handleChunkDigest(request); }},
        {"chunk-cancel", [](nlohmann::json& request) { return handleChunkCancel(request); }},
        {"get-chunk", [](nlohmann::json& request) { return handleGetChunk(request); }},
    };
    return table;
}

}  // namespace

Handler findHandler(std::string_view type) {
    const auto& table = dispatchTable();
    const auto it = table.find(type);
    // For an unlisted type the null reaches handleRequest, which answers UNKNOWN_TYPE.
    return it != table.end() ? it->second : nullptr;
}

}  // namespace zolvane
