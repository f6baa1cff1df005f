// Writers of the state directory, for the admin tool. Every file lands atomically, and a new
// container appears whole or not at all. Failures return false with a message for the user in
// `error`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "devcsp/common/file_io.h"
#include "devcsp/common/home.h"

namespace devcsp {

struct NewContainer {
    std::string name;        // UTF-8
    std::string uniqueName;  // UTF-8; empty: the name is the unique name
    std::string keyPem;      // PKCS#8 PEM, encrypted when the container has a PIN
    std::string certDer;     // empty: no certificate
};

// Refuses a name that is already taken. On success `id` is the new container's id.
bool createContainer(const std::filesystem::path& home, const NewContainer& container,
                     std::string& id, std::string& error);

// Puts a DER certificate into a store under its thumbprint; in MY, containerId (when not
// empty) links it to the container holding its key.
bool installCertificate(const std::filesystem::path& home, Store store, std::string_view der,
                        std::string_view containerId, std::string& error);

// Writes crls/<stem>.crl.
bool writeCrl(const std::filesystem::path& home, std::string_view stem, std::string_view der,
              std::string& error);

}  // namespace devcsp
