// The interface and neighbour compositions against the kernel, inside the
// test's private network and mount namespaces: links, counters after
// traffic, neighbours, a second namespace under the root, the limit, and the
// worker running a real query.
#include "KRTinfo_nlapi.h"
#include "interfaces/KRTinfo_ip_neighbors.h"
#include "nlapi.h"

#include "krt_test_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using krt_test::run;

std::string g_root, g_red; // KRTINFO_ROOT and the VRF file red

/* ip inside VRF red. */
int ip_red(std::vector<std::string> args)
{
    args.insert(args.begin(), {"nsenter", "--net=" + g_red, "ip"});
    return run(args);
}

/* Makes a namespace in a thread of its own and pins it on `file`. */
void *make_netns(void *p)
{
    const char *file = static_cast<const char *>(p);
    if (unshare(CLONE_NEWNET) != 0)
        return reinterpret_cast<void *>(1);
    std::string self = "/proc/self/task/" + std::to_string(gettid()) + "/ns/net";
    return reinterpret_cast<void *>(mount(self.c_str(), file, nullptr, MS_BIND, nullptr) == 0 ? 0 : 1);
}

class Compositions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/krt_nlapi_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        setenv("KRTINFO_ROOT", g_root.c_str(), 1);
        for (const char *d : {"/var", "/var/run", "/var/run/netns"})
            mkdir((g_root + d).c_str(), 0755);
        g_red = g_root + "/var/run/netns/red";
        int fd = open(g_red.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        pthread_t t;
        void *res = nullptr;
        ASSERT_EQ(pthread_create(&t, nullptr, make_netns, const_cast<char *>(g_red.c_str())), 0);
        pthread_join(t, &res);
        ASSERT_EQ(res, nullptr);
        // Not a namespace: must be passed over, not fail the walk.
        fd = open((g_root + "/var/run/netns/stale").c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);

        const std::string me = std::to_string(getpid());
        const std::vector<std::vector<std::string>> here = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "a0", "type", "veth", "peer", "name", "a1"},
            {"ip", "link", "set", "a0", "addrgenmode", "none"}, // no IPv6 chatter
            {"ip", "link", "set", "a1", "addrgenmode", "none"},
            {"ip", "link", "add", "br0", "type", "bridge"},
            {"ip", "link", "set", "a1", "master", "br0"},
            {"ip", "link", "set", "a0", "alias", "uplink to br0"},
            {"ip", "link", "set", "a0", "address", "02:00:00:00:0a:00"},
            {"ip", "link", "set", "a0", "up"},
            {"ip", "link", "set", "a1", "up"},
            {"ip", "link", "set", "br0", "up"},
            {"ip", "addr", "add", "10.10.0.1/24", "dev", "a0"},
            {"ip", "addr", "add", "10.10.0.2/24", "dev", "br0"},
            {"ip", "neigh", "add", "10.10.0.50", "lladdr", "02:00:00:00:00:50", "dev", "a0", "nud", "permanent"},
            {"ip", "neigh", "add", "10.10.0.51", "lladdr", "02:00:00:00:00:51", "dev", "a0", "nud", "reachable"},
            {"ip", "-6", "neigh", "add", "2001:db8::5", "lladdr", "02:00:00:00:00:55", "dev", "br0", "nud",
             "permanent"},
        };
        for (auto c : here)
            ASSERT_EQ(run(c), 0) << c[1] << " " << c[2] << " " << c[3];
        // v0 here, v1 in red, for traffic between the two namespaces.
        ASSERT_EQ(ip_red({"link", "set", "lo", "up"}), 0);
        ASSERT_EQ(ip_red({"link", "add", "v1", "type", "veth", "peer", "name", "v0", "netns", me}), 0);
        ASSERT_EQ(ip_red({"link", "set", "v1", "addrgenmode", "none"}), 0);
        ASSERT_EQ(ip_red({"link", "set", "v1", "address", "02:00:00:00:01:01"}), 0);
        ASSERT_EQ(run({"ip", "link", "set", "v0", "addrgenmode", "none"}), 0);
        ASSERT_EQ(ip_red({"addr", "add", "10.20.0.2/24", "dev", "v1"}), 0);
        ASSERT_EQ(ip_red({"link", "set", "v1", "up"}), 0);
        ASSERT_EQ(ip_red({"neigh", "add", "10.20.0.77", "lladdr", "02:00:00:00:00:77", "dev", "v1", "nud",
                          "reachable"}),
                  0);
        ASSERT_EQ(run({"ip", "addr", "add", "10.20.0.1/24", "dev", "v0"}), 0);
        ASSERT_EQ(run({"ip", "link", "set", "v0", "up"}), 0);
        // Frames to .99 go to v1's MAC, with no ARP: red drops them (not its
        // address, no forwarding) after counting them.
        ASSERT_EQ(run({"ip", "neigh", "add", "10.20.0.99", "lladdr", "02:00:00:00:01:01", "dev", "v0", "nud",
                       "permanent"}),
                  0);
    }
    static void TearDownTestSuite()
    {
        umount2(g_red.c_str(), MNT_DETACH);
        unlink(g_red.c_str());
        unlink((g_root + "/var/run/netns/stale").c_str());
        for (const char *d : {"/var/run/netns", "/var/run", "/var", ""})
            rmdir((g_root + d).c_str());
        unsetenv("KRTINFO_ROOT");
    }

    static std::map<std::string, nlapi_iface_t> ifaces(const char *vrf, int *count = nullptr)
    {
        auto *t = static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t)));
        int n = nlapi_get_interfaces_composition(t, vrf);
        if (count)
            *count = n;
        std::map<std::string, nlapi_iface_t> m;
        for (int i = 0; i < n; ++i)
            m[std::string(t->ifaces[i].vrf) + "/" + t->ifaces[i].name] = t->ifaces[i];
        free(t);
        return m;
    }

    /* "vrf/ifname/address/lladdr/state" of every entry but multicast ones. */
    static std::set<std::string> arps(const char *vrf, int *count = nullptr)
    {
        auto *a = static_cast<nlapi_arp_t *>(calloc(NLAPI_ARPS_MAX, sizeof(nlapi_arp_t)));
        int n = nlapi_get_arps_composition(a, vrf);
        if (count)
            *count = n;
        std::set<std::string> s;
        for (int i = 0; i < n; ++i) {
            char ip[64];
            int fam = a[i].ip.version == NLAPI_IP_VERSION_4 ? AF_INET : AF_INET6;
            if ((fam == AF_INET6 && a[i].ip.addr[0] == 0xff) || (fam == AF_INET && (a[i].ip.addr[0] >> 4) == 14))
                continue; // the kernel's own multicast entries (IGMP, MLD)
            inet_ntop(fam, a[i].ip.addr, ip, sizeof ip);
            EXPECT_GT(strlen(a[i].age), 0u);
            EXPECT_EQ(strspn(a[i].age, "0123456789"), strlen(a[i].age));
            s.insert(std::string(a[i].vrf) + "/" + a[i].ifname + "/" + ip + "/" + a[i].lladdr + "/" +
                     std::to_string(a[i].state));
        }
        free(a);
        return s;
    }
};

