/*
 * Holds two commands that work through a CA's stored list: runRevoke adds the serial number of a
 * container's certificate to it, and runCrl signs the list as a CRL and writes that to the home
 * directory. Revoking alone changes only the list, so runCrl has to follow before a reader of CRLs
 * can see it. Both start with loadCa, which also checks the name used in the later paths.
 */
#include <ctime>

#include "devcsp/common/digest_hex.h"
#include "devcsp/common/home_write.h"
#include "devcsp/tool/args.h"
#include "devcsp/tool/ca_store.h"
#include "devcsp/tool/commands.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/issue.h"

namespace devcsp::tool {
namespace {

constexpr OptionSpec revokeOptions[] = {{"container", true, false}};

// X509_check_issued compares names and extensions but not the signature, so a different CA with
// the same name could pass it; X509_verify settles it with the CA's key.
bool issuedBy(X509* cert, const Ca& ca) {
    return X509_check_issued(ca.cert.get(), cert) == X509_V_OK &&
           X509_verify(cert, X509_get0_pubkey(ca.cert.get())) == 1;
}

}  // namespace

int runRevoke(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, revokeOptions, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 1 || !parsed.has("container")) {
        return fail("usage: devcsp revoke CA --container NAME");
    }
    const auto ca = loadCa(home, parsed.positional[0], error);
    if (!ca) {
        return fail(error);
    }
    const std::string& name = parsed.value("container");
    const auto container = findContainer(home, name);
    if (!container) {
        return fail("unknown container \"" + name + "\"");
    }
    const X509Ptr cert = parseCertificate(container->certDer);
    if (cert == nullptr) {
        return fail("container \"" + name + "\" has no certificate");
    }
    // Serial numbers are unique only within one CA. Listed under the wrong one, this serial could
    // revoke an unrelated certificate.
    if (!issuedBy(cert.get(), *ca)) {
        return fail("the certificate of container \"" + name + "\" was not issued by CA \"" +
                    ca->name + "\"");
    }
    const RevokedSerial entry{serialHex(X509_get0_serialNumber(cert.get())), std::time(nullptr)};
    // With an empty serial addRevoked is not called and error stays empty, which selects the first
    // message below.
    if (entry.serialHex.empty() || !addRevoked(home, ca->name, entry, error)) {
        return fail(error.empty() ? "cannot read the certificate's serial number" : error);
    }
    return 0;
}

int runCrl(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    // The empty option list makes any argument that starts with "--" an error.
    if (!parseArgs(args, {}, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 1) {
        return fail("usage: devcsp crl CA");
    }
    const auto ca = loadCa(home, parsed.positional[0], error);
    if (!ca) {
        return fail(error);
    }
    const auto number = nextCrlNumber(home, ca->name, error);
    if (!number) {
        return fail(error);
    }
    // Each CRL carries the whole list as it stands now, not just what was added since the last
    // one.
    const X509CrlPtr crl =
        issueCrl(ca->cert.get(), ca->key.get(), readRevoked(home, ca->name), *number);
    const std::string der = crl != nullptr ? crlDer(crl.get()) : std::string();
    if (der.empty()) {
        return failOpenssl("cannot issue the CRL of CA \"" + ca->name + "\"");
    }
    // Named after the CA certificate's thumbprint, so a new CRL replaces the CA's last one.
    if (!writeCrl(home, sha1Hex(ca->certDer), der, error)) {
        return fail(error);
    }
    return 0;
}

}  // namespace devcsp::tool
