// The LLDP family against real lldpd daemons: the device's own daemon in
// this test's network namespace, peers in namespaces made here, one on a
// veth pair and two on one bridged link. Each daemon runs in its own UTS
// namespace (its own system name) from its own directory, where its
// relative control-socket path lies; the device's is the library's root.
#include "lldp_fixture.h"

#include "krt_test_object.h"
#include "krt_test_run.h"

#include <chrono>
#include <fcntl.h>
#include <set>
#include <csignal>
#include <sys/mount.h>
#include <thread>

extern "C" {
int KRTinfo_lldp_ifaces_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lldp_neighbors_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lldp_local_chassis_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
char *KRTinfo_lldp_iface_name_get(void *o) noexcept;
void KRTinfo_init_lldp(void *o, void *parent) noexcept;
}

namespace {

namespace fs = std::filesystem;

/* Starts argv in `cwd` without waiting; its pid, or -1. */
pid_t start(std::vector<std::string> args, const std::string &cwd)
{
    // The pointers refer to the strings of args, which is taken by value and so lives until the
    // spawn is done. The closing null is what ends the list for the new program.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The actions run in the child in the order they are added: stdout must be opened on the log
    // before stderr is made a copy of it. daemon() prints this log when a daemon does not answer.
    posix_spawn_file_actions_addopen(&fa, 1, (cwd + "/lldpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself, so success is 0. The caller has to wait for
    // the pid, which TearDown does for those kept in pids_.
    return rc == 0 ? pid : -1;
}

/* Runs lldpcli in `cwd`: its exit status. */
int lldpcli(const std::string &cwd, std::vector<std::string> words)
{
    // The shell takes cwd as $0 and the words as "$@", so neither needs quoting. Changing
    // directory picks the daemon, because the socket name is relative and the same for each of
    // them. With exec the status is that of lldpcli, and a failed cd gives a non-zero status too.
    words.insert(words.begin(), {"sh", "-c", "cd \"$0\" && exec lldpcli -u 127.0.0.1:49001 \"$@\" >/dev/null 2>&1", cwd});
    return krt_test::run(words);
}

// Keeps a temporary root and the pids of the started daemons for one test. It mounts over /run and
// changes links, so it needs the rights to do so and a mount and network namespace of its own. The
// helpers build links, start daemons and poll until the neighbours are known; TearDown undoes this
// in reverse dependency.
class Lldpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A private /run: lldpd's chroot and the test's namespaces live there.
        ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, nullptr), 0);
        // Made after the mount, since the new tmpfs hides whatever was in /run before.
        fs::create_directories("/run/lldpd");
        fs::create_directories("/run/netns");
        char tmpl[] = "/tmp/krt_lldpd_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // mkdtemp creates the directory for its owner alone; this lets processes of other users
        // read and enter it.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(dir_ + "/var/run");
        fs::create_directories(dir_ + "/etc/krtinfo");
        std::ofstream(dir_ + "/etc/krtinfo/ifmap") << "eth1 gigabitethernet 1/0/1\neth2 gigabitethernet 1/0/2\n";
        setenv("KRTINFO_ROOT", dir_.c_str(), 1);
        // The loopback of a new network namespace starts down.
        ASSERT_EQ(krt_test::run({"ip", "link", "set", "lo", "up"}), 0);
    }
    void TearDown() override
    {
        // Signals go to all daemons before the first wait, so they shut down side by side. The pid
        // is that of lldpd itself, as each wrapper in front of it ends in an exec.
        for (pid_t p : pids_)
            kill(p, SIGTERM);
        for (pid_t p : pids_)
            waitpid(p, nullptr, 0);
        // A test that stopped early may not have made all of these, so only the existing ones are
        // deleted. This has to come before /run is unmounted, where their names live.
        for (const char *ns : {"p1", "p2", "p3", "lan"})
            if (fs::exists(std::string("/run/netns/") + ns))
                krt_test::run({"ip", "netns", "del", ns});
        unsetenv("KRTINFO_ROOT");
        fs::remove_all(dir_);
        // A lazy unmount, which works even when something still holds the mount.
        umount2("/run", MNT_DETACH);
    }

    /* A daemon named `sysname` in namespace `ns` ("" = this one). */
    void daemon(const std::string &ns, const std::string &sysname)
    {
        // The device's daemon runs in the root itself, so that the library's client finds its
        // socket; a peer gets a subdirectory named after its namespace.
        const std::string cwd = ns.empty() ? dir_ : dir_ + "/" + ns;
        fs::create_directories(cwd);
        std::vector<std::string> args;
        if (!ns.empty())
            args = {"nsenter", "--net=/run/netns/" + ns};
        // The order matters: nsenter comes first, because a sysfs mount shows the devices of the
        // network namespace it is made from. The private mount and UTS namespaces then keep that
        // mount and the new host name away from the test and the other daemons. The name added
        // last becomes $0.
        for (const char *a : {"unshare", "-m", "-u", "--propagation", "private", "sh", "-c",
                              "mount -t sysfs sysfs /sys && hostname \"$0\" && exec lldpd -d -u 127.0.0.1:49001"})
            args.push_back(a);
        args.push_back(sysname);
        const pid_t pid = start(args, cwd);
        ASSERT_GT(pid, 0);
        // Recorded before the polling, so that TearDown also stops a daemon that never answers.
        pids_.push_back(pid);
        // Waits for up to 100 tries with 50 ms between them, about 5 seconds plus the time of the
        // client itself. FAIL leaves only this method, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        for (int i = 0; lldpcli(cwd, {"show", "chassis"}) != 0; ++i) {
            if (i == 100) {
                std::ifstream log(cwd + "/lldpd.log");
                FAIL() << "lldpd did not answer in " << cwd << ":\n" << std::string(std::istreambuf_iterator<char>(log), {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One frame a second in place of the much longer default, so neighbours show up within the
        // polling time.
        ASSERT_EQ(lldpcli(cwd, {"configure", "lldp", "tx-interval", "1"}), 0);
    }
    // The link command must leave an end called eth0 inside ns, because the address and the "up"
    // below are applied to that name. The namespace is made only if absent: p1 already exists when
    // this is called, p2 and p3 do not. An empty addr leaves the link without an address.
    void peer_link(const std::string &ns, const std::vector<std::string> &link_args, const std::string &addr)
    {
        if (!fs::exists("/run/netns/" + ns)) {
            ASSERT_EQ(krt_test::run({"ip", "netns", "add", ns}), 0);
            ASSERT_EQ(krt_test::run({"ip", "-n", ns, "link", "set", "lo", "up"}), 0);
        }
        ASSERT_EQ(krt_test::run(link_args), 0);
        if (!addr.empty()) {
            ASSERT_EQ(krt_test::run({"ip", "-n", ns, "addr", "add", addr, "dev", "eth0"}), 0);
        }
        ASSERT_EQ(krt_test::run({"ip", "-n", ns, "link", "set", "eth0", "up"}), 0);
    }

    /* Prepares the neighbours until `want` are listed (each try starts
     * from an empty list, as the framework's gc leaves it). */
    size_t neighbours_until(void *o, size_t want)
    {
        size_t n = 0;
        // Up to 100 tries, 100 ms apart. It stops at want or more and returns the real number, so
        // a caller that compares for equality also notices a surplus neighbour. With want 0 it
        // looks once.
        for (int i = 0; i < 100; ++i) {
            KRTinfo_lldp_neighbors_gc(o, &err, nullptr);
            EXPECT_EQ(KRTinfo_lldp_neighbors_prepare(o, &err, nullptr), 0);
            n = 0;
            for (size_t s = 0; s < kLldpNeighborsMax; ++s)
                n += krt::slot_get(o, s) != nullptr;
            if (n >= want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return n;
    }

    std::string dir_;
    // In order of start, so the first is the device's own daemon, whose pid the test writes to the
    // pid file.
    std::vector<pid_t> pids_;
    KRTinfo_err_t err{};
};

size_t ifaces_count(void *o)
{
    size_t n = 0;
    for (size_t s = 0; s < kLldpIfacesMax; ++s)
        n += krt::slot_get(o, s) != nullptr;
    return n;
}

// Grows one network step by step: a lone daemon, then a peer on eth1, then two peers behind a
// bridge on eth2. Each step is read through the library, and at the end the command line tool must
// report the same state.
TEST_F(Lldpd, CountersNeighboursAndChassisOfRealDaemons)
{
    krt::err_reset(&err);
    krt_test::Mem lldp = krt_test::object(krt::size_lldp, KRTinfo_init_lldp);
    void *ifaces = lldp.get() + 13, *neighbors = lldp.get() + 130;
    auto *local = reinterpret_cast<lldp_chassis_t *>(lldp.get() + 2543);

    // The namespace has to exist before peer_link, whose link command moves the far end of the
    // veth pair into it.
    ASSERT_EQ(krt_test::run({"ip", "netns", "add", "p1"}), 0);
    ASSERT_EQ(krt_test::run({"ip", "-n", "p1", "link", "set", "lo", "up"}), 0);
    peer_link("p1", {"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "eth0", "netns", "p1"}, "10.97.1.2/24");
    ASSERT_EQ(krt_test::run({"ip", "addr", "add", "10.97.1.1/24", "dev", "eth1"}), 0);
    ASSERT_EQ(krt_test::run({"ip", "link", "set", "eth1", "up"}), 0);
    ASSERT_NO_FATAL_FAILURE(daemon("", "dut"));

    // lldpd -d writes no pid file: until the test writes one, nothing runs.
    EXPECT_EQ(KRTinfo_lldp_neighbors_prepare(neighbors, &err, nullptr), 0);
    // The prepare returns 0 and leaves the record as it was, although the daemon is already
    // answering.
    EXPECT_EQ(KRTinfo_lldp_local_chassis_prepare(local, &err, nullptr), 0);
    EXPECT_STREQ(local->system_name, "");
    std::ofstream(dir_ + "/var/run/lldpd.pid") << pids_[0] << "\n";
    EXPECT_EQ(neighbours_until(neighbors, 0), 0u); // {"lldp": {}}

    ASSERT_NO_FATAL_FAILURE(daemon("p1", "peer-one"));
    ASSERT_EQ(neighbours_until(neighbors, 1), 1u);
    auto *n = static_cast<lldp_neighbor_t *>(krt::slot_get(neighbors, 0));
    EXPECT_STREQ(n->ifname, "gi1/0/1");
    EXPECT_STREQ(n->chassis.system_name, "peer-one");
    EXPECT_EQ(lldp_test::ip(n->chassis.mgmt_ipv4), "10.97.1.2");
    EXPECT_STREQ(n->port.port_desc, "eth0");
    EXPECT_GT(krt_test::v(n->port.ttl), 0u);

    ASSERT_EQ(KRTinfo_lldp_ifaces_prepare(ifaces, &err, nullptr), 0); // one interface: an object
    ASSERT_EQ(ifaces_count(ifaces), 1u);
    auto *st = static_cast<lldp_iface_t *>(krt::slot_get(ifaces, 0));
    EXPECT_STREQ(KRTinfo_lldp_iface_name_get(st), "gigabitethernet 1/0/1");
    // The count can be checked only because a frame from peer-one has been seen: the wait above
    // ended with it listed.
    EXPECT_GT(krt_test::v(st->stat.rx), 0u);
    EXPECT_EQ(krt_test::v(st->stat.insert_cnt), 1u); // peer-one learnt once

    ASSERT_EQ(KRTinfo_lldp_local_chassis_prepare(local, &err, nullptr), 0);
    EXPECT_STREQ(local->system_name, "dut");
    EXPECT_EQ(lldp_test::ip(local->mgmt_ipv4), "10.97.1.1");
    EXPECT_STREQ(local->id_type, "mac");

    // Two neighbours on one port: a bridge that forwards LLDP frames.
    ASSERT_EQ(krt_test::run({"ip", "netns", "add", "lan"}), 0);
    // Bit n of the mask lets frames pass to the reserved group address ending in n. LLDP's ends in
    // hex 0e, which is 14, and 1 << 14 is 0x4000. Without it the bridge would drop the frames and
    // eth2 would learn no one.
    ASSERT_EQ(krt_test::run({"ip", "-n", "lan", "link", "add", "br0", "type", "bridge", "group_fwd_mask", "0x4000"}), 0);
    ASSERT_EQ(krt_test::run({"ip", "-n", "lan", "link", "set", "br0", "up"}), 0);
    ASSERT_EQ(krt_test::run({"ip", "link", "add", "eth2", "type", "veth", "peer", "name", "l0", "netns", "lan"}), 0);
    ASSERT_EQ(krt_test::run({"ip", "link", "set", "eth2", "up"}), 0);
    for (const char *ns : {"p2", "p3"}) {
        // Takes the digit of the namespace, so p2 is joined to l2 and p3 to l3, the bridge ports
        // set up below.
        const std::string l = std::string("l") + ns[1];
        peer_link(ns, {"ip", "link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name", l, "netns", "lan"}, "");
    }
    for (const char *l : {"l0", "l2", "l3"}) {
        ASSERT_EQ(krt_test::run({"ip", "-n", "lan", "link", "set", l, "master", "br0"}), 0);
        ASSERT_EQ(krt_test::run({"ip", "-n", "lan", "link", "set", l, "up"}), 0);
    }
    ASSERT_NO_FATAL_FAILURE(daemon("p2", "peer-two"));
    ASSERT_NO_FATAL_FAILURE(daemon("p3", "peer-three"));
    // Three in all: peer-one is still known on eth1, and the two new peers share eth2.
    ASSERT_EQ(neighbours_until(neighbors, 3), 3u);
    std::set<std::string> on_port2;
    // The order in which neighbours are listed is not fixed, so the names on the second port are
    // gathered in a set. Only the index must follow the slot.
    for (size_t i = 0; i < 3; ++i) {
        auto *e = static_cast<lldp_neighbor_t *>(krt::slot_get(neighbors, i));
        EXPECT_EQ(krt_test::v(e->index), static_cast<int32_t>(i));
        if (std::string(e->ifname) == "gi1/0/2")
            on_port2.insert(e->chassis.system_name);
    }
    EXPECT_EQ(on_port2, (std::set<std::string>{"peer-two", "peer-three"}));

    // Starts from an empty list, so that both elements come from the array form of the answer.
    KRTinfo_lldp_ifaces_gc(ifaces, &err, nullptr);
    ASSERT_EQ(KRTinfo_lldp_ifaces_prepare(ifaces, &err, nullptr), 0); // two interfaces: an array
    EXPECT_EQ(ifaces_count(ifaces), 2u);
    KRTinfo_lldp_ifaces_gc(ifaces, &err, nullptr);
    KRTinfo_lldp_neighbors_gc(neighbors, &err, nullptr);

    // The host tool beside the daemon.
    std::string out;
    // The tool is a process of its own and asks the daemon again through the same root, so the
    // lists emptied above do not matter to it.
    ASSERT_EQ(krt_test::run({KRTINFO_BIN, "--root", dir_, "show", "lldp", "neighbors"}, &out), 0) << out;
    EXPECT_NE(out.find("\"system_name\":\"peer-three\""), std::string::npos) << out;
    // Names count from 0, so this is the third neighbour.
    EXPECT_NE(out.find("neighbor 2"), std::string::npos) << out;
    EXPECT_NE(out.find("\"interface_name\":\"gi1/0/2\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"interface\":\"gigabitethernet 1/0/2\""), std::string::npos) << out;
    ASSERT_EQ(krt_test::run({KRTINFO_BIN, "--root", dir_, "show", "lldp", "ifaces"}, &out), 0) << out;
    EXPECT_NE(out.find("gigabitethernet 1/0/2"), std::string::npos) << out;
    // Both bridged peers were learnt on eth2, one insert each; eth1 has had only one.
    EXPECT_NE(out.find("\"insert_cnt\":2"), std::string::npos) << out;
    ASSERT_EQ(krt_test::run({KRTINFO_BIN, "--root", dir_, "show", "lldp", "local-chassis"}, &out), 0) << out;
    EXPECT_NE(out.find("\"system_name\":\"dut\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"mgmt_ipv4\":\"10.97.1.1\""), std::string::npos) << out;
    // The whole lldp object: the host fills each of its members.
    ASSERT_EQ(krt_test::run({KRTINFO_BIN, "--root", dir_, "show", "lldp"}, &out), 0) << out;
    // One mark for each member: a neighbour, an interface counter and the local chassis.
    EXPECT_NE(out.find("\"system_name\":\"peer-three\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"insert_cnt\":2"), std::string::npos) << out;
    EXPECT_NE(out.find("\"system_name\":\"dut\""), std::string::npos) << out;
}

} // namespace
