/*
 * Implements "devcsp ca create": makes a key, issues a CA certificate for it, saves both as a CA
 * and installs the certificate in a system store. The arguments are checked and the parent loaded
 * before the key is generated, and the certificate and key are both encoded before anything is
 * written. A bad option or a failed issue therefore leaves the home directory as it was.
 */
#include <charconv>

#include "devcsp/common/home_write.h"
#include "devcsp/tool/args.h"
#include "devcsp/tool/ca_store.h"
#include "devcsp/tool/commands.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/issue.h"
#include "devcsp/tool/keys.h"

namespace devcsp::tool {
namespace {

constexpr OptionSpec caOptions[] = {
    {"alg", true, false},
    {"parent", true, false},
    {"days", true, false},
    {"expired", false, false},
};

constexpr long defaultCaDays = 3650;
constexpr long maxDays = 36500;

// Accepts a whole number from 1 to maxDays and nothing around it: "30" gives 30, while "30d" stops
// from_chars before the end and is refused. Empty text and a number too large for long come back
// as an error in ec.
std::optional<long> parseDays(const std::string& text) {
    long days = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
    if (ec != std::errc() || end != text.data() + text.size() || days < 1 || days > maxDays) {
        return std::nullopt;
    }
    return days;
}

}  // namespace

int runCa(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, caOptions, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 2 || parsed.positional[0] != "create") {
        return fail("usage: devcsp ca create NAME [--alg A] [--parent CA] [--days N | --expired]");
    }
    const std::string& name = parsed.positional[1];
    if (!validCaName(name, error)) {
        return fail(error);
    }
    // The default is used only when --alg is absent, so the message below can quote the option's
    // own value.
    const auto alg = parseKeyAlg(parsed.has("alg") ? parsed.value("alg") : "gost2012-256");
    if (!alg) {
        return fail("unknown algorithm \"" + parsed.value("alg") +
                    "\": use gost2001, gost2012-256 or gost2012-512");
    }
    if (parsed.has("days") && parsed.has("expired")) {
        return fail("--days and --expired exclude each other");
    }
    long days = defaultCaDays;
    if (parsed.has("days")) {
        const auto given = parseDays(parsed.value("days"));
        if (!given) {
            return fail("--days needs a whole number from 1 to " + std::to_string(maxDays));
        }
        days = *given;
    }
    // Declared out here because the request below borrows raw pointers to the parent's certificate
    // and key, which must live until issueCertificate has returned.
    std::optional<Ca> parent;
    if (parsed.has("parent")) {
        parent = loadCa(home, parsed.value("parent"), error);
        if (!parent) {
            return fail(error);
        }
    }

    const EvpPkeyPtr key = generateKey(*alg);
    if (key == nullptr) {
        return failOpenssl("cannot generate a " + std::string(keyAlgName(*alg)) + " key");
    }
    CertificateRequest request;
    request.subjectKey = key.get();
    request.commonName = name;
    request.isCa = true;
    request.validity = caValidity(days, parsed.has("expired"));
    // Without a parent the issuer fields stay unset, and the certificate goes to the Root store
    // below instead of the Ca store.
    if (parent) {
        request.issuerCert = parent->cert.get();
        request.issuerKey = parent->key.get();
    }
    const X509Ptr cert = issueCertificate(request);
    const std::string certDer = cert != nullptr ? certificateDer(cert.get()) : std::string();
    const std::string keyPem = privateKeyPem(key.get(), {});
    if (certDer.empty() || keyPem.empty()) {
        return failOpenssl("cannot issue the certificate of CA \"" + name + "\"");
    }
    // The order matters: saveNewCa refuses a name that is taken, so it has to succeed before the
    // certificate is put in a store.
    if (!makePrivateDirs(home, error) || !saveNewCa(home, name, keyPem, certDer, error) ||
        !installCertificate(home, parent ? Store::Ca : Store::Root, certDer, {}, error)) {
        return fail(error);
    }
    return 0;
}

}  // namespace devcsp::tool
