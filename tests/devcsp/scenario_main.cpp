// devcsp_scenario: runs one named sequence of provider calls in a process of its own, so that
// the process-wide test hooks (DEVCSP_FAULTS, read once; DEVCSP_LEAKS, written at exit) can be
// observed. Prints one line per observable result.
//
//   devcsp_scenario balanced CONTAINER   every object acquired is released
//   devcsp_scenario leaky CONTAINER      one of each kind is left behind (two certificates)
//   devcsp_scenario enumerate            fully qualified names, then "end <last error, hex>"
//   devcsp_scenario acquire CONTAINER N  N acquisitions, each "ok" or "fail <hex>", with
//                                        " without handle" or " with handle" when the answer
//                                        and the handle disagree
#include <cstdio>
#include <cstdlib>
#include <string>

#include "provider_api.h"

namespace {

const ProviderApi& api = provider();
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Acquires one of every kind of object; releases them all unless `leak`.
int objects(const char* container, bool leak) {
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    if (!api.CryptAcquireContextA(&prov, container, nullptr, PROV_GOST_2012_256, CRYPT_SILENT) ||
        !api.CryptGetUserKey(prov, AT_KEYEXCHANGE, &key) ||
        !api.CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, &hash)) {
        std::printf("setup failed %lx\n", static_cast<unsigned long>(api.GetLastError()));
        return 1;
    }
    BYTE certificate[8192];
    DWORD size = sizeof certificate;
    api.CryptGetKeyParam(key, KP_CERTIFICATE, certificate, &size, 0);
    PCCERT_CONTEXT created = api.CertCreateCertificateContext(kEncoding, certificate, size);
    HCERTSTORE my = api.CertOpenSystemStoreA(0, "MY");
    PCCERT_CONTEXT found =
        api.CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr);
    HCERTSTORE memory = api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    api.CertAddCertificateContextToStore(memory, created, CERT_STORE_ADD_ALWAYS, nullptr);
    char* text = nullptr;
    api.FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                       NTE_BAD_KEYSET, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (created == nullptr || my == nullptr || found == nullptr || memory == nullptr ||
        text == nullptr) {
        std::printf("objects failed %lx\n", static_cast<unsigned long>(api.GetLastError()));
        return 1;
    }
    api.CertCloseStore(memory, 0);
    if (!leak) {
        api.LocalFree(text);
        api.CertFreeCertificateContext(found);
        api.CertCloseStore(my, 0);
        api.CertFreeCertificateContext(created);
        api.CryptDestroyHash(hash);
        api.CryptDestroyKey(key);
        api.CryptReleaseContext(prov, 0);
    }
    std::printf("done\n");
    return 0;
}

int enumerate() {
    HCRYPTPROV prov = 0;
    if (!api.CryptAcquireContextA(&prov, nullptr, nullptr, PROV_GOST_2012_256,
                                  CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        std::printf("acquire failed %lx\n", static_cast<unsigned long>(api.GetLastError()));
        return 1;
    }
    BYTE name[5120];
    for (DWORD flags = CRYPT_FIRST | CRYPT_FQCN;; flags = CRYPT_NEXT | CRYPT_FQCN) {
        DWORD size = sizeof name;
        if (!api.CryptGetProvParam(prov, PP_ENUMCONTAINERS, name, &size, flags)) {
            break;
        }
        std::printf("%s\n", reinterpret_cast<const char*>(name));
    }
    std::printf("end %lx\n", static_cast<unsigned long>(api.GetLastError()));
    api.CryptReleaseContext(prov, 0);
    return 0;
}

int acquire(const char* container, int times) {
    for (int i = 0; i < times; ++i) {
        HCRYPTPROV prov = 0;
        if (api.CryptAcquireContextA(&prov, container, nullptr, PROV_GOST_2012_256, CRYPT_SILENT)) {
            std::printf(prov != 0 ? "ok\n" : "ok without handle\n");
        } else {
            std::printf(prov == 0 ? "fail %lx\n" : "fail %lx with handle\n",
                        static_cast<unsigned long>(api.GetLastError()));
        }
        if (prov != 0) {
            api.CryptReleaseContext(prov, 0);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    if ((scenario == "balanced" || scenario == "leaky") && argc == 3) {
        return objects(argv[2], scenario == "leaky");
    }
    if (scenario == "enumerate" && argc == 2) {
        return enumerate();
    }
    if (scenario == "acquire" && argc == 4) {
        return acquire(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(
        stderr,
        "usage: devcsp_scenario balanced|leaky CONTAINER | enumerate | acquire CONTAINER N\n");
    return 2;
}
