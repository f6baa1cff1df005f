// zolvane-bench: the host against the provider's own work on the same bytes. The host binary is
// an argument, so the same benchmark measures any build of it, old or new.
//   zolvane-bench --host PATH --provider-dir DIR [options]   (--help lists them)
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "guarded_main.h"
#include "provider_calls.h"
#include "report.h"
#include "requests.h"
#include "sections.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Goes to standard output for --help and to standard error for a bad command line. The defaults
// quoted here repeat the ones in run's option map, so a change to either needs the same change in
// the other.
const char* const USAGE = R"(usage: zolvane-bench --host PATH --provider-dir DIR [options]
  --host PATH          the zolvane-host binary to measure
  --provider-dir DIR   devcsp's libraries (libcapi20.so), for the in-process floors
  --devcsp PATH        devcsp's admin tool (default: DIR/../devcsp)
  --echo PATH          the C echo program (default: zolvane-bench-echo beside this program)
  --sizes LIST         document sizes in MiB, "max" for the largest one frame carries
                       (default 1,16,max)
  --runs N             runs of each single-frame request (default 5)
  --chunked-total B    bytes hashed through "chunk" messages, 0 to skip (default 1073741824)
  --piece B            document bytes per "chunk" message (default: as many as a frame carries)
  --chunked-runs N     (default 3)
  --held-total B       bytes signed through "chunk" messages with and without "chunk-digest",
                       0 to skip (default 100000000)
  --startup-runs N     (default 30)
  --codec-bytes B      document for the codec comparison, 0 to skip (default 50331648)
  --label TEXT         what is measured, e.g. the commit; printed with the figures
  --json FILE          also write the figures as JSON
)";

// Keeps the three averages as the kernel's own text, so nothing is lost to rounding. A file that
// cannot be read leaves the strings empty and the result is two spaces, not an error.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// std::gmtime makes the literal "UTC" in the format true whatever the machine's time zone. A
// four-digit year gives 20 characters, which the 32-byte buffer holds with its terminator.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return text;
}

// "max" is stored as 0, so a size of 0 stands for the largest document and not for an empty one.
// The default "1,16,max" gives 1048576, 16777216 and 0; a fraction works too, "0.5" giving 524288.
// An empty list gives no sizes, which makes run skip the single-frame section.
std::vector<std::size_t> parseSizes(const std::string& list) {
    std::vector<std::size_t> sizes;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ',')) {
        sizes.push_back(item == "max" ? 0 : static_cast<std::size_t>(std::stod(item) * 1048576.0));
    }
    return sizes;
}

// Returns 0 on success or --help and 2 on a bad command line; what is thrown past that point
// becomes status 1 in guardedMain.
int run(int argc, char** argv) {
    // The map holds the defaults and is also the list of accepted names: an option without an
    // entry here is refused, so even one with no default needs an empty string.
    std::map<std::string, std::string> options{{"--sizes", "1,16,max"},
                                               {"--runs", "5"},
                                               {"--chunked-total", "1073741824"},
                                               {"--piece", "0"},
                                               {"--chunked-runs", "3"},
                                               {"--held-total", "100000000"},
                                               {"--startup-runs", "30"},
                                               {"--codec-bytes", "50331648"},
                                               {"--label", ""},
                                               {"--json", ""},
                                               {"--devcsp", ""},
                                               {"--echo", ""},
                                               {"--host", ""},
                                               {"--provider-dir", ""}};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            std::cout << USAGE;
            return 0;
        }
        // Past --help each option takes a value, so a name that ends the command line is refused
        // as well as an unknown one.
        if (!options.contains(name) || i + 1 == argc) {
            std::cerr << USAGE;
            return 2;
        }
        // The increment steps over the value, which keeps it from being read as the next name. An
        // option given twice keeps its last value.
        options[name] = argv[++i];
    }
    if (options["--host"].empty() || options["--provider-dir"].empty()) {
        std::cerr << USAGE;
        return 2;
    }
    // Made absolute before parent_path is taken below: a bare "lib" has an empty parent, while
    // "/opt/csp/lib" leads to "/opt/csp/devcsp".
    const fs::path providerDir = fs::absolute(options["--provider-dir"]);
    bench::Settings settings;
    settings.host = fs::absolute(options["--host"]).string();
    // /proc/self/exe names the running binary itself, so the echo program is found beside it from
    // any working directory.
    settings.echo =
        options["--echo"].empty()
            ? (fs::read_symlink("/proc/self/exe").parent_path() / "zolvane-bench-echo").string()
            : options["--echo"];
    settings.sizes = parseSizes(options["--sizes"]);
    settings.runs = std::stoi(options["--runs"]);
    settings.chunkedTotal = std::stoull(options["--chunked-total"]);
    settings.pieceBytes = std::stoull(options["--piece"]);
    settings.chunkedRuns = std::stoi(options["--chunked-runs"]);
    settings.heldTotal = std::stoull(options["--held-total"]);
    settings.startupRuns = std::stoi(options["--startup-runs"]);
    const std::size_t codecBytes = std::stoull(options["--codec-bytes"]);
    const std::string tool = options["--devcsp"].empty()
                                 ? (providerDir.parent_path() / "devcsp").string()
                                 : options["--devcsp"];

    ::signal(SIGPIPE, SIG_IGN);
    // Declared before the provider and so destroyed after it, since locals go in reverse order.
    const bench::WorkDir work;
    // The container has to exist before the provider calls below are set up to sign with its name.
    bench::runDevcsp(tool, work.devcspHome(), {"container", "create", bench::CONTAINER});

    json results;
    results["machine"] = {{"host", settings.host},
                          {"label", options["--label"]},
                          {"date", utcNow()},
                          {"cores", static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN))},
                          {"load_before", loadAverage()},
                          {"runs", settings.runs},
                          {"chunked_runs", settings.chunkedRuns}};
    // Start-up first, while this process is small and forks fast.
    if (settings.startupRuns > 0) results["startup"] = bench::startup(settings);
    // Built only after the start-up section, so that the provider's libraries do not enlarge this
    // process before those forks.
    const bench::ProviderCalls provider(providerDir.string(), bench::CONTAINER);
    if (!settings.sizes.empty()) results["single"] = bench::singleFrame(settings, provider);
    if (settings.chunkedTotal > 0) {
        results["chunked"] = bench::chunkedRequest(settings, provider);
        // "single" is absent when no sizes were asked for; the empty defaults then make the loop
        // run zero times. value() returns copies, so writing to results inside the loop leaves the
        // rows untouched.
        for (const json& row :
             results.value("single", json::object()).value("rows", json::array())) {
            if (row.at("request") == "hash" && row.at("largest").get<bool>()) {
                // MiB per second of the largest "hash" sent in one frame. 512 MiB in 2 s is 256; a
                // chunked rate of 192 then gives an over_one_message of 0.75.
                const double single = row.at("document_bytes").get<double>() / 1048576.0 /
                                      row.at("host_wall_s").get<double>();
                results["chunked"]["over_one_message"] =
                    results["chunked"]["host_mib_per_s"].get<double>() / single;
            }
        }
    }
    if (settings.heldTotal > 0) results["held"] = bench::heldSign(settings, provider);
    if (codecBytes > 0) results["codecs"] = bench::codecs(codecBytes, settings.runs);
    // Has to come before printTables, which reads load_after unconditionally.
    results["machine"]["load_after"] = loadAverage();

    bench::printTables(results, std::cout);
    if (!options["--json"].empty()) {
        std::ofstream(options["--json"]) << results.dump(2) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::guardedMain("zolvane-bench", &run, argc, argv); }
