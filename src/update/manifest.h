// The update manifest: its canonical text (what the publisher signs) and the checks a
// downloaded manifest passes, in the order the update makes them: parse, signature, version,
// file entry. The publisher's tool and the host build the canonical text with the same
// function, so what is signed is exactly what is checked.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zolvane {

// The manifest without "manifest_signature", in the one compact serialisation (members in
// ascending byte order, no white space): the order and spacing of the served file do not
// matter. Empty when a string in it is not valid UTF-8.
std::optional<std::string> canonicalManifestText(const nlohmann::json& manifest);

enum class ManifestVerdict {
    // Not JSON, not an object, nested more than 64 levels deep, or "version", "files" or
    // "manifest_signature" missing.
    ParseError,
    // "manifest_signature" is not Base64 of 64 bytes, or it does not verify.
    SignatureInvalid,
    // The version offered is not newer than the host's.
    UpToDate,
    // "files" is not an object or has no entry for this host's file key.
    FileMissing,
    // A newer version, with the entry's digest and signature to check the download against.
    Newer,
};

struct ManifestCheck {
    ManifestVerdict verdict;
    // Set for Newer only.
    std::string version;
    std::string sha512;
    std::string signature;
};

// Throws nlohmann::json's exceptions when a member read as a string is not one
// ("manifest_signature", "version", the entry's "sha512" and "signature"), or the entry is
// not an object; the main loop answers those with its parse error.
ManifestCheck checkManifest(const std::string& text, const std::string& hostVersion,
                            const std::string& fileKey);

}  // namespace zolvane
