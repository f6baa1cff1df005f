/*
 * Sorts command-line arguments into positional words and named options, and holds the option
 * values until the destructor wipes them. parseArgs does the sorting and fills a ParsedArgs, which
 * commands then query with has and value. On failure it stops at the first bad argument, leaving
 * what it had already stored.
 */
#include "devcsp/tool/args.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <openssl/crypto.h>

#include "encoding/secret.h"

namespace devcsp::tool {

ParsedArgs::~ParsedArgs() {
    for (auto& [name, value] : options_) {
        zolvane::wipeString(value);
    }
}

const std::string& ParsedArgs::value(const std::string& name) const {
    // Static, so the reference returned for an absent option stays valid after the call.
    static const std::string none;
    const auto it = options_.find(name);
    return it == options_.end() ? none : it->second;
}

void ParsedArgs::set(const std::string& name, std::string_view value) {
    options_[name].assign(value);
}

bool parseArgs(std::span<char*> args, std::span<const OptionSpec> options, ParsedArgs& out,
               std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!arg.starts_with("--")) {
            out.positional.emplace_back(arg);
            continue;
        }
        const std::string name(arg.substr(2));
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const OptionSpec& o) { return name == o.name; });
        if (option == options.end()) {
            error = "unknown option " + std::string(arg);
            return false;
        }
        if (out.has(name)) {
            error = "option " + std::string(arg) + " given twice";
            return false;
        }
        if (!option->takesValue) {
            // A flag is stored with an empty value; has is what tells it from an absent one.
            out.set(name, {});
            continue;
        }
        if (i + 1 == args.size()) {
            error = "option " + std::string(arg) + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like: in "--days --expired" the value of
        // days is "--expired".
        char* value = args[++i];
        out.set(name, value);
        if (option->secret) {
            // The wipe must follow set, which copies from this same memory.
            OPENSSL_cleanse(value, std::strlen(value));
        }
    }
    return true;
}

}  // namespace devcsp::tool
