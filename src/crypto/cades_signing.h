// Signing through the CAdES library with a key container's key, as "sign-hash" and the
// long-term forms of "sign" and "attached-sign" do: the container opened with its PIN, its
// certificate found installed in the personal store (the library reaches the key through it),
// the library's records filled in for the form, and the message it hands out as the reply.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/signature_form.h"
#include "errors/error_codes.h"
#include "provider/cryptoapi.h"

namespace zolvane {

// The CAdES record of `form`: its type and, for a long-term form, its time-stamping authority.
// The record points into the object, so it stays where it was made.
class CadesSignPara {
public:
    explicit CadesSignPara(const SignatureForm& form);
    CadesSignPara(const CadesSignPara&) = delete;
    CadesSignPara& operator=(const CadesSignPara&) = delete;

    CADES_SIGN_PARA* get() { return &cades_; }

private:
    std::wstring address_;
    CADES_SERVICE_CONNECTION_PARA tsp_{};
    CADES_SIGN_PARA cades_{};
};

// One library call with the filled records; the blob it hands out is owned by the caller.
using CadesSigningCall = std::function<BOOL(CADES_SIGN_MESSAGE_PARA*, CRYPT_DATA_BLOB**)>;

// The reply of `call` made for `form` with the key of `container`; `failure` is the code of a
// refusal that is not a service's. The caller has checked the provider and the library.
nlohmann::json signWithCades(const std::string& container, const std::string& pin,
                             const SignatureForm& form, ErrorCode failure,
                             const CadesSigningCall& call);

}  // namespace zolvane
