#include "cades_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "provider_api.h"

std::string cadesLibraryPath() { return DEVCSP_LIBCADES; }

const CadesApi& cades() {
    static const CadesApi api = [] {
        provider();
        CadesApi loaded;
        loaded.library = dlopen(DEVCSP_LIBCADES, RTLD_NOW | RTLD_GLOBAL);
        if (loaded.library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", DEVCSP_LIBCADES, dlerror());
            std::abort();
        }
        loaded.CadesSignHash =
            reinterpret_cast<PFN_CadesSignHash>(dlsym(loaded.library, "CadesSignHash"));
        loaded.CadesVerifyHash =
            reinterpret_cast<PFN_CadesVerifyHash>(dlsym(loaded.library, "CadesVerifyHash"));
        loaded.CadesFreeVerificationInfo = reinterpret_cast<PFN_CadesFreeVerificationInfo>(
            dlsym(loaded.library, "CadesFreeVerificationInfo"));
        loaded.CadesMsgEnhanceSignature = reinterpret_cast<PFN_CadesMsgEnhanceSignature>(
            dlsym(loaded.library, "CadesMsgEnhanceSignature"));
        loaded.CadesSignMessage =
            reinterpret_cast<PFN_CadesSignMessage>(dlsym(loaded.library, "CadesSignMessage"));
        return loaded;
    }();
    return api;
}
