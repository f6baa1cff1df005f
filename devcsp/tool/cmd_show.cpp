/*
 * Read-only commands: one prints a container's certificate, the other a listing of containers and
 * stores. Both parse their words first and leave through fail with status 1 before anything
 * reaches standard output, so a script reading the output gets no partial result from a misuse.
 * The helpers turn stored bytes into short labels, and data they cannot read becomes a placeholder
 * text so that one bad record does not end the listing.
 */
#include <cstdio>

#include "devcsp/common/home.h"
#include "devcsp/tool/args.h"
#include "devcsp/tool/commands.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/keys.h"

namespace devcsp::tool {
namespace {

// From the certificate when there is one; else from the key, unless the PIN locks it.
std::string algorithmOf(const ContainerRecord& container) {
    // NID_undef survives when no branch finds an algorithm; keyAlgOfNid has no match for it, so
    // the listing says "unknown". The same happens for a certificate with a non-GOST key.
    int nid = NID_undef;
    if (const X509Ptr cert = parseCertificate(container.certDer)) {
        ASN1_OBJECT* algorithm = nullptr;
        // The algorithm pointer refers into the certificate, so it is not freed here and must be
        // used while cert is alive.
        if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr,
                                   X509_get_X509_PUBKEY(cert.get())) == 1) {
            nid = OBJ_obj2nid(algorithm);
        }
    } else if (container.hasPin) {
        // Reading a locked key would fail, because readPrivateKeyPem offers no passphrase, and the
        // result would look like an unknown algorithm.
        return "(PIN-locked)";
    } else if (const EvpPkeyPtr key = readPrivateKeyPem(container.keyPem)) {
        nid = EVP_PKEY_get_base_id(key.get());
    }
    const auto alg = keyAlgOfNid(nid);
    return alg ? keyAlgName(*alg) : "unknown";
}

std::string describeCertificate(const std::string& der) {
    const X509Ptr cert = parseCertificate(der);
    if (cert == nullptr) {
        return "(not a certificate)";
    }
    // A certificate without a common name still gets its line, with nothing after "CN=".
    return "CN=" + commonName(cert.get()) +
           "\tserial=" + serialHex(X509_get0_serialNumber(cert.get()));
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

int runCert(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, {}, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 1) {
        return fail("usage: devcsp cert NAME");
    }
    const std::string& name = parsed.positional[0];
    const auto container = findContainer(home, name);
    if (!container) {
        return fail("unknown container \"" + name + "\"");
    }
    // Having no certificate is a legal state of a container, so it gets its own message instead of
    // an empty output line.
    if (container->certDer.empty()) {
        return fail("container \"" + name + "\" has no certificate");
    }
    std::printf("%s\n", base64Line(container->certDer).c_str());
    return 0;
}

int runList(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, {}, parsed, error)) {
        return fail(error);
    }
    if (!parsed.positional.empty()) {
        return fail("usage: devcsp list");
    }
    const auto containers = listContainers(home);
    std::printf("containers:\n");
    for (const ContainerRecord& container : containers) {
        std::printf("  %s\tunique=%s\talg=%s\tpin=%s\tcert=%s\n", container.name.c_str(),
                    container.uniqueName.c_str(), algorithmOf(container).c_str(),
                    yesNo(container.hasPin), yesNo(!container.certDer.empty()));
    }
    std::printf("stores:\n");
    for (const Store store : {Store::My, Store::Root, Store::Ca}) {
        for (const StoredCertificate& stored : readStore(home, store)) {
            std::string line =
                std::string("  ") + storeDirName(store) + '\t' + describeCertificate(stored.der);
            // An empty containerId means the certificate is linked to no container, and the column
            // is left out. A link whose container is gone is shown as "(missing ID)", which keeps
            // the dangling id visible.
            if (!stored.containerId.empty()) {
                const auto owner = findContainerById(home, stored.containerId);
                line +=
                    "\tcontainer=" + (owner ? owner->name : "(missing " + stored.containerId + ")");
            }
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}

}  // namespace devcsp::tool
