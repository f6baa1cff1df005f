/*
 * Inspects the per-user directory for chunked replies without changing it. checkSessionDirectory
 * tests existence, file type, owner and mode in that order, and returns early where a later test
 * would mean nothing. Only a real directory of this user gets as far as countStale, which counts
 * old session files by modification time. Findings and facts go to the report under one check
 * name.
 */
#include "doctor/session_check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace zolvane::doctor {
namespace {

const std::string CHECK = "sessions";
// A session file not rewritten for longer than this is deleted by the host's next use.
constexpr std::time_t SESSION_LIFETIME_SECONDS = 300;

std::string octal(unsigned mode) {
    // The mask drops the file type and keeps the permission and special bits, so 040700 prints as
    // "0700". At most four digits and the terminator are written, which fit in the buffer.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::size_t countStale(const std::string& dir) {
    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    // A directory that cannot be opened counts as having no stale files.
    if (!listing) return 0;
    const std::time_t now = std::time(nullptr);
    std::size_t stale = 0;
    while (const dirent* item = ::readdir(listing.get())) {
        const std::string name = item->d_name;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; it also skips "." and "..".
        if (name.rfind("chunked_session_", 0) != 0) continue;
        struct stat st {};
        // A file that disappears between readdir and lstat is not counted. The age must exceed the
        // limit: 300 seconds is not stale, 301 is.
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 &&
            now - st.st_mtime > SESSION_LIFETIME_SECONDS) {
            ++stale;
        }
    }
    return stale;
}

}  // namespace

void checkSessionDirectory(const Environment& env, Report& report) {
    const std::string dir = env.tempDir + "/zolvane-sessions-" + std::to_string(::getuid());
    nlohmann::json& facts = report.facts(CHECK);
    facts["path"] = dir;
    struct stat st {};
    // lstat looks at the link itself; with stat the symbolic link test below could not succeed.
    if (::lstat(dir.c_str(), &st) != 0) {
        facts["exists"] = false;
        report.ok(CHECK,
                  dir + " does not exist yet; the host makes it when a large reply needs it");
        return;
    }
    facts["exists"] = true;
    facts["owner"] = st.st_uid;
    facts["mode"] = octal(st.st_mode);
    const std::string fix = "remove it (rm -rf " + dir + "); the host makes it again";
    if (S_ISLNK(st.st_mode)) {
        report.problem(CHECK, dir + " is a symbolic link; the host refuses it", fix);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        report.problem(CHECK, dir + " is not a directory; the host refuses it", fix);
        return;
    }
    if (st.st_uid != ::getuid()) {
        report.problem(CHECK,
                       dir + " belongs to user " + std::to_string(st.st_uid) +
                           "; the host refuses it and large replies fail",
                       "have its owner or root remove it");
        return;
    }
    // Compares the special bits as well, so 01700 is refused like 0755. A wrong mode does not end
    // the check: stale files are still counted.
    if ((st.st_mode & 07777U) != 0700U) {
        report.problem(CHECK, dir + " has mode " + octal(st.st_mode) + ", not 0700",
                       "chmod 700 " + dir);
    } else {
        report.ok(CHECK, dir + " belongs to this user, mode 0700");
    }
    const std::size_t stale = countStale(dir);
    facts["stale_files"] = stale;
    if (stale > 0) {
        report.note(CHECK, std::to_string(stale) +
                               " stale session files; the host deletes them when it next runs");
    }
}

}  // namespace zolvane::doctor
