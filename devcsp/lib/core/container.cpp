/*
 * Finds key containers by the names callers use and opens their private keys. Names arrive in
 * Windows-1251, perhaps with a reader prefix, and are stripped and converted to UTF-8 before the
 * home directory is searched; listing converts the other way. Each call reads the directory
 * afresh, as nothing is cached here.
 */
#include "devcsp/lib/core/container.h"

#include <strings.h>

#include "devcsp/lib/core/cp1251.h"

namespace devcsp {
namespace {

// Strips the reader prefix. False for a reader other than HDIMAGE.
bool stripReader(std::string_view& name) {
    constexpr std::string_view kAnyReader = "\\\\.\\";
    if (!name.starts_with(kAnyReader)) {
        return true;
    }
    // The reader name is matched without regard to case: both \\.\HDIMAGE\abc and \\.\hdimage\abc
    // become abc.
    if (name.size() < kReaderPrefix.size() ||
        strncasecmp(name.data(), kReaderPrefix.data(), kReaderPrefix.size()) != 0) {
        return false;
    }
    name.remove_prefix(kReaderPrefix.size());
    return true;
}

}  // namespace

Status findContainerByName(std::string_view cp1251Name, ContainerRecord& found) {
    // A name made of the prefix alone is empty once stripped and designates no container.
    if (!stripReader(cp1251Name) || cp1251Name.empty()) {
        return NTE_BAD_KEYSET;
    }
    const auto utf8 = cp1251ToUtf8(cp1251Name);
    if (!utf8) {
        return NTE_BAD_KEYSET_PARAM;
    }
    const auto home = homeDir();
    // Names are tried before unique names, so a container's name wins over an equal unique name of
    // another.
    if (auto byName = findContainer(home, *utf8)) {
        found = std::move(*byName);
        return kOk;
    }
    for (ContainerRecord& container : listContainers(home)) {
        if (container.uniqueName == *utf8) {
            found = std::move(container);
            return kOk;
        }
    }
    return NTE_BAD_KEYSET;
}

std::vector<InterfaceNames> interfaceNames() {
    std::vector<InterfaceNames> names;
    for (const ContainerRecord& container : listContainers(homeDir())) {
        auto name = utf8ToCp1251(container.name);
        auto uniqueName = utf8ToCp1251(container.uniqueName);
        if (name && uniqueName) {
            names.push_back({std::move(*name), std::move(*uniqueName)});
        }
    }
    return names;
}

// A PIN given for a container without one is ignored. Null stands for a missing PIN, a wrong one
// and an unreadable key alike.
EvpPkeyPtr containerPrivateKey(const ContainerRecord& container, const zolvane::SecretString* pin) {
    if (!container.hasPin) {
        return readPrivateKey(container.keyPem, std::nullopt);
    }
    if (pin == nullptr) {
        return nullptr;
    }
    return readPrivateKey(container.keyPem, pin->view());
}

bool pinOpensContainer(const ContainerRecord& container, const zolvane::SecretString& pin) {
    return containerPrivateKey(container, &pin) != nullptr;
}

}  // namespace devcsp
