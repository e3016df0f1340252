// Remote-access sessions on veth links named and aliased like PPP, OpenVPN
// and WireGuard interfaces (this kernel has no PPP, L2TP or WireGuard), in
// the test's own network namespace; OpenVPN status and pid files under a
// KRTINFO_ROOT the test writes; a real child process for the pid logic.
#include "ra_record.h"

#include "KRTnetwork.h"

#include "krt_test_log.h"
#include "krt_test_openvpn.h"
#include "krt_test_run.h"
#include "netinfo_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>

#include <arpa/inet.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using krt_test::run;

void veth(const std::string &name, const std::string &peer, const std::string &alias)
{
    ASSERT_EQ(run({"ip", "link", "add", name, "type", "veth", "peer", "name", peer}), 0);
    ASSERT_EQ(run({"ip", "link", "set", name, "alias", alias}), 0);
}

using Status = krt_test::OpenvpnStatus;

std::string status(const char *user, const char *ip, uint64_t rx_bytes, uint32_t id)
{
    Status s{};
    krt::str_store(s.user, sizeof s.user, user);
    inet_pton(AF_INET, ip, &s.address);
    s.rx_bytes = rx_bytes;
    s.tx_bytes = 2 * rx_bytes;
    s.rx_packets = 10;
    s.session_id = id;
    return std::string(reinterpret_cast<const char *>(&s), sizeof s);
}

const char *kStatus = "/etc/openvpn/servers/srv1/openvpn-status.bin";

TEST(RemoteAccesses, PppSessionsAgeAndFill)
{
    krt_test::LogCapture log("12:1");
    krt_test::RootDir root;
    root.mkdir("/var/run");
    veth("l2tp1", "rapeer1", "l2tp lns1 alice 7 A");
    ASSERT_EQ(run({"ip", "addr", "add", "10.9.0.1", "peer", "10.9.0.2/32", "dev", "l2tp1"}), 0);
    veth("pptp2", "rapeer2", "pptp pns bob 8 C"); // closing: no element
    veth("l2tp3", "rapeer3", "not a valid alias");

    ra::Container c;
    ASSERT_EQ(c.prepare(), 0);
    const int i = c.find("l2tp", "alice");
    ASSERT_GE(i, 0);
    char *e = c.elem(static_cast<size_t>(i));
    EXPECT_EQ(ra::u32(e, ra::kSession), 7u);
    EXPECT_STREQ(e + ra::kServer, "lns1");
    EXPECT_STREQ(e + ra::kIfname, "l2tp1");
    EXPECT_EQ(std::string(network_ip_stringize_address_static(
                  reinterpret_cast<const network_ip_address_t *>(e + ra::kClient))),
              "10.9.0.2");
    EXPECT_EQ(c.in_use(), 1);
    EXPECT_TRUE(log.has("ifalias format 'not a valid alias'(17) is wrong"));

    // Clear, then a fill with unchanged counters: every counter reads 0.
    uint64_t raw = 600;
    std::memcpy(e + ra::kCurrent + 16, &raw, 8); // as if 600 bytes had been shown
    ASSERT_EQ(KRTinfo_remote_accesses_clear(c.b.data(), i, &c.err), 0);
    EXPECT_EQ(ra::counter(e, ra::kBaseline, 2), 600u);
    ASSERT_EQ(c.prepare(), 0);
    for (int k = 0; k < 23; ++k)
        EXPECT_EQ(ra::counter(e, ra::kCurrent, k), 0u) << k; // raw 0 below the baseline: restarted, from 0
    EXPECT_EQ(ra::counter(e, ra::kBaseline, 2), 0u);

    // Aging across two prepares: the session closes; the gc removes it.
    ASSERT_EQ(c.gc(), 0);
    EXPECT_EQ(c.find("l2tp", "alice"), i);
    ASSERT_EQ(run({"ip", "link", "set", "l2tp1", "alias", "l2tp lns1 alice 7 C"}), 0);
    ASSERT_EQ(c.prepare(), 0);
    ASSERT_EQ(c.gc(), 0);
    EXPECT_EQ(c.find("l2tp", "alice"), -1);
    EXPECT_TRUE(log.has("count aged items = '1'"));

    // Every slot taken: the new session is traced, the fill still succeeds.
    ASSERT_EQ(run({"ip", "link", "set", "l2tp1", "alias", "l2tp lns1 alice 7 A"}), 0);
    for (size_t k = 0; k < 1024; ++k) {
        krt::hdr_set_active(c.elem(k), true);
        krt::str_store(c.elem(k) + ra::kKind, 16, "openvpn");
    }
    log.clear();
    EXPECT_EQ(c.prepare(), 0);
    EXPECT_TRUE(log.has("KRTinfo_remote_accesses_create_remote_access failed on 'l2tp1'"));
    EXPECT_TRUE(log.has("OUT_OF_RANGE check failed: idx"));
    EXPECT_STREQ(c.err.text, "internal error");
    run({"ip", "link", "del", "l2tp1"});
    run({"ip", "link", "del", "pptp2"});
    run({"ip", "link", "del", "l2tp3"});
}

