// The self-update as the browser triggers it: a copy of the real host in a private directory
// (the update replaces the file it runs from), a real HTTP server on 127.0.0.1 serving a
// private site, and one "update" request over the pipes. Also the README's publishing
// example, run as written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_checks.h"
#include "support/host_process.h"
#include "support/http_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"
#include "support/update_signer.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serves both as the key under "files" in the manifest and as the file's path below the site root.
constexpr const char* fileKey = "linux/x64/host";

// Creates missing parent directories, so the nested path in `fileKey` needs no preparation, and
// overwrites an existing file.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The same content with every object's members in reverse order, for a served manifest that
// is laid out unlike the canonical text.
nlohmann::ordered_json reversedMembers(const json& value) {
    // The order of array elements is part of the content, so it is kept; only objects inside them
    // are turned round.
    if (value.is_array()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) {
            out.push_back(reversedMembers(item));
        }
        return out;
    }
    if (!value.is_object()) {
        // Scalars are carried over through their JSON text, since the source and the result are
        // different json types.
        return nlohmann::ordered_json::parse(value.dump());
    }
    std::vector<std::string> keys;
    // nlohmann::json iterates its keys in sorted order, so walking them backwards gives a
    // descending layout: {"a":1,"b":2} comes out as {"b":2,"a":1}.
    for (const auto& item : value.items()) {
        keys.push_back(item.key());
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        out[*key] = reversedMembers(value.at(*key));
    }
    return out;
}

// What the update server offers: the site directory behind the base URL, and the releases
// a test puts there.
struct Site {
    // Lies one level below the directory the server serves, which is why the base URL ends in
    // "/host".
    fs::path root;
    // The bytes a release installs. Empty until SetUp derives them from the host under test.
    std::string newHost;
    // The key the host under test must have been built with; SetUp skips the tests otherwise.
    TestSigner publisher = TestSigner::testKey();

