// VRFs, VRRP instances, IP addresses and IP neighbours against the kernel:
// a VRF namespace pinned under KRTINFO_ROOT, veth pairs named as the
// configuration library names ports, addresses, neighbours in several
// states, a VRRP state file and a process that looks like a DHCP client.
#include "KRTinfo_object.h"
#include "KRTnetwork.h"
#include "KRTobject.h"
#include "interfaces/KRTinfo_ip_addresses.h"
#include "interfaces/KRTinfo_ip_neighbors.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_nlapi.h"
#include "nlapi.h"
#include "krt_test_log.h"
#include "interfaces/KRTinfo_vrfs.h"
#include "services/KRTinfo_vrrps.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <filesystem>
#include <map>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

extern "C" {
void KRTinfo_init_vrfs(void *, void *) noexcept;
int KRTinfo_vrfs_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_vrfs_filter_init(void *, char *) noexcept;
int KRTinfo_vrfs_filter_is_filtered_object(void *, void *) noexcept;
void KRTinfo_init_vrrps(void *, void *) noexcept;
int KRTinfo_vrrps_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_vrrps_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_vrrps_filter_init(void *, char *) noexcept;
int KRTinfo_vrrps_filter_is_filtered_object(void *, void *) noexcept;
void KRTinfo_init_ip_addresses(void *, void *) noexcept;
int KRTinfo_ip_addresses_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_ip_addresses_filter_init(void *, char *) noexcept;
int KRTinfo_ip_addresses_filter_is_filtered_object(void *, void *) noexcept;
void KRTinfo_init_ip_neighbors(void *, void *) noexcept;
int KRTinfo_neighbors_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_neighbors_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_neighbors_elements_clear(void *, char *, KRTinfo_err_t *) noexcept;
int KRTinfo_neighbors_filter_init(void *, char *) noexcept;
int KRTinfo_neighbors_filter_is_filtered_object(void *, void *) noexcept;
int KRTinfo_neighbors_counts_prepare(void *, KRTinfo_err_t *, char *) noexcept;
KRTobject_reflection_t *KRTinfo_vrrp_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_ip_address_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_neighbor_reflection_init(void) noexcept;
}

