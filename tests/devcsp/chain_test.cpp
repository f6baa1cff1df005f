/*
 * Helpers for certificate chain tests: they fill a home through admin commands, build chains from
 * its certificates, take the results apart and ask `openssl verify` for a second opinion. Command
 * lists such as subCaChain() go through Chains::makeAll, contextOf and chainOf turn DER into owned
 * contexts, and opensslAccepts exports the same home's stores and CRLs as PEM. revokeSubCa and
 * moveOnlyFile change files directly, so they have to run before the chain or check that should
 * see the change.
 */
#include "chain_test.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct CrlFree {
    void operator()(X509_CRL* c) const { X509_CRL_free(c); }
};
struct BignumFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Decodes and re-encodes the object, so DER that OpenSSL can't parse gives false and is not copied
// through.
bool appendPem(FILE* out, const std::string& der, bool isCrl) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const auto length = static_cast<long>(der.size());
    if (isCrl) {
        const std::unique_ptr<X509_CRL, CrlFree> crl(d2i_X509_CRL(nullptr, &p, length));
        return crl != nullptr && PEM_write_X509_CRL(out, crl.get()) == 1;
    }
    const std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, length));
    return cert != nullptr && PEM_write_X509(out, cert.get()) == 1;
}

// PEM for `openssl verify`, converted with OpenSSL's own codecs; false when there is nothing
// to write.
bool writePem(const fs::path& path, const std::vector<std::string>& ders, bool isCrl) {
    // An empty list is not a test failure. The false tells opensslAccepts to leave out the
    // matching option.
    if (ders.empty()) {
        return false;
    }
    // Opened for overwriting, so a file from an earlier call leaves nothing behind. The null check
    // can wait for the loop, which runs at least once because the list is not empty.
    const std::unique_ptr<FILE, FileClose> out(std::fopen(path.c_str(), "w"));
    for (const std::string& der : ders) {
        if (out == nullptr || !appendPem(out.get(), der, isCrl)) {
            ADD_FAILURE() << "cannot write " << path;
            return false;
        }
    }
    return true;
}

}  // namespace

void releaseChain(PCCERT_CHAIN_CONTEXT chain) { provider().CertFreeCertificateChain(chain); }

CERT_CHAIN_PARA basicPara() {
    CERT_CHAIN_PARA para{};
    // CryptoAPI uses cbSize to tell which version of the structure the caller filled in; the
    // zeroed rest asks for nothing special.
    para.cbSize = sizeof para;
    return para;
}

// Looks at the first simple chain only. The elements still belong to the chain context, so the
// pointers must not be used after it is freed.
std::vector<const CERT_CHAIN_ELEMENT*> elementsOf(PCCERT_CHAIN_CONTEXT chain) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // Both values are pointers into the element array, not elements, so the braces select the
    // iterator-range constructor and copy cElement pointers.
    return {simple->rgpElement, simple->rgpElement + simple->cElement};
}

std::vector<DWORD> elementErrors(PCCERT_CHAIN_CONTEXT chain) {
    std::vector<DWORD> errors;
    for (const CERT_CHAIN_ELEMENT* element : elementsOf(chain)) {
        errors.push_back(element->TrustStatus.dwErrorStatus);
    }
    return errors;
}

