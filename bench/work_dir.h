// The private directory a benchmark runs in: devcsp's home and the host's session files lie in
// it, and it is removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

class WorkDir {
public:
    // Makes it under TMPDIR and points DEVCSP_HOME, TMPDIR and HOME inside it, for this process
    // and the hosts it starts.
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path devcspHome() const { return path_ / "devcsp"; }
    // Where the hosts keep their reply sessions' files.
    std::filesystem::path sessionDir() const;

private:
    std::filesystem::path path_;
};

// Runs devcsp's admin tool `tool` on `home` (`tool --home home args...`), e.g. to make the key
// containers the hosts sign with; throws unless it succeeds.
void runDevcsp(const std::string& tool, const std::filesystem::path& home,
               const std::vector<std::string>& args);

}  // namespace bench
