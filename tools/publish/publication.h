// One release as the update server serves it: the executables under their file keys and a
// manifest.json that carries each file's SHA-512 and signature and, over its canonical text,
// the manifest signature. The bytes that are hashed and signed are the bytes written out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "secret_key.h"

namespace zolvane::publish {

struct PublishedFile {
    // Where the host looks for it, e.g. linux/x64/host; also its path under the output.
    std::string key;
    std::filesystem::path source;
};

// Empty when the key is usable: "/"-separated parts of letters, digits, ".", "_" and "-",
// none empty, "." or "..", so it stays inside the output and needs no escaping in a URL.
std::string fileKeyProblem(const std::string& key);

// Writes the files, then manifest.json last, so a server that serves `outDir` while this
// runs never offers a manifest whose files are not there yet. Empty on success, else what
// went wrong.
std::string publish(const SecretKey& key, const std::string& version,
                    const std::vector<PublishedFile>& files, const std::filesystem::path& outDir);

}  // namespace zolvane::publish
