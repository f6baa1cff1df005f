// Whether this host can install a release in place of itself. The update downloads into the
// executable's directory and renames the new program over the old one there, so that
// directory must be writable by the user the host runs as. A host installed by a package under
// a system directory cannot, and leaves its updates to the package manager.
#pragma once

#include <string>

namespace zolvane {

// False for an empty path, a path without a directory, or a directory this process may not
// create files in (permissions, a read-only mount, an immutable directory).
bool canReplaceExecutable(const std::string& executablePath);

}  // namespace zolvane