TEST(RemoteAccesses, OpenvpnStatusFileCountersAndPidFiles)
{
    krt_test::LogCapture log("12:1");
    krt_test::RootDir root;
    root.mkdir("/var/run");
    veth("ovpn1", "vpnpeer1", "openvpn srv1");
    veth("ovpn2", "vpnpeer2", "openvpn ..");
    root.write(kStatus, status("bob", "10.8.0.6", 1000, 11) + status("carol", "10.8.0.7", 50, 12));

    ra::Container c;
    ASSERT_EQ(c.prepare(), 0);
    EXPECT_EQ(c.in_use(), 3);
    const int bob = c.find("openvpn", "bob"), srv = c.find("openvpn", "");
    ASSERT_GE(bob, 0);
    ASSERT_GE(srv, 0);
    EXPECT_GE(c.find("openvpn", "carol"), 0);
    char *e = c.elem(static_cast<size_t>(bob));
    EXPECT_EQ(ra::u32(e, ra::kSession), 11u);
    EXPECT_EQ(ra::counter(e, ra::kCurrent, 2), 1000u);
    EXPECT_EQ(ra::counter(e, ra::kCurrent, 3), 2000u);
    EXPECT_EQ(ra::u32(c.elem(static_cast<size_t>(srv)), ra::kSession), 0u);
    EXPECT_STREQ(c.elem(static_cast<size_t>(srv)) + ra::kIfname, "ovpn1");
    EXPECT_TRUE(log.has("server name '..' is not a plain name"));

    // 1000 bytes, cleared at 600 -> raw 1000 shows 400.
    uint64_t v = 600;
    std::memcpy(e + ra::kCurrent + 16, &v, 8);
    ASSERT_EQ(KRTinfo_remote_accesses_clear(c.b.data(), bob, &c.err), 0);
    ASSERT_EQ(c.prepare(), 0);
    EXPECT_EQ(ra::counter(e, ra::kCurrent, 2), 400u);
    // The server restarted: its counters fell below the baseline.
    root.write(kStatus, status("bob", "10.8.0.6", 100, 11) + status("carol", "10.8.0.7", 50, 12));
    ASSERT_EQ(c.prepare(), 0);
    EXPECT_EQ(ra::counter(e, ra::kCurrent, 2), 100u);
    EXPECT_EQ(ra::counter(e, ra::kBaseline, 2), 0u);

    // Pid files: a live OpenVPN server gets SIGUSR2, a stale file goes; a
    // live process of another program is not signalled and its file stays;
    // nothing else in /var/run is touched. The root's /proc is this
    // system's, so its pids are this system's processes.
    ASSERT_EQ(symlink("/proc", (root.path() + "/proc").c_str()), 0);
    const std::string ovpn = root.path() + "/openvpn";
    std::filesystem::copy_file("/bin/sleep", ovpn);
    auto spawn = [](const std::string &prog) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(prog.c_str(), prog.c_str(), "30", static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const pid_t server = spawn(ovpn), other = spawn("/bin/sleep");
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    for (int i = 0; i < 100; ++i) { // both have exec'd: their names show
        std::string a, b;
        std::ifstream("/proc/" + std::to_string(server) + "/comm") >> a;
        std::ifstream("/proc/" + std::to_string(other) + "/comm") >> b;
        if (a == "openvpn" && b == "sleep")
            break;
        usleep(10000);
    }
    root.write("/var/run/openvpn-srv1.pid", std::to_string(server) + "\n");
    root.write("/var/run/openvpn-reused.pid", std::to_string(other) + "\n");
    root.write("/var/run/openvpn-old.pid", std::to_string(gone) + "\n");
    root.write("/var/run/other.pid", std::to_string(gone) + "\n");
    // Only carol is left in the status file: bob ages out.
    root.write(kStatus, status("carol", "10.8.0.7", 50, 12));
    ASSERT_EQ(c.gc(), 0);
    int st = 0;
    ASSERT_EQ(waitpid(server, &st, 0), server);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGUSR2);
    EXPECT_EQ(waitpid(other, &st, WNOHANG), 0) << "the other program was signalled";
    EXPECT_TRUE(log.has("is no openvpn server of this system: not signalled"));
    EXPECT_TRUE(root.exists("/var/run/openvpn-srv1.pid"));
    EXPECT_TRUE(root.exists("/var/run/openvpn-reused.pid"));
    EXPECT_FALSE(root.exists("/var/run/openvpn-old.pid"));
    EXPECT_TRUE(root.exists("/var/run/other.pid"));
    root.remove("/var/run/openvpn-reused.pid");
    // A file that holds no pid (or cannot be read) fails the gc and stays.
    for (const char *text : {"notes about the tunnels\n", "12abc\n", "1\n", ""}) {
        root.write("/var/run/openvpn-notes.conf", text);
        log.clear();
        EXPECT_EQ(c.gc(), -1) << text;
        EXPECT_TRUE(log.has("fscanf error")) << text;
        EXPECT_TRUE(root.exists("/var/run/openvpn-notes.conf")) << text;
    }
    root.remove("/var/run/openvpn-notes.conf");
    ASSERT_EQ(c.gc(), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(c.find("openvpn", "bob"), -1);
    EXPECT_GE(c.find("openvpn", "carol"), 0);
    EXPECT_GE(c.find("openvpn", ""), 0);

    // A status file that is no whole number of records: no element.
    root.remove("/var/run/openvpn-srv1.pid");
    root.write(kStatus, std::string(100, '\0'));
    log.clear();
    ASSERT_EQ(c.gc(), 0);
    EXPECT_EQ(c.in_use(), 0);
    ASSERT_EQ(c.prepare(), 0);
    EXPECT_EQ(c.in_use(), 0);
    EXPECT_TRUE(log.has("File /etc/openvpn/servers/srv1/openvpn-status.bin is invalid"));
    run({"ip", "link", "del", "ovpn1"});
    run({"ip", "link", "del", "ovpn2"});
}

TEST(RemoteAccesses, WireguardWithoutKernelSupport)
{
    krt_test::LogCapture log("12:1");
    krt_test::RootDir root;
    root.mkdir("/var/run");
    veth("wg_1", "wgpeer1", "wgsrv");
    ra::Container c;
    ASSERT_EQ(c.prepare(), 0);
    EXPECT_EQ(c.in_use(), 0);
    EXPECT_TRUE(log.has("nlapi_wireguard_get_iface failed for 'wg_1'"));
    EXPECT_TRUE(log.has("KRTinfo_remote_accesses_parse_wireguard_status failed on 'wg_1'"));
    run({"ip", "link", "del", "wg_1"});
}

} // namespace
