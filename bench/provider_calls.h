// The provider's own work on a decoded document, through devcsp's entry points loaded the way
// the host loads them: the in-process floor every host figure is set against. Each call opens
// and releases its provider objects as a request would; a refusal throws, since a benchmark
// that measured a failed call would be measuring nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zolvane {
class CryptoProApi;
}

namespace bench {

using Bytes = std::string_view;

class ProviderCalls {
public:
    // Loads the CSP libraries from `directory`; `container` is the key container that signs.
    ProviderCalls(const std::string& directory, std::string container);
    ~ProviderCalls();

    // GOST R 34.11-2012 (256 bits) of the pieces fed in order, upper-case hex.
    std::string hash(const std::vector<Bytes>& pieces) const;
    // A CMS signed message over `content`, detached or attached.
    std::string sign(Bytes content, bool attached) const;
    // Whether every signer of `message` verifies with the certificate it carries; `content` is
    // the detached content when `detached`. `certificate` receives the last signer's DER.
    bool verify(Bytes message, Bytes content, bool detached, std::string& certificate) const;

private:
    std::string directory_;
    std::string container_;
    std::unique_ptr<zolvane::CryptoProApi> api_;
};

}  // namespace bench
