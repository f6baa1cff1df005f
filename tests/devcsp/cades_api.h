// libcades.so as the host sees it: opened after libcapi20.so with RTLD_NOW | RTLD_GLOBAL and its
// five entry points looked up by name into slots of their published function-pointer types.
#pragma once

#include <string>

#include "provider/cryptoapi.h"

struct CadesApi {
    PFN_CadesSignHash CadesSignHash = nullptr;
    PFN_CadesVerifyHash CadesVerifyHash = nullptr;
    PFN_CadesFreeVerificationInfo CadesFreeVerificationInfo = nullptr;
    PFN_CadesMsgEnhanceSignature CadesMsgEnhanceSignature = nullptr;
    PFN_CadesSignMessage CadesSignMessage = nullptr;
    void* library = nullptr;
};

// Loaded once per process.
const CadesApi& cades();
std::string cadesLibraryPath();
