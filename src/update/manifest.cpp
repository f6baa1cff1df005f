/*
 * Turns manifest text from the network into a verdict. The text is parsed without exceptions, then
 * its signature is checked over a canonical text rebuilt from the parsed members, and only then
 * are the version and the file entry read. Each failed step returns its verdict with the strings
 * left empty.
 */
#include "update/manifest.h"

#include <span>

#include "encoding/json_text.h"
#include "update/update_signature.h"
#include "update/version_compare.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// Far beyond any real manifest; bounds the recursion of copying and serialising a text that
// came from the network and is not yet trusted.
constexpr int MAX_DEPTH = 64;

json parseManifest(const std::string& text) {
    bool tooDeep = false;
    json manifest = json::parse(
        text,
        [&tooDeep](int depth, json::parse_event_t, json&) {
            // Returning true keeps the element: the callback only records excess depth, and the
            // text is refused after the parse.
            tooDeep = tooDeep || depth > MAX_DEPTH;
            return true;
        },
        false);
    // Bad JSON also yields a discarded value, since the false above turns parse exceptions off, so
    // the caller has one case to test.
    return tooDeep ? json(json::value_t::discarded) : manifest;
}

bool signatureHolds(const json& manifest) {
    const auto& signatureText = manifest.at("manifest_signature").get_ref<const std::string&>();
    const auto canonical = canonicalManifestText(manifest);
    const auto signature = decodeUpdateSignature(signatureText);
    if (!canonical || !signature) {
        return false;
    }
    const std::span<const unsigned char> message(
        reinterpret_cast<const unsigned char*>(canonical->data()), canonical->size());
    return verifyUpdateSignature(message, *signature);
}

}  // namespace

std::optional<std::string> canonicalManifestText(const json& manifest) {
    // The signature cannot cover itself, so its member is dropped, from a copy because the caller
    // still needs it.
    json withoutSignature = manifest;
    withoutSignature.erase("manifest_signature");
    return toCompactJson(withoutSignature);
}

ManifestCheck checkManifest(const std::string& text, const std::string& hostVersion,
                            const std::string& fileKey) {
    const json manifest = parseManifest(text);
    if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("version") ||
        !manifest.contains("files") || !manifest.contains("manifest_signature")) {
        return {ManifestVerdict::ParseError, {}, {}, {}};
    }
    // Nothing the manifest says is believed before its signature holds.
    if (!signatureHolds(manifest)) {
        return {ManifestVerdict::SignatureInvalid, {}, {}, {}};
    }
    const auto& version = manifest.at("version").get_ref<const std::string&>();
    // Equal and older versions both stop here, so a correctly signed old manifest cannot downgrade
    // the host: 1.1.9 offered to 1.2.0 compares as -1.
    if (compareVersions(version, hostVersion) <= 0) {
        return {ManifestVerdict::UpToDate, {}, {}, {}};
    }
    const json& files = manifest.at("files");
    if (!files.is_object() || !files.contains(fileKey)) {
        return {ManifestVerdict::FileMissing, {}, {}, {}};
    }
    const json& entry = files.at(fileKey);
    return {ManifestVerdict::Newer, version, entry.at("sha512").get<std::string>(),
            entry.at("signature").get<std::string>()};
}

}  // namespace zolvane
