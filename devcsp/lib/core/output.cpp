/*
 * Copies results into caller buffers and reports sizes through one in-out DWORD. The checks run in
 * a fixed order: size pointer, length limit, size query, then capacity, so nothing is written to a
 * buffer that is too small.
 */
#include "devcsp/lib/core/output.h"

#include <cstring>
#include <limits>

namespace devcsp {

Status putBytes(std::span<const std::uint8_t> data, BYTE* buffer, DWORD* size) noexcept {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // A size_t can exceed a DWORD, and the cast below would then report a size that is too small.
    if (data.size() > std::numeric_limits<DWORD>::max()) {
        return NTE_BAD_LEN;
    }
    const auto needed = static_cast<DWORD>(data.size());
    if (buffer == nullptr) {
        *size = needed;
        return kOk;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty span may have a null pointer, which memcpy must not get even for zero bytes.
    if (!data.empty()) {
        std::memcpy(buffer, data.data(), data.size());
    }
    *size = needed;
    return kOk;
}

Status putText(std::string_view text, BYTE* buffer, DWORD* size) noexcept {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // The zero counts in each size reported: "abc" needs 4, and an empty text needs 1.
    const std::size_t needed = text.size() + 1;
    if (needed > std::numeric_limits<DWORD>::max()) {
        return NTE_BAD_LEN;
    }
    if (buffer == nullptr) {
        *size = static_cast<DWORD>(needed);
        return kOk;
    }
    if (*size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_MORE_DATA;
    }
    if (!text.empty()) {
        std::memcpy(buffer, text.data(), text.size());
    }
    buffer[text.size()] = 0;
    *size = static_cast<DWORD>(needed);
    return kOk;
}

Status putDword(DWORD value, BYTE* buffer, DWORD* size) noexcept {
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    return putBytes(bytes, buffer, size);
}

bool isCertificateEncoding(DWORD encoding) noexcept {
    return encoding == X509_ASN_ENCODING || encoding == (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
}

}  // namespace devcsp
