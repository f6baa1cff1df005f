// zolvane-soak: hosts kept busy for a while with every kind of request, to find what grows.
// One host serves the whole mixed stream alone; at the same time, pairs of hosts share its
// session directory, each pair's chunked replies fetched through the other host of the pair,
// and beside each pair a fresh host gets a broken frame every round, and now and then another
// makes a chunked reply and exits without its chunks fetched, leaving its file to expire. Every reply is checked. Each host's
// resident memory and open descriptors are sampled from /proc between rounds, and the session
// files left are counted. Prints the figures as Markdown; exits with status 1 when a reply was
// wrong, a host did not exit cleanly, descriptors or memory grew after the warm-up, or a
// session file outlived its reply.
//   zolvane-soak --host PATH --provider-dir DIR [--seconds S] [--pairs N]
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "guarded_main.h"
#include "soak_stream.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;
using bench::SoakHost;

const char* const USAGE =
    R"(usage: zolvane-soak --host PATH --provider-dir DIR [--seconds S] [--pairs N] [--devcsp PATH]
  --seconds S   how long the stream runs (default 420, longer than a session's 300 s life)
  --pairs N     pairs of hosts sharing the session directory beside the lone host (default 2)
  --large B     bytes of the large document, whose echo and attached signature come back in
                chunks (default 1572864)
)";

// Expired files are deleted by the next message that looks; a file this much older than a
// session's life has outlived it.
constexpr double SESSION_LIFE_S = 300;
constexpr double EXPIRY_SLACK_S = 30;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A host that makes chunked replies fetched through another host keeps up to eight of them in
// memory until they expire (the other host ends them on disk); a pair's maker fills those in
// four rounds. The warm-up lasts at least this many rounds, and at least a fifth of the run.
constexpr std::uint64_t WARM_UP_ROUNDS = 6;

struct Sample {
    std::uint64_t round;
    double at;
    std::uint64_t resident;
    std::size_t descriptors;
};

// One host's samples, taken between rounds, when it waits for its next message.
struct Track {
    std::string name;
    std::vector<Sample> samples;
    std::uint64_t served = 0;
};

struct Shared {
    double start = 0;
    double end = 0;
    double interval = 1;
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::vector<std::string> abandoned;
    std::uint64_t rounds = 0;
    std::uint64_t oneShotHosts = 0;

    void fault(const std::string& what) {
        const std::lock_guard lock(mutex);
        faults.push_back(what);
        failed = true;
    }
};

void sample(Track& track, const SoakHost& host, std::uint64_t round, double start) {
    track.samples.push_back(
        {round, seconds() - start, host.child().resident(), host.child().openDescriptors()});
}

bool afterWarmUp(const Sample& s, double warmUp) {
    return s.at >= warmUp && s.round >= WARM_UP_ROUNDS;
}

// Rounds through `host` (chunks fetched through `fetcher`) until the time is up or a fault.
void work(Shared& shared, SoakHost& host, SoakHost& fetcher, std::vector<Track*> tracks,
          const bench::SoakDocuments& documents, const bench::ProviderCalls& provider,
          const std::string& program, bool oneShotHosts) {
    std::vector<std::string> abandoned;
    std::uint64_t round = 0;
    std::uint64_t oneShot = 0;
    double nextSample = 0;
    try {
        // However slow the build, every host gets past its warm-up with samples to judge.
        while (!shared.failed && (seconds() < shared.end || round < WARM_UP_ROUNDS + 4)) {
            bench::soakRound(host, fetcher, documents, provider, round);
            if (oneShotHosts) {
                bench::brokenFrameHost(program, round);
                ++oneShot;
                if (round % 50 == 0) {
                    abandoned.push_back(bench::abandonedReply(program, documents.large));
                    ++oneShot;
                }
            }
            ++round;
            if (seconds() >= nextSample) {
                sample(*tracks[0], host, round, shared.start);
                if (&fetcher != &host) sample(*tracks[1], fetcher, round, shared.start);
                nextSample = seconds() + shared.interval;
            }
        }
    } catch (const std::exception& error) {
        shared.fault(tracks[0]->name + ": " + error.what());
    }
    tracks[0]->served = host.served();
    if (&fetcher != &host) tracks[1]->served = fetcher.served();
    const std::lock_guard lock(shared.mutex);
    shared.abandoned.insert(shared.abandoned.end(), abandoned.begin(), abandoned.end());
    shared.rounds += round;
    shared.oneShotHosts += oneShot;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// Faults of a host's samples after the warm-up: any change of its open descriptors, or resident
// memory at the end above its level just after the warm-up by more than the allowance.
void judge(const Track& track, double warmUp, std::vector<std::string>& faults) {
    std::vector<Sample> after;
    for (const Sample& s : track.samples) {
        if (afterWarmUp(s, warmUp)) after.push_back(s);
    }
    if (after.size() < 4) {
        faults.push_back(track.name + ": too few samples after the warm-up");
        return;
    }
    for (const Sample& s : after) {
        if (s.descriptors != after.front().descriptors) {
            faults.push_back(track.name + ": open descriptors went from " +
                             std::to_string(after.front().descriptors) + " to " +
                             std::to_string(s.descriptors) + " at " + std::to_string(s.at) + " s");
            break;
        }
    }
    const std::size_t quarter = after.size() / 4;
    std::uint64_t early = 0;
    std::uint64_t late = 0;
    for (std::size_t i = 0; i < quarter; ++i) {
        early = std::max(early, after[i].resident);
        late = std::max(late, after[after.size() - 1 - i].resident);
    }
    // Large documents come and go, and the allocator keeps some of what they took.
    const std::uint64_t allowance = std::max<std::uint64_t>(8u << 20, early / 10);
    if (late > early + allowance) {
        char text[160];
        std::snprintf(text, sizeof text,
                      ": resident memory grew from %.1f MiB after the warm-up to %.1f MiB",
                      mib(early), mib(late));
        faults.push_back(track.name + text);
    }
}

struct SessionFiles {
    std::size_t count = 0;
    std::set<std::string> ids;
    double oldest = 0;
};

SessionFiles sessionFiles(const fs::path& dir) {
    SessionFiles files;
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = "chunked_session_";
        ++files.count;
        if (name.starts_with(prefix) && name.ends_with(".json")) {
            files.ids.insert(name.substr(prefix.size(), name.size() - prefix.size() - 5));
        }
        std::error_code timeError;
        const auto written = fs::last_write_time(entry.path(), timeError);
        if (!timeError) {
            files.oldest =
                std::max(files.oldest, std::chrono::duration<double>(now - written).count());
        }
    }
    return files;
}

