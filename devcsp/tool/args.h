// Command-line options of the admin tool: "--name value" and "--flag" after the command words.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devcsp::tool {

struct OptionSpec {
    const char* name;  // without the leading "--"
    bool takesValue;
    bool secret;  // the value is wiped from argv once copied, so other users' ps does not show it
};

class ParsedArgs {
public:
    ParsedArgs() = default;
    ParsedArgs(const ParsedArgs&) = delete;
    ParsedArgs& operator=(const ParsedArgs&) = delete;
    ~ParsedArgs();

    std::vector<std::string> positional;

    bool has(const std::string& name) const { return options_.count(name) != 0; }
    // The option's value; empty when absent.
    const std::string& value(const std::string& name) const;

    void set(const std::string& name, std::string_view value);

private:
    std::map<std::string, std::string> options_;
};

// Parses args against options; an unknown, repeated or value-less option is an error.
bool parseArgs(std::span<char*> args, std::span<const OptionSpec> options, ParsedArgs& out,
               std::string& error);

}  // namespace devcsp::tool