TEST_F(Compositions, InterfacesOfEveryNamespaceWithCounters)
{
    int n = 0;
    auto all = ifaces(nullptr, &n);
    std::set<std::string> names;
    for (auto &[k, v] : all)
        names.insert(k);
    EXPECT_EQ(names, (std::set<std::string>{"/lo", "/a0", "/a1", "/br0", "/v0", "red/lo", "red/v1"}));
    EXPECT_EQ(n, 7);
    const nlapi_iface_t &a0 = all["/a0"];
    EXPECT_STREQ(a0.alias, "uplink to br0");
    EXPECT_STREQ(a0.mac, "02:00:00:00:0a:00");
    EXPECT_EQ(a0.ifindex, if_nametoindex("a0"));
    EXPECT_EQ(all["/a1"].master, if_nametoindex("br0"));
    EXPECT_EQ(all["red/v1"].vrf, std::string("red"));

    // Traffic from v0 to red: exactly these frames on both ends.
    auto before = ifaces(nullptr);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "10.20.0.99", &to.sin_addr);
    const int kFrames = 25;
    char payload[100] = {};
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 100);
    close(s);
    usleep(100000);
    auto after = ifaces(nullptr);
    auto delta = [&](const char *k, uint64_t nlapi_if_netstat_t::*f) {
        uint64_t a, b;
        memcpy(&a, &(after[k].stats.*f), 8);
        memcpy(&b, &(before[k].stats.*f), 8);
        return a - b;
    };
    EXPECT_EQ(delta("/v0", &nlapi_if_netstat_t::tx_packets), static_cast<uint64_t>(kFrames));
    EXPECT_EQ(delta("/v0", &nlapi_if_netstat_t::tx_bytes), static_cast<uint64_t>(kFrames * (14 + 20 + 8 + 100)));
    EXPECT_EQ(delta("red/v1", &nlapi_if_netstat_t::rx_packets), static_cast<uint64_t>(kFrames));
    EXPECT_EQ(delta("red/v1", &nlapi_if_netstat_t::rx_bytes), static_cast<uint64_t>(kFrames * (14 + 20 + 8 + 100)));

    // One VRF only, and the default namespace by its names.
    auto red = ifaces("red");
    EXPECT_EQ(red.size(), 2u);
    EXPECT_TRUE(red.count("red/v1"));
    EXPECT_EQ(ifaces("1").size(), 5u);
    EXPECT_EQ(ifaces("").size(), 5u);
    int bad = 0;
    ifaces("blue", &bad); // no such VRF
    EXPECT_EQ(bad, -1);
    ifaces("stale", &bad); // a file that is no namespace, named
    EXPECT_EQ(bad, -1);
}

