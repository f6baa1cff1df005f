/*
 * Returns the version text the build defines as ZOLVANE_HOST_VERSION.
 */
#include "version/host_version.h"

namespace zolvane {

std::string getHostVersion() { return ZOLVANE_HOST_VERSION; }

}  // namespace zolvane
