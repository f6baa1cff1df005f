/*
 * Gives each admin test its own temporary directory, with a home for the tool under test and a
 * scratch directory for the test's files. SetUp makes the tree and TearDown removes it. In
 * between, tests run the tool or the OpenSSL command line as child processes, and read the
 * resulting containers, stores and certificates back in this process.
 */
#include "admin_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <openssl/pem.h>

#include "devcsp/common/gost_engine.h"
#include "support/devcsp_home.h"

namespace devcsp::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> texts(const std::map<std::string, std::string>& env) {
    std::vector<std::string> result;
    for (const auto& [name, value] : env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extraEnv) {
    // The program's name goes first, as argv[0], before the caller's arguments.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return zolvane::test::runCommand(argv, fs::current_path(), texts(extraEnv));
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a child process opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

X509Ptr parseDer(const std::string& der) {
    // d2i_X509 advances the pointer it is given, so it gets a local copy. Bytes that do not parse
    // give a null X509Ptr.
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

std::string oidText(const ASN1_OBJECT* object) {
    char text[128] = {};
    // The final 1 asks for the dotted numeric form even when OpenSSL knows a name for the object.
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

long secondsFromNow(const ASN1_TIME* time) {
    int days = 0;
    int seconds = 0;
    // The null start means the current time. Days and seconds carry the same sign, so 1 day and 30
    // seconds gives 86430, and a time in the past comes out negative.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, time) != 1) {
        ADD_FAILURE() << "unreadable time";
    }
    return days * 86400L + seconds;
}

void AdminTest::SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "devcsp-admin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Taken only now because mkdtemp has just replaced the X's in the pattern with the real name.
    root_ = pattern;
    home_ = root_ / "home";
    scratch_ = root_ / "scratch";
    fs::create_directory(scratch_);
    // Reading the tool's keys back needs the GOST engine in this process too.
    ASSERT_NE(gostEngine(), nullptr);
}

// Leaves the home missing, as SetUp does, and the scratch directory empty. The error code keeps a
// home that was never created from throwing.
void AdminTest::resetHome() {
    std::error_code ec;
    fs::remove_all(home_, ec);
    fs::remove_all(scratch_, ec);
    fs::create_directory(scratch_);
}

void AdminTest::TearDown() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

RunResult AdminTest::devcsp(const std::vector<std::string>& args) const {
    return zolvane::test::DevcspHome(home_).tool(args);
}

void AdminTest::mustRun(const std::vector<std::string>& args) const {
    zolvane::test::DevcspHome(home_).mustRun(args);
}

RunResult AdminTest::openssl(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) const {
    return runProgram(OPENSSL_CLI_PATH, args, env);
}

std::map<std::string, std::string> AdminTest::gostConfigEnv() const {
    const fs::path config = scratch_ / "gost.cnf";
    // Each value names the next section, down to the one that loads the gost engine and makes it
    // the default for all its algorithms. A child process picks the file up through OPENSSL_CONF.
    writeBytes(config,
               "openssl_conf = openssl_init\n"
               "[openssl_init]\nengines = engine_section\n"
               "[engine_section]\ngost = gost_section\n"
               "[gost_section]\nengine_id = gost\ndefault_algorithms = ALL\n");
    return {{"OPENSSL_CONF", config.string()}};
}

// Wraps DER bytes as PEM under the given label, for commands that take a file argument. The file
// is complete once the BIO is freed on return.
std::string AdminTest::pemFile(const std::string& fileName, const std::string& der,
                               const char* label) const {
    const fs::path path = scratch_ / fileName;
    BioPtr bio(BIO_new_file(path.c_str(), "w"));
    EXPECT_NE(bio, nullptr);
    if (bio != nullptr) {
        EXPECT_GT(
            PEM_write_bio(bio.get(), label, "", reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<long>(der.size())),
            0);
    }
    return path.string();
}

ContainerRecord AdminTest::container(const std::string& name) const {
    auto record = findContainer(home_, name);
    // EXPECT, since gtest's ASSERT macros need a void function. The test goes on with a blank
    // record after the failure is noted.
    EXPECT_TRUE(record.has_value()) << "no container " << name;
    return record.value_or(ContainerRecord{});
}

std::string AdminTest::onlyCertificate(Store store) const {
    const auto certificates = readStore(home_, store);
    EXPECT_EQ(certificates.size(), 1u) << "store " << storeDirName(store);
    // With several certificates the failure is recorded and the first is still returned; an empty
    // store gives an empty string.
    return certificates.empty() ? std::string() : certificates.front().der;
}

std::vector<fs::path> AdminTest::filesInHome() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // A missing home gives an empty list, and an error part-way ends the walk with the files found
    // so far.
    for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    return files;
}

}  // namespace devcsp::test
