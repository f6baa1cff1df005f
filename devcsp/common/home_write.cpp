#include "devcsp/common/home_write.h"

#include <system_error>

#include "devcsp/common/digest_hex.h"

namespace devcsp {
namespace fs = std::filesystem;

bool createContainer(const fs::path& home, const NewContainer& container, std::string& id,
                     std::string& error) {
    const fs::path containers = home / "containers";
    if (!makePrivateDirs(containers, error)) {
        return false;
    }
    const std::string newId = containerId(container.name);
    if (newId.empty()) {
        error = "cannot derive a container id";
        return false;
    }
    const fs::path target = containers / newId;
    std::vector<NewFile> files{{"name", container.name, 0600}, {"key.pem", container.keyPem, 0600}};
    if (!container.uniqueName.empty() && container.uniqueName != container.name) {
        files.push_back({"unique", container.uniqueName, 0600});
    }
    if (!container.certDer.empty()) {
        files.push_back({"cert.der", container.certDer, 0644});
    }
    if (!createDirectoryWhole(containers, target, files,
                              "a container named \"" + container.name + "\" already exists",
                              error)) {
        return false;
    }
    id = newId;
    return true;
}

bool installCertificate(const fs::path& home, Store store, std::string_view der,
                        std::string_view containerId, std::string& error) {
    const fs::path dir = home / "stores" / storeDirName(store);
    const std::string stem = sha1Hex(der);
    if (stem.empty()) {
        error = "cannot compute the certificate thumbprint";
        return false;
    }
    if (!makePrivateDirs(dir, error)) {
        return false;
    }
    // The link goes first: a reader that sees the certificate also sees its container.
    if (store == Store::My && !containerId.empty() &&
        !writeFileAtomic(dir / (stem + ".container"), containerId, 0600, error)) {
        return false;
    }
    return writeFileAtomic(dir / (stem + ".der"), der, 0644, error);
}

bool writeCrl(const fs::path& home, std::string_view stem, std::string_view der,
              std::string& error) {
    const fs::path dir = home / "crls";
    return makePrivateDirs(dir, error) &&
           writeFileAtomic(dir / (std::string(stem) + ".crl"), der, 0644, error);
}

}  // namespace devcsp
