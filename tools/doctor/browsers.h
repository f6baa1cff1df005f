// The browsers zolvane is installed for, as packaging/browsers.list describes them (the same
// file the installer reads; the build turns it into this table).
#pragma once

#include <string>
#include <vector>

namespace zolvane::doctor {

struct Browser {
    std::string name;
    // "chromium" (allowed_origins) or "firefox" (allowed_extensions).
    std::string family;
    // Below HOME.
    std::string userDir;
    // In the order the browser reads them after the user's own.
    std::vector<std::string> systemDirs;
    std::vector<std::string> programs;
    std::vector<std::string> flatpaks;
    std::vector<std::string> snaps;
};

const std::vector<Browser>& knownBrowsers();

}  // namespace zolvane::doctor