TEST_F(Compositions, NeighboursOfEveryNamespace)
{
    int n = 0;
    auto all = arps(nullptr, &n);
    const std::string P = std::to_string(NLAPI_NEIGH_PERMANENT), R = std::to_string(NLAPI_NEIGH_REACHABLE);
    EXPECT_EQ(all, (std::set<std::string>{
                       "/a0/10.10.0.50/02:00:00:00:00:50/" + P,
                       "/a0/10.10.0.51/02:00:00:00:00:51/" + R,
                       "/br0/2001:db8::5/02:00:00:00:00:55/" + P,
                       "/v0/10.20.0.99/02:00:00:00:01:01/" + P,
                       "red/v1/10.20.0.77/02:00:00:00:00:77/" + R,
                   }));
    EXPECT_GE(n, 5);
    auto red = arps("red");
    EXPECT_EQ(red, (std::set<std::string>{"red/v1/10.20.0.77/02:00:00:00:00:77/" + R}));
}

TEST_F(Compositions, PastTheLimitTheDumpEndsEarly)
{
    nlapi_arp_t a[3];
    memset(a, 0, sizeof a);
    EXPECT_EQ(nlapi_get_arps_composition_n(a, 3, nullptr), 4);
    EXPECT_NE(a[2].ip.version, 0u); // filled up to the limit
    nlapi_iface_t l[2];
    EXPECT_EQ(nlapi_get_interfaces_composition_n(l, 2, nullptr), 3);
    // Exactly the limit is no overflow.
    nlapi_iface_t r[2];
    EXPECT_EQ(nlapi_get_interfaces_composition_n(r, 2, "red"), 2);
}

// The own-address list joins the address lists with the interface table by
// (name, VRF): every default name must find the table's "" label.
TEST_F(Compositions, OwnAddressesTakeTheirInterfaceRecordInEveryDefaultName)
{
    auto all = ifaces(nullptr);
    const std::string br0_mac = all["/br0"].mac;
    ASSERT_FALSE(br0_mac.empty());
    in_addr want;
    inet_pton(AF_INET, "10.10.0.2", &want);
    // (Every VRF is not asked here: the fixture's stale namespace file fails
    // the address lists, as it should.)
    for (const char *vrf : {"", "1"}) {
        const std::string which = vrf;
        nlapi_arp_t *e = nullptr;
        size_t n = 0;
        ASSERT_EQ(KRTinfo_nlapi_local_addrs_get(&e, &n, AF_INET, vrf), 0) << which;
        const nlapi_arp_t *own = nullptr;
        for (size_t i = 0; i < n; ++i)
            if (e[i].ip.version == NLAPI_IP_VERSION_4 && memcmp(e[i].ip.addr, &want, 4) == 0)
                own = &e[i];
        ASSERT_NE(own, nullptr) << which;
        EXPECT_STREQ(own->ifname, "br0") << which;
        EXPECT_EQ(own->state, static_cast<uint32_t>(NLAPI_NEIGH_LOCAL)) << which;
        EXPECT_EQ(std::string(own->lladdr), br0_mac) << which;
        EXPECT_STREQ(own->vrf, "") << which;
        free(e);
    }
}

TEST_F(Compositions, WorkerRunsTheRealQueries)
{
    auto *buf = static_cast<nlapi_arp_t *>(calloc(NLAPI_ARPS_MAX, sizeof(nlapi_arp_t)));
    KRTinfo_nlapi_request_t req{0, 0, buf, const_cast<char *>("red")};
    ASSERT_EQ(KRTinfo_nlapi_get_info(&req, 3), 0);
    EXPECT_EQ(req.count, 1);
    EXPECT_STREQ(buf[0].ifname, "v1");
    EXPECT_STREQ(buf[0].vrf, "red");
    free(buf);

    auto *t = static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t)));
    KRTinfo_nlapi_request_t ri{0, 0, t, nullptr};
    ASSERT_EQ(KRTinfo_nlapi_get_info(&ri, 1), 0);
    EXPECT_EQ(ri.count, 7);
    EXPECT_EQ(t->count, 7u);
    free(t);

    // No zones file under the root: no zone.
    char zones[16] = {};
    KRTinfo_nlapi_request_t rz{0, 0, zones, nullptr};
    EXPECT_EQ(KRTinfo_nlapi_get_info(&rz, 0), 0);
    EXPECT_EQ(rz.count, 0);
}

} // namespace
