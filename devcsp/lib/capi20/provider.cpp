// Provider contexts: acquiring and releasing them, provider parameters and the PIN.
#include <cstring>
#include <string_view>

#include "devcsp/common/gost_engine.h"
#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/context.h"
#include "devcsp/lib/core/cp1251.h"
#include "devcsp/lib/core/output.h"

namespace {

using namespace devcsp;

// devcsp's own version numbers: 5.0 (minor in the low byte), build numbers of its kernel and
// of the whole product, a release build for AMD64 (4) on Linux (3).
constexpr DWORD kVersion = 0x0500;
constexpr PROV_PP_VERSION_EX kVersionEx = {12000, 12500, 0, 4, 3};

// Makes one of two kinds of context: a verification context without a container, or a context
// bound to a named container. phProv is written here only when one of them has been made.
Status acquire(HCRYPTPROV* phProv, const char* szContainer, const char* szProvider,
               DWORD dwProvType, DWORD dwFlags) {
    if (phProv == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (dwProvType != PROV_GOST_2012_256) {
        return NTE_PROV_TYPE_NOT_DEF;
    }
    // A null provider name leaves the choice to devcsp. Any other must match exactly, including
    // case.
    if (szProvider != nullptr && std::strcmp(szProvider, GOST_PROVIDER_NAME) != 0) {
        return NTE_KEYSET_NOT_DEF;
    }
    // CRYPT_VERIFYCONTEXT is 0xF0000000, four bits and not one, so the whole mask has to be
    // compared.
    const bool verification = (dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    // The second half refuses a partial mask: 0x80000000 passes the first test, because its bit
    // lies inside CRYPT_VERIFYCONTEXT, but it is not the full flag.
    if ((dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) != 0 ||
        ((dwFlags & CRYPT_VERIFYCONTEXT) != 0 && !verification)) {
        return NTE_BAD_FLAGS;
    }
    // Tested for both kinds of context, so no handle is given out when the engine is unavailable.
    if (gostEngine() == nullptr) {
        return NTE_FAIL;
    }
    const bool silent = (dwFlags & CRYPT_SILENT) != 0;
    // A null name and an empty one mean the same: no container.
    const bool named = szContainer != nullptr && *szContainer != '\0';
    if (verification) {
        // A verification context has no container, so a name given with it is refused and not
        // silently ignored.
        if (named) {
            return NTE_BAD_KEYSET_PARAM;
        }
        *phProv = handOut(std::make_shared<Context>(std::nullopt, silent));
        return kOk;
    }
    // devcsp has no default container: a key container context needs a name.
    if (!named) {
        return NTE_BAD_KEYSET;
    }
    ContainerRecord container;
    // The lookup comes before the context is made, so an unknown container fails at acquisition
    // and not at first use of a key.
    if (const Status status = findContainerByName(szContainer, container); status != kOk) {
        return status;
    }
    *phProv = handOut(std::make_shared<Context>(std::move(container), silent));
    return kOk;
}

Status getProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                    DWORD dwFlags) {
    const auto context = findContext(hProv);
    if (context == nullptr) {
        return NTE_BAD_UID;
    }
    if (pdwDataLen == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Handled ahead of the flag check below, because enumeration is the one parameter here that
    // takes flags.
    if (dwParam == PP_ENUMCONTAINERS) {
        return context->enumerate(dwFlags, pbData, pdwDataLen);
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    // Null for a context without a container. Only the two container cases need it, so name and
    // version can be read from a verification context too.
    const ContainerRecord* container = context->container();
    switch (dwParam) {
        case PP_NAME:
            return putText(GOST_PROVIDER_NAME, pbData, pdwDataLen);
        case PP_VERSION:
            return putDword(kVersion, pbData, pdwDataLen);
        case PP_VERSION_EX: {
            // The structure is copied into a byte array because putBytes takes bytes; the caller
            // gets its in-memory layout.
            std::uint8_t bytes[sizeof kVersionEx];
            std::memcpy(bytes, &kVersionEx, sizeof kVersionEx);
            return putBytes(bytes, pbData, pdwDataLen);
        }
        case PP_CONTAINER:
        case PP_UNIQUE_CONTAINER: {
            if (container == nullptr) {
                return NTE_BAD_KEYSET;
            }
            // The length reported is that of the converted text: a Cyrillic name of six letters is
            // 12 bytes in UTF-8 but 6 in CP1251. A name that cannot be converted is an error.
            const auto name =
                utf8ToCp1251(dwParam == PP_CONTAINER ? container->name : container->uniqueName);
            if (!name) {
                return NTE_BAD_KEYSET_PARAM;
            }
            return putText(*name, pbData, pdwDataLen);
        }
        default:
            return NTE_BAD_TYPE;
    }
}

Status setProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    const auto context = findContext(hProv);
    if (context == nullptr) {
        return NTE_BAD_UID;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    switch (dwParam) {
        case PP_KEYEXCHANGE_PIN:
            if (pbData == nullptr) {
                return ERROR_INVALID_PARAMETER;
            }
            // No length comes with the PIN, so the caller must pass zero-terminated text.
            return context->setPin(reinterpret_cast<const char*>(pbData));
        case PP_SIGNATURE_PIN:
            // Containers hold an exchange key pair only.
            return NTE_NO_KEY;
        default:
            return NTE_BAD_TYPE;
    }
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, const char* szContainer, const char* szProvider,
                          DWORD dwProvType, DWORD dwFlags) {
    return runEntry(
        "CryptAcquireContextA", std::nullopt,
        [&] { return acquire(phProv, szContainer, szProvider, dwProvType, dwFlags); },
        nothingAt(phProv));
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    return runEntry("CryptReleaseContext", std::nullopt, [&]() -> Status {
        // Tested before the removal, so a call refused for its flags leaves the context open and
        // the handle usable.
        if (dwFlags != 0) {
            return NTE_BAD_FLAGS;
        }
        return contexts().remove(reinterpret_cast<const void*>(hProv)) ? kOk : NTE_BAD_UID;
    });
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
    return runEntry(
        "CryptGetProvParam", dwParam,
        [&] { return getProvParam(hProv, dwParam, pbData, pdwDataLen, dwFlags); },
        nothingAt(pdwDataLen));
}

// runEntry is given the parameter number but not pbData, which can hold a PIN; only the lambda
// passes that on.
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    return runEntry("CryptSetProvParam", dwParam,
                    [&] { return setProvParam(hProv, dwParam, pbData, dwFlags); });
}
