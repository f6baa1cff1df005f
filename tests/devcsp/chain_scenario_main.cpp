// devcsp_chain_scenario: builds the chain of each certificate file (DER) as the host does, in
// a process of its own, so that DEVCSP_LEAKS (written at exit) and DEVCSP_FAULTS (read once)
// can be observed. Prints, per file, the chain's error status and the last error after the
// chain was freed, or "fail <last error>"; then the last error after freeing the default
// engine. Numbers in hexadecimal.
//
//   devcsp_chain_scenario [--keep] FILE...   --keep: the chains are never freed
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "provider_api.h"

namespace {

const ProviderApi& api = provider();
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

unsigned long lastError() { return static_cast<unsigned long>(api.GetLastError()); }

bool chainOf(const char* file, bool keep) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<BYTE> der((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    PCCERT_CONTEXT certificate =
        api.CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
    if (certificate == nullptr) {
        std::printf("bad certificate %s: %lx\n", file, lastError());
        return false;
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (api.CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &para,
                                    CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &chain)) {
        const unsigned long status = chain->TrustStatus.dwErrorStatus;
        if (!keep) {
            api.CertFreeCertificateChain(chain);
        }
        std::printf("%lx %lx\n", status, lastError());
    } else {
        std::printf("fail %lx\n", lastError());
    }
    api.CertFreeCertificateContext(certificate);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
    if (keep) {
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: devcsp_chain_scenario [--keep] FILE...\n");
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        if (!chainOf(argv[i], keep)) {
            return 1;
        }
    }
    api.CertFreeCertificateChainEngine(nullptr);
    std::printf("engine %lx\n", lastError());
    return 0;
}
