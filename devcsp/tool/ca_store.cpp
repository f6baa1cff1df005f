/*
 * Reads and writes the files of one CA below cas/: its key and certificate, the list of revoked
 * serials and the CRL counter. A CA is created by saveNewCa and read back by loadCa, while the
 * list and the counter are made on first use, so their absence is a normal state. Names become
 * path elements here, and only loadCa checks them itself; the other functions need a name that has
 * passed validCaName.
 */
#include "devcsp/tool/ca_store.h"

#include <charconv>
#include <sstream>
#include <system_error>

#include "devcsp/common/file_io.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/keys.h"

namespace devcsp::tool {
namespace {

namespace fs = std::filesystem;

fs::path caDir(const fs::path& home, const std::string& name) { return home / "cas" / name; }

// Writes one "serial time" line per entry, such as "1F 1700000000" with the time in seconds.
// readRevoked splits on whitespace, so the serial must contain none.
std::string formatRevoked(const std::vector<RevokedSerial>& entries) {
    std::string text;
    for (const RevokedSerial& entry : entries) {
        text +=
            entry.serialHex + ' ' + std::to_string(static_cast<long long>(entry.revokedAt)) + '\n';
    }
    return text;
}

}  // namespace

bool validCaName(std::string_view name, std::string& error) {
    // Refusing a leading dot rules out "." and ".." as well as hidden names; with the slash
    // refused too, the path stays directly below cas/.
    if (name.empty() || name.starts_with('.') || name.find('/') != std::string_view::npos) {
        error = "invalid CA name \"" + std::string(name) +
                "\": it must be non-empty, without '/', and not start with '.'";
        return false;
    }
    return true;
}

std::optional<Ca> loadCa(const fs::path& home, const std::string& name, std::string& error) {
    if (!validCaName(name, error)) {
        return std::nullopt;
    }
    const fs::path dir = caDir(home, name);
    const auto keyPem = readFile(dir / "key.pem");
    auto certDer = readFile(dir / "cert.der");
    if (!keyPem || !certDer) {
        error = "unknown CA \"" + name + "\"";
        return std::nullopt;
    }
    Ca ca;
    ca.name = name;
    ca.key = readPrivateKeyPem(*keyPem);
    ca.cert = parseCertificate(*certDer);
    // Moved only after parseCertificate has read the bytes, as the move empties *certDer.
    ca.certDer = std::move(*certDer);
    if (ca.key == nullptr || ca.cert == nullptr) {
        error = "the material of CA \"" + name + "\" in " + dir.string() + " is damaged";
        return std::nullopt;
    }
    return ca;
}

bool saveNewCa(const fs::path& home, const std::string& name, std::string_view keyPem,
               std::string_view certDer, std::string& error) {
    const fs::path cas = home / "cas";
    const fs::path target = caDir(home, name);
    if (!makePrivateDirs(cas, error)) {
        return false;
    }
    // The key is readable by its owner alone (0600), the certificate by everyone (0644).
    return createDirectoryWhole(cas, target,
                                {{"key.pem", keyPem, 0600}, {"cert.der", certDer, 0644}},
                                "a CA named \"" + name + "\" already exists", error);
}

std::vector<RevokedSerial> readRevoked(const fs::path& home, const std::string& name) {
    std::vector<RevokedSerial> entries;
    // No file reads as an empty list, the state of a CA that has revoked nothing.
    std::istringstream lines(readFile(caDir(home, name) / "revoked").value_or(std::string()));
    RevokedSerial entry;
    long long revokedAt = 0;
    while (lines >> entry.serialHex >> revokedAt) {
        entry.revokedAt = static_cast<std::time_t>(revokedAt);
        entries.push_back(entry);
    }
    return entries;
}

bool addRevoked(const fs::path& home, const std::string& name, const RevokedSerial& entry,
                std::string& error) {
    std::vector<RevokedSerial> entries = readRevoked(home, name);
    for (const RevokedSerial& existing : entries) {
        // A serial already listed counts as success, and its first revocation time is kept.
        if (existing.serialHex == entry.serialHex) {
            return true;
        }
    }
    entries.push_back(entry);
    return writeFileAtomic(caDir(home, name) / "revoked", formatRevoked(entries), 0644, error);
}

// Steps the counter and returns the new value: no file counts as 0 and gives 1, a stored 7 gives
// 8. Text without a leading number, or a negative number, is an error rather than a restart from
// 1.
std::optional<long> nextCrlNumber(const fs::path& home, const std::string& name,
                                  std::string& error) {
    const fs::path file = caDir(home, name) / "crlnumber";
    const std::string text = readFile(file).value_or("0");
    long number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || number < 0) {
        error = file.string() + " does not hold a CRL number";
        return std::nullopt;
    }
    ++number;
    // The number is stored before the caller gets it, so a CRL that then fails to be issued leaves
    // a gap and its number is not used again.
    if (!writeFileAtomic(file, std::to_string(number), 0644, error)) {
        return std::nullopt;
    }
    return number;
}

}  // namespace devcsp::tool
