// Download files: made by the host alone, never at a name that stood before, gone from the
// directory at once, and read back whole.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/fd_io.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"
#include "update/scratch_file.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ScratchFile : public ::testing::Test {
protected:
    test::TempDir dir;
    // A path with the beginning of a file name, not a directory: a created file's name starts with
    // "zolvane-host.new-".
    std::string prefix = (dir.path() / "zolvane-host.new-").string();
};

TEST_F(ScratchFile, LeavesNoNameAndReadsBackEverythingWritten) {
    // Two files from one prefix are open together, so that the reads below can show that they do
    // not share content.
    const UniqueFd first = createScratchFile(prefix);
    const UniqueFd second = createScratchFile(prefix);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Checked while both descriptors are still open: the names are gone although the files are in
    // use.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // 13 and 256 share no factor, so every run of 256 bytes holds each byte value once, zero
        // included. For example, i = 20 gives 260 % 256 = 4.
        content[i] = static_cast<char>(i * 13 % 256);
    }
    ASSERT_TRUE(writeFully(first.get(), content.data(), content.size()));
    ASSERT_TRUE(writeFully(second.get(), "other", 5));
    EXPECT_EQ(textOf(readFromStart(first.get())), content);
    EXPECT_EQ(textOf(readFromStart(first.get())), content) << "read again from the start";
    EXPECT_EQ(textOf(readFromStart(second.get())), "other");
}

// A link planted where the download goes must not lead the download to another file.
TEST_F(ScratchFile, APlantedLinkIsNeitherFollowedNorRemoved) {
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "someone else's file";
    // One link stands at exactly the prefix and one at the prefix without its dash, the names a
    // fixed naming scheme could pick.
    for (const char* planted : {"zolvane-host.new-", "zolvane-host.new"}) {
        fs::create_symlink(victim, dir.path() / planted);
    }
    const UniqueFd file = createScratchFile(prefix);
    ASSERT_TRUE(file);
    ASSERT_TRUE(writeFully(file.get(), "download", 8));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
    // Three entries: the victim and the two links. The scratch file adds none.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST_F(ScratchFile, IsNotMadeWhereTheDirectoryCannotBeWritten) {
    // The missing directory comes first because it needs no special permissions; this half is
    // tested even where the rest is skipped.
    EXPECT_FALSE(createScratchFile((dir.path() / "absent" / "x-").string()));
    const test::UnwritableDir locked(dir.path());
    if (!locked.active()) {
        GTEST_SKIP() << locked.whyNot();
    }
    EXPECT_FALSE(createScratchFile(prefix));
}

}  // namespace
}  // namespace zolvane
