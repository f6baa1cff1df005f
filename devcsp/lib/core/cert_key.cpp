/*
 * Turns a certificate's container link into a fresh key context: it loads the container by id,
 * compares public keys, and borrows the PIN of a registered context that has unlocked the same
 * container.
 */
#include "devcsp/lib/core/cert_key.h"

#include "devcsp/common/home.h"
#include "devcsp/lib/core/key.h"

namespace devcsp {

Status certificateKeyContext(const CertContext& certificate, bool silent,
                             std::shared_ptr<Context>& out) {
    if (certificate.containerId.empty()) {
        return CRYPT_E_NO_KEY_PROPERTY;
    }
    auto container = findContainerById(homeDir(), certificate.containerId);
    if (!container) {
        return NTE_BAD_KEYSET;
    }
    const ByteView der = certificate.certificate->der();
    // A container that stores no certificate skips this comparison.
    if (!container->certDer.empty() &&
        certificateKeyInfo(container->certDer) !=
            certificateKeyInfo(
                std::string_view(reinterpret_cast<const char*>(der.data()), der.size()))) {
        return NTE_BAD_PUBLIC_KEY;
    }
    // Copied before the move below takes the container's contents, because the search still needs
    // the id.
    const std::string id = container->id;
    auto context = std::make_shared<Context>(std::move(*container), silent);
    const auto unlocked = contexts().findIf([&id](const Context& other) {
        return other.container() != nullptr && other.container()->id == id && other.pinAccepted();
    });
    if (unlocked != nullptr) {
        context->sharePinOf(*unlocked);
    }
    out = std::move(context);
    return kOk;
}

}  // namespace devcsp
