// Lower-case hex digests of byte strings: container ids and certificate file names.
#pragma once

#include <string>
#include <string_view>

namespace devcsp {

// Empty when the digest cannot be computed.
std::string sha256Hex(std::string_view data);
// The certificate thumbprint form used for store file names.
std::string sha1Hex(std::string_view data);

}  // namespace devcsp
