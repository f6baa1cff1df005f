/*
 * Fills the table of provider entry points in two steps: missing libraries are opened into
 * handles_, then each empty slot is looked up through those handles. The availability checks drive
 * this under the mutex and report whether the slots of their group are set. A failed open or
 * lookup leaves null behind, so the next check tries just that part again.
 */
#include "provider/crypto_pro_api.h"

#include <dlfcn.h>

#include <string>

namespace zolvane {
namespace {

// Indexed by ProviderLibrary. The unversioned name is the one an installation normally has;
// the versioned one covers installations without the development links.
constexpr std::array<ProviderLibraryFiles, PROVIDER_LIBRARY_COUNT> kLibraryFiles{{
    {"libssp.so", "libssp.so.4"},
    {"libcapi10.so", "libcapi10.so.4"},
    {"libcapi20.so", "libcapi20.so.4"},
    {"librdrsup.so", "librdrsup.so.4"},
    {"libcades.so", "libcades.so.2"},
}};

constexpr ProviderLibrary kCspLibraries[] = {ProviderLibrary::libssp, ProviderLibrary::libcapi10,
                                             ProviderLibrary::libcapi20,
                                             ProviderLibrary::librdrsup};

// Only the provider's own directory is tried, never the system search path: a library of the
// same name elsewhere is not the provider.
void openLibrary(void*& handle, const char* directory, const ProviderLibraryFiles& files) {
    if (handle != nullptr) return;
    for (const char* name : {files.first, files.second}) {
        const std::string path = std::string(directory) + "/" + name;
        // RTLD_NOW makes a library with unresolved references fail here rather than at a later
        // call. RTLD_GLOBAL offers its symbols to libraries opened after it.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle != nullptr) return;
    }
}

// The first library in table order that exports the name wins.
template <typename Fn>
void resolve(EntryPoint<Fn>& slot, const char* name,
             const std::array<void*, PROVIDER_LIBRARY_COUNT>& handles) {
    if (slot.load() != nullptr) return;
    for (void* handle : handles) {
        if (handle == nullptr) continue;
        if (void* symbol = ::dlsym(handle, name)) {
            slot.store(reinterpret_cast<Fn>(symbol));
            return;
        }
    }
}

}  // namespace

const ProviderLibraryFiles& providerLibraryFiles(ProviderLibrary which) noexcept {
    return kLibraryFiles[static_cast<std::size_t>(which)];
}

void CryptoProApi::loadCsp() {
    for (const ProviderLibrary which : kCspLibraries) {
        const auto index = static_cast<std::size_t>(which);
        openLibrary(handles_[index], directory_, kLibraryFiles[index]);
    }
// The name serves twice: as the slot and, through #name, as the text given to dlsym.
#define ZOLVANE_RESOLVE(name) resolve(name, #name, handles_);
    ZOLVANE_CSP_ENTRY_POINTS(ZOLVANE_RESOLVE)
#undef ZOLVANE_RESOLVE
}

bool CryptoProApi::infoAvailable() {
    const std::lock_guard lock(mutex_);
    loadCsp();
    return CryptAcquireContextA.load() != nullptr && CryptGetProvParam.load() != nullptr &&
           CryptReleaseContext.load() != nullptr;
}

bool CryptoProApi::cspAvailable() {
    const std::lock_guard lock(mutex_);
    loadCsp();
#define ZOLVANE_IS_SET(name) name.load() != nullptr&&
    // Each expansion ends in &&, so the closing true completes the expression.
    return ZOLVANE_CSP_ENTRY_POINTS(ZOLVANE_IS_SET) true;
#undef ZOLVANE_IS_SET
}

bool CryptoProApi::cadesAvailable() {
    const std::lock_guard lock(mutex_);
    loadCsp();
    const auto cades = static_cast<std::size_t>(ProviderLibrary::libcades);
    openLibrary(handles_[cades], directory_, kLibraryFiles[cades]);
#define ZOLVANE_RESOLVE(name) resolve(name, #name, handles_);
    // All three groups are resolved here, but only the first decides the result; the two checks
    // below read the others.
    ZOLVANE_CADES_ENTRY_POINTS(ZOLVANE_RESOLVE)
    ZOLVANE_CADES_ENHANCE_ENTRY_POINTS(ZOLVANE_RESOLVE)
    ZOLVANE_CADES_SIGN_MESSAGE_ENTRY_POINTS(ZOLVANE_RESOLVE)
#undef ZOLVANE_RESOLVE
#define ZOLVANE_IS_SET(name) name.load() != nullptr&&
    return ZOLVANE_CADES_ENTRY_POINTS(ZOLVANE_IS_SET) true;
#undef ZOLVANE_IS_SET
}

bool CryptoProApi::enhanceAvailable() {
    // The mutex is taken and released inside cadesAvailable. It is not recursive, so it must not
    // be held around this call; the slots are read atomically afterwards.
    if (!cadesAvailable()) return false;
#define ZOLVANE_IS_SET(name) name.load() != nullptr&&
    return ZOLVANE_CADES_ENHANCE_ENTRY_POINTS(ZOLVANE_IS_SET) true;
#undef ZOLVANE_IS_SET
}

bool CryptoProApi::signMessageAvailable() {
    if (!cadesAvailable()) return false;
#define ZOLVANE_IS_SET(name) name.load() != nullptr&&
    return ZOLVANE_CADES_SIGN_MESSAGE_ENTRY_POINTS(ZOLVANE_IS_SET) true;
#undef ZOLVANE_IS_SET
}

}  // namespace zolvane
