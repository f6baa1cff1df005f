/*
 * Gives a service its signing key and certificate, creating them under the CA's directory when
 * that directory has none. Both the stored and the newly made case end in readIdentity, so callers
 * receive what is on disk. Creation goes through a whole-directory step, so concurrent starts
 * settle on one identity.
 */
#include "devcsp/tool/service_identity.h"

#include "devcsp/common/file_io.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/issue.h"
#include "devcsp/tool/keys.h"

namespace devcsp::tool {
namespace {

namespace fs = std::filesystem;

std::optional<ServiceIdentity> readIdentity(const fs::path& dir) {
    const auto keyPem = readFile(dir / "key.pem");
    const auto certDer = readFile(dir / "cert.der");
    if (!keyPem || !certDer) {
        return std::nullopt;
    }
    ServiceIdentity identity{readPrivateKeyPem(*keyPem), parseCertificate(*certDer)};
    if (identity.key == nullptr || identity.cert == nullptr) {
        return std::nullopt;
    }
    return identity;
}

}  // namespace

std::optional<ServiceIdentity> serviceIdentity(const fs::path& home, const Ca& ca,
                                               const std::string& service,
                                               const char* extendedKeyUsage, std::string& error) {
    const fs::path caDir = home / "cas" / ca.name;
    const fs::path dir = caDir / service;
    // An existing directory is used or reported, not regenerated: damaged files give an error and
    // stay as they are.
    if (fs::exists(dir)) {
        auto existing = readIdentity(dir);
        if (!existing) {
            error =
                "the " + service + " key or certificate under " + dir.string() + " cannot be read";
        }
        return existing;
    }
    // The service key takes the CA key's algorithm. A CA key outside the three GOST algorithms
    // leaves `alg` empty and ends in the error below.
    const auto alg = keyAlgOfNid(EVP_PKEY_get_base_id(ca.key.get()));
    EvpPkeyPtr key = alg ? generateKey(*alg) : nullptr;
    if (key == nullptr) {
        error = "cannot generate the " + service + " key";
        return std::nullopt;
    }
    CertificateRequest request;
    // The request only borrows raw pointers; `key` and `ca` own the objects and outlive it.
    request.subjectKey = key.get();
    request.commonName = ca.name + " " + service;
    request.validity = leafValidity(false);
    request.issuerCert = ca.cert.get();
    request.issuerKey = ca.key.get();
    request.extendedKeyUsage = extendedKeyUsage;
    const X509Ptr cert = issueCertificate(request);
    const std::string certDer = cert != nullptr ? certificateDer(cert.get()) : std::string();
    // The empty PIN stores the key unencrypted, the form readPrivateKeyPem accepts; file mode 0600
    // restricts it to its owner.
    const std::string keyPem = privateKeyPem(key.get(), "");
    if (certDer.empty() || keyPem.empty()) {
        error = "cannot issue the " + service + " certificate";
        return std::nullopt;
    }
    // Two services started at once may both get here; the loser reads the winner's identity.
    if (!createDirectoryWhole(caDir, dir, {{"key.pem", keyPem, 0600}, {"cert.der", certDer, 0644}},
                              "taken", error) &&
        error != "taken") {
        return std::nullopt;
    }
    // After a lost race `error` may still hold "taken", so the returned value tells success, not
    // `error`.
    auto stored = readIdentity(dir);
    if (!stored) {
        error = "the " + service + " key or certificate under " + dir.string() + " cannot be read";
    }
    return stored;
}

}  // namespace devcsp::tool
