// The fixture of the chain engine's tests: the chain records as the tests read them, the
// states the admin tool makes for chains, building a chain as the host does, and the
// independent judge (`openssl verify`) and the chain scenario process beside it.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devcsp_test.h"

inline constexpr DWORD kChainEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
inline constexpr DWORD kOffline =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
inline constexpr DWORD kExpired = CERT_TRUST_IS_NOT_TIME_VALID;

void releaseChain(PCCERT_CHAIN_CONTEXT chain);
using ChainGuard = Guard<PCCERT_CHAIN_CONTEXT, releaseChain>;

CERT_CHAIN_PARA basicPara();
std::vector<const CERT_CHAIN_ELEMENT*> elementsOf(PCCERT_CHAIN_CONTEXT chain);
// The error status of each element, from the end certificate up.
std::vector<DWORD> elementErrors(PCCERT_CHAIN_CONTEXT chain);
Bytes encodedOf(PCCERT_CONTEXT context);

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir);
void writeFile(const std::filesystem::path& path, const Bytes& data);
FILETIME fileTimeAt(std::time_t at);

// The kinds of a leak report whose count is not zero ("no report" when it has none at all).
using Alive = std::map<std::string, long>;
Alive leftAlive(const std::string& report);

// Admin tool commands for the usual states.
using Commands = std::vector<std::vector<std::string>>;
Commands rootAndLeaf();  // CA "Root", container "leaf" from it
Commands subCaChain();   // "Root", sub-CA "Sub", container "leaf" from "Sub"
Commands plus(Commands commands, const Commands& more);

class Chains : public DevcspTest {
protected:
    void makeAll(const Commands& commands);
    std::filesystem::path storeDir(const char* name) const;
    // The contents of every file in dir, by file name.
    std::vector<std::string> contentsOf(const std::filesystem::path& dir) const;
    CertGuard contextOf(const Bytes& der) const;
    // The chain as the host asks for it, unless told otherwise.
    ChainGuard chainOf(PCCERT_CONTEXT certificate, DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN,
                       FILETIME* at = nullptr, HCERTSTORE extra = nullptr,
                       CERT_CHAIN_PARA para = basicPara()) const;
    // `openssl verify` with ROOT as the trust anchors, CA as untrusted intermediates and every
    // CRL, checking the revocation of the whole chain as the host's flag asks; `attime` is a
    // Unix time, empty for now.
    bool opensslAccepts(const Bytes& end, const std::string& attime = "") const;
    ProgramResult chainScenario(const std::vector<std::string>& args,
                                const std::vector<std::string>& env) const;
    // Puts the one sub-CA's certificate on the root's CRL.
    void revokeSubCa(const std::string& root);
    void moveOnlyFile(const std::filesystem::path& from, const std::filesystem::path& to);
};
