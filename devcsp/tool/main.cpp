// devcsp: makes the development provider's state (CAs, key containers, certificate stores,
// CRLs) that tests, the demo and the benchmarks use.
#include <cstdio>
#include <span>
#include <string_view>

#include "devcsp/common/gost_engine.h"
#include "devcsp/common/home.h"
#include "devcsp/tool/commands.h"

namespace {

// One text serves both ways of printing it: help goes to stdout with status 0, a missing command
// to stderr with status 2. A command or option added to the tool has to be described here by hand.
constexpr const char* usage =
    "usage: devcsp [--home DIR] COMMAND ...\n"
    "\n"
    "  ca create NAME [--alg A] [--parent CA] [--days N | --expired]\n"
    "      a CA: self-signed into ROOT, or signed by --parent into CA (valid N days, 3650)\n"
    "  container create NAME [--pin PIN] [--alg A] [--unique UNIQUE]\n"
    "         [--cert-from CA | --self-signed | --no-cert] [--subject CN] [--my] [--expired]\n"
    "         [--ocsp-url URL]\n"
    "      a key container; its certificate is self-signed unless --cert-from or --no-cert;\n"
    "      --my also installs the certificate into MY, linked to the container\n"
    "  revoke CA --container NAME   adds the container's certificate to CA's revocation list\n"
    "  crl CA                       writes CA's signed CRL into crls/\n"
    "  cert NAME                    prints the container's certificate, Base64 DER\n"
    "  list                         prints the containers and the stores\n"
    "  tsa CA --url-file FILE [--fault F]\n"
    "      a time-stamping authority on 127.0.0.1, its certificate issued by CA; writes its URL\n"
    "      to FILE and serves until SIGTERM. F: stall, endless, garbage, reject, other-imprint\n"
    "  ocsp CA --url-file FILE [--fault F]\n"
    "      a revocation responder (OCSP) on 127.0.0.1 for CA's certificates, answering from\n"
    "      CA's revocation list; writes its URL to FILE. F: stall, endless, garbage\n"
    "\n"
    "A is gost2001, gost2012-256 (default) or gost2012-512.\n"
    "DIR defaults to $DEVCSP_HOME, else $HOME/.local/share/zolvane-devcsp.\n";

// One row of the dispatch table. `run` gets the home directory and the arguments after the
// command's own name, and what it returns becomes the exit status of the process.
struct Command {
    std::string_view name;
    int (*run)(const std::filesystem::path&, std::span<char*>);
};

// main compares names exactly and takes the first match, so abbreviations are not recognised and a
// name must appear once.
constexpr Command commands[] = {
    {"ca", devcsp::tool::runCa},         {"container", devcsp::tool::runContainer},
    {"revoke", devcsp::tool::runRevoke}, {"crl", devcsp::tool::runCrl},
    {"cert", devcsp::tool::runCert},     {"list", devcsp::tool::runList},
    {"tsa", devcsp::tool::runTsa},       {"ocsp", devcsp::tool::runOcsp},
};

}  // namespace

int main(int argc, char** argv) {
    // Drops the program name. With an argc of 0 the span is empty instead of having a huge size.
    std::span<char*> args(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0));
    // Help wins wherever it stands: "ca create X --help" prints the usage and creates nothing. The
    // scan also sees option values, so a value of "-h" asks for help too.
    for (const char* arg : args) {
        if (std::string_view(arg) == "--help" || std::string_view(arg) == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    std::filesystem::path home = devcsp::homeDir();
    // --home counts only as the first argument; after the command name it is passed on to the
    // command.
    if (!args.empty() && std::string_view(args[0]) == "--home") {
        if (args.size() < 2 || *args[1] == '\0') {
            return devcsp::tool::fail("--home needs a directory");
        }
        home = args[1];
        args = args.subspan(2);
    }
    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    for (const Command& command : commands) {
        if (command.name == args[0]) {
            // The engine is loaded only once a command has matched, so help and the
            // unknown-command message work on a machine without it.
            if (devcsp::gostEngine() == nullptr) {
                return devcsp::tool::fail(
                    "the OpenSSL GOST engine cannot be loaded (package libengine-gost-openssl)");
            }
            return command.run(home, args.subspan(1));
        }
    }
    return devcsp::tool::fail("unknown command \"" + std::string(args[0]) +
                              "\"; see devcsp --help");
}