    void serveManifest(const std::string& text) const { writeFile(root / "manifest.json", text); }
    // A string literal converts to both std::string and json, so callers with literal text have to
    // write std::string(...) to choose the overload above.
    void serveManifest(const json& manifest) const { serveManifest(manifest.dump()); }
    void serveFile(const std::string& content) const { writeFile(root / fileKey, content); }
    // Signs `newHost` but serves nothing. Manifest and file are put on the site separately, so a
    // test can alter or leave out either one.
    json release(const std::string& version) const {
        return signedManifest(publisher, version, {{fileKey, newHost}});
    }
    // Needed after any edit of a manifest whose file checks are under test: with the old signature
    // the host would refuse the manifest and never get to the file.
    json resigned(json manifest) const {
        signManifest(manifest, publisher);
        return manifest;
    }
};

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The host accepts signatures of the key it was built with, so without the test key no
        // release made here could be installed.
        if (!builtWithTestKey()) {
            GTEST_SKIP() << testKeyConfigureHint();
        }
        freshApp();
        // The order matters: the copy must exist before it is read, and the new release is derived
        // from what was read.
        oldHost = contentOf(exe);
        // Trailing bytes leave an ELF program runnable and make the release tell apart.
        site.newHost = oldHost + "\nzolvane test release\n";
        fs::create_directories(site.root);
        // Started here and not as a plain member, so a skipped test starts no server. The log
        // records the requests, which is how a test can tell that a file was not fetched.
        server.emplace(dir.path() / "www", dir.path() / "http.log");
    }

    // The directory the browser starts the host from, holding the host alone.
    void freshApp() {
        // Clearing the directory first matters to the test that calls this repeatedly: leftovers
        // of one round must not reach the next.
        fs::remove_all(appDir);
        fs::create_directories(appDir);
        fs::copy_file(ZOLVANE_HOST_PATH, exe);
        // Set explicitly because the checks below compare the mode with exactly 0755.
        fs::permissions(exe, fs::perms(0755));
    }

    // The raw reply text, so member order and spelling are checked too.
    std::string runUpdate(const std::string& baseUrl) {
        HostOptions options;
        options.env = {{"ZOLVANE_UPDATE_URL", baseUrl}};
        HostProcess host(exe, dir.path() / "run", options);
        host.send({{"type", "update"}});
        // A host that dies without answering then shows as a plain mismatch with the expected
        // reply.
        const std::string reply = host.readFrame().value_or("<no reply>");
        host.closeInput();
        EXPECT_EQ(host.waitExit(), 0);
        return reply;
    }
    std::string runUpdate() { return runUpdate(server->url("/host")); }

    // Checks bytes, mode and the directory's names, since a refused update must leave neither a
    // changed program nor a temporary file.
    void expectOldHostInPlace() {
        // EXPECT_TRUE on the comparison, because EXPECT_EQ would print two whole executables on a
        // mismatch.
        EXPECT_TRUE(contentOf(exe) == oldHost) << "the executable changed";
        EXPECT_EQ(modeOf(exe), 0755u);
        EXPECT_EQ(namesIn(appDir), std::set<std::string>{"zolvane-host"});
    }

    // Also starts the installed program, since right bytes and mode alone would not show that it
    // still runs.
    void expectInstalled(const std::string& content) {
        EXPECT_TRUE(contentOf(exe) == content) << "the installed bytes are not the signed bytes";
        EXPECT_EQ(modeOf(exe), 0755u);
        EXPECT_EQ(namesIn(appDir), std::set<std::string>{"zolvane-host"})
            << "no .backup, .new or temporary file";
        expectRunnable();
    }

    void expectRunnable() {
        HostProcess installed(exe, dir.path() / "after");
        EXPECT_EQ(installed.call({{"type", "ping"}, {"data", "after update"}}),
                  json({{"data", "after update"}, {"success", true}}));
    }

    // "1.0.2" is the version this build reports. The text must match the raw reply exactly, so the
    // members stand in the alphabetical order the host writes. For "1.0.3" it ends in
    // "version":"1.0.3"}.
    std::string updatedTo(const std::string& version) {
        return R"({"previous_version":"1.0.2","success":true,"updated":true,"version":")" +
               version + R"("})";
    }

    // Declared first because the paths below are initialised from it. It is also destroyed last,
    // after the server has gone.
    TempDir dir;
    fs::path appDir = dir.path() / "app";
    fs::path exe = appDir / "zolvane-host";
    std::string oldHost;
    Site site{dir.path() / "www" / "host", {}};
    // Stays empty when SetUp skips the test.
    std::optional<HttpServer> server;
};

struct NewerRelease {
    const char* name;
    const char* version;
    // Whether the manifest is served with its members reversed and indented. The signature must
    // still hold, so the host cannot be checking it against the bytes as served.
    bool servedReorderedAndPretty;
};

class InstallsANewerRelease : public SelfUpdate,
                              public ::testing::WithParamInterface<NewerRelease> {};

TEST_P(InstallsANewerRelease, ReplacesTheExecutableWithTheSignedBytes) {
    const json manifest = site.release(GetParam().version);
    site.serveManifest(GetParam().servedReorderedAndPretty ? reversedMembers(manifest).dump(4)
                                                           : manifest.dump());
    site.serveFile(site.newHost);
    EXPECT_EQ(runUpdate(), updatedTo(GetParam().version));
    expectInstalled(site.newHost);
}

