// The manual page describes exactly the options that --help lists, for the
// tool's version.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "support/scratch.h"
#include "tool/tool_harness.h"

namespace brisolent::testing {
namespace {

// Matches an option at the start of the text or after whitespace, a double quote or a comma, and
// captures one or two hyphens, a letter, then letters, digits and hyphens; "  -o, --output FILE"
// yields "-o" and "--output", while the hyphen inside "frame-rate" follows a letter and is not
// matched.
const std::regex kOption(R"((?:^|[\s",])(--?[A-Za-z][A-Za-z0-9-]*))");

// The set drops repeats and keeps the options sorted, so the pages can be compared as sets.
std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
        options.insert((*it)[1]);
    }
    return options;
}

// The options of the help's table: lines "  -o, --output FILE   what it does".
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Only rows starting with exactly two spaces and a hyphen are table rows; wrapped
        // description lines are indented further and fail this test.
        if (line.compare(0, 3, "  -") != 0) continue;
        // The first double space after the indent ends the option column; for "  -o, --output FILE
        // what it does" it is found at 19, and substr(2, 17) keeps "-o, --output FILE", so options
        // named in descriptions are not counted.
        std::size_t gap = line.find("  ", 2);
        for (const std::string& option : OptionsIn(line.substr(2, gap == std::string::npos ? gap : gap - 2))) {
            options.insert(option);
        }
    }
    return options;
}

// The page without its escapes: "\-" is a hyphen, "\fB" and the like change fonts.
std::string PlainRoff(std::string text) {
    // Font escapes are removed first, and then "\-\-delay" becomes "--delay", which kOption can
    // match.
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The options the page defines: the tag line after each .TP under OPTIONS.
std::set<std::string> PageOptions(const std::string& page) {
    std::set<std::string> options;
    std::istringstream lines(page);
    bool inOptions = false, tag = false;
    for (std::string line; std::getline(lines, line);) {
        // Each .SH heading starts a new section, and only exactly ".SH OPTIONS" turns collecting
        // on, so the next heading turns it off.
        if (line.compare(0, 4, ".SH ") == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (tag) {
            // Skips the line's first word, such as a font macro: ".B --delay N" gives "--delay N";
            // with no space, find gives npos and npos + 1 wraps to 0, so the whole line is read.
            for (const std::string& option : OptionsIn(line.substr(line.find(' ') + 1))) options.insert(option);
        }
        // Set after the tag is read, so it marks only the line directly after a .TP.
        tag = line.compare(0, 3, ".TP") == 0;
    }
    return options;
}

// Lists the items of a missing from b, each after a space, in sorted order; it is empty when every
// item is present, and a failure prints the missing options.
std::string Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const std::string& item : a) {
        if (!b.count(item)) out += " " + item;
    }
    return out;
}

TEST(ManualPage, DefinesExactlyTheOptionsOfHelp) {
    ToolRun run = RunTool({"--help"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::uint8_t> bytes = ReadFileBytes(BRISOLENT_TEST_DIR "/../docs/brisolent.1");
    std::string page = PlainRoff(std::string(bytes.begin(), bytes.end()));

    std::set<std::string> help = HelpOptions(run.output);
    std::set<std::string> defined = PageOptions(page);
    // Guards against a changed table layout: with no rows found, the first comparison would pass
    // emptily.
    EXPECT_GE(help.size(), 15u) << "the help's option table was not found";
    EXPECT_EQ(Difference(help, defined), "") << "in --help, not described in docs/brisolent.1";
    EXPECT_EQ(Difference(defined, help), "") << "described in docs/brisolent.1, not in --help";
}

TEST(ManualPage, IsForTheToolsVersion) {
    ToolRun run = RunTool({"--version"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::string version = run.output.substr(0, run.output.find('\n'));  // "brisolent 1.0.0"
    std::vector<std::uint8_t> bytes = ReadFileBytes(BRISOLENT_TEST_DIR "/../docs/brisolent.1");
    std::string page(bytes.begin(), bytes.end());
    std::string title = page.substr(0, page.find('\n'));
    // The page's first line must hold the whole version line in double quotes, such as "brisolent
    // 1.0.0".
    EXPECT_NE(title.find('"' + version + '"'), std::string::npos) << title;
}

}  // namespace
}  // namespace brisolent::testing
