// The certificate and key a service of the tool (time-stamping authority, revocation responder)
// signs with: issued by one of the tool's CAs for that service's extended key usage, kept under
// cas/<CA>/<service>/ and made on the service's first start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devcsp/common/ossl_ptr.h"
#include "devcsp/tool/ca_store.h"

namespace devcsp::tool {

struct ServiceIdentity {
    EvpPkeyPtr key;
    X509Ptr cert;
};

// `service` names the directory and, with the CA's name, the certificate's common name;
// `extendedKeyUsage` is in the form of OpenSSL's configuration ("critical,timeStamping").
std::optional<ServiceIdentity> serviceIdentity(const std::filesystem::path& home, const Ca& ca,
                                               const std::string& service,
                                               const char* extendedKeyUsage, std::string& error);

}  // namespace devcsp::tool
