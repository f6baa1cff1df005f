// The state readers of devcsp/common on their own: where the home is, container ids, and
// what they make of a home that is empty, half written or tampered with. Also the file
// writer and the process-wide GOST engine they rely on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "admin_fixture.h"
#include "devcsp/common/file_io.h"
#include "devcsp/common/gost_engine.h"

namespace devcsp::test {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value unsets the variable while an empty string sets it to empty, so tests can tell
    // the two states apart.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the change because setenv may invalidate
        // the pointer getenv returned. If the variable was unset, old_ stays empty and the
        // destructor unsets it again.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Kept as a bare pointer, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HomeDir, FollowsTheEnvironment) {
    const struct {
        const char* devcspHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/srv/devcsp", "/home/u", "/srv/devcsp"},
        {"", "/home/u", "/home/u/.local/share/zolvane-devcsp"},
        {nullptr, "/home/u", "/home/u/.local/share/zolvane-devcsp"},
    };
    for (const auto& c : cases) {
        // Both guards end with the iteration, so the next case starts from the original
        // environment.
        const ScopedEnv devcspHome("DEVCSP_HOME", c.devcspHome);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(homeDir(), fs::path(c.expected)) << (c.devcspHome ? c.devcspHome : "(unset)");
    }
}

TEST(ContainerId, IsTheLowerCaseHexSha256OfTheName) {
    // The published SHA-256 test vector for "abc", which pins both the algorithm and the spelling
    // of the id.
    EXPECT_EQ(containerId("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Non-ASCII letters, a slash, dots and a backslash in the name must not reach the id, since
    // ids serve as directory names under containers/.
    const std::string id = containerId("Контейнер/..\\x");
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(containerId("a"), containerId("A"));
}

TEST(GostEngine, IsLoadedOncePerProcess) {
    ENGINE* first = gostEngine();
    ASSERT_NE(first, nullptr);
    // Sized before the threads start, so the slot references stay valid. Each thread writes its
    // own slot, and the slots are read after the joins, so no lock is needed.
    std::vector<ENGINE*> seen(4);
    std::vector<std::thread> threads;
    for (ENGINE*& slot : seen) {
        threads.emplace_back([&slot] { slot = gostEngine(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (ENGINE* e : seen) {
        EXPECT_EQ(e, first);
    }
    // OpenSSL has no GOST digests built in, so finding them by name shows that loading the engine
    // also registered its algorithms for the whole process.
    for (const char* digest : {"md_gost94", "md_gost12_256", "md_gost12_512"}) {
        EXPECT_NE(EVP_get_digestbyname(digest), nullptr) << digest;
    }
}

// No command runs first. Each reader has to answer with an empty result, not an exception.
TEST_F(AdminTest, ReadersOfAMissingHomeFindNothing) {
    EXPECT_TRUE(listContainers(home_).empty());
    EXPECT_FALSE(findContainer(home_, "x").has_value());
    EXPECT_FALSE(findContainerById(home_, containerId("x")).has_value());
    for (Store store : {Store::My, Store::Root, Store::Ca}) {
        EXPECT_TRUE(readStore(home_, store).empty());
    }
    EXPECT_TRUE(readCrls(home_).empty());
}

TEST_F(AdminTest, ReadersSkipDebrisAndRefuseForeignIds) {
    mustRun({"container", "create", "good"});
    const fs::path containers = home_ / "containers";
    // The key is a copy of a working one, so an entry made with it can be rejected only for its
    // directory name or its name file, not for a bad key.
    const auto fakeContainer = [&](const std::string& dir, const std::string& name, bool withKey) {
        fs::create_directories(containers / dir);
        writeBytes(containers / dir / "name", name);
        if (withKey) {
            writeBytes(containers / dir / "key.pem", container("good").keyPem);
        }
    };
    fakeContainer(".new-123456", "staged", true);  // a creation in progress
    fakeContainer(containerId("keyless"), "keyless", false);
    fakeContainer(containerId("a"), "b", true);  // moved by hand under another's id
    fakeContainer("not-hex", "not-hex", true);

    const auto all = listContainers(home_);
    // Five directories now exist under containers/, and just the one made by the tool may be
    // listed.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "good");
    for (const char* name : {"staged", "keyless", "a", "b", "not-hex"}) {
        EXPECT_FALSE(findContainer(home_, name).has_value()) << name;
    }
    // The id of "a" has a directory, but its name file says "b". The "../containers/" form would
    // reach the real directory if joined as a path, so it has to be refused for its shape, as must
    // the empty id, which would lead to containers/ itself.
    for (const std::string& id : {containerId("a"), std::string("../containers/") + all[0].id,
                                  std::string("NOT-HEX"), std::string()}) {
        EXPECT_FALSE(findContainerById(home_, id).has_value()) << id;
    }
    EXPECT_TRUE(findContainerById(home_, all[0].id).has_value());

    // An empty unique file means no unique name.
    writeBytes(containers / all[0].id / "unique", "");
    EXPECT_EQ(container("good").uniqueName, "good");
}

TEST_F(AdminTest, StoreAndCrlReadersTakeOnlyTheirFilesInNameOrder) {
    const fs::path my = home_ / "stores" / "MY";
    const fs::path crls = home_ / "crls";
    fs::create_directories(my);
    fs::create_directories(crls);
    // Written b before a, so the expected a, b order can't come from creation order. The same goes
    // for the CRLs below.
    writeBytes(my / "b.der", "cert-b");
    writeBytes(my / "b.container", "0123abcd\n");
    writeBytes(my / "a.der", "cert-a");
    writeBytes(my / ".a.der-XXXXXX", "temporary");
    writeBytes(my / "notes.txt", "not a certificate");
    writeBytes(my / "empty.der", "");
    writeBytes(crls / "2.crl", "crl-2");
    writeBytes(crls / "1.crl", "crl-1");
    writeBytes(crls / ".1.crl-XXXXXX", "temporary");
    writeBytes(crls / "1.pem", "not a CRL file");

    const auto certificates = readStore(home_, Store::My);
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(certificates[0].der, "cert-a");
    // a.der has no .container file beside it, which gives an empty id and not a skipped
    // certificate.
    EXPECT_EQ(certificates[0].containerId, "");
    EXPECT_EQ(certificates[1].der, "cert-b");
    // The newline that ends b.container is not part of the id.
    EXPECT_EQ(certificates[1].containerId, "0123abcd");
    EXPECT_TRUE(readStore(home_, Store::Root).empty());
    EXPECT_EQ(readCrls(home_), (std::vector<std::string>{"crl-1", "crl-2"}));
}

TEST_F(AdminTest, AtomicWriteReplacesWithTheRequestedModeOrFailsCleanly) {
    fs::create_directories(home_);
    const fs::path file = home_ / "f";
    std::string error;
    ASSERT_TRUE(writeFileAtomic(file, "first", 0644, error)) << error;
    // The second write asks for a narrower mode than the first, so a writer that kept the replaced
    // file's 0644 would fail the check below.
    ASSERT_TRUE(writeFileAtomic(file, "second", 0600, error)) << error;
    EXPECT_EQ(contentOf(file), "second");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // A single entry in the directory means no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 1);

    // The writer does not create parent directories; it fails and reports why in error.
    EXPECT_FALSE(writeFileAtomic(home_ / "missing" / "f", "x", 0600, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(readFile(home_ / "missing" / "f").has_value());
}

}  // namespace
}  // namespace devcsp::test
