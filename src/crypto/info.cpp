// "info" and "containers": what the installation offers.
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "crypto/crypto.h"
#include "encoding/base64.h"
#include "encoding/cp1251.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"
#include "version/host_version.h"

namespace zolvane {
namespace {

// Container names, enumerated and unique, are read into one buffer of this size.
constexpr DWORD NAME_BUFFER_SIZE = 5120;
constexpr DWORD ENUM_FIRST = CRYPT_FIRST | CRYPT_FQCN;
constexpr DWORD ENUM_NEXT = CRYPT_NEXT | CRYPT_FQCN;

using NameBuffer = std::array<char, NAME_BUFFER_SIZE>;

BYTE* bytesOf(NameBuffer& buffer) { return reinterpret_cast<BYTE*>(buffer.data()); }

// The text up to its terminating zero, never past the buffer.
std::string textOf(const NameBuffer& buffer) {
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

// One entry of the listing, or nothing when the container cannot be opened or will not give
// its unique name. The enumerated name in `buffer` is passed on exactly as the provider wrote
// it; the unique name then takes its place.
std::optional<nlohmann::json> describeContainer(NameBuffer& buffer) {
    CryptoProApi& api = cryptoApi();
    HProvGuard container;
    if (!Crypto::AcquireContainerContext(buffer.data(), container)) return std::nullopt;
    DWORD length = NAME_BUFFER_SIZE;
    if (!api.CryptGetProvParam(container.get(), PP_UNIQUE_CONTAINER, bytesOf(buffer), &length, 0)) {
        return std::nullopt;
    }
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = AnsiToUtf8(textOf(buffer));
    // A container without an exchange key, or a key without a certificate, is still listed.
    HKeyGuard key;
    ProviderBuffer der;
    DWORD derLength = 0;
    if (Crypto::GetContainerKey(container.get(), key.put()) &&
        Crypto::GetCertificateFromKey(key.get(), der, derLength)) {
        entry["cert"] = base64_encode(der.get(), derLength);
    }
    return entry;
}

}  // namespace

nlohmann::json Crypto::CheckCSP() const {
    DWORD provVersion = 0;
    DWORD pkziBuild = 0;
    DWORD skziBuild = 0;
    HProvGuard context;
    if (cryptoApi().infoAvailable() && AcquireVerificationContext(context)) {
        CryptoProApi& api = cryptoApi();
        // The two reads are independent: a provider without the extended record still has a
        // version.
        DWORD version = 0;
        DWORD length = sizeof version;
        if (api.CryptGetProvParam(context.get(), PP_VERSION, reinterpret_cast<BYTE*>(&version),
                                  &length, 0)) {
            provVersion = version;
        }
        PROV_PP_VERSION_EX extended{};
        length = sizeof extended;
        if (api.CryptGetProvParam(context.get(), PP_VERSION_EX, reinterpret_cast<BYTE*>(&extended),
                                  &length, 0)) {
            pkziBuild = extended.PKZI_Build;
            skziBuild = extended.SKZI_Build;
        }
    }
    nlohmann::json data = nlohmann::json::object();
    data["prov_version"] = provVersion;
    data["pkzi_build"] = pkziBuild;
    data["skzi_build"] = skziBuild;
    data["host_version"] = getHostVersion();
    return CreateSuccessResponse(std::move(data));
}

nlohmann::json Crypto::Containers() const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    CryptoProApi& api = cryptoApi();
    HProvGuard context;
    if (!AcquireVerificationContext(context)) return errorReply(ErrorCode::CSP_INIT);

    NameBuffer buffer{};
    nlohmann::json list = nlohmann::json::array();
    // CRYPT_FIRST only once: a container that is skipped must not restart the enumeration.
    for (DWORD flags = ENUM_FIRST;; flags = ENUM_NEXT) {
        DWORD length = NAME_BUFFER_SIZE;
        if (!api.CryptGetProvParam(context.get(), PP_ENUMCONTAINERS, bytesOf(buffer), &length,
                                   flags)) {
            break;
        }
        if (auto entry = describeContainer(buffer)) list.push_back(std::move(*entry));
    }
    // Read before anything else can call into the provider and change it.
    if (api.GetLastError() != ERROR_NO_MORE_ITEMS) return errorReply(ErrorCode::ENUM_CONTAINERS);
    return CreateSuccessResponse(std::move(list));
}

}  // namespace zolvane
