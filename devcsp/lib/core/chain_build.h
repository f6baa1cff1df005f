// Building and checking one certificate chain. The walk goes from the end certificate up
// through issuers found by name among the given certificates until it reaches a self-issued
// one; a trust anchor is a self-signed certificate from the trusted set. Every problem of a
// certificate is its own CERT_TRUST_* error flag in that certificate's element, problems of
// the chain as a whole are in the chain's status, and the chain's error status also holds
// every element's flags.
#pragma once

#include <ctime>
#include <memory>
#include <vector>

#include "devcsp/lib/core/chain_checks.h"
#include "devcsp/lib/core/revocation.h"

namespace devcsp {

// Which certificates of the chain have their revocation status checked.
enum class RevocationScope { None, EndCertificate, WholeChain, ChainExceptRoot };

struct ChainRequest {
    std::shared_ptr<const Certificate> end;
    std::vector<std::shared_ptr<const Certificate>> trusted;  // ROOT
    std::vector<std::shared_ptr<const Certificate>> others;   // possible issuers, not trusted
    const CrlSet* crls = nullptr;
    std::time_t at = 0;
    RevocationScope revocation = RevocationScope::WholeChain;
    UsageRequest usage;
};

struct BuiltElement {
    std::shared_ptr<const Certificate> certificate;
    CERT_TRUST_STATUS status{};
};

// Elements from the end certificate up.
struct BuiltChain {
    std::vector<BuiltElement> elements;
    CERT_TRUST_STATUS status{};
};

BuiltChain buildChain(const ChainRequest& request);

}  // namespace devcsp
