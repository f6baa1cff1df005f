// installVerifiedData: the new bytes stand at the executable path with mode 0755, or the old
// executable stays exactly as it was and nothing is left beside it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"
#include "update/install.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::modeOf;
using test::namesIn;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class InstallVerifiedData : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(appDir);
        std::ofstream(exe, std::ios::binary) << oldContent;
        fs::permissions(exe, fs::perms(0700));
    }
    void expectOldExecutableUntouched(const std::set<std::string>& names) {
        EXPECT_EQ(contentOf(exe), oldContent);
        EXPECT_EQ(modeOf(exe), 0700u);
        EXPECT_EQ(namesIn(appDir), names);
    }

    test::TempDir dir;
    fs::path appDir = dir.path() / "app";
    fs::path exe = appDir / "zolvane-host";
    std::string oldContent = std::string(
        "\x7F"
        "ELF old host",
        12);
    std::string newContent = std::string(
        "\x7F"
        "ELF new host\0with a zero",
        24);
};

TEST_F(InstallVerifiedData, PutsTheBytesInPlaceWithMode0755AndNoBackup) {
    std::ofstream(appDir / "zolvane-host.backup") << "stale backup from an earlier run";
    const mode_t previousMask = ::umask(0077);
    const bool installed = installVerifiedData(bytesOf(newContent), exe.string());
    ::umask(previousMask);
    ASSERT_TRUE(installed);
    EXPECT_EQ(contentOf(exe), newContent);
    EXPECT_EQ(modeOf(exe), 0755u);
    EXPECT_EQ(namesIn(appDir), std::set<std::string>{"zolvane-host"});
}

TEST_F(InstallVerifiedData, ARefusedRenameLeavesTheOldExecutable) {
    // rename(2) cannot replace a directory that holds something.
    fs::create_directories(appDir / "zolvane-host.backup" / "occupied");
    EXPECT_FALSE(installVerifiedData(bytesOf(newContent), exe.string()));
    expectOldExecutableUntouched({"zolvane-host", "zolvane-host.backup"});
}

TEST_F(InstallVerifiedData, ADirectoryWithoutWritePermissionChangesNothing) {
    const test::UnwritableDir locked(appDir);
    if (!locked.active()) {
        GTEST_SKIP() << locked.whyNot();
    }
    EXPECT_FALSE(installVerifiedData(bytesOf(newContent), exe.string()));
    expectOldExecutableUntouched({"zolvane-host"});
}

TEST_F(InstallVerifiedData, AMissingExecutableIsNotCreated) {
    fs::remove(exe);
    EXPECT_FALSE(installVerifiedData(bytesOf(newContent), exe.string()));
    EXPECT_TRUE(namesIn(appDir).empty());
}

// A file size limit makes the write fail part-way, as a full disk would. The install runs in
// a child so the limit cannot touch the test process.
TEST_F(InstallVerifiedData, AFailedWriteLeavesTheOldExecutableAndNoPartialFile) {
    const Bytes large(64 * 1024, 0x5A);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(3);
        }
        ::_exit(installVerifiedData(large, exe.string()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the install claimed success; 3: the limit could not be set";
    expectOldExecutableUntouched({"zolvane-host"});
}

// A browser may start the host at any moment, also while another host installs an update: the
// executable's path must name a complete program at every instant, never nothing.
TEST_F(InstallVerifiedData, TheExecutableIsNeverMissingWhileUpdatesReplaceIt) {
    std::atomic<bool> done = false;
    std::atomic<int> looks = 0;
    std::atomic<int> missing = 0;
    std::atomic<int> incomplete = 0;
    std::thread watcher([&] {
        struct stat status {};
        while (!done) {
            if (::lstat(exe.c_str(), &status) != 0) {
                ++missing;
            } else if (static_cast<std::size_t>(status.st_size) != oldContent.size() &&
                       static_cast<std::size_t>(status.st_size) != newContent.size()) {
                ++incomplete;
            }
            ++looks;
        }
    });
    int failed = 0;
    for (int update = 0; update < 300; ++update) {
        const std::string& content = update % 2 == 0 ? newContent : oldContent;
        failed += installVerifiedData(bytesOf(content), exe.string()) ? 0 : 1;
    }
    done = true;
    watcher.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(looks, 0);
    EXPECT_EQ(missing, 0) << "the executable's path named nothing " << missing << " times";
    EXPECT_EQ(incomplete, 0) << "a partly written program stood at the path";
    EXPECT_EQ(contentOf(exe), oldContent);
    EXPECT_EQ(modeOf(exe), 0755u);
    EXPECT_EQ(namesIn(appDir), std::set<std::string>{"zolvane-host"});
}

}  // namespace
}  // namespace zolvane
