// OpenSSL's GOST engine, loaded once per process with its algorithms made the default.
#pragma once

#include <openssl/engine.h>

namespace devcsp {

// Null when the engine cannot be loaded.
ENGINE* gostEngine();

}  // namespace devcsp
