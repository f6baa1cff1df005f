/*
 * Builds both sets of bounds from compile-time macros; constinit demands constant initialisation,
 * so code running before main already reads the final values.
 */
#include "update/download_limits.h"

namespace zolvane {

constinit const DownloadLimits MANIFEST_DOWNLOAD_LIMITS{ZOLVANE_UPDATE_CONNECT_TIMEOUT,
                                                        ZOLVANE_UPDATE_MANIFEST_TIMEOUT,
                                                        ZOLVANE_UPDATE_MANIFEST_MAX_BYTES};

constinit const DownloadLimits FILE_DOWNLOAD_LIMITS{
    ZOLVANE_UPDATE_CONNECT_TIMEOUT, ZOLVANE_UPDATE_FILE_TIMEOUT, ZOLVANE_UPDATE_FILE_MAX_BYTES};

}  // namespace zolvane