void printTrack(const Track& track, double warmUp) {
    std::printf("| %s | %llu |", track.name.c_str(), static_cast<unsigned long long>(track.served));
    std::vector<Sample> after;
    for (const Sample& s : track.samples) {
        if (afterWarmUp(s, warmUp)) after.push_back(s);
    }
    if (after.empty()) {
        std::printf(" – | – | – |\n");
        return;
    }
    std::uint64_t low = after.front().resident;
    std::uint64_t high = low;
    for (const Sample& s : after) {
        low = std::min(low, s.resident);
        high = std::max(high, s.resident);
    }
    std::printf(" %.1f | %.1f → %.1f (%.1f – %.1f) | %zu → %zu |\n",
                mib(track.samples.front().resident), mib(after.front().resident),
                mib(after.back().resident), mib(low), mib(high), after.front().descriptors,
                after.back().descriptors);
}

int run(int argc, char** argv) {
    std::map<std::string, std::string> options{{"--host", ""},         {"--provider-dir", ""},
                                               {"--seconds", "420"},   {"--pairs", "2"},
                                               {"--large", "1572864"}, {"--devcsp", ""}};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (!options.contains(name) || i + 1 == argc) {
            std::cerr << USAGE;
            return 2;
        }
        options[name] = argv[++i];
    }
    if (options["--host"].empty() || options["--provider-dir"].empty()) {
        std::cerr << USAGE;
        return 2;
    }
    const std::string program = fs::absolute(options["--host"]).string();
    const fs::path providerDir = fs::absolute(options["--provider-dir"]);
    const std::string tool = options["--devcsp"].empty()
                                 ? (providerDir.parent_path() / "devcsp").string()
                                 : options["--devcsp"];
    const double duration = std::stod(options["--seconds"]);
    const int pairs = std::stoi(options["--pairs"]);

    ::signal(SIGPIPE, SIG_IGN);
    const bench::WorkDir workDir;
    // The signing key's certificate comes from a CA with a current revocation list, so that
    // "verify-certificate" holds, and is in the personal store, for "sign-hash".
    const fs::path home = workDir.devcspHome();
    bench::runDevcsp(tool, home, {"ca", "create", "soak-ca"});
    bench::runDevcsp(tool, home,
                     {"container", "create", bench::CONTAINER, "--cert-from", "soak-ca", "--my"});
    bench::runDevcsp(tool, home, {"crl", "soak-ca"});
    bench::runDevcsp(tool, home,
                     {"container", "create", bench::PINNED_CONTAINER, "--pin", bench::PINNED_PIN});
    // "update" is refused at once: nothing listens there.
    ::setenv("ZOLVANE_UPDATE_URL", "http://127.0.0.1:1/", 1);
    const bench::ProviderCalls provider(providerDir.string(), bench::CONTAINER);
    const bench::SoakDocuments documents{
        bench::prepare(provider, 1000, 1),
        bench::prepare(provider, std::stoull(options["--large"]), 2)};

    Shared shared;
    shared.interval = std::clamp(duration / 60, 0.1, 5.0);
    const double warmUp = duration / 5;
    std::vector<std::unique_ptr<SoakHost>> hosts;
    std::vector<std::unique_ptr<Track>> tracks;
    const auto add = [&](const std::string& name) {
        hosts.push_back(std::make_unique<SoakHost>(program));
        tracks.push_back(std::make_unique<Track>());
        tracks.back()->name = name;
    };
    add("lone host");
    for (int p = 0; p < pairs; ++p) {
        add("pair " + std::to_string(p + 1) + ", host a");
        add("pair " + std::to_string(p + 1) + ", host b");
    }
    shared.start = seconds();
    shared.end = shared.start + duration;
    std::vector<std::thread> threads;
    threads.emplace_back(work, std::ref(shared), std::ref(*hosts[0]), std::ref(*hosts[0]),
                         std::vector<Track*>{tracks[0].get()}, std::cref(documents),
                         std::cref(provider), program, false);
    for (int p = 0; p < pairs; ++p) {
        SoakHost& a = *hosts[1 + 2 * p];
        SoakHost& b = *hosts[2 + 2 * p];
        threads.emplace_back(work, std::ref(shared), std::ref(a), std::ref(b),
                             std::vector<Track*>{tracks[1 + 2 * p].get(), tracks[2 + 2 * p].get()},
                             std::cref(documents), std::cref(provider), program, true);
    }
    SessionFiles mostFiles;
    std::vector<std::pair<double, std::size_t>> fileCounts;
    while (std::any_of(threads.begin(), threads.end(),
                       [](const std::thread& t) { return t.joinable(); })) {
        const SessionFiles files = sessionFiles(workDir.sessionDir());
        fileCounts.emplace_back(seconds() - shared.start, files.count);
        if (files.oldest > SESSION_LIFE_S + EXPIRY_SLACK_S) {
            shared.fault("a session file is " + std::to_string(files.oldest) + " s old");
        }
        mostFiles.count = std::max(mostFiles.count, files.count);
        if (seconds() >= shared.end || shared.failed) {
            // The threads finish their last rounds.
            for (std::thread& thread : threads) thread.join();
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(shared.interval));
    }
    const double elapsed = seconds() - shared.start;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const int status = hosts[i]->finish();
        if (status != 0) {
            shared.fault(tracks[i]->name + ": exit status " + std::to_string(status));
        }
    }
    const SessionFiles left = sessionFiles(workDir.sessionDir());
    const std::set<std::string> abandoned(shared.abandoned.begin(), shared.abandoned.end());
    std::size_t strays = left.count - left.ids.size();
    std::size_t expired = 0;
    for (const std::string& id : left.ids) {
        if (!abandoned.contains(id)) ++strays;
    }
    for (const std::string& id : abandoned) {
        if (!left.ids.contains(id)) ++expired;
    }
    if (strays > 0) {
        shared.fault(std::to_string(strays) + " session files left of replies that were fetched");
    }

    std::uint64_t served = 0;
    for (const auto& track : tracks) {
        served += track->served;
        if (!shared.failed) judge(*track, warmUp, shared.faults);
    }
    std::printf(
        "%.0f s, %zu hosts kept at once (the lone host and %d pairs), %llu rounds, %llu "
        "messages answered by them (%.0f a second), %llu hosts started for one message "
        "beside them; warm-up %.0f s, samples every %.1f s.\n\n",
        elapsed, hosts.size(), pairs, static_cast<unsigned long long>(shared.rounds),
        static_cast<unsigned long long>(served), static_cast<double>(served) / elapsed,
        static_cast<unsigned long long>(shared.oneShotHosts), warmUp, shared.interval);
    std::printf(
        "| host | messages | first RSS MiB | RSS MiB after warm-up: first → last (range) | "
        "open fds after warm-up |\n|---|---:|---:|---|---|\n");
    for (const auto& track : tracks) printTrack(*track, warmUp);
    std::printf("\n| s | lone host RSS MiB | fds | session files |\n|---:|---:|---:|---:|\n");
    const std::vector<Sample>& lone = tracks[0]->samples;
    const std::size_t step = std::max<std::size_t>(1, (lone.size() + 9) / 10);
    for (std::size_t i = 0; i < lone.size(); i += step) {
        std::size_t files = 0;
        for (const auto& [at, count] : fileCounts) {
            if (at <= lone[i].at) files = count;
        }
        std::printf("| %.0f | %.1f | %zu | %zu |\n", lone[i].at, mib(lone[i].resident),
                    lone[i].descriptors, files);
    }
    std::printf(
        "\nSession files: at most %zu at once; left at the end %zu, of the %zu replies "
        "left unfetched on purpose (%zu of them no longer there, expired); %zu strays.\n",
        mostFiles.count, left.count, abandoned.size(), expired, strays);
    if (!shared.faults.empty()) {
        for (const std::string& fault : shared.faults) std::cerr << "FAULT " << fault << "\n";
        return 1;
    }
    std::printf("Every reply was right, and nothing grew.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::guardedMain("zolvane-soak", &run, argc, argv); }
