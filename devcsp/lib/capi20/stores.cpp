// Certificate stores: memory stores, the system stores of the home directory, adding and
// finding certificates.
#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/context.h"
#include "devcsp/lib/core/output.h"
#include "devcsp/lib/core/store.h"

namespace {

using namespace devcsp;

// Opens memory and system certificate stores, adds certificates to them and searches them. The
// open functions check their arguments and hand out a CertStore; adding and finding look the store
// up and pass it the handle as well. A search is a chain of calls: each takes the context found
// before, gives it back and goes on behind its position. Certificate contexts sit in a table
// separate from the stores, so closing a store and freeing a context are separate acts.
constexpr DWORD kCloseFlags = CERT_CLOSE_STORE_FORCE_FLAG | CERT_CLOSE_STORE_CHECK_FLAG;

// The provider is compared as a pointer value and must not be read as text, since a small integer
// is no valid address.
Status openStore(const char* lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                 DWORD dwFlags, const void* pvPara, HCERTSTORE& out) {
    // Store providers are small integers passed as pointers; devcsp has the memory store.
    if (lpszStoreProvider != CERT_STORE_PROV_MEMORY) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Zero is let through because the encoding is optional here; a nonzero value must still be a
    // known one.
    if (dwEncodingType != 0 && !isCertificateEncoding(dwEncodingType)) {
        return E_INVALIDARG;
    }
    if (hCryptProv != 0 && findContext(hCryptProv) == nullptr) {
        return NTE_BAD_UID;
    }
    // The memory store takes no flags or parameter, so either one is refused and not dropped
    // unnoticed.
    if (dwFlags != 0 || pvPara != nullptr) {
        return E_INVALIDARG;
    }
    out = handOut(std::make_shared<CertStore>(false));
    return kOk;
}

// Here too hProv may be zero, and a nonzero one is checked but not used to open the store.
Status openSystemStore(HCRYPTPROV_LEGACY hProv, const char* szSubsystemProtocol, HCERTSTORE& out) {
    if (hProv != 0 && findContext(hProv) == nullptr) {
        return NTE_BAD_UID;
    }
    if (szSubsystemProtocol == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<CertStore> store;
    if (const Status status = CertStore::openSystem(szSubsystemProtocol, store); status != kOk) {
        return status;
    }
    out = handOut(std::move(store));
    return kOk;
}

Status addCertificate(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                      PCCERT_CONTEXT* ppStoreContext) {
    // Cleared before the handles are checked, so an early failure leaves the caller with null and
    // not an old pointer.
    if (ppStoreContext != nullptr) {
        *ppStoreContext = nullptr;
    }
    const auto store = findStore(hCertStore);
    if (store == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const auto context = findCertContext(pCertContext);
    if (context == nullptr) {
        return E_INVALIDARG;
    }
    return store->add(*context, dwAddDisposition, hCertStore, ppStoreContext);
}

// Searches from the position after the previous context, or from 0 without one: a previous
// storeIndex of 2 starts the search at 3.
Status findCertificate(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                       DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext,
                       PCCERT_CONTEXT& found) {
    // The previous context is given back whatever the outcome, as the calling rules promise.
    std::size_t start = 0;
    if (pPrevCertContext != nullptr) {
        const auto previous = findCertContext(pPrevCertContext);
        // An unknown context is not in the table, so there is nothing to give back.
        if (previous == nullptr) {
            return E_INVALIDARG;
        }
        // The entry goes before the remaining checks, so a call that then fails, say for a bad
        // encoding, has still used up the previous context. The code below goes on reading
        // previous, which therefore has to keep the object alive without the table.
        certContexts().remove(pPrevCertContext);
        // An index means something only within its own store, so a context from another store
        // cannot continue this search.
        if (previous->record.hCertStore != hCertStore) {
            return E_INVALIDARG;
        }
        start = previous->storeIndex + 1;
    }
    const auto store = findStore(hCertStore);
    if (store == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (!isCertificateEncoding(dwCertEncodingType) || dwFindFlags != 0) {
        return E_INVALIDARG;
    }
    return store->find(dwFindType, pvFindPara, start, hCertStore, found);
}

}  // namespace

HCERTSTORE CertOpenStore(const char* lpszStoreProvider, DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara) {
    return runValueEntry<HCERTSTORE>("CertOpenStore", std::nullopt, nullptr, [&](HCERTSTORE& out) {
        return openStore(lpszStoreProvider, dwEncodingType, hCryptProv, dwFlags, pvPara, out);
    });
}

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, const char* szSubsystemProtocol) {
    return runValueEntry<HCERTSTORE>(
        "CertOpenSystemStoreA", std::nullopt, nullptr,
        [&](HCERTSTORE& out) { return openSystemStore(hProv, szSubsystemProtocol, out); });
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    return runEntry("CertCloseStore", std::nullopt, [&]() -> Status {
        // Tested first, so a refused call leaves the store open. The two accepted flags make no
        // difference to the closing.
        if ((dwFlags & ~kCloseFlags) != 0) {
            return E_INVALIDARG;
        }
        // Contexts found in the store stay valid after it closes; each is freed on its own.
        return stores().remove(hCertStore) ? kOk : ERROR_INVALID_HANDLE;
    });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext) {
    return runEntry("CertAddCertificateContextToStore", std::nullopt, [&] {
        return addCertificate(hCertStore, pCertContext, dwAddDisposition, ppStoreContext);
    });
}

// Checks for an injected fault itself and then calls runValueBody, because the fault path has to
// free the previous context, which findCertificate does on the normal path.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    // A faulted call still gives back the previous context, as every call must.
    if (const auto fault = injectedFault("CertFindCertificateInStore", dwFindType)) {
        if (fault->kind != InjectedFault::Kind::fail) {
            rejectAnswer("CertFindCertificateInStore");
        }
        if (pPrevCertContext != nullptr) {
            certContexts().remove(pPrevCertContext);
        }
        // Set after the removal, so that the cleanup cannot disturb the code the caller reads.
        setLastError(fault->code);
        return nullptr;
    }
    return runValueBody<PCCERT_CONTEXT>(nullptr, [&](PCCERT_CONTEXT& found) {
        return findCertificate(hCertStore, dwCertEncodingType, dwFindFlags, dwFindType, pvFindPara,
                               pPrevCertContext, found);
    });
}