Bytes encodedOf(PCCERT_CONTEXT context) {
    return Bytes(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With an error_code, a missing directory yields an empty list and not an exception. The
    // result is sorted because directory order is unspecified.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void writeFile(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// FILETIME counts 100 ns ticks from 1601, so the Unix seconds are scaled by ten million and
// shifted by the ticks between 1601 and 1970. For 0 the sum is 0x019DB1DED53E8000, split into high
// 0x019DB1DE and low 0xD53E8000. Times before 1970 also work, because the unsigned arithmetic
// wraps back to the right sum.
FILETIME fileTimeAt(std::time_t at) {
    const auto ticks = static_cast<std::uint64_t>(at) * 10'000'000u + 116'444'736'000'000'000u;
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Reads pairs of kind and count and keeps the nonzero ones, so an empty map means nothing was left
// alive: "chains 0" gives an empty map, "chains 2" gives chains = 2. A report without a chains
// line gets a "no report" entry, so an empty or missing report can't pass for a clean exit.
Alive leftAlive(const std::string& report) {
    Alive alive;
    std::istringstream lines(report);
    std::string kind;
    long count = 0;
    bool hasChains = false;
    while (lines >> kind >> count) {
        hasChains = hasChains || kind == "chains";
        if (count != 0) {
            alive[kind] = count;
        }
    }
    if (!hasChains) {
        alive["no report"] = 1;
    }
    return alive;
}

Commands rootAndLeaf() {
    return {{"ca", "create", "Root"}, {"container", "create", "leaf", "--cert-from", "Root"}};
}

Commands subCaChain() {
    return {{"ca", "create", "Root"},
            {"ca", "create", "Sub", "--parent", "Root"},
            {"container", "create", "leaf", "--cert-from", "Sub"}};
}

// The first list is taken by value, so the caller's own list stays as it was.
Commands plus(Commands commands, const Commands& more) {
    commands.insert(commands.end(), more.begin(), more.end());
    return commands;
}

void Chains::makeAll(const Commands& commands) {
    for (const auto& command : commands) {
        make(command);
    }
}

fs::path Chains::storeDir(const char* name) const { return home.path() / "stores" / name; }

std::vector<std::string> Chains::contentsOf(const fs::path& dir) const {
    std::vector<std::string> contents;
    for (const fs::path& file : filesIn(dir)) {
        contents.push_back(contentOf(file));
    }
    return contents;
}

// Undecodable DER gives an empty guard without failing the test, which lets callers test for it.
CertGuard Chains::contextOf(const Bytes& der) const {
    return CertGuard(api.CertCreateCertificateContext(kChainEncoding, der.data(),
                                                      static_cast<DWORD>(der.size())));
}

// A failed call is reported, but the test goes on with an empty guard. Trust problems are no
// failure here; they show up in the chain's TrustStatus. A null time means now.
ChainGuard Chains::chainOf(PCCERT_CONTEXT certificate, DWORD flags, FILETIME* at, HCERTSTORE extra,
                           CERT_CHAIN_PARA para) const {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(
        api.CertGetCertificateChain(nullptr, certificate, at, extra, &para, flags, nullptr, &chain))
        << std::hex << api.GetLastError();
    return ChainGuard(chain);
}

bool Chains::opensslAccepts(const Bytes& end, const std::string& attime) const {
    const fs::path dir = home.path() / "openssl";
    fs::create_directories(dir);
    // The three -no-CA options keep the machine's own trust store out, so the verdict rests on
    // this home alone. -crl_check_all asks for a CRL for every certificate in the chain, not just
    // the last one.
    std::vector<std::string> argv = {OPENSSL_PROGRAM, "verify",        "-engine",
                                     "gost",          "-no-CAfile",    "-no-CApath",
                                     "-no-CAstore",   "-crl_check_all"};
    if (writePem(dir / "roots.pem", contentsOf(storeDir("ROOT")), false)) {
        argv.insert(argv.end(), {"-CAfile", (dir / "roots.pem").string()});
    }
    if (writePem(dir / "untrusted.pem", contentsOf(storeDir("CA")), false)) {
        argv.insert(argv.end(), {"-untrusted", (dir / "untrusted.pem").string()});
    }
    if (writePem(dir / "crls.pem", contentsOf(home.path() / "crls"), true)) {
        argv.insert(argv.end(), {"-CRLfile", (dir / "crls.pem").string()});
    }
    if (!attime.empty()) {
        argv.insert(argv.end(), {"-attime", attime});
    }
    // If the end certificate can't be written, writePem has already recorded a test failure, so
    // this false is not mistaken for a plain rejection.
    if (!writePem(dir / "end.pem", {textOf(end)}, false)) {
        return false;
    }
    argv.push_back((dir / "end.pem").string());
    return runProgram(argv, {}).status == 0;
}

ProgramResult Chains::chainScenario(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) const {
    std::vector<std::string> argv = {DEVCSP_CHAIN_SCENARIO};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env);
}

// The admin tool revokes only container certificates, so the revocation list it keeps for
// the root gets the sub-CA's serial number here, in the tool's own "<hex> <unix time>" lines.
void Chains::revokeSubCa(const std::string& root) {
    const std::vector<fs::path> subs = filesIn(storeDir("CA"));
    // A fatal assertion leaves only this helper; the calling test runs on.
    ASSERT_EQ(subs.size(), 1u);
    const std::string der = contentOf(subs[0]);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<X509, X509Free> cert(
        d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(cert, nullptr);
    const std::unique_ptr<BIGNUM, BignumFree> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
    ASSERT_NE(serial, nullptr);
    char* hex = BN_bn2hex(serial.get());
    ASSERT_NE(hex, nullptr);
    // The temporary stream is closed at the end of the statement, so the line is on disk before
    // the crl command below runs. Append mode keeps earlier revocations.
    std::ofstream(home.path() / "cas" / root / "revoked", std::ios::app)
        << hex << ' ' << std::time(nullptr) << '\n';
    OPENSSL_free(hex);
    // The new line takes effect in chains only through a reissued CRL.
    make({"crl", root});
}

void Chains::moveOnlyFile(const fs::path& from, const fs::path& to) {
    const std::vector<fs::path> files = filesIn(from);
    ASSERT_EQ(files.size(), 1u) << from;
    fs::create_directories(to);
    // The file keeps its name. A rename can't cross file systems, so both directories have to be
    // on the same one.
    fs::rename(files[0], to / files[0].filename());
}
