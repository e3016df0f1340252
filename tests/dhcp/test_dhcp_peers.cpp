// DHCP leases against real ISC dhcpd and dhclient: dhcpd in the test's own
// namespace, dhclient in "dc1" across a veth pair, both writing their lease
// files under the test root. dhcpd -T (lease-file test) and a restart of
// dhcpd on the rewritten file are the oracles of the clears.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_object.h"
#include "krt_test_run.h"
#include "peer_server.h"
#include "services/KRTinfo_dhcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern "C" {
int KRTinfo_dhcp_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_leases_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_dhcp_leases_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept;
int KRTinfo_dhcp_client_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_client_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

namespace fs = std::filesystem;
using krt_test::run;

std::string slurp(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* argv in the network namespace `netns` (empty: this one), its output to
 * `log`; no shell. */
pid_t spawn(std::vector<std::string> args, const std::string &netns, const std::string &log)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string nsfile = "/run/netns/" + netns;
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!netns.empty()) {
        const int fd = open(nsfile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(120);
    }
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    execvp(argv[0], argv.data());
    _exit(127);
}

bool wait_for(const std::string &file, const std::string &text, int ms = 8000)
{
    for (int i = 0; i < ms / 50; ++i) {
        if (slurp(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void stop(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

class DhcpPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0 || access("/usr/sbin/dhcpd", X_OK) != 0 || access("/usr/sbin/dhclient", X_OK) != 0)
            return;
        ASSERT_EQ(mount("krt-run", "/run", "tmpfs", 0, nullptr), 0);
        root_ = new krt_peers::TempRoot;
        for (const char *d : {"/var/db", "/tmp", "/etc", "/run"})
            fs::create_directories(root_->resolve(d));
        ASSERT_EQ(run({"ip", "link", "set", "lo", "up"}), 0);
        ASSERT_EQ(run({"ip", "netns", "add", "dc1"}), 0);
        ASSERT_EQ(run({"ip", "link", "add", "srv0", "type", "veth", "peer", "name", "cli0", "netns", "dc1"}), 0);
        ASSERT_EQ(run({"ip", "addr", "add", "10.92.0.1/24", "dev", "srv0"}), 0);
        ASSERT_EQ(run({"ip", "link", "set", "srv0", "up"}), 0);
        ASSERT_EQ(run({"ip", "-n", "dc1", "link", "set", "cli0", "up"}), 0);
        conf_ = root_->resolve("/etc/dhcpd.conf");
        std::ofstream(conf_) << "default-lease-time 600;\nmax-lease-time 7200;\nauthoritative;\n"
                                "subnet 10.92.0.0 netmask 255.255.255.0 {\n  range 10.92.0.100 10.92.0.150;\n"
                                "  option routers 10.92.0.1;\n  option domain-name-servers 10.92.0.1;\n"
                                "  option domain-name \"peers.test\";\n}\n";
        server_leases_ = root_->resolve("/var/db/dhcpd.leases");
        std::ofstream(server_leases_) << "";
        ASSERT_TRUE(start_dhcpd());
        client_leases_ = root_->resolve("/var/db/dhclient_cli0.leases");
        std::ofstream(root_->resolve("/etc/dhclient_cli0.conf")) << "";
        dhclient_ = spawn({"dhclient", "-4", "-d", "-v", "-cf", root_->resolve("/etc/dhclient_cli0.conf"), "-lf",
                           client_leases_, "-pf", root_->resolve("/run/dhclient.pid"), "-sf", "/bin/true", "cli0"},
                          "dc1", root_->resolve("/run/dhclient.log"));
        ASSERT_TRUE(wait_for(client_leases_, "expire")) << slurp(root_->resolve("/run/dhclient.log"));
        ASSERT_TRUE(wait_for(server_leases_, "binding state active"));
        up_ = true;
    }
    static bool start_dhcpd()
    {
        const std::string log = root_->resolve("/run/dhcpd.log");
        std::ofstream(log, std::ios::trunc) << "";
        fs::remove(root_->resolve("/run/dhcpd.pid"));
        dhcpd_ = spawn({"dhcpd", "-4", "-f", "-d", "-cf", conf_, "-lf", server_leases_, "-pf",
                        root_->resolve("/run/dhcpd.pid"), "srv0"},
                       "", log);
        return wait_for(log, "Server starting service");
    }
    static void TearDownTestSuite()
    {
        stop(dhclient_);
        stop(dhcpd_);
        delete root_;
        root_ = nullptr;
        for (auto *f : {KRTinfo_dhcp_leases_reflection_init, KRTinfo_dhcp_lease_reflection_init,
                        KRTinfo_dhcp_client_leases_reflection_init, KRTinfo_dhcp_client_lease_reflection_init,
                        KRTinfo_vrf_reflection_init})
            KRTobject_reflection_clear(f());
    }
    void SetUp() override
    {
        if (!up_)
            GTEST_SKIP() << "no DHCP daemons here";
        krt::err_reset(&err);
    }
    static std::string addr_of(const network_ip_address_t &field)
    {
        network_ip_address_t a;
        memcpy(&a, &field, sizeof a);
        char buf[NETWORK_IP_ADDRESS_STRLEN];
        return network_ip_stringize_address(&a, buf, sizeof buf) ? buf : "";
    }

    static inline krt_peers::TempRoot *root_ = nullptr;
    static inline std::string conf_, server_leases_, client_leases_;
    static inline pid_t dhcpd_ = -1, dhclient_ = -1;
    static inline bool up_ = false;
    KRTinfo_err_t err{};
};

TEST_F(DhcpPeers, LeasesOfBothSidesAndClearsDhcpdAccepts)
{
    auto clients = krt_test::object(krt::size_dhcp_client_leases, KRTinfo_init_dhcp_client_leases);
    std::string ifq = "cli0";
    ASSERT_EQ(KRTinfo_dhcp_client_leases_prepare(clients.get(), &err, ifq.data()), 0);
    auto *c = static_cast<dhcp_client_lease_t *>(krt::slot_get(clients.get(), 0));
    ASSERT_NE(c, nullptr) << slurp(client_leases_);
    const std::string leased = addr_of(c->address);
    EXPECT_EQ(leased.rfind("10.92.0.1", 0), 0u) << leased;
    EXPECT_STREQ(c->routers, "10.92.0.1");
    EXPECT_STREQ(c->domain_name, "peers.test");
    EXPECT_EQ(addr_of(c->server), "10.92.0.1");
    EXPECT_STREQ(c->if_name, "cli0");
    KRTinfo_dhcp_client_leases_gc(clients.get(), &err, nullptr);

    auto leases = krt_test::object(krt::size_dhcp_leases, KRTinfo_init_dhcp_leases);
    std::string q = "ipv4 all";
    ASSERT_EQ(KRTinfo_dhcp_leases_prepare(leases.get(), &err, q.data()), 0);
    auto *l = static_cast<dhcp_lease_t *>(krt::slot_get(leases.get(), 0));
    ASSERT_NE(l, nullptr) << slurp(server_leases_);
    EXPECT_EQ(addr_of(l->address), leased);
    EXPECT_EQ(krt::slot_get(leases.get(), 1), nullptr);

    // one lease cleared: its blocks are gone and dhcpd accepts the file
    ASSERT_EQ(KRTinfo_dhcp_leases_clear(leases.get(), 0, &err), 0);
    EXPECT_EQ(slurp(server_leases_).find("lease " + leased + " {"), std::string::npos);
    EXPECT_EQ(run({"dhcpd", "-4", "-T", "-q", "-cf", conf_, "-lf", server_leases_}), 0);
    KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);

    // dhcpd restarted on its file (it writes the lease back from memory), then every lease cleared
    stop(dhcpd_);
    ASSERT_TRUE(start_dhcpd()) << slurp(root_->resolve("/run/dhcpd.log"));
    std::string all = "ipv4 all";
    ASSERT_EQ(KRTinfo_dhcp_leases_elements_clear(leases.get(), all.data(), &err), 0);
    EXPECT_EQ(slurp(server_leases_).find("\nlease 10."), std::string::npos) << slurp(server_leases_);
    stop(dhcpd_);
    EXPECT_TRUE(start_dhcpd()) << slurp(root_->resolve("/run/dhcpd.log"));
}

} // namespace
