// A provider library that exports only the three entry points "info" uses, each refusing:
// what a broken or foreign libcapi20.so looks like to the host.
#include "provider/cryptoapi.h"

extern "C" {

__attribute__((visibility("default"))) BOOL CryptAcquireContextA(HCRYPTPROV*, const char*,
                                                                 const char*, DWORD, DWORD) {
    return 0;
}

__attribute__((visibility("default"))) BOOL CryptReleaseContext(HCRYPTPROV, DWORD) { return 0; }

__attribute__((visibility("default"))) BOOL CryptGetProvParam(HCRYPTPROV, DWORD, BYTE*, DWORD*,
                                                              DWORD) {
    return 0;
}
}
