// The admin tool's CA material under cas/<name>/: the CA's key and certificate, its list of
// revoked serial numbers and its CRL counter. The provider libraries never read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/tool/issue.h"

namespace devcsp::tool {

struct Ca {
    std::string name;
    EvpPkeyPtr key;
    X509Ptr cert;
    std::string certDer;
};

// A CA name is one path element: not empty, no slash, not starting with a dot.
bool validCaName(std::string_view name, std::string& error);

// Fails with "unknown CA" when there is none by that name.
std::optional<Ca> loadCa(const std::filesystem::path& home, const std::string& name,
                         std::string& error);

// Refuses a name that is taken; the CA appears whole or not at all.
bool saveNewCa(const std::filesystem::path& home, const std::string& name, std::string_view keyPem,
               std::string_view certDer, std::string& error);

std::vector<RevokedSerial> readRevoked(const std::filesystem::path& home, const std::string& name);
// Adding a serial already on the list changes nothing.
bool addRevoked(const std::filesystem::path& home, const std::string& name,
                const RevokedSerial& entry, std::string& error);

// Counts the CA's CRLs: 1 for the first.
std::optional<long> nextCrlNumber(const std::filesystem::path& home, const std::string& name,
                                  std::string& error);

}  // namespace devcsp::tool
