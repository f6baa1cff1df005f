// "devcsp ocsp CA --url-file FILE [--fault F]": a revocation responder (OCSP, RFC 6960 over HTTP)
// on 127.0.0.1 for the certificates CA issued, answering from CA's own revocation list and
// signing with a certificate the CA issues it, for tests and the demo.
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include <ctime>

#include "devcsp/tool/args.h"
#include "devcsp/tool/ca_store.h"
#include "devcsp/tool/commands.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/keys.h"
#include "devcsp/tool/service_http.h"
#include "devcsp/tool/service_identity.h"

namespace devcsp::tool {
namespace {

using OcspRequestPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;

constexpr OptionSpec ocspOptions[] = {
    {"url-file", true, false},
    {"fault", true, false},
};

constexpr const char* usage =
    "usage: devcsp ocsp CA --url-file FILE [--fault stall|endless|garbage]";
constexpr const char* kAnswerType = "application/ocsp-response";
// How long an answer may be relied on: the responder is asked afresh by every check.
constexpr long kValiditySeconds = 24 * 3600;

std::string encodedResponse(OCSP_RESPONSE* response) {
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_RESPONSE(response, &der);
    const OsslBuffer<unsigned char> owned(der);
    return length <= 0
               ? std::string()
               : std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
}

class Responder {
public:
    Responder(std::filesystem::path home, Ca ca, ServiceIdentity identity)
        : home_(std::move(home)), ca_(std::move(ca)), identity_(std::move(identity)) {}

    std::optional<ServiceAnswer> answer(const std::string& body) const {
        const auto* cursor = reinterpret_cast<const unsigned char*>(body.data());
        OcspRequestPtr request(d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(body.size())));
        if (request == nullptr || OCSP_request_onereq_count(request.get()) <= 0) {
            ERR_clear_error();
            return refusal(OCSP_RESPONSE_STATUS_MALFORMEDREQUEST);
        }
        OcspBasicPtr basic(OCSP_BASICRESP_new());
        const std::time_t now = std::time(nullptr);
        std::time_t at = now;
        Asn1TimePtr thisUpdate(X509_time_adj(nullptr, 0, &at));
        Asn1TimePtr nextUpdate(X509_time_adj(nullptr, kValiditySeconds, &at));
        if (basic == nullptr || thisUpdate == nullptr || nextUpdate == nullptr) {
            return refusal(OCSP_RESPONSE_STATUS_INTERNALERROR);
        }
        // The CA's list is read afresh for every request, so a revocation shows at once.
        const std::vector<RevokedSerial> revoked = readRevoked(home_, ca_.name);
        for (int i = 0; i < OCSP_request_onereq_count(request.get()); ++i) {
            OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.get(), i));
            if (!addStatus(basic.get(), id, revoked, thisUpdate.get(), nextUpdate.get())) {
                return refusal(OCSP_RESPONSE_STATUS_INTERNALERROR);
            }
        }
        const EVP_MD* digest = signingDigest(identity_.key.get());
        STACK_OF(X509)* chain = sk_X509_new_null();
        const bool signedOk = chain != nullptr && sk_X509_push(chain, ca_.cert.get()) > 0 &&
                              OCSP_copy_nonce(basic.get(), request.get()) >= 0 &&
                              digest != nullptr &&
                              OCSP_basic_sign(basic.get(), identity_.cert.get(),
                                              identity_.key.get(), digest, chain, 0) == 1;
        sk_X509_free(chain);
        if (!signedOk) {
            ERR_print_errors_fp(stderr);
            return refusal(OCSP_RESPONSE_STATUS_INTERNALERROR);
        }
        OcspResponsePtr response(
            OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        const std::string der =
            response == nullptr ? std::string() : encodedResponse(response.get());
        if (der.empty()) {
            return refusal(OCSP_RESPONSE_STATUS_INTERNALERROR);
        }
        return ServiceAnswer{kAnswerType, der};
    }

private:
    // One certificate's status: good or revoked for a certificate of this CA, unknown for one
    // of another issuer (the request names the issuer by hashes of its name and key).
    bool addStatus(OCSP_BASICRESP* basic, OCSP_CERTID* id,
                   const std::vector<RevokedSerial>& revoked, ASN1_TIME* thisUpdate,
                   ASN1_TIME* nextUpdate) const {
        ASN1_OBJECT* hashAlgorithm = nullptr;
        ASN1_INTEGER* serial = nullptr;
        if (OCSP_id_get0_info(nullptr, &hashAlgorithm, nullptr, &serial, id) != 1) {
            return false;
        }
        const EVP_MD* md = EVP_get_digestbyobj(hashAlgorithm);
        OcspCertIdPtr ours(md == nullptr ? nullptr : OCSP_cert_to_id(md, nullptr, ca_.cert.get()));
        ERR_clear_error();
        int status = V_OCSP_CERTSTATUS_UNKNOWN;
        Asn1TimePtr revokedAt;
        if (ours != nullptr && OCSP_id_issuer_cmp(ours.get(), id) == 0) {
            status = V_OCSP_CERTSTATUS_GOOD;
            const std::string hex = serialHex(serial);
            for (const RevokedSerial& entry : revoked) {
                if (entry.serialHex == hex) {
                    std::time_t at = entry.revokedAt;
                    revokedAt.reset(X509_time_adj(nullptr, 0, &at));
                    status = V_OCSP_CERTSTATUS_REVOKED;
                }
            }
        }
        return OCSP_basic_add1_status(basic, id, status, OCSP_REVOKED_STATUS_NOSTATUS,
                                      revokedAt.get(), thisUpdate, nextUpdate) != nullptr;
    }

    static std::optional<ServiceAnswer> refusal(int status) {
        OcspResponsePtr response(OCSP_response_create(status, nullptr));
        const std::string der =
            response == nullptr ? std::string() : encodedResponse(response.get());
        if (der.empty()) {
            return std::nullopt;
        }
        return ServiceAnswer{kAnswerType, der};
    }

    std::filesystem::path home_;
    Ca ca_;
    ServiceIdentity identity_;
};

}  // namespace

int runOcsp(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, ocspOptions, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 1 || !parsed.has("url-file") ||
        parsed.value("url-file").empty()) {
        return fail(usage);
    }
    ServiceFault fault = ServiceFault::none;
    if (parsed.has("fault")) {
        const auto given = parseServiceFault(parsed.value("fault"));
        if (!given) {
            return fail(usage);
        }
        fault = *given;
    }
    auto ca = loadCa(home, parsed.positional[0], error);
    if (!ca) {
        return fail(error);
    }
    auto identity = serviceIdentity(home, *ca, "ocsp", "critical,OCSPSigning", error);
    if (!identity) {
        return failOpenssl(error);
    }
    const Responder responder(home, std::move(*ca), std::move(*identity));
    return serveHttp(parsed.value("url-file"), fault, kAnswerType,
                     [&](const std::string& request) { return responder.answer(request); });
}

}  // namespace devcsp::tool
