// The two handlers that describe the installation; the work is the crypto service's.
#include "crypto/crypto.h"
#include "host/handlers.h"

namespace zolvane {

nlohmann::json handleInfo() { return crypto.CheckCSP(); }

nlohmann::json handleContainers() { return crypto.Containers(); }

}  // namespace zolvane
