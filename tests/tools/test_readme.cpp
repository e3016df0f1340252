// Every krtinfo command the README shows, run in the demo lab
// (scripts/demo-lab) inside the test's own namespaces: each must succeed,
// so the README's query words stay the ones the parsers take.
#include "krt_test_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

/* The commands: `krtinfo ...` spans and indented "    krtinfo ..." lines,
 * without the synopsis forms (placeholders in capitals, "[", "|", "..."). */
std::vector<std::string> readme_commands()
{
    std::ifstream in(KRT_README);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<std::string> out;
    const std::regex span("`(krtinfo [^`]*)`|\n    (krtinfo [^\n]*)");
    const std::regex placeholder("\\b[A-Z]{2,}\\b|\\[|\\||\\.\\.\\.");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it) {
        std::string c = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        if (!std::regex_search(c, placeholder))
            out.push_back(c);
    }
    return out;
}

/* Words of a command line; double quotes group words. */
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                w.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any)
        w.push_back(cur);
    return w;
}

TEST(Readme, EveryCommandItShowsWorksInTheLab)
{
    ASSERT_EQ(krt_test::run({"sh", KRT_DEMO_LAB, KRTINFO_BIN, "--setup-only"}), 0);
    const auto commands = readme_commands();
    EXPECT_GE(commands.size(), 20u);
    for (const std::string &c : commands) {
        std::vector<std::string> argv = words(c);
        argv[0] = KRTINFO_BIN;
        std::string out;
        EXPECT_EQ(krt_test::run(argv, &out), 0) << c;
    }
}

} // namespace
