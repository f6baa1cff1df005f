// zolvane-doctor's entry-point table. Unlike the tables zolvane_provider_table() makes, whose
// directory is fixed at build time, this one loads from the directory given on the doctor's
// command line, while the loader, the entry-point list and the code that calls them stay the
// host's own.
#include <string>

#include "doctor/provider_dir.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

std::string& directory() {
    static std::string path;
    return path;
}

}  // namespace

void doctor::setProviderDirectory(const std::string& path) { directory() = path; }

CryptoProApi& cryptoApi() {
    // Made on first use, after main has set the directory.
    static CryptoProApi api(directory().c_str());
    return api;
}

}  // namespace zolvane
