// zolvane-publish: makes the publisher's key pair and signs releases for the host's
// self-update. See --help.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publication.h"
#include "secret_key.h"

namespace {

using namespace zolvane::publish;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr std::string_view HELP = R"(Usage:
  zolvane-publish --key SECRET --version VERSION --out DIR KEY=PATH [KEY=PATH...]
  zolvane-publish --generate-key SECRET
  zolvane-publish --public-key SECRET
  zolvane-publish --help

Signs a release of zolvane-host for its self-update.

  --key SECRET        the publisher's secret key file (see --generate-key)
  --version VERSION   the version offered, e.g. 1.0.3; hosts install it only when its
                      first three "."-separated numbers are newer than their own version
  --out DIR           the output directory, created when missing
  KEY=PATH            publish the file PATH under the file key KEY; the host of this build
                      fetches linux/x64/host, e.g. linux/x64/host=build/zolvane-host

DIR then holds each file at DIR/KEY and DIR/manifest.json: the version, each file's SHA-512
(lowercase hex) and Ed25519 signature of its content, and an Ed25519 signature over the
manifest's canonical text. Serve DIR so that the hosts' update base URL followed by
/manifest.json is DIR/manifest.json and the base URL followed by /KEY is DIR/KEY. Files are
written before the manifest, so a server never offers a manifest whose files are missing.

  --generate-key SECRET  makes a new key pair, writes the secret to the new file SECRET
                         (mode 0600, never over an existing file) and prints the public key
  --public-key SECRET    prints the public key of the secret key file SECRET

The public key is the 64 hex digits that hosts are built with:
  cmake ... -DZOLVANE_UPDATE_PUBLIC_KEY=<public key>
A host accepts only updates signed with the secret half of the key it was built with.
The secret key file holds the 32-byte Ed25519 seed as 64 hex digits on one line; keep it
off the build and update servers.

Exit status: 0 on success, 1 when publishing failed, 2 for a usage error.
)";

// For mistakes in the command line; the pointer to --help and status 2 set it apart from failed().
int usage(const std::string& problem) {
    std::cerr << "zolvane-publish: " << problem << "\nTry 'zolvane-publish --help'.\n";
    return EXIT_USAGE;
}

// For a valid command line whose work did not succeed: status 1, without a pointer to the help.
int failed(const std::string& problem) {
    std::cerr << "zolvane-publish: " << problem << "\n";
    return EXIT_FAILED;
}

// Common ending of --generate-key and --public-key. `error` is read only when there is no key, and
// only the public half is printed.
int printPublicKey(const std::optional<SecretKey>& key, const std::string& error) {
    if (!key) {
        return failed(error);
    }
    std::cout << key->publicKeyHex() << "\n";
    return 0;
}

// Filled by run() from the command line; run() makes sure that no field is empty before runPublish
// receives it.
struct PublishRequest {
    std::string keyPath;
    std::string version;
    std::string outDir;
    std::vector<PublishedFile> files;
};

// Loads the key before calling publish, so an unusable key file ends the run before any publishing
// starts. The summary on stdout appears only after publish has succeeded.
int runPublish(const PublishRequest& request) {
    std::string error;
    const auto key = SecretKey::load(request.keyPath, error);
    if (!key) {
        return failed(error);
    }
    // publish reports failure by returning its text; an empty string means success.
    if (const std::string problem = publish(*key, request.version, request.files, request.outDir);
        !problem.empty()) {
        return failed(problem);
    }
    std::cout << "published version " << request.version << " in " << request.outDir << "\n";
    for (const auto& file : request.files) {
        std::cout << "  " << file.key << " <- " << file.source.string() << "\n";
    }
    std::cout << "signed with the key whose public half is " << key->publicKeyHex() << "\n";
    return 0;
}

// Picks the mode from the first argument alone and returns the exit status. --help or
// --generate-key in a later position is therefore an unknown option, unless it is taken as the
// value of the option before it.
int run(const std::vector<std::string_view>& args) {
    // Has to come first, since the tests below read args[0].
    if (args.empty()) {
        return usage("nothing to do");
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << HELP;
        return 0;
    }
    if (args[0] == "--generate-key" || args[0] == "--public-key") {
        // Two means the option itself and its path, so neither mode can be combined with
        // publishing options.
        if (args.size() != 2) {
            return usage(std::string(args[0]) + " takes exactly one file");
        }
        std::string error;
        const std::string path(args[1]);
        // `error` is bound by reference both in the call that fills it and in printPublicKey, so
        // its text arrives whichever argument is evaluated first.
        return printPublicKey(args[0] == "--generate-key" ? SecretKey::generate(path, error)
                                                          : SecretKey::load(path, error),
                              error);
    }
    PublishRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--key" || arg == "--version" || arg == "--out") {
            if (i + 1 == args.size()) {
                return usage(std::string(arg) + " needs a value");
            }
            // Refers to the field the option sets, so one assignment serves all three. A repeated
            // option overwrites the earlier value: "--version 1.0.2 --version 1.0.3" leaves 1.0.3.
            std::string& slot = arg == "--key"       ? request.keyPath
                                : arg == "--version" ? request.version
                                                     : request.outDir;
            // Moves past the value so that the loop does not read it as an argument; a value
            // beginning with "-" is accepted here.
            slot = std::string(args[++i]);
        } else if (arg.starts_with("-")) {
            return usage("unknown option " + std::string(arg));
        } else if (const auto equals = arg.find('='); equals != std::string_view::npos) {
            // Splits at the first "=", so the path may contain more of them:
            // "linux/x64/host=out/a=b" gives the key linux/x64/host and the path out/a=b. A key
            // cannot begin with "-", because the branch above has already taken it for an option.
            request.files.push_back(
                {std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1))});
        } else {
            return usage("'" + std::string(arg) + "' is not KEY=PATH");
        }
    }
    // Tests for empty values and not for options seen, so --version "" is refused like a missing
    // --version.
    if (request.keyPath.empty() || request.version.empty() || request.outDir.empty() ||
        request.files.empty()) {
        return usage("--key, --version, --out and at least one KEY=PATH are needed");
    }
    return runPublish(request);
}

}  // namespace

int main(int argc, char** argv) {
    // Turns a standard exception from anywhere in the run into a message and status 1; uncaught,
    // it would terminate the program.
    try {
        // The views point into argv, which lives as long as the process, so the arguments need no
        // copies here.
        return run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}
