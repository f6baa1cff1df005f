// The platform services the provider's interface carries along: object identifier
// information, time conversion, the last error, error texts and LocalFree memory.
#include <cstring>

#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/file_time.h"
#include "devcsp/lib/core/local_memory.h"
#include "devcsp/lib/core/messages.h"
#include "devcsp/lib/core/oid_info.h"

namespace {

using namespace devcsp;

constexpr DWORD kFormatFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK;
// Neutral (0) and Russian: the texts exist in no other language.
constexpr DWORD kRussian = 0x0419;

// length gets the text's size without its terminator, 20 for a 20-character text, and is written
// on success alone.
Status formatMessage(DWORD dwFlags, DWORD dwMessageId, DWORD dwLanguageId, char* lpBuffer,
                     DWORD nSize, DWORD& length) {
    const bool allocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    if ((dwFlags & ~kFormatFlags) != 0 || (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
        lpBuffer == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // In this mode lpBuffer is really the address of a char pointer. It is cleared before the
    // lookups, so a caller that frees it after a failed lookup passes null to LocalFree.
    if (allocate) {
        *reinterpret_cast<char**>(lpBuffer) = nullptr;
    }
    // The low ten bits are the primary language, the rest the sublanguage. 0x0419 and 0x0819 both
    // leave 0x19 and are accepted; 0x0409 leaves 0x09 and is not.
    if (dwLanguageId != 0 && (dwLanguageId & 0x3FF) != (kRussian & 0x3FF)) {
        return ERROR_RESOURCE_LANG_NOT_FOUND;
    }
    const auto text = messageText(dwMessageId);
    if (!text) {
        return ERROR_MR_MID_NOT_FOUND;
    }
    if (allocate) {
        // nSize is a minimum here: a 20-character text with nSize 0 takes 21 bytes, with nSize 64
        // it takes 64. For the caller's own buffer below it is the limit, and 20 would be too
        // small for that text.
        const std::size_t size = std::max<std::size_t>(text->size() + 1, nSize);
        auto* buffer = static_cast<char*>(allocateLocal(size));
        if (buffer == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(buffer, text->c_str(), text->size() + 1);
        *reinterpret_cast<char**>(lpBuffer) = buffer;
    } else {
        if (nSize < text->size() + 1) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(lpBuffer, text->c_str(), text->size() + 1);
    }
    length = static_cast<DWORD>(text->size());
    return kOk;
}

}  // namespace

const CRYPT_OID_INFO* CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId) {
    return runValueEntry<const CRYPT_OID_INFO*>(
        "CryptFindOIDInfo", dwKeyType, nullptr, [&](const CRYPT_OID_INFO*& found) {
            return findOidInfo(dwKeyType, pvKey, dwGroupId, found);
        });
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
    return runEntry("FileTimeToSystemTime", std::nullopt, [&]() -> Status {
        if (lpFileTime == nullptr || lpSystemTime == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        // Empty when the time cannot be converted; lpSystemTime is then left as it was.
        const auto fields = systemTimeOf(*lpFileTime);
        if (!fields) {
            return ERROR_INVALID_PARAMETER;
        }
        *lpSystemTime = *fields;
        return kOk;
    });
}

DWORD GetLastError(void) { return lastError(); }

// The unnamed source and insert arguments are ignored: the text comes from the built-in table and
// is copied as it is.
DWORD FormatMessageA(DWORD dwFlags, const void*, DWORD dwMessageId, DWORD dwLanguageId,
                     char* lpBuffer, DWORD nSize, va_list*) {
    return runValueEntry<DWORD>("FormatMessageA", dwMessageId, 0, [&](DWORD& length) {
        return formatMessage(dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize, length);
    });
}

// Success is null and failure is the handle itself, so a caller tests for non-null. Freeing null
// succeeds and sets no error.
HLOCAL LocalFree(HLOCAL hMem) {
    if (hMem == nullptr || freeLocal(hMem)) {
        return nullptr;
    }
    setLastError(ERROR_INVALID_HANDLE);
    return hMem;
}
