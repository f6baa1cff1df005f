// isValidExecutable: the first 512 bytes must start like an executable, not like markup.
#include <gtest/gtest.h>

#include <string>

#include "update/executable_check.h"

namespace zolvane {
namespace {

// The literal is split after \x7F because a hex escape takes in every hex digit that follows, and
// the E of ELF is one. The length 8 is passed explicitly because the last byte is zero: built from
// the pointer alone, the string would end after seven bytes.
const std::string elf(
    "\x7F"
    "ELF\x02\x01\x01\x00",
    8);

struct FileCase {
    const char* name;
    // A std::string rather than a char pointer, so that the zero bytes in the cases count as
    // content.
    std::string content;
    bool accepted;
};

class IsValidExecutable : public ::testing::TestWithParam<FileCase> {};

TEST_P(IsValidExecutable, JudgesTheFirst512Bytes) {
    const std::string& content = GetParam().content;
    EXPECT_EQ(isValidExecutable(Bytes(content.begin(), content.end())), GetParam().accepted);
}

// The two window cases differ by one padding byte. With 499 zeros, 8 + 499 = 507 bytes stand
// before the markup, so the five bytes of "<html" are bytes 508 to 512 and the file is refused.
// With 500 zeros the "l" is byte 513, outside the window, and the file is accepted. The lambda
// turns each name into part of the test's name, so names must be unique and hold only characters
// allowed there.
INSTANTIATE_TEST_SUITE_P(
    Files, IsValidExecutable,
    ::testing::Values(
        FileCase{"Elf", elf + std::string(1000, '\0'), true},
        FileCase{"BareElfMagic",
                 std::string("\x7F"
                             "ELF",
                             4),
                 true},
        FileCase{"MachO32", std::string("\xCE\xFA\xED\xFE\x07\x00", 6), true},
        FileCase{"MachO64", std::string("\xCF\xFA\xED\xFE\x07\x00", 6), true},
        FileCase{"MachO32BigEndian", std::string("\xFE\xED\xFA\xCE\x00\x07", 6), true},
        FileCase{"MachO64BigEndian", std::string("\xFE\xED\xFA\xCF\x00\x07", 6), true},
        FileCase{"ThreeBytes",
                 std::string("\x7F"
                             "EL",
                             3),
                 false},
        FileCase{"Empty", "", false},
        FileCase{"WindowsExecutable", std::string("MZ\x90\x00\x03\x00\x00\x00", 8), false},
        FileCase{"ElfWithMagicOneByteOff",
                 std::string("\x7F"
                             "ELG\x02",
                             5),
                 false},
        FileCase{"ShellScript", "#!/bin/sh\necho hello\n", false},
        FileCase{"Doctype", "<!DOCTYPE html><html><body>Not Found</body></html>", false},
        FileCase{"XmlErrorDocument", "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>",
                 false},
        FileCase{"ErrorElementAnywhere", elf + "<Error>", false},
        FileCase{"ElfWithLowerHtmlInside", elf + std::string(400, 'x') + "<html", false},
        FileCase{"ElfWithUpperHtmlInside", elf + "<HTML>", false},
        // "<html" ends exactly at byte 512, then one byte later: only the window is looked at.
        FileCase{"MarkupEndingAtTheWindow", elf + std::string(499, '\0') + "<html>", false},
        FileCase{"MarkupStraddlingTheWindow", elf + std::string(500, '\0') + "<html>", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane
