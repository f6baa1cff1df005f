// Where the update looks and where it writes: base URL, URLs under it, the file key, and the
// paths beside the executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "update/self_location.h"
#include "update/update_names.h"

namespace zolvane {
namespace {

// Sets or clears ZOLVANE_UPDATE_URL for one test and restores it after.
class UpdateUrlVariable {
public:
    // The old value is copied before the variable changes, since setenv and unsetenv may
    // invalidate the pointer that getenv returned. A null value means unset, which differs from an
    // empty string.
    explicit UpdateUrlVariable(const char* value) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // An empty saved_ means that the variable did not exist, so it is removed again. A variable
    // that was set but empty is saved as an empty string and comes back as such.
    ~UpdateUrlVariable() { saved_ ? ::setenv(name, saved_->c_str(), 1) : ::unsetenv(name); }
    // A copy would restore the variable a second time, possibly after another test had changed it.
    UpdateUrlVariable(const UpdateUrlVariable&) = delete;
    UpdateUrlVariable& operator=(const UpdateUrlVariable&) = delete;

private:
    static constexpr const char* name = "ZOLVANE_UPDATE_URL";
    std::optional<std::string> saved_;
};

TEST(UpdateBaseUrl, IsTheVariableWhenSetAndNotEmptyElseTheBuildDefault) {
    {
        // Each guard has its own block, so the variable is restored before the next guard saves
        // it.
        const UpdateUrlVariable unset(nullptr);
        EXPECT_EQ(updateBaseUrl(), ZOLVANE_UPDATE_BASE_URL);
    }
    {
        const UpdateUrlVariable empty("");
        EXPECT_EQ(updateBaseUrl(), ZOLVANE_UPDATE_BASE_URL);
    }
    {
        const UpdateUrlVariable set("http://127.0.0.1:8080/mirror/host/");
        EXPECT_EQ(updateBaseUrl(), "http://127.0.0.1:8080/mirror/host/") << "used exactly as given";
    }
}

TEST(UpdateNames, AreFormedWithoutTrimmingOrAddingSlashes) {
    EXPECT_EQ(manifestUrl("https://u.example/host"), "https://u.example/host/manifest.json");
    // The slash is joined on regardless, so a base that ends in one yields two.
    EXPECT_EQ(manifestUrl("https://u.example/host/"), "https://u.example/host//manifest.json");
    EXPECT_EQ(updateFileKey(), "linux/x64/host");
    EXPECT_EQ(fileUrl("https://u.example/host", updateFileKey()),
              "https://u.example/host/linux/x64/host");
    EXPECT_EQ(manifestDownloadPrefix("/opt/zolvane/zolvane-host"),
              "/opt/zolvane/.manifest.json.tmp-");
    // An executable directly under the root is the edge case: its directory is "/", and the result
    // must not start with two slashes.
    EXPECT_EQ(manifestDownloadPrefix("/zolvane-host"), "/.manifest.json.tmp-");
    EXPECT_EQ(newFileDownloadPrefix("/opt/zolvane/zolvane-host"), "/opt/zolvane/zolvane-host.new-");
}

TEST(SelfLocation, IsTheResolvedPathOfTheRunningProgram) {
    const std::string path = getCurrentExecutablePath();
    // /proc/self/exe is a link to the running program, and canonical follows it, so the expected
    // path contains no links.
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    EXPECT_EQ(getPlatformAndArch(), (std::pair<std::string, std::string>{"linux", "x64"}));
}

}  // namespace
}  // namespace zolvane
