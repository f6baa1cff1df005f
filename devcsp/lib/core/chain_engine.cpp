/*
 * Gathers what one chain build needs into a ChainRequest and hands the result out as a chain
 * context. The home Root store fills the trusted list; the home Ca store and then the caller's
 * optional store are appended to the list of others, so the caller's store adds nothing to the
 * trusted one. The first store that fails ends the call with its status, before a chain is built
 * and with `out` untouched.
 */
#include "devcsp/lib/core/chain_engine.h"

#include "devcsp/common/home.h"
#include "devcsp/lib/core/output.h"
#include "devcsp/lib/core/store.h"

namespace devcsp {
namespace {

using Certificates = std::vector<std::shared_ptr<const Certificate>>;

// A store file that does not decode fails the chain, as it fails opening that store.
Status readHomeStore(Store which, Certificates& out) {
    for (const StoredCertificate& stored : readStore(homeDir(), which)) {
        std::shared_ptr<const Certificate> certificate;
        if (const Status status = Certificate::decode(bytesOf(stored.der), certificate);
            status != kOk) {
            return status;
        }
        out.push_back(std::move(certificate));
    }
    return kOk;
}

// Walks the store as CertFindCertificateInStore does, giving each context back at once.
Status readCallerStore(HCERTSTORE handle, Certificates& out) {
    const auto store = findStore(handle);
    if (store == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    for (std::size_t next = 0;;) {
        PCCERT_CONTEXT found = nullptr;
        const Status status = store->find(CERT_FIND_ANY, nullptr, next, handle, found);
        if (status == CRYPT_E_NOT_FOUND) {
            return kOk;
        }
        if (status != kOk) {
            return status;
        }
        // Looked up before the handle is removed, because the lookup goes by that handle and the
        // context is still read below.
        const auto context = findCertContext(found);
        certContexts().remove(found);
        out.push_back(context->certificate);
        // A context found at index 2 makes the next search start at 3.
        next = context->storeIndex + 1;
    }
}

}  // namespace

Status getChain(const CertContext& end, const ChainOptions& options, PCCERT_CHAIN_CONTEXT& out) {
    ChainRequest request;
    request.end = end.certificate;
    request.at = options.at;
    request.revocation = options.revocation;
    request.usage = options.usage;
    if (Status status = readHomeStore(Store::Root, request.trusted); status != kOk) {
        return status;
    }
    if (Status status = readHomeStore(Store::Ca, request.others); status != kOk) {
        return status;
    }
    if (options.additionalStore != nullptr) {
        if (Status status = readCallerStore(options.additionalStore, request.others);
            status != kOk) {
            return status;
        }
    }
    // The request holds only the address of this local, so the chain must be built before the
    // function returns.
    const CrlSet crls = CrlSet::readHome();
    request.crls = &crls;
    out = handOut(buildChain(request), end);
    return kOk;
}

}  // namespace devcsp
