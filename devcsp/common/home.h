// The development provider's state directory: key containers, certificate stores and CRLs.
// The admin tool writes it; the provider libraries only read it. Layout:
//
//   containers/<id>/name       container name, UTF-8, no line end
//   containers/<id>/unique     unique name, UTF-8 (absent: the name is the unique name)
//   containers/<id>/key.pem    the exchange private key, PKCS#8 PEM; encrypted with the PIN
//                              (PBKDF2 + AES-256-CBC, the PIN as UTF-8) when the container has one
//   containers/<id>/cert.der   the certificate bound to the key (absent: none)
//   stores/{MY,ROOT,CA}/<file>.der          DER certificates
//   stores/MY/<file>.container              id of the container holding the key of <file>.der
//   crls/<file>.crl                         DER CRLs, used by the chain engine's revocation check
//   cas/<name>/                             CA material of the admin tool (the libraries never read it)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devcsp {

// $DEVCSP_HOME, else $HOME/.local/share/zolvane-devcsp.
std::filesystem::path homeDir();

// The directory name under containers/ of the container with this UTF-8 name: the lower-case
// hex SHA-256 of the name, so names with slashes or any other text stay one safe path element.
std::string containerId(std::string_view name);

struct ContainerRecord {
    std::string id;          // directory name under containers/
    std::string name;        // UTF-8
    std::string uniqueName;  // UTF-8; the name when no unique name was set
    bool hasPin = false;     // key.pem is encrypted with the PIN
    std::string keyPem;
    std::string certDer;  // empty: no certificate bound to the key
};

// Every container, ordered by name (byte order).
std::vector<ContainerRecord> listContainers(const std::filesystem::path& home);
// The container with this UTF-8 name, if any.
std::optional<ContainerRecord> findContainer(const std::filesystem::path& home,
                                             std::string_view name);
std::optional<ContainerRecord> findContainerById(const std::filesystem::path& home,
                                                 std::string_view id);

enum class Store { My, Root, Ca };

// "MY", "ROOT" or "CA": the store's directory under stores/.
const char* storeDirName(Store store);

struct StoredCertificate {
    std::string der;
    std::string containerId;  // MY only: the container holding its key; empty when none
};

// The certificates of a store, ordered by file name.
std::vector<StoredCertificate> readStore(const std::filesystem::path& home, Store store);
// Every DER CRL in crls/, ordered by file name.
std::vector<std::string> readCrls(const std::filesystem::path& home);

}  // namespace devcsp
