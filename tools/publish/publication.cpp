/*
 * Turns a version and a list of source files into a signed release directory. publish takes one
 * file at a time through the key check, the read, the executable check, the write and its manifest
 * entry, so the manifest grows as files land. It then signs the manifest text and writes it with
 * the same writeFile that placed the files. A failure comes back as text and stops the run at
 * once: files already written stay, and an existing manifest.json is left as it was.
 */
#include "publication.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "encoding/base64.h"
#include "encoding/json_text.h"
#include "io/fd_io.h"
#include "io/unique_fd.h"
#include "update/downloaded_file.h"
#include "update/executable_check.h"
#include "update/manifest.h"
#include "update/scratch_file.h"

namespace zolvane::publish {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string base64Of(const std::array<unsigned char, crypto_sign_BYTES>& signature) {
    return base64_encode(signature.data(), signature.size());
}

// Through a temporary name and a rename, so a reader sees the old file or the new one whole.
bool writeFile(const fs::path& path, std::string_view content, mode_t mode) {
    // Same directory as the target, because a rename cannot cross file systems.
    const fs::path temporary = path.string() + ".tmp";
    {
        // O_TRUNC clears what an interrupted run left under this name; O_NOFOLLOW makes the open
        // fail if the name is a symbolic link.
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) {
            return false;
        }
        // The umask can narrow the mode given to open, and a leftover file keeps its old mode, so
        // fchmod sets it exactly. fsync must precede the rename, or a crash could leave the final
        // name on incomplete content.
        if (!writeFully(fd.get(), content.data(), content.size()) ||
            ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Plain ASCII ranges, so the locale has no effect and bytes of multi-byte characters fail. '/' is
// absent because the caller has already split on it.
bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::string fileKeyProblem(const std::string& key) {
    if (key == "manifest.json") {
        return "the file key manifest.json would replace the manifest";
    }
    std::string_view rest = key;
    // One part per turn: linux/x64/host gives linux, x64, then host, where no slash is left and
    // the key passes. An empty key, a leading or trailing slash and a double slash each yield an
    // empty part and are refused.
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            return "the file key '" + key + "' has an empty, '.' or '..' part";
        }
        for (const char c : part) {
            if (!isKeyCharacter(c)) {
                return "the file key '" + key +
                       "' may hold only letters, digits, '.', '_', '-' and '/'";
            }
        }
        if (slash == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(slash + 1);
    }
}

std::string publish(const SecretKey& key, const std::string& version,
                    const std::vector<PublishedFile>& files, const fs::path& outDir) {
    // Serialising the version alone shows up invalid UTF-8 before anything is written.
    if (version.empty() || !toCompactJson(json(version))) {
        return "the version is empty or not valid UTF-8";
    }
    if (files.empty()) {
        return "no file to publish";
    }
    json manifest = json::object();
    manifest["version"] = version;
    manifest["files"] = json::object();
    std::set<std::string> seen;
    for (const auto& file : files) {
        if (const std::string problem = fileKeyProblem(file.key); !problem.empty()) {
            return problem;
        }
        // A repeated key would overwrite both the earlier file and its manifest entry.
        if (!seen.insert(file.key).second) {
            return "the file key " + file.key + " is given twice";
        }
        const UniqueFd source(::open(file.source.c_str(), O_RDONLY | O_CLOEXEC));
        // A source that cannot be opened becomes empty content and goes through the same check as
        // the rest.
        const Bytes content = source ? readFromStart(source.get()) : Bytes();
        // The host would refuse it on every machine; better to refuse it here.
        if (!isValidExecutable(content)) {
            return file.source.string() +
                   " cannot be read or does not start like an ELF or Mach-O executable";
        }
        const fs::path target = outDir / file.key;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
        if (error || !writeFile(target, bytes, 0755)) {
            return "cannot write " + target.string();
        }
        // Each inner pair starts with a string, so the JSON library builds an object here, not an
        // array.
        manifest["files"][file.key] = {{"sha512", computeSHA512(content)},
                                       {"signature", base64Of(key.sign(content))}};
    }
    // Every string in it was checked above, so both texts exist.
    const std::string canonical = canonicalManifestText(manifest).value();
    const std::span<const unsigned char> message(
        reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size());
    // Added only after the canonical text was taken, since a signature cannot cover itself.
    manifest["manifest_signature"] = base64Of(key.sign(message));
    if (!writeFile(outDir / "manifest.json", toCompactJson(manifest).value() + "\n", 0644)) {
        return "cannot write " + (outDir / "manifest.json").string();
    }
    return {};
}

}  // namespace zolvane::publish
