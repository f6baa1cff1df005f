// Key containers of the home directory as the interface sees them: names in Windows-1251,
// plain or behind the reader prefix "\\.\HDIMAGE\", and the exchange key pair they hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devcsp/common/home.h"
#include "devcsp/lib/core/errors.h"
#include "devcsp/lib/core/gost.h"
#include "encoding/secret.h"

namespace devcsp {

// The one reader devcsp emulates; fully qualified names start with it.
inline constexpr std::string_view kReaderPrefix = "\\\\.\\HDIMAGE\\";

// The container a name designates: its name, or else its unique name, either of them plain or
// fully qualified. NTE_BAD_KEYSET when there is none.
Status findContainerByName(std::string_view cp1251Name, ContainerRecord& found);

struct InterfaceNames {
    std::string name;        // Windows-1251
    std::string uniqueName;  // Windows-1251
};
// The names of every container, in order; containers whose names Windows-1251 cannot spell
// are not addressable through the interface and left out.
std::vector<InterfaceNames> interfaceNames();

// The container's private key; `pin` is needed, and must be right, when it has one.
EvpPkeyPtr containerPrivateKey(const ContainerRecord& container, const zolvane::SecretString* pin);
// True when the PIN opens the container's key.
bool pinOpensContainer(const ContainerRecord& container, const zolvane::SecretString& pin);

}  // namespace devcsp
