#include "devcsp/lib/services/trust_store.h"

#include <openssl/err.h>

#include "devcsp/common/home.h"
#include "devcsp/lib/core/cms_der.h"

namespace devcsp {

std::optional<TrustMaterial> trustMaterial() {
    TrustMaterial material{X509StorePtr(X509_STORE_new()), X509StackPtr(sk_X509_new_null())};
    if (material.store == nullptr || material.intermediates == nullptr) {
        return std::nullopt;
    }
    const auto home = homeDir();
    for (const StoredCertificate& stored : readStore(home, Store::Root)) {
        X509Ptr certificate;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.der.data());
        if (decodeCertificate(ByteView(bytes, stored.der.size()), certificate) == kOk) {
            X509_STORE_add_cert(material.store.get(), certificate.get());
        }
    }
    for (const StoredCertificate& stored : readStore(home, Store::Ca)) {
        X509Ptr certificate;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.der.data());
        if (decodeCertificate(ByteView(bytes, stored.der.size()), certificate) == kOk &&
            sk_X509_push(material.intermediates.get(), certificate.get()) > 0) {
            certificate.release();
        }
    }
    ERR_clear_error();
    return material;
}

}  // namespace devcsp
