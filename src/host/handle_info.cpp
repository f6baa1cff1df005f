// The two handlers that describe the installation: the crypto service's answers, and for
// "info" also whether the host can install an update in place of itself.
#include "crypto/crypto.h"
#include "host/handlers.h"
#include "update/replace_check.h"
#include "update/self_location.h"

namespace zolvane {

// The extension's update schedule asks "update" only of a host that says it can replace itself.
nlohmann::json handleInfo() {
    nlohmann::json reply = crypto.CheckCSP();
    reply["data"]["self_update"] = canReplaceExecutable(getCurrentExecutablePath());
    return reply;
}

nlohmann::json handleContainers() { return crypto.Containers(); }

}  // namespace zolvane
