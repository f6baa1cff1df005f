/*
 * Holds what an open provider handle stands for: an optional key container, the PIN accepted for
 * it and the position of a container listing. A PIN set or shared earlier is what later lets
 * privateKey open the key. The mutex guards the PIN and the listing, while the container is fixed
 * at construction. Handles are the addresses of contexts kept in a registry.
 */
#include "devcsp/lib/core/context.h"

#include "devcsp/lib/core/cp1251.h"
#include "devcsp/lib/core/output.h"

namespace devcsp {

Context::Context(std::optional<ContainerRecord> container, bool silent)
    : container_(std::move(container)), silent_(silent) {}

const ContainerRecord* Context::container() const noexcept {
    return container_ ? &*container_ : nullptr;
}

Status Context::setPin(std::string_view cp1251Pin) {
    if (!container_) {
        return NTE_BAD_KEYSET;
    }
    auto pin = cp1251SecretToUtf8(cp1251Pin);
    const std::lock_guard lock(mutex_);
    // The old PIN is dropped before the new one is checked, so a failed attempt leaves the context
    // with no PIN at all.
    pin_.reset();
    if (!pin) {
        return SCARD_W_WRONG_CHV;
    }
    // A container without a PIN accepts any text that converts.
    if (container_->hasPin && !pinOpensContainer(*container_, *pin)) {
        return SCARD_W_WRONG_CHV;
    }
    pin_ = std::move(pin);
    return kOk;
}

Status Context::privateKey(EvpPkeyPtr& key) const {
    if (!container_) {
        return NTE_NO_KEY;
    }
    const std::lock_guard lock(mutex_);
    if (container_->hasPin && !pin_) {
        return silent_ ? NTE_SILENT_CONTEXT : SCARD_W_WRONG_CHV;
    }
    key = containerPrivateKey(*container_, pin_ ? &*pin_ : nullptr);
    if (key == nullptr) {
        // A failure to open the key is put down to the PIN when the container has one, and to the
        // container otherwise.
        return container_->hasPin ? SCARD_W_WRONG_CHV : NTE_BAD_KEYSET;
    }
    return kOk;
}

bool Context::pinAccepted() const {
    const std::lock_guard lock(mutex_);
    return pin_.has_value();
}

void Context::sharePinOf(const Context& other) {
    std::optional<zolvane::SecretString> copy;
    {
        // The other context's lock is released before this one's is taken. Holding both could
        // deadlock two contexts sharing with each other, or one sharing with itself.
        const std::lock_guard lock(other.mutex_);
        if (!other.pin_) {
            return;
        }
        copy.emplace().assign(other.pin_->view());
    }
    const std::lock_guard lock(mutex_);
    pin_ = std::move(copy);
}

Status Context::enumerate(DWORD flags, BYTE* buffer, DWORD* size) {
    const DWORD step = flags & (CRYPT_FIRST | CRYPT_NEXT);
    if ((flags & ~(CRYPT_FIRST | CRYPT_NEXT | CRYPT_UNIQUE | CRYPT_FQCN)) != 0 ||
        step == (CRYPT_FIRST | CRYPT_NEXT)) {
        return NTE_BAD_FLAGS;
    }
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::lock_guard lock(mutex_);
    // The names are read once and kept, so containers added or removed later show up only after
    // the next CRYPT_FIRST. A first call without that flag also starts a listing.
    if (step == CRYPT_FIRST || !listed_) {
        listing_ = interfaceNames();
        position_ = 0;
        listed_ = true;
    }
    if (position_ >= listing_.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const InterfaceNames& names = listing_[position_];
    std::string name = (flags & CRYPT_FQCN) != 0 ? std::string(kReaderPrefix) : std::string();
    name += (flags & CRYPT_UNIQUE) != 0 ? names.uniqueName : names.name;
    const Status status = putText(name, buffer, size);
    // Only a name actually delivered moves the position on, so asking for the size, or passing too
    // small a buffer, can be followed by another call for the same name.
    if (status == kOk && buffer != nullptr) {
        ++position_;
    }
    return status;
}

Registry<Context, ObjectKind::Context>& contexts() {
    static Registry<Context, ObjectKind::Context> registry;
    return registry;
}

HCRYPTPROV handOut(std::shared_ptr<Context> context) {
    // The address is taken before the pointer is moved away, after which `context` would be null.
    const void* handle = context.get();
    contexts().add(handle, std::move(context));
    return reinterpret_cast<HCRYPTPROV>(handle);
}

std::shared_ptr<Context> findContext(HCRYPTPROV handle) {
    return contexts().find(reinterpret_cast<const void*>(handle));
}

}  // namespace devcsp