namespace
{

int run(std::vector<std::string> args, std::string *out = nullptr)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char tmpl[] = "/tmp/krt_addr_out_XXXXXX";
    int fd = mkstemp(tmpl);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    if (rc == 0)
        waitpid(pid, &st, 0);
    if (out) {
        out->clear();
        char buf[4096];
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    unlink(tmpl);
    return rc == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

std::string g_root, g_red;
pid_t g_dhclient = -1;
bool g_private = false;

/* A namespace of our own holds only lo: anything else means the binary was
 * started outside its private namespace, where it must not make links. */
bool fresh_netns()
{
    struct if_nameindex *l = if_nameindex();
    if (!l)
        return false;
    bool fresh = true;
    for (auto *i = l; i->if_index; ++i)
        fresh = fresh && strcmp(i->if_name, "lo") == 0;
    if_freenameindex(l);
    return fresh;
}

int ip_red(std::vector<std::string> args, std::string *out = nullptr)
{
    args.insert(args.begin(), {"nsenter", "--net=" + g_red, "ip"});
    return run(args, out);
}

void *make_netns(void *p)
{
    const char *file = static_cast<const char *>(p);
    if (unshare(CLONE_NEWNET) != 0)
        return reinterpret_cast<void *>(1);
    std::string self = "/proc/self/task/" + std::to_string(gettid()) + "/ns/net";
    return reinterpret_cast<void *>(mount(self.c_str(), file, nullptr, MS_BIND, nullptr) == 0 ? 0 : 1);
}

ino_t thread_netns()
{
    struct stat st {
    };
    stat("/proc/thread-self/ns/net", &st);
    return st.st_ino;
}

template <class T> T at(const void *o, size_t off)
{
    T v;
    memcpy(&v, static_cast<const char *>(o) + off, sizeof v);
    return v;
}
std::string text_at(const void *o, size_t off, size_t n)
{
    const char *p = static_cast<const char *>(o) + off;
    return std::string(p, strnlen(p, n));
}
std::string addr_text(const void *o, size_t off)
{
    network_ip_address_t a;
    memcpy(&a, static_cast<const char *>(o) + off, sizeof a);
    const char *s = network_ip_stringize_address_static(&a);
    return s ? s : "";
}

void write_vrrp(const std::vector<vrrp_data_t> &recs, size_t extra = 0)
{
    std::string path = g_root + "/var/cache/vrrp_data";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    if (!recs.empty())
        fwrite(recs.data(), sizeof(vrrp_data_t), recs.size(), f);
    for (size_t i = 0; i < extra; ++i)
        fputc(0, f);
    fclose(f);
}

vrrp_data_t vrrp_rec(uint32_t inst, const char *ifname, const char *vrf, int nopreempt, int group = 1)
{
    vrrp_data_t r{};
    r.instance = inst;
    r.nopreempt = nopreempt;
    r.sync_group = group;
    strcpy(r.ifname, ifname);
    strcpy(r.vrf, vrf);
    r.vip[0].family = 2;
    inet_pton(AF_INET, "10.1.0.100", r.vip[0].addr);
    r.vip_len[0] = 24;
    r.vip[1].family = 2;
    inet_pton(AF_INET, "10.1.0.101", r.vip[1].addr);
    r.vip_len[1] = 32;
    return r;
}

struct Obj {
    void *p;
    explicit Obj(size_t n) : p(calloc(1, n)) {}
    ~Obj() { free(p); }
};

class Addressing : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        g_private = fresh_netns();
        if (!g_private)
            return;
        char tmpl[] = "/tmp/krt_addr_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        setenv("KRTINFO_ROOT", g_root.c_str(), 1);
        for (const char *d : {"/var", "/var/run", "/var/run/netns", "/var/cache", "/var/run/netns/adir"})
            mkdir((g_root + d).c_str(), 0755);
        // /proc under the root is the real one: the DHCP client is looked up there.
        symlink("/proc", (g_root + "/proc").c_str());
        g_red = g_root + "/var/run/netns/red";
        close(open(g_red.c_str(), O_CREAT | O_WRONLY, 0644));
        pthread_t t;
        void *res = nullptr;
        ASSERT_EQ(pthread_create(&t, nullptr, make_netns, const_cast<char *>(g_red.c_str())), 0);
        pthread_join(t, &res);
        ASSERT_EQ(res, nullptr);
        // Too long for a VRF field: skipped, never cut to another name.
        close(open((g_root + "/var/run/netns/" + std::string(40, 'r')).c_str(), O_CREAT | O_WRONLY, 0644));
        symlink("red", (g_root + "/var/run/netns/alink").c_str());

        const std::string me = std::to_string(getpid());
        const std::vector<std::vector<std::string>> here = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "gi1_0_1", "type", "veth", "peer", "name", "gi1_0_2"},
            {"ip", "link", "add", "vrrp.5", "type", "veth", "peer", "name", "eth9"},
            {"ip", "link", "set", "gi1_0_1", "address", "02:00:00:00:01:01"},
            {"ip", "link", "set", "gi1_0_1", "up"},
            {"ip", "link", "set", "gi1_0_2", "up"},
            {"ip", "link", "set", "vrrp.5", "up"},
            {"ip", "link", "set", "eth9", "up"},
            {"ip", "addr", "add", "10.1.0.1/24", "dev", "gi1_0_1"},
            {"ip", "addr", "add", "10.1.0.200/24", "dev", "vrrp.5"},
            {"ip", "addr", "add", "10.1.0.5/24", "dev", "gi1_0_1"},
            {"ip", "addr", "add", "2001:db8::1/64", "dev", "gi1_0_1", "nodad", "preferred_lft", "0"},
            {"ip", "neigh", "add", "10.1.0.50", "lladdr", "02:00:00:00:00:50", "dev", "gi1_0_1", "nud",
             "permanent"},
            {"ip", "neigh", "add", "10.1.0.51", "lladdr", "02:00:00:00:00:51", "dev", "gi1_0_1", "nud",
             "reachable"},
            {"ip", "neigh", "add", "10.1.0.52", "lladdr", "02:00:00:00:00:52", "dev", "gi1_0_1", "nud",
             "stale"},
            {"ip", "neigh", "add", "10.1.0.53", "lladdr", "02:00:00:00:00:53", "dev", "gi1_0_1", "nud",
             "noarp"},
            {"ip", "neigh", "add", "10.1.0.60", "lladdr", "02:00:00:00:00:60", "dev", "vrrp.5", "nud",
             "permanent"},
            // The same entry on the VRRP interface and on the real one: merged.
            {"ip", "neigh", "add", "10.1.0.61", "lladdr", "02:00:00:00:00:61", "dev", "vrrp.5", "nud",
             "permanent"},
            {"ip", "neigh", "add", "10.1.0.61", "lladdr", "02:00:00:00:00:61", "dev", "gi1_0_1", "nud",
             "permanent"},
            {"ip", "-6", "neigh", "add", "2001:db8::50", "lladdr", "02:00:00:00:06:50", "dev", "gi1_0_1",
             "nud", "delay"},
        };
        for (auto c : here)
            ASSERT_EQ(run(c), 0) << c[1] << " " << c[2] << " " << c[3] << " " << c[4];
        ASSERT_EQ(ip_red({"link", "set", "lo", "up"}), 0);
        ASSERT_EQ(ip_red({"link", "add", "gi1_0_3", "type", "veth", "peer", "name", "gi1_0_4"}), 0);
        ASSERT_EQ(ip_red({"link", "set", "gi1_0_3", "up"}), 0);
        ASSERT_EQ(ip_red({"link", "set", "gi1_0_4", "up"}), 0);
        ASSERT_EQ(ip_red({"addr", "add", "10.2.0.1/24", "dev", "gi1_0_3"}), 0);
        ASSERT_EQ(ip_red({"neigh", "add", "10.2.0.50", "lladdr", "02:00:00:00:02:50", "dev", "gi1_0_3", "nud",
                          "reachable"}),
                  0);
        // Same address and MAC as on gi1_0_3 in another VRF: a delete there must not touch it.
        ASSERT_EQ(run({"ip", "neigh", "add", "10.2.0.50", "lladdr", "02:00:00:00:02:50", "dev", "gi1_0_1",
                       "nud", "reachable"}),
                  0);
        // A process whose command line names a DHCP client configuration.
        std::vector<std::string> args = {"sh",       "-c",  "sleep 60; true",
                                         "dhclient", "-cf", "/etc/dhclient_gi1_0_2.conf"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its own process group and no share of our output, so the sleep it
        // runs goes with it.
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&at, 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawnp(&g_dhclient, "sh", &fa, &at, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        usleep(100000);
    }
    static void TearDownTestSuite()
    {
        if (!g_private)
            return;
        if (g_dhclient > 0) {
            kill(-g_dhclient, SIGKILL);
            waitpid(g_dhclient, nullptr, 0);
        }
        umount2(g_red.c_str(), MNT_DETACH);
        std::error_code ec; // symlinks (the /proc one) are removed, never followed
        std::filesystem::remove_all(g_root, ec);
        // The attribute names of the descriptors built here, as KRTinfo_fini frees them.
        KRTobject_reflection_clear(KRTinfo_vrrp_reflection_init());
        KRTobject_reflection_clear(KRTinfo_ip_address_reflection_init());
        KRTobject_reflection_clear(KRTinfo_neighbor_reflection_init());
    }
    KRTinfo_err_t err{};
    void SetUp() override
    {
        if (!g_private)
            GTEST_SKIP() << "run inside a private network namespace (unshare --net)";
        krt::err_reset(&err);
    }
};

