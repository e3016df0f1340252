// krtinfo --root over roots whose fixed paths hold what the library does not
// expect: a FIFO, a link to /dev/zero, a directory, an empty file, a link to
// a good file. Every run must end within its time-out with an answer or the
// family's failure, under ASan's memory bound, never hang or crash
// (SYSTEM test: its own network and mount namespace, a real VRF "red").
#include "krt_test_openvpn.h"
#include "krt_test_run.h"
#include "krt_test_netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using krt_test::run;

struct Result {
    int status = -1; /* exit status; -2 timed out (killed) */
    std::string out, err;
};

std::string slurp_file(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* krtinfo with a time-out and ASan's resident-memory bound. */
Result krtinfo(const std::string &root, std::vector<std::string> args, int timeout_s = 30)
{
    args.insert(args.begin(), {KRTINFO_BIN, "--root", root});
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env_s.emplace_back(*e);
    env_s.emplace_back("ASAN_OPTIONS=detect_leaks=1:rss_limit_mb=1536:abort_on_error=0");
    std::vector<char *> envp;
    for (auto &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = root + ".out", err = root + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Result r;
    pid_t pid;
    if (posix_spawn(&pid, KRTINFO_BIN, &fa, nullptr, argv.data(), envp.data()) == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        int st = 0;
        pid_t w = 0;
        while ((w = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (w == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.status = -2;
        } else {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp_file(out);
    r.err = slurp_file(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

void put(const std::string &p, const std::string &text)
{
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

enum class Kind { Fifo, Zero, Dir, Empty, Link };
const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::Fifo: return "FIFO";
    case Kind::Zero: return "link to /dev/zero";
    case Kind::Dir: return "directory";
    case Kind::Empty: return "empty file";
    case Kind::Link: return "link to a good file";
    }
    return "?";
}

/* Puts the hostile `kind` at `p` (replacing what is there). */
void hostile(const std::string &p, Kind kind)
{
    std::error_code ec;
    const std::string good = p + ".good";
    if (fs::exists(p) && !fs::is_directory(p))
        fs::rename(p, good, ec);
    fs::remove_all(p, ec);
    fs::create_directories(fs::path(p).parent_path());
    switch (kind) {
    case Kind::Fifo: ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p; break;
    case Kind::Zero: ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0) << p; break;
    case Kind::Dir: fs::create_directories(p); break;
    case Kind::Empty: put(p, ""); break;
    case Kind::Link:
        if (!fs::exists(good))
            put(good, "0\n");
        ASSERT_EQ(symlink(good.c_str(), p.c_str()), 0) << p;
        break;
    }
}

std::string read_proc(const char *p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostileRoot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A real VRF for the namespace cases, in our own /run/netns.
        ASSERT_TRUE(krt_test::own_netns_dir()) << strerror(errno);
        ASSERT_EQ(run({"ip", "netns", "add", "red"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "link", "add", "gi1_0_5", "type", "veth", "peer", "name", "gi1_0_6"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "addr", "add", "10.77.0.1/24", "dev", "gi1_0_5"}), 0);
        ASSERT_EQ(run({"ip", "link", "add", "ovpn1", "type", "veth", "peer", "name", "vpnpeer1"}), 0);
        ASSERT_EQ(run({"ip", "link", "set", "ovpn1", "alias", "openvpn srv1"}), 0);
    }

    void SetUp() override
    {
        char tmpl[] = "/tmp/krt_hostile_XXXXXX";
        root_ = mkdtemp(tmpl);
        // The good files the families read, copied from this system.
        for (const char *p : {"/proc/net/snmp", "/proc/net/netstat", "/proc/net/snmp6"})
            put(root_ + p, read_proc(p));
        put(root_ + "/proc/sys/net/ipv6/conf/all/forwarding", "0\n");
        put(root_ + "/proc/sys/net/ipv6/conf/default/hop_limit", "64\n");
        put(root_ + "/proc/net/dev_snmp6/gi1_0_1", read_proc("/proc/net/snmp6"));
        fs::create_directories(root_ + "/var/run/netns");
        fs::create_directories(root_ + "/dev");
        put(root_ + "/var/run/netns/red", "");
        ASSERT_EQ(mount("/run/netns/red", (root_ + "/var/run/netns/red").c_str(), nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
    }
    void TearDown() override
    {
        umount2((root_ + "/var/run/netns/red").c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    /* One run: it ends in time with an answer (0) or a failure (1), with
     * no sanitizer report. */
    void expect_bounded(const std::vector<std::string> &args, const std::string &what)
    {
        const auto t0 = std::chrono::steady_clock::now();
        Result r = krtinfo(root_, args);
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_NE(r.status, -2) << what << ": hung";
        EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err.substr(0, 2000);
        EXPECT_LT(secs.count(), 30) << what;
    }

    std::string root_;
};

TEST_F(HostileRoot, EveryFixedPathEndsInTimeWithAnAnswerOrAFailure)
{
    const struct {
        const char *path;
        std::vector<std::string> show;
    } paths[] = {
        {"/proc/net/snmp", {"show", "netinfo"}},
        {"/proc/net/netstat", {"show", "netinfo"}},
        {"/proc/net/snmp6", {"show", "netinfo"}},
        {"/proc/sys/net/ipv6/conf/all/forwarding", {"show", "netinfo"}},
        {"/proc/net/dev_snmp6/gi1_0_1", {"show", "netinfo", "interfaces-stats"}},
        {"/var/cache/vrrp_data", {"show", "vrrps"}},
        {"/dev/board_ps", {"show", "pss"}},
        {"/dev/board_sfp", {"show", "sfps"}},
        {"/proc/4242/cmdline", {"show", "ip-addresses"}},
        {"/etc/openvpn/servers/srv1/openvpn-status.bin", {"show", "remote-accesses"}},
        {"/var/run/openvpn-srv1.pid", {"show", "remote-accesses"}},
        {"/var/run/netns/stale", {"show", "vrfs"}},
        {"/var/run/netns/stale", {"show", "ip-addresses"}},
        {"/etc/config/krtinfo_backup.json", {"show", "vrfs"}},
    };
    for (const auto &p : paths)
        for (Kind k : {Kind::Fifo, Kind::Zero, Kind::Dir, Kind::Empty, Kind::Link}) {
            hostile(root_ + p.path, k);
            expect_bounded(p.show, std::string(p.path) + " as a " + kind_name(k));
            std::error_code ec;
            fs::remove_all(root_ + p.path, ec);
            fs::remove(root_ + p.path + ".good", ec);
        }
    // The files went back to what SetUp made for the next case's families.
}

TEST_F(HostileRoot, StaleNamespaceEntriesBesideARealVrf)
{
    const std::string dir = root_ + "/var/run/netns/";
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
    put(dir + "empty", "");
    fs::create_directories(dir + "adir");
    ASSERT_EQ(symlink("/dev/zero", (dir + "zero").c_str()), 0);
    Result r = krtinfo(root_, {"show", "vrfs"}, 20);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"red\""), std::string::npos) << r.out;
    for (const char *stale : {"fifo", "empty", "adir", "zero"})
        EXPECT_EQ(r.out.find(std::string("\"") + stale + "\""), std::string::npos) << stale << ": " << r.out;
    // The real VRF's addresses are still shown.
    r = krtinfo(root_, {"show", "ip-addresses"}, 20);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10.77.0.1"), std::string::npos) << r.out.substr(0, 500);
    // A VRF the query names that is no namespace fails that query.
    r = krtinfo(root_, {"show", "ip-neighbors", "neighbors", "-q", "vrf empty"}, 20);
    EXPECT_EQ(r.status, 1) << r.out;
}

using Status = krt_test::OpenvpnStatus;

TEST_F(HostileRoot, InvalidUtf8FromAStatusFileGivesValidJson)
{
    Status s{};
    const char user[] = "b\xff\xfe" "ob\xc3(\x80\xed\xa0\x80";
    memcpy(s.user, user, sizeof user - 1);
    inet_pton(AF_INET, "10.8.0.6", &s.address);
    s.session_id = 11;
    put(root_ + "/etc/openvpn/servers/srv1/openvpn-status.bin", std::string(reinterpret_cast<char *>(&s), sizeof s));
    Result r = krtinfo(root_, {"show", "remote-accesses"}, 20);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("\\ufffd"), std::string::npos) << r.out;
    const std::string json = root_ + ".json";
    put(json, r.out);
    EXPECT_EQ(run({"python3", "-m", "json.tool", json}), 0) << r.out;
    unlink(json.c_str());
}

TEST_F(HostileRoot, ControlBytesOfAnArgumentReachTheTerminalEscaped)
{
    Result r = krtinfo(root_, {"show", "no\x1b[31msuch"}, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
}

} // namespace
