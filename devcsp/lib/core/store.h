// Certificate stores: memory stores the caller fills, and the system stores "MY", "ROOT" and
// "CA" read from the home directory when opened. The system stores are read-only here: the
// admin tool is what changes them. Store entries are never removed, so a context found in a
// store can carry its position for the search that continues after it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devcsp/lib/core/certificate.h"

namespace devcsp {

class CertStore {
public:
    explicit CertStore(bool readOnly) : readOnly_(readOnly) {}

    // Reads a system store; ERROR_FILE_NOT_FOUND for a name devcsp does not have.
    static Status openSystem(std::string_view name, std::shared_ptr<CertStore>& out);

    // CertAddCertificateContextToStore with its dispositions; `added`, when not null, receives
    // a new context for the store's copy.
    Status add(const CertContext& source, DWORD disposition, HCERTSTORE self,
               PCCERT_CONTEXT* added);
    // CertFindCertificateInStore after entry `start`; CRYPT_E_NOT_FOUND when nothing matches.
    Status find(DWORD findType, const void* findPara, std::size_t start, HCERTSTORE self,
                PCCERT_CONTEXT& found);

private:
    struct Entry {
        std::shared_ptr<const Certificate> certificate;
        std::string containerId;
    };

    const bool readOnly_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

Registry<CertStore, ObjectKind::Store>& stores();
HCERTSTORE handOut(std::shared_ptr<CertStore> store);
std::shared_ptr<CertStore> findStore(HCERTSTORE handle);

}  // namespace devcsp