// "1.1" has two parts and still counts as newer than the installed "1.0.2".
INSTANTIATE_TEST_SUITE_P(Releases, InstallsANewerRelease,
                         ::testing::Values(NewerRelease{"Patch", "1.0.3", false},
                                           NewerRelease{"Minor", "1.1", false},
                                           NewerRelease{"ReorderedAndPretty", "1.0.3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class NotNewer : public SelfUpdate, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotNewer, IsUpToDateAndFetchesNoFile) {
    site.serveManifest(site.release(GetParam()));
    // The file is served all the same, so that a host fetching it needlessly would succeed and
    // leave its trace in the log.
    site.serveFile(site.newHost);
    // The version in the reply is the installed one, also when the manifest offers "1.0.1".
    EXPECT_EQ(runUpdate(), R"({"success":true,"up_to_date":true,"version":"1.0.2"})");
    expectOldHostInPlace();
    // The server's log must not contain the file's path; the reply alone would not show a needless
    // download.
    EXPECT_EQ(contentOf(dir.path() / "http.log").find(fileKey), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, NotNewer, ::testing::Values("1.0.2", "1.0.1"),
                         [](const auto& info) {
                             std::string name = std::string("Version") + info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

struct Refusal {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture and work from the Site they
    // are given.
    void (*prepare)(const Site& site);
    // The raw reply text, so member order and the presence of "message" are checked as well.
    const char* reply;
};

// Flips the lowest bit of the middle byte, 0x41 to 0x40 for instance. The size stays the same, so
// a length check would not notice. The content must not be empty.
std::string withOneByteChanged(std::string content) {
    content[content.size() / 2] ^= 0x01;
    return content;
}

// The cases follow the order of the host's checks: fetching the manifest, parsing it, its
// signature, the entry for this host, fetching the file, then the file itself. Each spoils one
// thing and leaves the stages before it in order, so the error code shows which check refused.
const Refusal refusals[] = {
    {"ManifestMissing", [](const Site&) {},
     R"({"error":"ERR_MANIFEST_DOWNLOAD_FAILED","success":false})"},
    {"ManifestEmpty", [](const Site& s) { s.serveManifest(std::string()); },
     R"({"error":"ERR_MANIFEST_DOWNLOAD_FAILED","success":false})"},
    {"ManifestWithoutEnd", [](const Site& s) { writeFile(s.root / "manifest.json.endless", ""); },
     R"({"error":"ERR_MANIFEST_DOWNLOAD_FAILED","success":false})"},
    {"ManifestNotJson",
     [](const Site& s) { s.serveManifest(std::string("<html>maintenance</html>")); },
     R"({"error":"ERR_MANIFEST_PARSE_ERROR","success":false})"},
    {"NoManifestSignature",
     [](const Site& s) {
         json manifest = s.release("1.0.3");
         // The rest of the release stays valid, so the missing member is the one reason to refuse.
         manifest.erase("manifest_signature");
         s.serveManifest(manifest);
     },
     R"({"error":"ERR_MANIFEST_PARSE_ERROR","success":false})"},
    {"ManifestSignatureIsANumber",
     [](const Site& s) {
         json manifest = s.release("1.0.3");
         // A member of the wrong type is answered with ERR_PARSE_ERROR, unlike the missing one
         // above, which gives ERR_MANIFEST_PARSE_ERROR.
         manifest["manifest_signature"] = 64;
         s.serveManifest(manifest);
     },
     R"({"error":"ERR_PARSE_ERROR","success":false})"},
    {"VersionChangedEvenToAnOlderOne",
     [](const Site& s) {
         json manifest = s.release("1.0.3");
         // The changed version is older than the installed "1.0.2". A host that compared versions
         // before checking the signature would answer "up_to_date", so this case pins the order of
         // the two.
         manifest["version"] = "1.0.1";
         s.serveManifest(manifest);
     },
     R"({"error":"ERR_MANIFEST_SIGNATURE_INVALID","success":false})"},
    {"ManifestSignedWithAnotherKey",
     [](const Site& s) {
         const TestSigner other = TestSigner::freshKey();
         s.serveManifest(signedManifest(other, "1.0.3", {{fileKey, s.newHost}}));
         // The matching file is there too, so a host that accepted the foreign key would go on to
         // install it and fail the test visibly.
         s.serveFile(s.newHost);
     },
     R"({"error":"ERR_MANIFEST_SIGNATURE_INVALID","success":false})"},
    {"NoEntryForThisHost",
     [](const Site& s) {
         // The manifest is properly signed but lists a file for another platform only.
         s.serveManifest(signedManifest(s.publisher, "1.0.3", {{"win/x64/host.exe", s.newHost}}));
     },
     R"({"error":"ERR_MANIFEST_PARSE_ERROR","message":"Файл не найден в манифесте: linux/x64/host","success":false})"},
    {"FileMissing", [](const Site& s) { s.serveManifest(s.release("1.0.3")); },
     R"({"error":"ERR_DOWNLOAD_FAILED","success":false})"},
    {"HtmlErrorPageWithStatus200",
     [](const Site& s) {
         const std::string page = "<!DOCTYPE html><html><body>Not found</body></html>";
         // The page's own digest and signature are published and correct, so nothing but a check
         // of the kind of file can refuse it.
         s.serveManifest(signedManifest(s.publisher, "1.0.3", {{fileKey, page}}));
         s.serveFile(page);
     },
     R"({"error":"ERR_INVALID_FILE","success":false})"},
    {"UppercaseDigest",
     [](const Site& s) {
         json manifest = s.release("1.0.3");
         std::string digest = manifest["files"][fileKey]["sha512"];
         // The digest keeps its value and changes only its spelling. With the manifest signed
         // again, the refusal shows that the comparison is case-sensitive.
         for (char& c : digest) {
             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }
         manifest["files"][fileKey]["sha512"] = digest;
         s.serveManifest(s.resigned(manifest));
         s.serveFile(s.newHost);
     },
     R"({"error":"ERR_SIGNATURE_INVALID","success":false})"},
    {"FileSignedWithAnotherKey",
     [](const Site& s) {
         json manifest = s.release("1.0.3");
         // The published digest still matches the served file, so the refusal has to come from the
         // file's signature.
         manifest["files"][fileKey]["signature"] =
             TestSigner::freshKey().signatureBase64(s.newHost);
         s.serveManifest(s.resigned(manifest));
         s.serveFile(s.newHost);
     },
     R"({"error":"ERR_SIGNATURE_INVALID","success":false})"},
    {"OneByteChanged",
     [](const Site& s) {
         s.serveManifest(s.release("1.0.3"));
         // The manifest describes the unchanged file, so neither the digest nor the signature fits
         // what is served.
         s.serveFile(withOneByteChanged(s.newHost));
     },
     R"({"error":"ERR_SIGNATURE_INVALID","success":false})"},
    {"OneByteChangedWithItsDigestPublished",
     [](const Site& s) {
         const std::string changed = withOneByteChanged(s.newHost);
         json manifest = s.release("1.0.3");
         // Now the digest fits the changed bytes and the manifest is signed again, but the file's
         // signature is still that of the original. A host that relied on the digest alone would
         // install this file.
         manifest["files"][fileKey]["sha512"] = sha512Hex(changed);
         s.serveManifest(s.resigned(manifest));
         s.serveFile(changed);
     },
     R"({"error":"ERR_SIGNATURE_INVALID","success":false})"},
};

class RefusesTheUpdate : public SelfUpdate, public ::testing::WithParamInterface<Refusal> {};

// The case prepares the site after SetUp has filled `newHost`. Whatever the reason for refusal,
// the directory must look untouched.
TEST_P(RefusesTheUpdate, AndLeavesTheOldExecutableAlone) {
    GetParam().prepare(site);
    EXPECT_EQ(runUpdate(), GetParam().reply);
    expectOldHostInPlace();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusesTheUpdate, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Links planted at the names the downloads and the backup once had, beside the executable:
// nothing the update writes may reach the files they point to.
TEST_F(SelfUpdate, LinksPlantedBesideTheExecutableAreNotFollowed) {
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    // Outside the executable's directory, so a write that followed a link would show here.
    const fs::path victims = dir.path() / "victims";
    const std::vector<std::string> planted = {".manifest.json.tmp", "zolvane-host.new",
                                              "zolvane-host.backup"};
    for (const std::string& name : planted) {
        writeFile(victims / name, "a file of someone else: " + name);
        fs::create_symlink(victims / name, appDir / name);
    }
    EXPECT_EQ(runUpdate(), updatedTo("1.0.3"));
    for (const std::string& name : planted) {
        // The text holds the file's own name, so an overwritten file and a mixed-up one would both
        // be noticed.
        EXPECT_EQ(contentOf(victims / name), "a file of someone else: " + name);
    }
    // expectInstalled does not fit here: it demands a directory holding the host alone, and two
    // planted links are expected to remain.
    EXPECT_TRUE(contentOf(exe) == site.newHost);
    EXPECT_EQ(modeOf(exe), 0755u);
    // The old backup name is the install's own; the other links are left alone.
    EXPECT_EQ(namesIn(appDir),
              (std::set<std::string>{"zolvane-host", ".manifest.json.tmp", "zolvane-host.new"}));
}

// Hosts of several browser windows may update at the same moment: each must see its own
// downloads whole, and each installs the release.
TEST_F(SelfUpdate, FourHostsStartedTogetherEachInstallTheRelease) {
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    HostOptions options;
    options.env = {{"ZOLVANE_UPDATE_URL", server->url("/host")}};
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.push_back(std::make_unique<HostProcess>(
            exe, dir.path() / ("host-" + std::to_string(i)), options));
    }
    for (const auto& host : hosts) {
        host->send({{"type", "update"}});
    }
    for (const auto& host : hosts) {
        EXPECT_EQ(host->readFrame().value_or("<no reply>"), updatedTo("1.0.3"));
        host->closeInput();
        EXPECT_EQ(host->waitExit(), 0);
    }
    expectInstalled(site.newHost);
}

// Two hosts updating at once, in the orders that matter: the first is held at one of its calls
// into the executable's directory (a held link has already looked up the program it links),
// the second is held at one of its own or runs to its end, then the first goes on and after it
// the second. Whatever the order, both install the release and leave nothing behind.
struct Interleaving {
    const char* name;
    const char* firstHeldAt;
    const char* secondHeldAt;  // null: the second host runs to its end
};

void PrintTo(const Interleaving& order, std::ostream* out) { *out << order.name; }

class HostsUpdatingAtOnce : public SelfUpdate, public ::testing::WithParamInterface<Interleaving> {
protected:
    // A host that has been sent "update" and is held at its first `call` into the executable's
    // directory; the test fails when it does not get there.
    std::unique_ptr<HostProcess> startHeld(const std::string& name, const std::string& call) {
        const fs::path held = dir.path() / (name + ".held");
        HostOptions options;
        options.env = {{"ZOLVANE_UPDATE_URL", server->url("/host")},
                       {"LD_PRELOAD", STEPS_PRELOAD_PATH},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                       {"ZOLVANE_STEPS_DIR", appDir.string()},
                       {"ZOLVANE_HOLD_CALL", call},
                       {"ZOLVANE_HOLD_SIGNAL", held.string()},
                       {"ZOLVANE_HOLD_GO", goFile(name).string()}};
        auto host = std::make_unique<HostProcess>(exe, dir.path() / name, options);
        host->send({{"type", "update"}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(fs::exists(held)) << name << " never reached its " << call;
        return host;
    }

    void letGoAndExpectUpdated(const std::string& name, HostProcess& host) {
        writeFile(goFile(name), "");
        EXPECT_EQ(host.readFrame().value_or("<no reply>"), updatedTo("1.0.3")) << name;
        host.closeInput();
        EXPECT_EQ(host.waitExit(), 0);
    }

    fs::path goFile(const std::string& name) const { return dir.path() / (name + ".go"); }
};

TEST_P(HostsUpdatingAtOnce, EachInstallTheRelease) {
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    const auto first = startHeld("first", GetParam().firstHeldAt);
    if (GetParam().secondHeldAt == nullptr) {
        EXPECT_EQ(runUpdate(), updatedTo("1.0.3"));
        letGoAndExpectUpdated("first", *first);
    } else {
        const auto second = startHeld("second", GetParam().secondHeldAt);
        letGoAndExpectUpdated("first", *first);
        letGoAndExpectUpdated("second", *second);
    }
    expectInstalled(site.newHost);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, HostsUpdatingAtOnce,
    ::testing::Values(
        // The old program loses its last name between the first host's look-up and its link.
        Interleaving{"AnotherHostFinishesBetweenTheLookUpAndTheLink", "link", nullptr},
        Interleaving{"AnotherHostWaitingAtItsLinkComesSecond", "link", "link"},
        // The second host's backup stands where the first one links its own.
        Interleaving{"AnotherHostsBackupIsInTheWay", "link", "rename"},
        // The second host replaces the first one's backup and then removes it.
        Interleaving{"AnotherHostFinishesBeforeTheRename", "rename", nullptr},
        Interleaving{"BothWaitAtTheirRenames", "rename", "rename"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first update replaces the file the process runs from; the process must still know the
// path the browser starts the host from, not the name the kernel gives the replaced image.
TEST_F(SelfUpdate, ASecondUpdateInTheSameProcessInstallsAtTheSamePath) {
    HostOptions options;
    options.env = {{"ZOLVANE_UPDATE_URL", server->url("/host")}};
    // Started by hand because runUpdate launches a new process per call, and this test is about a
    // process that outlives its own executable.
    HostProcess host(exe, dir.path() / "run", options);
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    host.send({{"type", "update"}});
    EXPECT_EQ(host.readFrame().value_or("<no reply>"), updatedTo("1.0.3"));

    // Extends the first release, so the final comparison tells the second installation from the
    // first.
    const std::string later = site.newHost + "a later release\n";
    site.serveManifest(signedManifest(site.publisher, "1.0.4", {{fileKey, later}}));
    site.serveFile(later);
    host.send({{"type", "update"}});
    // The previous version is still "1.0.2": the process goes on running the old code, whatever
    // now lies at its path.
    EXPECT_EQ(host.readFrame().value_or("<no reply>"), updatedTo("1.0.4"));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    expectInstalled(later);
}

// The new program reaches the disk before it takes the executable's name, and the new name
// reaches it after: the new file is synced, then renamed over the executable, then the
// directory is synced. A crash in between leaves the old program or the whole new one.
TEST_F(SelfUpdate, TheNewProgramIsOnTheDiskBeforeItTakesTheName) {
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    const fs::path log = dir.path() / "steps.log";
    HostOptions options;
    options.env = {{"ZOLVANE_UPDATE_URL", server->url("/host")},
                   {"LD_PRELOAD", STEPS_PRELOAD_PATH},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"ZOLVANE_STEPS_DIR", appDir.string()},
                   {"ZOLVANE_STEPS_LOG", log.string()}};
    {
        HostProcess host(exe, dir.path() / "run", options);
        host.send({{"type", "update"}});
        EXPECT_EQ(host.readFrame().value_or("<no reply>"), updatedTo("1.0.3"));
        host.closeInput();
        EXPECT_EQ(host.waitExit(), 0);
    }
    expectInstalled(site.newHost);

    std::vector<std::string> steps;
    std::istringstream lines(contentOf(log));
    for (std::string line; std::getline(lines, line);) steps.push_back(line);
    const auto rename = std::find_if(steps.begin(), steps.end(), [](const std::string& step) {
        return step.starts_with("rename ") && step.ends_with(" zolvane-host");
    });
    ASSERT_NE(rename, steps.end()) << contentOf(log);
    const std::string newFile = rename->substr(7, rename->size() - 7 - 13);
    const auto lastSyncOfNewFile = std::find(steps.rbegin(), steps.rend(), "sync " + newFile);
    EXPECT_TRUE(lastSyncOfNewFile != steps.rend() && lastSyncOfNewFile.base() <= rename)
        << "the new file is not synced before the rename\n"
        << contentOf(log);
    EXPECT_NE(std::find(rename, steps.end(), "sync ."), steps.end())
        << "the directory is not synced after the rename\n"
        << contentOf(log);
}

// A host killed right after any one of its changes to the executable's directory (a crash or a
// kill -9 at that moment) leaves a program there that the browser can start, and nothing that
// keeps the next update from installing.
TEST_F(SelfUpdate, AHostKilledAtAnyStepLeavesARunnableProgram) {
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    bool finished = false;
    for (int step = 1; step <= 40 && !finished; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        freshApp();
        HostOptions options;
        options.env = {{"ZOLVANE_UPDATE_URL", server->url("/host")},
                       {"LD_PRELOAD", STEPS_PRELOAD_PATH},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                       {"ZOLVANE_STEPS_DIR", appDir.string()},
                       {"ZOLVANE_KILL_AFTER", std::to_string(step)}};
        {
            HostProcess host(exe, dir.path() / ("killed-" + std::to_string(step)), options);
            host.send({{"type", "update"}});
            finished = host.readFrame().has_value();
            host.closeInput();
            ASSERT_EQ(host.waitExit(), finished ? 0 : 128 + SIGKILL);
        }
        const std::string content = contentOf(exe);
        EXPECT_TRUE(content == oldHost || content == site.newHost)
            << "the executable's path holds " << content.size() << " other bytes";
        EXPECT_EQ(modeOf(exe), 0755u);
        expectRunnable();

        const std::set<std::string> leftOver = namesIn(appDir);
        EXPECT_EQ(runUpdate(), updatedTo("1.0.3"));
        EXPECT_TRUE(contentOf(exe) == site.newHost);
        const std::set<std::string> after = namesIn(appDir);
        EXPECT_TRUE(std::includes(leftOver.begin(), leftOver.end(), after.begin(), after.end()))
            << "the next update left a file of its own behind";
        EXPECT_FALSE(after.contains("zolvane-host.backup"));
    }
    EXPECT_TRUE(finished) << "the update takes more steps than the test kills at";
}

TEST_F(SelfUpdate, AnExecutableDirectoryWithoutWritePermissionStopsAtTheManifest) {
    site.serveManifest(site.release("1.0.3"));
    site.serveFile(site.newHost);
    // Holds the directory unwritable while it lives, so it must stay in scope until the update has
    // answered.
    const UnwritableDir locked(appDir);
    if (!locked.active()) {
        GTEST_SKIP() << locked.whyNot();
    }
    // The manifest on the site is good, so the failure comes from the directory: the update stops
    // at its first download, before it has anything to install.
    EXPECT_EQ(runUpdate(), R"({"error":"ERR_MANIFEST_DOWNLOAD_FAILED","success":false})");
    expectOldHostInPlace();
}

// The extension asks "update" only of a host whose "info" says it can replace itself: a host in
// a directory its user cannot write (a packaged one) would fail at the first download.
TEST_F(SelfUpdate, InfoSaysWhetherTheHostCanReplaceItself) {
    const auto selfUpdate = [this] {
        HostProcess host(exe, dir.path() / "info");
        return host.call({{"type", "info"}})["data"]["self_update"];
    };
    EXPECT_EQ(selfUpdate(), true);
    const UnwritableDir locked(appDir);
    if (!locked.active()) {
        GTEST_SKIP() << locked.whyNot();
    }
    EXPECT_EQ(selfUpdate(), false);
}

// The README's "Publishing an update" example, run as written from a directory laid out like
// a checkout with a build: if the text goes wrong, this test does.
class PublishingGuide : public SelfUpdate {
protected:
    // The shell lines of the section's first sh block, continuation lines joined.
    static std::vector<std::string> exampleLines() {
        const std::string readme = contentOf(fs::path(ZOLVANE_SOURCE_DIR) / "README.md");
        const auto section = readme.find("\n## Publishing an update\n");
        // When the heading is missing, `section` is npos and this search finds nothing either. All
        // three results are checked together below, before any is used to cut text.
        const auto open = readme.find("```sh\n", section);
        const auto close = readme.find("\n```", open + 6);
        if (section == std::string::npos || open == std::string::npos ||
            close == std::string::npos) {
            // An empty list makes the count of tool lines in the test 0 instead of 2, so a renamed
            // section fails the test.
            return {};
        }
        // The 6 is the length of the opening fence with its line end, so the block starts at the
        // first command.
        std::istringstream block(readme.substr(open + 6, close - open - 6));
        std::vector<std::string> lines;
        std::string line;
        std::string pending;
        while (std::getline(block, line)) {
            if (!line.empty() && line.back() == '\\') {
                // Drops the backslash and keeps collecting, so "a \" followed by "b" comes out as
                // the single line "a b".
                pending += line.substr(0, line.size() - 1);
                continue;
            }
            lines.push_back(pending + line);
            pending.clear();
        }
        return lines;
    }

    // Runs in the mock checkout, so the relative paths in the README resolve as they would for a
    // reader.
    CommandResult shell(const std::string& command) {
        return runCommand({"/bin/sh", "-c", command}, checkout);
    }

    fs::path checkout = dir.path() / "checkout";
};

TEST_F(PublishingGuide, ExampleMakesAReleaseThatARunningHostInstalls) {
    fs::create_directories(checkout / "build" / "tools");
    fs::create_symlink(ZOLVANE_PUBLISH_PATH, checkout / "build" / "tools" / "zolvane-publish");
    // The publishing command picks up the "built" host from here, so the release holds `newHost`
    // and expectInstalled can compare with it at the end.
    writeFile(checkout / "build" / "zolvane-host", site.newHost);

    std::vector<std::string> toolLines;
    std::vector<std::string> substitutions;
    // Captures the command inside a shell substitution up to the first closing parenthesis, so the
    // tool's arguments must not contain one.
    const std::regex substitution(R"(\$\((build/tools/zolvane-publish [^)]*)\))");
    for (const std::string& line : exampleLines()) {
        if (line.starts_with("build/tools/zolvane-publish ")) {
            toolLines.push_back(line);
        }
        // The public key is derived inside the longer build command. That command is not run; only
        // the substitution is lifted out of it.
        for (std::sregex_iterator it(line.begin(), line.end(), substitution), end; it != end;
             ++it) {
            substitutions.push_back((*it)[1]);
        }
    }
    // The lines are used by position: the first generates the key, the second publishes. Any other
    // count means the example has changed its shape.
    ASSERT_EQ(toolLines.size(), 2u) << "expected the key generation and the publishing command";
    ASSERT_EQ(substitutions.size(), 1u) << "expected the public key in the build command";

    const CommandResult generated = shell(toolLines[0]);
    ASSERT_EQ(generated.status, 0) << toolLines[0] << "\n" << generated.err;
    // 64 lower-case hex digits and a line end, that is a key of 32 bytes and nothing else on the
    // output.
    EXPECT_TRUE(std::regex_match(generated.out, std::regex("[0-9a-f]{64}\n"))) << generated.out;
    const CommandResult derived = shell(substitutions[0]);
    EXPECT_EQ(derived.status, 0) << derived.err;
    EXPECT_EQ(derived.out, generated.out) << "the build command must get the generated public key";

    // This host was built with the test key, as the guide builds its hosts with the
    // publisher's own: sign with the half that belongs to it.
    std::smatch keyFile;
    ASSERT_TRUE(std::regex_search(toolLines[1], keyFile, std::regex(R"(--key (\S+))")));
    // The generated key has to go first, since copy_file without options fails when the target
    // exists.
    fs::remove(checkout / keyFile[1].str());
    fs::copy_file(testDataPath("update-test-key.secret"), checkout / keyFile[1].str());

    const CommandResult published = shell(toolLines[1]);
    ASSERT_EQ(published.status, 0) << toolLines[1] << "\n" << published.err;
    std::smatch out;
    std::smatch version;
    // The output directory and the version are read from the command itself, so the README can
    // change either without a change here.
    ASSERT_TRUE(std::regex_search(toolLines[1], out, std::regex(R"(--out (\S+))")));
    ASSERT_TRUE(std::regex_search(toolLines[1], version, std::regex(R"(--version (\S+))")));

    // Serves the published directory as the root of the site, so the base URL has no "/host" as in
    // the other tests.
    const HttpServer guideServer(checkout / out[1].str(), dir.path() / "guide-http.log");
    // This also requires the version in the README to be newer than "1.0.2"; otherwise the host
    // would answer that it is up to date.
    EXPECT_EQ(runUpdate(guideServer.url()), updatedTo(version[1].str()));
    expectInstalled(site.newHost);
}

}  // namespace
}  // namespace zolvane::test
