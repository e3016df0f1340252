// The host tool end to end: the built krtinfo run with an argument vector,
// its output, error text and exit status.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(int fd)
{
    std::string s;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

/* Output goes to files, so a large JSON text cannot block the child. */
Result krtinfo(std::vector<std::string> args)
{
    Result r;
    char out_t[] = "/tmp/krtinfo_out_XXXXXX", err_t[] = "/tmp/krtinfo_err_XXXXXX";
    int out = mkstemp(out_t), err = mkstemp(err_t);
    unlink(out_t);
    unlink(err_t);
    args.insert(args.begin(), KRTINFO_BIN);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid;
    if (posix_spawn(&pid, KRTINFO_BIN, &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    lseek(out, 0, SEEK_SET);
    lseek(err, 0, SEEK_SET);
    r.out = slurp(out);
    r.err = slurp(err);
    close(out);
    close(err);
    return r;
}

TEST(Krtinfo, TypesListsTheCatalogue)
{
    Result r = krtinfo({"types"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 348u);
    EXPECT_NE(r.out.find("  4 interfaces "), std::string::npos);
    EXPECT_NE(r.out.find("37453 ANY_LIST"), std::string::npos);
    EXPECT_NE(r.out.find("  1 root "), std::string::npos);
}

TEST(Krtinfo, ShowPrintsValidJsonOfTheObjectsShape)
{
    const struct {
        std::vector<std::string> args;
        bool array;
    } cases[] = {{{"show", "vrfs"}, true},
                 {{"show", "interfaces"}, true},
                 {{"show", "-p", "sysinfo"}, false},
                 {{"show", "interfaces", "-q", "gigabitethernet 1/0/1"}, true},
                 {{"show", "ip-neighbors"}, false}};
    for (const auto &c : cases) {
        Result r = krtinfo(c.args);
        ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
        cJSON *j = cJSON_Parse(r.out.c_str());
        ASSERT_NE(j, nullptr) << r.out.substr(0, 200);
        EXPECT_EQ(cJSON_IsArray(j), c.array) << c.args[1];
        cJSON_Delete(j);
    }
}

TEST(Krtinfo, FailedRequestsExitOneWithTheErrorText)
{
    Result r = krtinfo({"show", "nosuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krtinfo: object nosuch not found\n");
    EXPECT_TRUE(r.out.empty());

    r = krtinfo({"show", "interfaces", "gigabitethernet 1/0/1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krtinfo: object gigabitethernet 1/0/1 not found\n");

    r = krtinfo({"do", "sysinfo", "reset"}); // no action there
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("krtinfo: "), std::string::npos);
    r = krtinfo({"clear", "sysinfo", "-q", "all"});
    EXPECT_EQ(r.status, 1);
}

TEST(Krtinfo, BadUsageExitsTwoAndHelpZero)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"show", "-x"},
        {"show", "-q"},
        {"clear", "interfaces"},
        {"do", "interfaces"},
        {"types", "extra"},
        {"--root", "/nonexistent/dir", "show", "vrfs"},
        {"--root"},
    };
    for (const auto &args : bad) {
        Result r = krtinfo(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    Result h = krtinfo({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("usage: krtinfo", 0), 0u);
}

TEST(Krtinfo, RootOptionTakesPathsUnderTheDirectory)
{
    char dir[] = "/tmp/krtinfo_root_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Result r = krtinfo({"--root", dir, "show", "vrfs"});
    EXPECT_EQ(r.status, 0) << r.err;
    cJSON *j = cJSON_Parse(r.out.c_str());
    EXPECT_TRUE(cJSON_IsArray(j));
    cJSON_Delete(j);
    rmdir(dir);
}

} // namespace
