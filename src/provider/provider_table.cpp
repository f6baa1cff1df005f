// The process's entry-point table. Its directory is this one file's compile definition
// ZOLVANE_PROVIDER_DIR, so a host that loads from elsewhere needs only this file rebuilt.
#include <type_traits>

#include "provider/crypto_pro_api.h"

#ifndef ZOLVANE_PROVIDER_DIR
#error "ZOLVANE_PROVIDER_DIR must name the provider's installation directory"
#endif

namespace zolvane {

// With no destructor to run, the table outlives every other global: their destructors may
// still release provider objects at exit.
static_assert(std::is_trivially_destructible_v<CryptoProApi>);

CryptoProApi& cryptoApi() {
    static constinit CryptoProApi api(ZOLVANE_PROVIDER_DIR);
    return api;
}

}  // namespace zolvane
