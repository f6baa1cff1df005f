#include "devcsp/lib/core/chain.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "devcsp/lib/core/chain_info_flags.h"

namespace devcsp {
namespace {

// The records point into the object itself, so it is built in place and never moves.
struct ChainContext {
    CERT_CHAIN_CONTEXT record{};
    CERT_SIMPLE_CHAIN simple{};
    std::array<CERT_SIMPLE_CHAIN*, 1> simplePointers{};
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<CERT_CHAIN_ELEMENT*> elementPointers;
    // Held here as well as in the registry, so that an element a caller freed on its own
    // still points at live memory.
    std::vector<std::shared_ptr<CertContext>> certificates;

    ChainContext() = default;
    ChainContext(const ChainContext&) = delete;
    ChainContext& operator=(const ChainContext&) = delete;
};

Registry<ChainContext, ObjectKind::Chain>& chains() {
    static Registry<ChainContext, ObjectKind::Chain> registry;
    return registry;
}

// Certificate contexts handed out for a chain that is not handed out in the end go back.
class PendingContexts {
public:
    explicit PendingContexts(std::size_t count) { contexts_.reserve(count); }
    PendingContexts(const PendingContexts&) = delete;
    PendingContexts& operator=(const PendingContexts&) = delete;
    ~PendingContexts() {
        for (PCCERT_CONTEXT context : contexts_) {
            certContexts().remove(context);
        }
    }
    void add(PCCERT_CONTEXT context) { contexts_.push_back(context); }
    void keep() noexcept { contexts_.clear(); }

private:
    std::vector<PCCERT_CONTEXT> contexts_;
};

}  // namespace

PCCERT_CHAIN_CONTEXT handOut(const BuiltChain& built, const CertContext& end) {
    auto chain = std::make_shared<ChainContext>();
    const std::size_t count = built.elements.size();
    chain->elements.resize(count);
    chain->elementPointers.resize(count);
    chain->certificates.reserve(count);

    PendingContexts pending(count);
    for (std::size_t i = 0; i < count; ++i) {
        const BuiltElement& from = built.elements[i];
        const PCCERT_CONTEXT context =
            i == 0
                ? handOut(end.certificate, end.containerId, end.record.hCertStore, end.storeIndex)
                : handOut(from.certificate, std::string(), nullptr, 0);
        pending.add(context);
        chain->certificates.push_back(findCertContext(context));
        CERT_CHAIN_ELEMENT& element = chain->elements[i];
        element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        element.pCertContext = context;
        element.TrustStatus = from.status;
        chain->elementPointers[i] = &element;
    }

    CERT_SIMPLE_CHAIN& simple = chain->simple;
    simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    simple.TrustStatus = built.status;
    simple.cElement = static_cast<DWORD>(count);
    simple.rgpElement = chain->elementPointers.data();
    chain->simplePointers[0] = &simple;

    CERT_CHAIN_CONTEXT& record = chain->record;
    record.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    record.TrustStatus = built.status;
    record.cChain = 1;
    record.rgpChain = chain->simplePointers.data();
    // Only tells chains apart; without random bytes zero does that as well as anything.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&record.ChainId), sizeof record.ChainId) != 1) {
        record.ChainId = GUID{};
        ERR_clear_error();
    }

    const CERT_CHAIN_CONTEXT* handle = &record;
    chains().add(handle, std::move(chain));
    pending.keep();
    return handle;
}

Status freeChain(PCCERT_CHAIN_CONTEXT handle) {
    const auto chain = chains().find(handle);
    if (chain == nullptr || !chains().remove(handle)) {
        return E_INVALIDARG;
    }
    for (const CERT_CHAIN_ELEMENT& element : chain->elements) {
        certContexts().remove(element.pCertContext);
    }
    return kOk;
}

}  // namespace devcsp
