// Where zolvane-doctor looks: the user's home, the root system paths are read below, the
// provider directory, the program search path for browsers and the extension ids a manifest
// must allow. Command-line options override each one so tests can point it at private trees.
#pragma once

#include <string>
#include <vector>

namespace zolvane::doctor {

struct Environment {
    std::string home;
    // Prefix of every system path read ("" for the machine itself).
    std::string root;
    std::string providerDir;
    // PATH-like list searched for browser programs.
    std::string browserPath;
    // PATH-like list searched for the programs the doctor runs itself (gdbus).
    std::string toolPath;
    std::string tempDir;
    std::vector<std::string> extensionIds;
    std::vector<std::string> geckoIds;

    // A system path as it is found below the root.
    std::string rooted(const std::string& systemPath) const { return root + systemPath; }
};

}  // namespace zolvane::doctor
