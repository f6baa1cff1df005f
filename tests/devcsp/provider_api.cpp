/*
 * Opens the provider library on the first provider() call and fills a static function table from
 * it; the release functions go through that same table and give the Guard template plain functions
 * to take as arguments.
 */
#include "provider_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

std::string providerLibraryPath() { return DEVCSP_LIBCAPI20; }

const ProviderApi& provider() {
    static const ProviderApi api = [] {
        ProviderApi loaded;
        loaded.library = dlopen(DEVCSP_LIBCAPI20, RTLD_NOW | RTLD_GLOBAL);
        if (loaded.library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", DEVCSP_LIBCAPI20, dlerror());
            // Ends the process here, since without the library no entry point could be resolved.
            std::abort();
        }
#define DEVCSP_RESOLVE(name) \
    loaded.name = reinterpret_cast<PFN_##name>(dlsym(loaded.library, #name));
        DEVCSP_ENTRY_POINTS(DEVCSP_RESOLVE)
#undef DEVCSP_RESOLVE
        return loaded;
    }();
    return api;
}

void releaseKey(HCRYPTKEY key) { provider().CryptDestroyKey(key); }
void releaseHash(HCRYPTHASH hash) { provider().CryptDestroyHash(hash); }
void releaseStore(HCERTSTORE store) { provider().CertCloseStore(store, 0); }
void releaseCertificate(PCCERT_CONTEXT context) { provider().CertFreeCertificateContext(context); }
