// "devcsp tsa CA --url-file FILE [--fault F]": a time-stamping authority (RFC 3161 over HTTP)
// on 127.0.0.1, signing with a certificate the CA issues it, for tests and the demo.
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include "devcsp/tool/args.h"
#include "devcsp/tool/ca_store.h"
#include "devcsp/tool/commands.h"
#include "devcsp/tool/keys.h"
#include "devcsp/tool/service_http.h"
#include "devcsp/tool/service_identity.h"

namespace devcsp::tool {
namespace {

using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using TsRespCtxPtr = OsslPtr<TS_RESP_CTX, TS_RESP_CTX_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

constexpr OptionSpec tsaOptions[] = {
    {"url-file", true, false},
    {"fault", true, false},
};

constexpr const char* usage =
    "usage: devcsp tsa CA --url-file FILE "
    "[--fault stall|endless|garbage|reject|other-imprint]";

// The policy the authority's tokens name: an arc kept for tests, recognised by no one else.
constexpr const char* kPolicyOid = "1.2.3.4.1";
constexpr const char* kReplyType = "application/timestamp-reply";

// What the authority itself does wrong, beyond the faults every service of the tool has.
enum class TsaFault { none, reject, otherImprint };

ASN1_INTEGER* randomSerial(TS_RESP_CTX*, void*) {
    BignumPtr number(BN_new());
    if (number == nullptr || BN_rand(number.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        return nullptr;
    }
    return BN_to_ASN1_INTEGER(number.get(), nullptr);
}

// A query whose imprint has one bit changed: the token the authority then signs is over
// other data than it was asked to stamp.
std::optional<std::string> alteredQuery(const std::string& query) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(query.data());
    TsReqPtr request(d2i_TS_REQ(nullptr, &cursor, static_cast<long>(query.size())));
    if (request == nullptr) {
        return std::nullopt;
    }
    ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request.get()));
    if (message == nullptr || ASN1_STRING_length(message) == 0) {
        return std::nullopt;
    }
    ASN1_STRING_data(message)[0] ^= 0x01;
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request.get(), &der);
    const OsslBuffer<unsigned char> owned(der);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
}

class Authority {
public:
    Authority(ServiceIdentity identity, X509* caCert, TsaFault fault)
        : identity_(std::move(identity)), caCert_(caCert), fault_(fault) {}

    std::optional<ServiceAnswer> answer(const std::string& query) const {
        std::string asked = query;
        if (fault_ == TsaFault::otherImprint) {
            auto altered = alteredQuery(query);
            if (!altered) return std::nullopt;
            asked = std::move(*altered);
        }
        const EVP_MD* digest = signingDigest(identity_.key.get());
        TsRespCtxPtr context(TS_RESP_CTX_new());
        Asn1ObjectPtr policy(OBJ_txt2obj(kPolicyOid, 1));
        STACK_OF(X509)* chain = sk_X509_new_null();
        if (context == nullptr || policy == nullptr || digest == nullptr || chain == nullptr ||
            TS_RESP_CTX_set_signer_cert(context.get(), identity_.cert.get()) != 1 ||
            TS_RESP_CTX_set_signer_key(context.get(), identity_.key.get()) != 1 ||
            TS_RESP_CTX_set_signer_digest(context.get(), digest) != 1 ||
            TS_RESP_CTX_set_ess_cert_id_digest(context.get(), digest) != 1 ||
            TS_RESP_CTX_set_def_policy(context.get(), policy.get()) != 1 ||
            TS_RESP_CTX_set_accuracy(context.get(), 1, 0, 0) != 1 ||
            sk_X509_push(chain, caCert_) <= 0 || TS_RESP_CTX_set_certs(context.get(), chain) != 1) {
            sk_X509_free(chain);
            ERR_print_errors_fp(stderr);
            return std::nullopt;
        }
        sk_X509_free(chain);
        // Without a digest it accepts, the authority answers every query with a rejection.
        if (fault_ != TsaFault::reject) {
            for (const char* name : {"md_gost12_256", "md_gost12_512", "md_gost94"}) {
                if (const EVP_MD* md = EVP_get_digestbyname(name); md != nullptr) {
                    TS_RESP_CTX_add_md(context.get(), md);
                }
            }
        }
        TS_RESP_CTX_set_serial_cb(context.get(), randomSerial, nullptr);
        BioPtr input(BIO_new_mem_buf(asked.data(), static_cast<int>(asked.size())));
        TsRespPtr response(input == nullptr ? nullptr
                                            : TS_RESP_create_response(context.get(), input.get()));
        unsigned char* der = nullptr;
        const int length = response == nullptr ? -1 : i2d_TS_RESP(response.get(), &der);
        const OsslBuffer<unsigned char> owned(der);
        if (length <= 0) {
            ERR_print_errors_fp(stderr);
            return std::nullopt;
        }
        return ServiceAnswer{kReplyType, std::string(reinterpret_cast<const char*>(der),
                                                     static_cast<std::size_t>(length))};
    }

private:
    ServiceIdentity identity_;
    X509* caCert_;
    TsaFault fault_;
};

}  // namespace

int runTsa(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, tsaOptions, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 1 || !parsed.has("url-file") ||
        parsed.value("url-file").empty()) {
        return fail(usage);
    }
    ServiceFault fault = ServiceFault::none;
    TsaFault tsaFault = TsaFault::none;
    if (parsed.has("fault")) {
        const std::string& word = parsed.value("fault");
        if (word == "reject") {
            tsaFault = TsaFault::reject;
        } else if (word == "other-imprint") {
            tsaFault = TsaFault::otherImprint;
        } else if (const auto common = parseServiceFault(word)) {
            fault = *common;
        } else {
            return fail(usage);
        }
    }
    auto ca = loadCa(home, parsed.positional[0], error);
    if (!ca) {
        return fail(error);
    }
    auto identity = serviceIdentity(home, *ca, "tsa", "critical,timeStamping", error);
    if (!identity) {
        return failOpenssl(error);
    }
    const Authority authority(std::move(*identity), ca->cert.get(), tsaFault);
    return serveHttp(parsed.value("url-file"), fault, kReplyType,
                     [&](const std::string& query) { return authority.answer(query); });
}

}  // namespace devcsp::tool
