#include "encoding/wipe.h"

#include <sodium.h>

namespace zolvane {

void wipeString(std::string& secret) noexcept {
    // Growing to the capacity never reallocates; it brings bytes left there by an earlier,
    // longer value into the range that is wiped.
    secret.resize(secret.capacity());
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace zolvane
