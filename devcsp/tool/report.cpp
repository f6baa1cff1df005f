/*
 * Both reporters end in one line on standard error and the status 1.
 */
#include <cstdio>

#include <openssl/err.h>

#include "devcsp/tool/commands.h"

namespace devcsp::tool {

int fail(const std::string& message) {
    std::fprintf(stderr, "devcsp: %s\n", message.c_str());
    return 1;
}

int failOpenssl(const std::string& message) {
    // Takes the oldest queued error, then empties the queue so that later reports start fresh.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fail(message);
    }
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    return fail(message + " (" + reason + ")");
}

}  // namespace devcsp::tool
