// The calling rules shared by many entry points: variable-size output in two calls, encoding
// types, argument presence.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "devcsp/lib/core/errors.h"

namespace devcsp {

// The two-call pattern: a null buffer asks for the size; a buffer smaller than the data gets
// ERROR_MORE_DATA with the needed size; otherwise the data is copied and *size lowered to it.
Status putBytes(std::span<const std::uint8_t> data, BYTE* buffer, DWORD* size) noexcept;
// The same for text, which goes out with its terminating zero.
Status putText(std::string_view text, BYTE* buffer, DWORD* size) noexcept;
// The same for one DWORD.
Status putDword(DWORD value, BYTE* buffer, DWORD* size) noexcept;

// X.509 certificate encoding, alone or with PKCS #7 message encoding.
bool isCertificateEncoding(DWORD encoding) noexcept;

inline std::span<const std::uint8_t> bytesOf(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace devcsp
