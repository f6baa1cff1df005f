// FILETIME, the interface's clock: 100-nanosecond intervals since 1601-01-01 00:00 UTC.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <optional>

#include "provider/cryptoapi.h"

namespace devcsp {

std::optional<FILETIME> fileTimeOf(const ASN1_TIME* time);
// Calendar fields in UTC; nothing for a value with the top bit set, as on the real platform.
std::optional<SYSTEMTIME> systemTimeOf(const FILETIME& time);

}  // namespace devcsp