TEST_F(Addressing, VrfsListPlainNamesAndFilterByWholeName)
{
    Obj v(sizeof(vrfs_t));
    KRTinfo_init_vrfs(v.p, nullptr);
    ASSERT_EQ(KRTinfo_vrfs_prepare(v.p, &err, const_cast<char *>("all")), 0);
    auto *vr = static_cast<vrfs_t *>(v.p);
    ASSERT_TRUE(krt::hdr_active(&vr->element[0]));
    EXPECT_EQ(text_at(&vr->element[0], 13, 32), "red");
    EXPECT_FALSE(krt::hdr_active(&vr->element[1])); // no link, directory or 40-character name

    char f[16];
    char red_blue[] = "red,blue", re[] = "re";
    ASSERT_EQ(KRTinfo_vrfs_filter_init(f, red_blue), 0);
    EXPECT_EQ(KRTinfo_vrfs_filter_is_filtered_object(f, &vr->element[0]), 0);
    ASSERT_EQ(KRTinfo_vrfs_filter_init(f, re), 0);
    EXPECT_EQ(KRTinfo_vrfs_filter_is_filtered_object(f, &vr->element[0]), 1);

    vrfs_t list;
    memset(&list, 0xAA, sizeof list);
    ASSERT_EQ(KRTinfo_vrfs_get_vrfs(&list), 0);
    EXPECT_EQ(text_at(&list.element[0], 13, 32), "red");
    EXPECT_EQ(list.element[1].hdr.flags, 0);
}

