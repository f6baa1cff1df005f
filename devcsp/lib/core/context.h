// Provider contexts: a verification context (no container) or a key container context with
// the PIN it was given. The PIN copy lives only as long as the context and is wiped with it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devcsp/lib/core/container.h"
#include "devcsp/lib/core/registry.h"

namespace devcsp {

class Context {
public:
    // No container: a verification context.
    Context(std::optional<ContainerRecord> container, bool silent);

    // Null for a verification context.
    const ContainerRecord* container() const noexcept;

    // PP_KEYEXCHANGE_PIN: keeps the PIN when it opens the key, else SCARD_W_WRONG_CHV and no PIN.
    Status setPin(std::string_view cp1251Pin);
    // The private key, which needs the right PIN when the container has one: without it the
    // call fails as a silent context must (no one can be asked), or with SCARD_W_WRONG_CHV.
    Status privateKey(EvpPkeyPtr& key) const;
    // Takes over the accepted PIN of another context of the same container.
    void sharePinOf(const Context& other);
    bool pinAccepted() const;

    // PP_ENUMCONTAINERS: CRYPT_FIRST takes a fresh listing, CRYPT_NEXT moves on; the flags
    // CRYPT_UNIQUE and CRYPT_FQCN choose the form of the name. A size query or a buffer that
    // is too small leaves the position where it is.
    Status enumerate(DWORD flags, BYTE* buffer, DWORD* size);

private:
    std::optional<ContainerRecord> container_;
    bool silent_;
    mutable std::mutex mutex_;
    std::optional<zolvane::SecretString> pin_;
    std::vector<InterfaceNames> listing_;
    std::size_t position_ = 0;
    bool listed_ = false;
};

Registry<Context, ObjectKind::Context>& contexts();
HCRYPTPROV handOut(std::shared_ptr<Context> context);
std::shared_ptr<Context> findContext(HCRYPTPROV handle);

}  // namespace devcsp
