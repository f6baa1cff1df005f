#include <algorithm>

#include "encoding/secret.h"

#include "devcsp/common/home_write.h"
#include "devcsp/tool/args.h"
#include "devcsp/tool/ca_store.h"
#include "devcsp/tool/commands.h"
#include "devcsp/tool/der.h"
#include "devcsp/tool/issue.h"
#include "devcsp/tool/keys.h"
#include "devcsp/tool/text_check.h"

namespace devcsp::tool {
namespace {

constexpr OptionSpec containerOptions[] = {
    {"pin", true, true},        {"alg", true, false},          {"unique", true, false},
    {"cert-from", true, false}, {"self-signed", false, false}, {"no-cert", false, false},
    {"subject", true, false},   {"my", false, false},          {"expired", false, false},
    {"ocsp-url", true, false},
};

constexpr const char* usage =
    "usage: devcsp container create NAME [--pin PIN] [--alg A] [--unique UNIQUE]\n"
    "       [--cert-from CA | --self-signed | --no-cert] [--subject CN] [--my] [--expired]\n"
    "       [--ocsp-url URL]";

// The failing branches set error and fall through to the false at the end; what names the text in
// the message.
bool checkName(const std::string& what, const std::string& text, std::string& error) {
    if (text.empty()) {
        error = what + " must not be empty";
    } else if (!fitsWindows1251(text)) {
        error = what + " \"" + text + "\" is not UTF-8 text that Windows-1251 can represent";
    } else {
        return true;
    }
    return false;
}

// Names and unique names share one space: a container is opened by either.
bool checkFree(const std::filesystem::path& home, const std::string& name,
               const std::string& unique, std::string& error) {
    // Both new names are compared with both names of each container. If "a" with unique name "b"
    // exists, a new "b" is refused as already the name or unique name of "a", while a new "a" gets
    // the plainer message about a container of that name.
    for (const ContainerRecord& other : listContainers(home)) {
        for (const std::string* wanted : {&name, &unique}) {
            if (*wanted == other.name || *wanted == other.uniqueName) {
                error = other.name == name
                            ? "a container named \"" + name + "\" already exists"
                            : "\"" + *wanted +
                                  "\" is already the name or unique name of container \"" +
                                  other.name + "\"";
                return false;
            }
        }
    }
    return true;
}

// The configuration form of the extension splits at commas, so a URL holds none.
bool isResponderUrl(const std::string& url) {
    return url.starts_with("http://") && url.size() > 7 &&
           std::all_of(url.begin(), url.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != ','; });
}

bool checkOptions(const ParsedArgs& parsed, std::string& error) {
    const int modes =
        int(parsed.has("cert-from")) + int(parsed.has("self-signed")) + int(parsed.has("no-cert"));
    if (modes > 1) {
        error = "--cert-from, --self-signed and --no-cert exclude each other";
    } else if (parsed.has("no-cert") &&
               (parsed.has("my") || parsed.has("subject") || parsed.has("expired"))) {
        error = "--my, --subject and --expired need a certificate, not --no-cert";
    } else if (parsed.has("pin") && parsed.value("pin").empty()) {
        error = "--pin needs a non-empty PIN";
    } else if (parsed.has("pin") && !fitsWindows1251(parsed.value("pin"))) {
        error = "the PIN is not UTF-8 text that Windows-1251 can represent";
    } else if (parsed.has("unique") &&
               !checkName("the unique name", parsed.value("unique"), error)) {
        return false;
    } else if (parsed.has("ocsp-url") && !parsed.has("cert-from")) {
        error = "--ocsp-url names the responder of an issuer: it needs --cert-from";
    } else if (parsed.has("ocsp-url") && !isResponderUrl(parsed.value("ocsp-url"))) {
        error = "--ocsp-url needs an http:// URL of printable ASCII without commas";
    } else if (parsed.has("subject") &&
               (parsed.value("subject").empty() || !isValidUtf8(parsed.value("subject")))) {
        error = "--subject needs a non-empty UTF-8 common name";
    } else {
        return true;
    }
    return false;
}

}  // namespace

int runContainer(const std::filesystem::path& home, std::span<char*> args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, containerOptions, parsed, error)) {
        return fail(error);
    }
    if (parsed.positional.size() != 2 || parsed.positional[0] != "create") {
        return fail(usage);
    }
    const std::string& name = parsed.positional[1];
    if (!checkName("the container name", name, error) || !checkOptions(parsed, error)) {
        return fail(error);
    }
    const auto alg = parseKeyAlg(parsed.has("alg") ? parsed.value("alg") : "gost2012-256");
    if (!alg) {
        return fail("unknown algorithm \"" + parsed.value("alg") +
                    "\": use gost2001, gost2012-256 or gost2012-512");
    }
    const std::string unique = parsed.has("unique") ? parsed.value("unique") : name;
    if (!checkFree(home, name, unique, error)) {
        return fail(error);
    }
    std::optional<Ca> issuer;
    if (parsed.has("cert-from")) {
        issuer = loadCa(home, parsed.value("cert-from"), error);
        if (!issuer) {
            return fail(error);
        }
    }

    const EvpPkeyPtr key = generateKey(*alg);
    if (key == nullptr) {
        return failOpenssl("cannot generate a " + std::string(keyAlgName(*alg)) + " key");
    }
    NewContainer container;
    container.name = name;
    container.uniqueName = parsed.has("unique") ? unique : std::string();
    if (!parsed.has("no-cert")) {
        CertificateRequest request;
        request.subjectKey = key.get();
        request.commonName = parsed.has("subject") ? parsed.value("subject") : name;
        request.validity = leafValidity(parsed.has("expired"));
        request.ocspUrl = parsed.value("ocsp-url");
        if (issuer) {
            request.issuerCert = issuer->cert.get();
            request.issuerKey = issuer->key.get();
        }
        const X509Ptr cert = issueCertificate(request);
        container.certDer = cert != nullptr ? certificateDer(cert.get()) : std::string();
        if (container.certDer.empty()) {
            return failOpenssl("cannot issue the certificate of container \"" + name + "\"");
        }
    }
    const zolvane::SecretString keyPem(privateKeyPem(key.get(), parsed.value("pin")));
    if (keyPem.empty()) {
        return failOpenssl("cannot encode the key of container \"" + name + "\"");
    }
    container.keyPem = keyPem.value();
    std::string id;
    const bool created = createContainer(home, container, id, error);
    zolvane::wipeString(container.keyPem);
    if (!created) {
        return fail(error);
    }
    if (parsed.has("my") && !installCertificate(home, Store::My, container.certDer, id, error)) {
        return fail(error);
    }
    return 0;
}

}  // namespace devcsp::tool
