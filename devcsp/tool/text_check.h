// Checks on text from the command line: container names and PINs cross the provider interface
// in Windows-1251, so text that has no Windows-1251 form could never be used there.
#pragma once

#include <string_view>

namespace devcsp::tool {

bool isValidUtf8(std::string_view text);
// Valid UTF-8 whose every character exists in Windows-1251.
bool fitsWindows1251(std::string_view text);

}  // namespace devcsp::tool