TEST_F(Addressing, VrrpStateFileAndFilter)
{
    write_vrrp(
        {vrrp_rec(3, "gi1_0_1", "red", 0), vrrp_rec(4, "gi1_0_1", "", 1, 2), vrrp_rec(5, "gi1_0_1", "", -1)});
    Obj v(krt::size_vrrps);
    KRTinfo_init_vrrps(v.p, nullptr);
    ASSERT_EQ(KRTinfo_vrrps_prepare(v.p, &err, nullptr), 0);
    auto e = [&](int i) { return static_cast<char *>(v.p) + 13 + 715 * i; };
    EXPECT_EQ(at<uint32_t>(e(0), 13), 3u);
    EXPECT_EQ(at<uint8_t>(e(0), 281), 1); // no-preempt 0
    EXPECT_EQ(at<uint8_t>(e(1), 281), 0); // no-preempt 1
    EXPECT_EQ(at<uint8_t>(e(2), 281), 1); // no-preempt -1
    EXPECT_EQ(addr_text(e(0), 307 + 40), "10.1.0.101");
    EXPECT_EQ(at<uint32_t>(e(0), 307 + 40 + 36), 32u);
    EXPECT_EQ(at<uint32_t>(e(0), 307 + 80), 0u); // the list ends at the first entry that does not convert
    EXPECT_EQ(text_at(e(0), 663, 32), "red");
    EXPECT_FALSE(krt::hdr_active(e(3)));

    struct Case {
        const char *text;
        int rc;
        std::vector<int> shown;
    } cases[] = {
        {"instance 3 vrf red", 0, {0}},
        {"vrf all instance 3", 0, {0, 1, 2}}, // nothing after "all" is read
        {"group 2", 0, {1}},
        {"group 0", -1, {}},
        {"instance 12345", -1, {}},
        {"instance 3x", -1, {}},
        {"vrf abcdefghijklmnopqrstuvwxyz0123456789", -1, {}},
        {"ipv ipv6", 0, {}},
        {"instance", 0, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        char f[45];
        std::string t = c.text;
        ASSERT_EQ(KRTinfo_vrrps_filter_init(f, t.data()), c.rc) << c.text;
        if (c.rc != 0)
            continue;
        std::vector<int> shown;
        for (int i = 0; i < 3; ++i)
            if (!f[0] || KRTinfo_vrrps_filter_is_filtered_object(f, e(i)) == 0)
                shown.push_back(i);
        EXPECT_EQ(shown, c.shown) << c.text;
    }

    KRTinfo_vrrp_short_info_t *list = nullptr;
    ASSERT_EQ(KRTinfo_vrrps_short_info_get(&list), 3);
    EXPECT_EQ(list[2].instance, 5u);
    EXPECT_STREQ(list[2].ifname, "gi1_0_1");
    free(list);

    // A bad interface name fails prepare with "internal error"; the elements stay.
    ASSERT_EQ(KRTinfo_vrrps_gc(v.p, &err, nullptr), 0);
    write_vrrp({vrrp_rec(7, "gi1_0_1", "", 0), vrrp_rec(8, "nosuch", "", 0)});
    EXPECT_EQ(KRTinfo_vrrps_prepare(v.p, &err, nullptr), -1);
    EXPECT_STREQ(err.text, "internal error");
    EXPECT_TRUE(krt::hdr_active(e(1)));
    ASSERT_EQ(KRTinfo_vrrps_gc(v.p, &err, nullptr), 0);
    // A file that is not whole records gives nothing and no failure.
    write_vrrp({}, 1000);
    EXPECT_EQ(KRTinfo_vrrps_prepare(v.p, &err, nullptr), 0);
    EXPECT_FALSE(krt::hdr_active(e(0)));
    EXPECT_EQ(KRTinfo_vrrps_short_info_get(&list), 0);
    EXPECT_EQ(list, nullptr);
    unlink((g_root + "/var/cache/vrrp_data").c_str());
}

// The state file's snapshot is a plain copy; a link planted at its name is
// replaced, never written through.
TEST_F(Addressing, VrrpStateFileCopy)
{
    const std::string copy = g_root + "/tmp/vrrp_data.copy", victim = g_root + "/victim";
    mkdir((g_root + "/tmp").c_str(), 0755);
    unlink((g_root + "/var/cache/vrrp_data").c_str());
    EXPECT_EQ(KRTinfo_vrrp_copy_data_file(), -1); // no state file

    write_vrrp({vrrp_rec(3, "gi1_0_1", "red", 0), vrrp_rec(4, "gi1_0_2", "", 1)});
    close(open(victim.c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(symlink(victim.c_str(), copy.c_str()), 0);
    ASSERT_EQ(KRTinfo_vrrp_copy_data_file(), 0);
    struct stat st {
    };
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, static_cast<off_t>(2 * sizeof(vrrp_data_t)));
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    unlink(victim.c_str());
    unlink(copy.c_str());
    unlink((g_root + "/var/cache/vrrp_data").c_str());
}

// The address fill's steps in their C form: the DHCP-client list, the
// deprecated flags of a namespace, the slot create.
TEST_F(Addressing, IpAddressHelpers)
{
    KRTinfo_dhcp_iface_t *dhcp = nullptr;
    const int n = KRTinfo_ip_addresses_get_dhcp_ifaces(&dhcp);
    ASSERT_GE(n, 1);
    ifaddrs ifa{};
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    ifa.ifa_addr = reinterpret_cast<sockaddr *>(&sin);
    ifa.ifa_name = const_cast<char *>("gi1_0_2");
    EXPECT_EQ(KRTinfo_ip_addresses_is_dhcp_iface(dhcp, n, &ifa), 1);
    bool seen = false;
    for (int i = 0; i < n; ++i)
        seen = seen || (dhcp[i].seen == 1 && std::string(dhcp[i].ifname) == "gi1_0_2" && dhcp[i].family == 1);
    EXPECT_TRUE(seen);
    ifa.ifa_name = const_cast<char *>("gi1_0_1");
    EXPECT_EQ(KRTinfo_ip_addresses_is_dhcp_iface(dhcp, n, &ifa), 0);
    free(dhcp);

    struct Case {
        const char *netns, *ifname, *addr;
        int family, want;
    } cases[] = {
        {"1", "gi1_0_1", "2001:db8::1", AF_INET6, 0x20},
        {"1", "gi1_0_1", "10.1.0.1", AF_INET, 0},
        {"1", "gi1_0_3", "10.2.0.1", AF_INET, 0}, // red's address, not here
        {"red", "gi1_0_3", "10.2.0.1", AF_INET, 0},
    };
    deprecated_info_t *head = nullptr;
    ASSERT_EQ(KRTinfo_deprecated_prepare(&head, "1"), 0);
    deprecated_info_t *red = nullptr;
    ASSERT_EQ(KRTinfo_deprecated_prepare(&red, "red"), 0);
    const ino_t here = thread_netns();
    bool red_has = false;
    for (const deprecated_info_t *d = red; d; d = d->next)
        red_has = red_has || (std::string(d->ifname) == "gi1_0_3" && d->family == AF_INET);
    EXPECT_TRUE(red_has);
    EXPECT_EQ(thread_netns(), here) << "the caller stays in its namespace";
    for (const Case &c : cases) {
        sockaddr_in6 sa{};
        sa.sin6_family = static_cast<sa_family_t>(c.family);
        void *dst = c.family == AF_INET ? static_cast<void *>(&reinterpret_cast<sockaddr_in *>(&sa)->sin_addr)
                                        : static_cast<void *>(&sa.sin6_addr);
        ASSERT_EQ(inet_pton(c.family, c.addr, dst), 1);
        EXPECT_EQ(KRTinfo_ip_address_is_deprecated(reinterpret_cast<sockaddr *>(&sa), c.ifname,
                                                   std::string(c.netns) == "1" ? head : red),
                  c.want)
            << c.netns << " " << c.addr;
    }
    EXPECT_EQ(KRTinfo_ip_address_is_deprecated(nullptr, "gi1_0_1", head), -1);
    EXPECT_EQ(KRTinfo_ip_addresses_get_deprecated_flag(&head, "1", AF_PACKET), -1);
    deprecated_info_free(&head);
    deprecated_info_free(&red);
    EXPECT_EQ(head, nullptr);

    Obj a(krt::size_ip_addresses);
    KRTinfo_init_ip_addresses(a.p, nullptr);
    network_ip_prefix_t p;
    network_ip_prefix_init(&p);
    p.masklen = 24;
    ASSERT_EQ(KRTinfo_ip_addresses_create_ip_address(a.p, &p, &err), 0);
    ASSERT_EQ(KRTinfo_ip_addresses_create_ip_address(a.p, &p, &err), 1);
    for (int i = 2; i < 31999; ++i)
        krt::hdr_set_active(static_cast<char *>(a.p) + 13 + 102 * i, true);
    ASSERT_EQ(KRTinfo_ip_addresses_create_ip_address(a.p, &p, &err), 31999); // the last slot
    EXPECT_EQ(at<uint32_t>(static_cast<char *>(a.p) + 13 + 102 * 31999, 13), 31999u);
    EXPECT_EQ(KRTinfo_ip_addresses_create_ip_address(a.p, &p, &err), -1);
    EXPECT_STREQ(err.text, "internal error");
    krt::hdr_set_active(static_cast<char *>(a.p) + 13 + 102 * 7, false); // a freed slot is taken first
    EXPECT_EQ(KRTinfo_ip_addresses_create_ip_address(a.p, &p, &err), 7);
    EXPECT_EQ(at<uint32_t>(static_cast<char *>(a.p) + 13 + 102 * 7, 17 + 36), 24u);
}

/* ip_address element: prefix 17, is_dynamic 57, deprecated 58, secondary 59, vrrp 60, desc 61, vrf 70. */
TEST_F(Addressing, IpAddressesAcrossVrfsWithMarks)
{
    write_vrrp({vrrp_rec(5, "gi1_0_1", "", 0)});
    Obj a(krt::size_ip_addresses);
    KRTinfo_init_ip_addresses(a.p, nullptr);
    ASSERT_EQ(KRTinfo_ip_addresses_prepare(a.p, &err, nullptr), 0);
    unlink((g_root + "/var/cache/vrrp_data").c_str());

    struct Seen {
        std::string vrf;
        int dyn, dep, sec, vrrp;
        uint32_t len;
        uint8_t iface0;
        uint16_t num;
    };
    std::map<std::string, Seen> by;
    uint32_t dhcp_version = 0;
    for (int i = 0; i < 32000; ++i) {
        char *e = static_cast<char *>(a.p) + 13 + 102 * i;
        if (!krt::hdr_active(e))
            break;
        std::string addr = addr_text(e, 17);
        Seen s{text_at(e, 70, 32), at<uint8_t>(e, 57),       at<uint8_t>(e, 58), at<uint8_t>(e, 59),
               at<uint8_t>(e, 60), at<uint32_t>(e, 17 + 36), at<uint8_t>(e, 61), at<uint16_t>(e, 68)};
        if (s.dyn && s.num == 2)
            dhcp_version = at<uint32_t>(e, 17);
        else
            by[addr] = s;
    }
    ASSERT_TRUE(by.count("10.1.0.1") && by.count("10.1.0.5") && by.count("2001:db8::1") &&
                by.count("10.2.0.1") && by.count("10.1.0.200"));
    EXPECT_EQ(by["10.1.0.1"].sec, 0);
    EXPECT_EQ(by["10.1.0.5"].sec, 1);
    EXPECT_EQ(by["10.1.0.1"].len, 24u);
    EXPECT_EQ(by["2001:db8::1"].dep, 1);
    EXPECT_EQ(by["2001:db8::1"].sec, 0); // IPv6 is never secondary
    EXPECT_EQ(by["10.1.0.1"].dep, 0);
    EXPECT_EQ(by["10.2.0.1"].vrf, "red");
    EXPECT_EQ(by["10.1.0.1"].vrf, "");
    // On the VRRP interface: shown on the instance's interface, with the mark.
    EXPECT_EQ(by["10.1.0.200"].vrrp, 1);
    EXPECT_EQ(by["10.1.0.200"].iface0, 0); // gigabitethernet
    EXPECT_EQ(by["10.1.0.200"].num, 1);
    // The DHCP client on gi1_0_2 holds no address yet: an element with the version only.
    EXPECT_EQ(dhcp_version, 1u);

    struct Case {
        const char *text;
        int rc;
        const char *addr;
        int shown;
    } cases[] = {
        {"vrf red", 0, "10.2.0.1", 0},
        {"vrf red", 0, "10.1.0.1", 1},
        {"ip-address 10.1.0.1", 0, "10.1.0.1", 0},
        {"ip-address 10.1.0.5", 0, "10.2.0.1", 1}, // no "vrf": the default VRF only
        {"version ipv6", 0, "10.1.0.1", 1},
        {"iface gigabitethernet 1/0/3", 0, "10.2.0.1", 0}, // an interface without a VRF: every VRF
        {"iface all vrf red", 0, "10.1.0.1", 0},           // nothing after "iface all" is read
        {"version", 0, "10.2.0.1", 0},                     // no value: no filter
        {"bogus", -1, nullptr, 0},
        {"vrf ../x", -1, nullptr, 0},
    };
    for (const Case &c : cases) {
        char f[605];
        std::string t = c.text;
        ASSERT_EQ(KRTinfo_ip_addresses_filter_init(f, t.data()), c.rc) << c.text;
        if (!c.addr)
            continue;
        for (int i = 0; i < 32000; ++i) {
            char *e = static_cast<char *>(a.p) + 13 + 102 * i;
            if (krt::hdr_active(e) && addr_text(e, 17) == c.addr) {
                const int shown = !f[0] || KRTinfo_ip_addresses_filter_is_filtered_object(f, e) == 0 ? 0 : 1;
                EXPECT_EQ(shown, c.shown) << c.text << " / " << c.addr;
                break;
            }
        }
    }
}

TEST_F(Addressing, IpAddressesSkipAVrfFileThatIsNoNamespace)
{
    // An empty stale file, a FIFO or a directory under /var/run/netns is no
    // VRF: skipped with a trace, the real VRFs still read.
    const std::string dir = g_root + "/var/run/netns/";
    close(open((dir + "stale").c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
    Obj a(krt::size_ip_addresses);
    KRTinfo_init_ip_addresses(a.p, nullptr);
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(KRTinfo_ip_addresses_prepare(a.p, &err, nullptr), 0);
    EXPECT_TRUE(log.has("skipped namespace 'stale': not a network namespace"));
    EXPECT_TRUE(log.has("skipped namespace 'fifo': not a network namespace"));
    bool red = false;
    for (int i = 0; i < 32000 && !red; ++i) {
        char *e = static_cast<char *>(a.p) + 13 + 102 * i;
        red = krt::hdr_active(e) && addr_text(e, 17) == "10.2.0.1"; // red's address
    }
    EXPECT_TRUE(red) << "the real VRF's addresses";
    unlink((dir + "stale").c_str());
    unlink((dir + "fifo").c_str());
}

/* neighbor element: index 13, desc 17, state 26, lladdr 27, dst 54, age 90, vrf 100. */
char *find_neighbor(void *n, const std::string &addr, const std::string &vrf)
{
    for (int i = 0; i < 32768; ++i) {
        char *e = static_cast<char *>(n) + 13 + 132 * i;
        if (krt::hdr_active(e) && addr_text(e, 54) == addr && text_at(e, 100, 32) == vrf)
            return e;
    }
    return nullptr;
}

TEST_F(Addressing, NeighboursFillFilterCountAndDelete)
{
    write_vrrp({vrrp_rec(5, "gi1_0_1", "", 0)});
    Obj ipn(krt::size_ip_neighbors);
    KRTinfo_init_ip_neighbors(ipn.p, nullptr);
    void *n = static_cast<char *>(ipn.p) + 13;
    ASSERT_EQ(KRTinfo_neighbors_prepare(n, &err, const_cast<char *>("all")), 0);

    char *e = find_neighbor(n, "10.1.0.51", "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(at<uint8_t>(e, 26), 2); // reachable
    EXPECT_EQ(text_at(e, 27, 27), "02:00:00:00:00:51");
    ASSERT_NE(find_neighbor(n, "2001:db8::50", ""), nullptr);
    ASSERT_NE(find_neighbor(n, "10.2.0.50", "red"), nullptr);
    // Own addresses, in state local with the interface's MAC, in every VRF.
    char *own = find_neighbor(n, "10.1.0.1", "");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(at<uint8_t>(own, 26), 3);
    EXPECT_EQ(text_at(own, 27, 27), "02:00:00:00:01:01");
    ASSERT_NE(find_neighbor(n, "10.2.0.1", "red"), nullptr);
    // The VRRP interface's entry takes the interface of instance 5.
    char *v = find_neighbor(n, "10.1.0.60", "");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(at<uint8_t>(v, 17), 0);
    EXPECT_EQ(at<uint16_t>(v, 24), 1);
    int copies = 0;
    for (int i = 0; i < 32768; ++i) {
        char *x = static_cast<char *>(n) + 13 + 132 * i;
        copies += krt::hdr_active(x) && addr_text(x, 54) == "10.1.0.61";
    }
    EXPECT_EQ(copies, 1);
    unlink((g_root + "/var/cache/vrrp_data").c_str());

    struct Case {
        const char *text;
        int rc;
        const char *addr, *vrf;
        int excluded;
    } cases[] = {
        {"ip-address 10.2.0.50", 0, "10.2.0.50", "red", 1}, // the default VRF only
        {"vrf red ip-address 10.2.0.50", 0, "10.2.0.50", "red", 0},
        {"version ipv6", 0, "10.1.0.51", "", 1},
        {"mac-address 02:00:00:00:00:51", 0, "10.1.0.51", "", 0},
        {"gigabitethernet 1/0/3", 0, "10.2.0.50", "red", 0}, // an interface: no default-VRF limit
        {"ip-address 10.1.0.51 vrf", 0, "10.2.0.50", "red", 1},
        {"version ipv9", -1, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        char f[620];
        std::string t = c.text;
        ASSERT_EQ(KRTinfo_neighbors_filter_init(f, t.data()), c.rc) << c.text;
        if (!c.addr)
            continue;
        char *el = find_neighbor(n, c.addr, c.vrf);
        ASSERT_NE(el, nullptr) << c.addr;
        EXPECT_EQ(f[0] ? KRTinfo_neighbors_filter_is_filtered_object(f, el) : 0, c.excluded) << c.text;
    }

    // Summary: groups by VRF, version and state.
    void *counts = static_cast<char *>(ipn.p) + 4325402;
    ASSERT_EQ(KRTinfo_neighbors_counts_prepare(counts, &err, const_cast<char *>("all")), 0);
    uint32_t reachable_v4_default = 0;
    for (int i = 0; i < 641; ++i) {
        char *g = static_cast<char *>(counts) + 13 + 54 * i;
        if (!krt::hdr_active(g))
            break;
        if (text_at(g, 13, 32).empty() && at<uint32_t>(g, 45) == 1 && at<uint8_t>(g, 49) == 2)
            reachable_v4_default = at<uint32_t>(g, 50);
    }
    EXPECT_EQ(reachable_v4_default, 2u); // 10.1.0.51 and 10.2.0.50 on gi1_0_1

    const ino_t home = thread_netns();
    std::string out;
    // Cut short: deletes nothing.
    EXPECT_EQ(KRTinfo_neighbors_elements_clear(n, const_cast<char *>("ip-address"), &err), -1);
    // Permanent entries and own addresses are never deleted.
    EXPECT_EQ(KRTinfo_neighbors_elements_clear(n, const_cast<char *>("ip-address 10.1.0.50"), &err), 0);
    EXPECT_EQ(KRTinfo_neighbors_elements_clear(n, const_cast<char *>("ip-address 10.1.0.1"), &err), 0);
    // Deleted in its own VRF only: the same entry in the default VRF stays.
    EXPECT_EQ(KRTinfo_neighbors_elements_clear(n, const_cast<char *>("vrf red ip-address 10.2.0.50"), &err),
              0);
    EXPECT_EQ(thread_netns(), home);
    EXPECT_EQ(find_neighbor(n, "10.2.0.50", "red"), nullptr);
    ASSERT_EQ(ip_red({"neigh", "show", "10.2.0.50"}, &out), 0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(run({"ip", "neigh", "show", "10.2.0.50"}, &out), 0);
    EXPECT_NE(out.find("02:00:00:00:02:50"), std::string::npos);
    // An interface filter names every VRF, the delete still only its own namespace.
    EXPECT_EQ(KRTinfo_neighbors_elements_clear(n, const_cast<char *>("gigabitethernet 1/0/1"), &err), 0);
    EXPECT_EQ(thread_netns(), home);
    ASSERT_EQ(run({"ip", "neigh", "show", "nud", "all", "dev", "gi1_0_1"}, &out), 0);
    EXPECT_EQ(out.find("10.1.0.51"), std::string::npos) << out;
    EXPECT_EQ(out.find("10.1.0.52"), std::string::npos) << out;
    EXPECT_NE(out.find("10.1.0.50"), std::string::npos) << out; // permanent
    EXPECT_NE(out.find("10.1.0.53"), std::string::npos) << out; // noarp
    ASSERT_EQ(run({"ip", "addr", "show", "dev", "gi1_0_1"}, &out), 0);
    EXPECT_NE(out.find("10.1.0.1/24"), std::string::npos);
    EXPECT_EQ(KRTinfo_neighbors_gc(n, &err, nullptr), 0);
}

/* The kernel's table as large as the list: the own addresses that follow
 * find no slot, so the answer holds what fits and says it is cut. */
int full_arps(void *buffer, const char *)
{
    auto *a = static_cast<nlapi_arp_t *>(buffer);
    for (uint32_t i = 0; i < NLAPI_ARPS_MAX; ++i) {
        nlapi_arp_t &e = a[i];
        memset(&e, 0, sizeof e);
        memcpy(e.ifname, "gi1_0_1", 7);
        e.state = NLAPI_NEIGH_REACHABLE;
        memcpy(e.lladdr, "02:00:00:00:00:01", 17);
        e.ip.version = NLAPI_IP_VERSION_4;
        const uint32_t addr = htonl(0x0a800000u + i); // 10.128.0.0 on
        memcpy(e.ip.addr, &addr, 4);
    }
    return NLAPI_ARPS_MAX;
}

TEST_F(Addressing, NeighboursBeyondTheListAnswerIncomplete)
{
    Obj ipn(krt::size_ip_neighbors);
    KRTinfo_init_ip_neighbors(ipn.p, nullptr);
    void *n = static_cast<char *>(ipn.p) + 13;
    krt::nlapi_calls().arps = full_arps;
    const int rc = KRTinfo_neighbors_prepare(n, &err, const_cast<char *>("all"));
    krt::nlapi_calls_reset();
    EXPECT_EQ(rc, -2);
    EXPECT_NE(std::string(err.text).find("reached the limit of 32768 neighbors"), std::string::npos) << err.text;
    EXPECT_NE(find_neighbor(n, "10.128.0.0", ""), nullptr);
    EXPECT_NE(find_neighbor(n, "10.128.127.255", ""), nullptr); // the last of the kernel's
    EXPECT_EQ(find_neighbor(n, "10.1.0.1", ""), nullptr);        // an own address: no room
    EXPECT_EQ(KRTinfo_neighbors_gc(n, &err, nullptr), 0);

    // Room for all: a complete answer.
    KRTinfo_init_ip_neighbors(ipn.p, nullptr);
    krt::err_reset(&err);
    EXPECT_EQ(KRTinfo_neighbors_prepare(n, &err, const_cast<char *>("all")), 0) << err.text;
    EXPECT_EQ(KRTinfo_neighbors_gc(n, &err, nullptr), 0);
}

} // namespace
