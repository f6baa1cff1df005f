#include "devcsp/common/home.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "devcsp/common/digest_hex.h"
#include "devcsp/common/file_io.h"

namespace devcsp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view encryptedPemHeader = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

bool isContainerId(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// A directory that is half written or was put there by hand without a name or key is not a
// container; the admin tool renames a complete directory into place, so this only skips debris.
std::optional<ContainerRecord> readContainer(const fs::path& home, std::string_view id) {
    if (!isContainerId(id)) {
        return std::nullopt;
    }
    const fs::path dir = home / "containers" / std::string(id);
    auto name = readFile(dir / "name");
    auto keyPem = readFile(dir / "key.pem");
    // The id must be the name's: otherwise listing and lookup by name would disagree.
    if (!name || name->empty() || !keyPem || containerId(*name) != id) {
        return std::nullopt;
    }
    ContainerRecord record;
    record.id = std::string(id);
    record.name = std::move(*name);
    auto unique = readFile(dir / "unique");
    record.uniqueName = unique && !unique->empty() ? std::move(*unique) : record.name;
    record.hasPin = keyPem->starts_with(encryptedPemHeader);
    record.keyPem = std::move(*keyPem);
    record.certDer = readFile(dir / "cert.der").value_or(std::string());
    return record;
}

// Regular files of dir whose names end in suffix, sorted by name; hidden files are temporaries.
std::vector<fs::path> filesEndingIn(const fs::path& dir, std::string_view suffix) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') || !name.ends_with(suffix) || name.size() == suffix.size()) {
            continue;
        }
        std::error_code typeEc;
        if (it->is_regular_file(typeEc)) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

fs::path homeDir() {
    if (const char* home = std::getenv("DEVCSP_HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    fs::path userHome;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        userHome = home;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
            userHome = found->pw_dir;
        }
    }
    return userHome / ".local" / "share" / "zolvane-devcsp";
}

std::string containerId(std::string_view name) { return sha256Hex(name); }

const char* storeDirName(Store store) {
    switch (store) {
        case Store::My:
            return "MY";
        case Store::Root:
            return "ROOT";
        case Store::Ca:
            return "CA";
    }
    return "MY";
}

std::vector<ContainerRecord> listContainers(const fs::path& home) {
    std::vector<ContainerRecord> containers;
    std::error_code ec;
    for (fs::directory_iterator it(home / "containers", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (auto record = readContainer(home, it->path().filename().string())) {
            containers.push_back(std::move(*record));
        }
    }
    std::sort(containers.begin(), containers.end(),
              [](const ContainerRecord& a, const ContainerRecord& b) { return a.name < b.name; });
    return containers;
}

std::optional<ContainerRecord> findContainer(const fs::path& home, std::string_view name) {
    auto record = readContainer(home, containerId(name));
    if (!record || record->name != name) {
        return std::nullopt;
    }
    return record;
}

std::optional<ContainerRecord> findContainerById(const fs::path& home, std::string_view id) {
    return readContainer(home, id);
}

std::vector<StoredCertificate> readStore(const fs::path& home, Store store) {
    std::vector<StoredCertificate> certificates;
    const fs::path dir = home / "stores" / storeDirName(store);
    for (const fs::path& file : filesEndingIn(dir, ".der")) {
        auto der = readFile(file);
        if (!der || der->empty()) {
            continue;
        }
        StoredCertificate certificate;
        certificate.der = std::move(*der);
        if (store == Store::My) {
            fs::path link = file;
            link.replace_extension(".container");
            certificate.containerId = trimmed(readFile(link).value_or(std::string()));
        }
        certificates.push_back(std::move(certificate));
    }
    return certificates;
}

std::vector<std::string> readCrls(const fs::path& home) {
    std::vector<std::string> crls;
    for (const fs::path& file : filesEndingIn(home / "crls", ".crl")) {
        if (auto der = readFile(file); der && !der->empty()) {
            crls.push_back(std::move(*der));
        }
    }
    return crls;
}

}  // namespace devcsp
