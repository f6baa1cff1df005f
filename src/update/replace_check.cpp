#include "update/replace_check.h"

#include <unistd.h>

namespace zolvane {

bool canReplaceExecutable(const std::string& executablePath) {
    const auto slash = executablePath.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    const std::string dir = slash == 0 ? "/" : executablePath.substr(0, slash);
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace zolvane
