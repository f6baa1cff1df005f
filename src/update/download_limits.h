// The bounds of the update's two downloads, fixed at build time (ZOLVANE_UPDATE_CONNECT_TIMEOUT,
// ZOLVANE_UPDATE_MANIFEST_TIMEOUT, ZOLVANE_UPDATE_MANIFEST_MAX_BYTES, ZOLVANE_UPDATE_FILE_TIMEOUT,
// ZOLVANE_UPDATE_FILE_MAX_BYTES). A manifest is small; a new executable gets a generous bound.
#pragma once

#include "update/download.h"

namespace zolvane {

extern const DownloadLimits MANIFEST_DOWNLOAD_LIMITS;
extern const DownloadLimits FILE_DOWNLOAD_LIMITS;

}  // namespace zolvane
