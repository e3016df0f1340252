// The netlink stand-in's parsers and dump loop on crafted messages.
#include "nlapi_dump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

/* A message under construction: header, family header, attributes. */
struct Msg {
    std::vector<uint8_t> b;
    Msg(uint16_t type, const void *hdr, size_t len, uint32_t seq = 0, uint16_t flags = 0)
    {
        b.resize(NLMSG_HDRLEN);
        append(hdr, len);
        auto *h = reinterpret_cast<nlmsghdr *>(b.data());
        h->nlmsg_type = type;
        h->nlmsg_seq = seq;
        h->nlmsg_flags = flags;
        fix();
    }
    void append(const void *p, size_t len)
    {
        size_t at = b.size();
        b.resize(at + NLMSG_ALIGN(len));
        if (len)
            memcpy(b.data() + at, p, len);
        fix();
    }
    Msg &attr(uint16_t type, const void *p, size_t len)
    {
        nlattr a{static_cast<uint16_t>(NLA_HDRLEN + len), type};
        size_t at = b.size();
        b.resize(at + NLA_HDRLEN + NLA_ALIGN(len));
        memcpy(b.data() + at, &a, sizeof a);
        if (len)
            memcpy(b.data() + at + NLA_HDRLEN, p, len);
        fix();
        return *this;
    }
    Msg &str(uint16_t type, const char *s) { return attr(type, s, strlen(s) + 1); }
    void fix() { reinterpret_cast<nlmsghdr *>(b.data())->nlmsg_len = static_cast<uint32_t>(b.size()); }
    const nlmsghdr *h() const { return reinterpret_cast<const nlmsghdr *>(b.data()); }
};

Msg link_msg(int index, const char *name)
{
    ifinfomsg ifi{};
    ifi.ifi_index = index;
    ifi.ifi_flags = 0x1043;
    Msg m(RTM_NEWLINK, &ifi, sizeof ifi);
    m.str(IFLA_IFNAME, name);
    return m;
}

TEST(NlapiParse, LinkRecordFromAttributes)
{
    Msg m = link_msg(7, "gi1_0_1");
    const uint8_t mac[6] = {0x02, 0xab, 0, 0, 0, 0x0f};
    m.attr(IFLA_ADDRESS, mac, sizeof mac).str(IFLA_IFALIAS, "uplink");
    uint32_t mtu = 1500, master = 3;
    m.attr(IFLA_MTU, &mtu, 4).attr(IFLA_MASTER, &master, 4);
    uint64_t stats[24];
    for (int i = 0; i < 24; ++i)
        stats[i] = 1000 + i;
    m.attr(IFLA_STATS64, stats, sizeof stats); // newer kernels send more than 23

    nlapi_iface_t r;
    memset(&r, 0x5a, sizeof r);
    ASSERT_EQ(nlapi::parse_link(m.h(), &r), 0);
    EXPECT_STREQ(r.name, "gi1_0_1");
    EXPECT_STREQ(r.alias, "uplink");
    EXPECT_STREQ(r.mac, "02:ab:00:00:00:0f");
    EXPECT_STREQ(r.vrf, ""); // the caller labels it
    EXPECT_EQ(r.ifindex, 7u);
    EXPECT_EQ(r.mtu, 1500u);
    EXPECT_EQ(r.master, 3u);
    uint64_t rx_packets, tx_compressed;
    memcpy(&rx_packets, &r.stats.rx_packets, 8);
    memcpy(&tx_compressed, &r.stats.tx_compressed, 8);
    EXPECT_EQ(rx_packets, 1000u);
    EXPECT_EQ(tx_compressed, 1022u);

    // 32-bit counters only: widened.
    Msg m32 = link_msg(8, "eth0");
    uint32_t s32[23];
    for (int i = 0; i < 23; ++i)
        s32[i] = 0xfffffff0u + static_cast<uint32_t>(i % 4);
    m32.attr(IFLA_STATS, s32, sizeof s32);
    ASSERT_EQ(nlapi::parse_link(m32.h(), &r), 0);
    memcpy(&rx_packets, &r.stats.rx_packets, 8);
    EXPECT_EQ(rx_packets, 0xfffffff0u);
}

TEST(NlapiParse, MalformedOrForeignLinkMessages)
{
    nlapi_iface_t r;
    // A name without terminator, longer than the field: cut and terminated.
    ifinfomsg ifi{};
    Msg m(RTM_NEWLINK, &ifi, sizeof ifi);
    m.attr(IFLA_IFNAME, "abcdefghijklmnopqrstuvwxyz", 26);
    ASSERT_EQ(nlapi::parse_link(m.h(), &r), 0);
    EXPECT_STREQ(r.name, "abcdefghijklmnopqrs");
    Msg n = link_msg(1, "x");
    // 20-byte hardware address (e.g. InfiniBand) does not fit the text: empty
    uint8_t ib[20] = {};
    n.attr(IFLA_ADDRESS, ib, sizeof ib);
    ASSERT_EQ(nlapi::parse_link(n.h(), &r), 0);
    EXPECT_STREQ(r.mac, "");

    Msg trunc = link_msg(1, "lo");
    reinterpret_cast<nlattr *>(trunc.b.data() + NLMSG_HDRLEN + sizeof(ifinfomsg))->nla_len = 200;
    EXPECT_EQ(nlapi::parse_link(trunc.h(), &r), -1);
    Msg tiny = link_msg(1, "lo");
    reinterpret_cast<nlattr *>(tiny.b.data() + NLMSG_HDRLEN + sizeof(ifinfomsg))->nla_len = 3;
    EXPECT_EQ(nlapi::parse_link(tiny.h(), &r), -1);
    uint8_t shorthdr[8] = {};
    Msg s(RTM_NEWLINK, shorthdr, sizeof shorthdr);
    EXPECT_EQ(nlapi::parse_link(s.h(), &r), -1);
    Msg other(RTM_NEWADDR, shorthdr, sizeof shorthdr);
    EXPECT_EQ(nlapi::parse_link(other.h(), &r), 1);
}

TEST(NlapiParse, NeighbourEntries)
{
    nlapi::IfindexMap names;
    names.add(9, "br3");
    names.add(2, "gi1_0_2");
    names.seal();

    ndmsg nd{};
    nd.ndm_family = AF_INET;
    nd.ndm_ifindex = 2;
    nd.ndm_state = NUD_REACHABLE;
    Msg m(RTM_NEWNEIGH, &nd, sizeof nd);
    in_addr a;
    inet_pton(AF_INET, "10.0.0.5", &a);
    const uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    nda_cacheinfo ci{};
    ci.ndm_updated = 4250; // 42.5 s at 100 ticks a second
    m.attr(NDA_DST, &a, 4).attr(NDA_LLADDR, mac, 6).attr(NDA_CACHEINFO, &ci, sizeof ci);
    nlapi_arp_t e;
    ASSERT_EQ(nlapi::parse_neigh(m.h(), names, 100, &e), 0);
    EXPECT_STREQ(e.ifname, "gi1_0_2");
    EXPECT_EQ(e.state, static_cast<uint32_t>(NLAPI_NEIGH_REACHABLE));
    EXPECT_STREQ(e.lladdr, "00:11:22:33:44:55");
    EXPECT_STREQ(e.age, "42");
    EXPECT_EQ(e.ip.version, NLAPI_IP_VERSION_4);
    EXPECT_EQ(memcmp(e.ip.addr, &a, 4), 0);

    ndmsg nd6 = nd;
    nd6.ndm_family = AF_INET6;
    nd6.ndm_ifindex = 77; // not in the map
    nd6.ndm_state = NUD_PERMANENT | NUD_NOARP;
    Msg m6(RTM_NEWNEIGH, &nd6, sizeof nd6);
    in6_addr a6;
    inet_pton(AF_INET6, "2001:db8::1", &a6);
    m6.attr(NDA_DST, &a6, 16);
    ASSERT_EQ(nlapi::parse_neigh(m6.h(), names, 100, &e), 0);
    EXPECT_STREQ(e.ifname, "");
    EXPECT_EQ(e.state, static_cast<uint32_t>(NLAPI_NEIGH_PERMANENT));
    EXPECT_EQ(e.ip.version, NLAPI_IP_VERSION_6);
    EXPECT_STREQ(e.lladdr, "");

    // An IPv4 entry with a 16-byte destination, or none, is not listed.
    Msg bad(RTM_NEWNEIGH, &nd, sizeof nd);
    bad.attr(NDA_DST, &a6, 16);
    EXPECT_EQ(nlapi::parse_neigh(bad.h(), names, 100, &e), 1);
    Msg nodst(RTM_NEWNEIGH, &nd, sizeof nd);
    EXPECT_EQ(nlapi::parse_neigh(nodst.h(), names, 100, &e), 1);
    ndmsg br = nd;
    br.ndm_family = AF_BRIDGE;
    Msg fdb(RTM_NEWNEIGH, &br, sizeof br);
    EXPECT_EQ(nlapi::parse_neigh(fdb.h(), names, 100, &e), 1);
    Msg cut(RTM_NEWNEIGH, &nd, sizeof nd);
    cut.attr(NDA_DST, &a, 4);
    reinterpret_cast<nlattr *>(cut.b.data() + NLMSG_HDRLEN + sizeof nd)->nla_len = 64;
    EXPECT_EQ(nlapi::parse_neigh(cut.h(), names, 100, &e), -1);
}

TEST(NlapiParse, StatesAndVrfNames)
{
    const std::pair<uint16_t, uint32_t> states[] = {
        {0, NLAPI_NEIGH_NONE},          {NUD_INCOMPLETE, NLAPI_NEIGH_INCOMPLETE},
        {NUD_REACHABLE, NLAPI_NEIGH_REACHABLE}, {NUD_STALE, NLAPI_NEIGH_STALE},
        {NUD_DELAY, NLAPI_NEIGH_DELAY}, {NUD_PROBE, NLAPI_NEIGH_PROBE},
        {NUD_FAILED, NLAPI_NEIGH_FAILED}, {NUD_NOARP, NLAPI_NEIGH_NOARP},
        {NUD_PERMANENT, NLAPI_NEIGH_PERMANENT},
    };
    for (auto [nud, st] : states)
        EXPECT_EQ(nlapi_neigh_state_from_nud(nud), st) << nud;
    for (const char *ok : {"red", "vrf-1", "a.b"})
        EXPECT_TRUE(nlapi::vrf_name_is_plain(ok)) << ok;
    for (const char *bad : {"", ".", "..", "../x", "a/b", "/red", "0123456789012345678901234567890123"})
        EXPECT_FALSE(nlapi::vrf_name_is_plain(bad)) << bad;
    EXPECT_TRUE(nlapi::vrf_name_is_default(""));
    EXPECT_TRUE(nlapi::vrf_name_is_default("1"));
    EXPECT_FALSE(nlapi::vrf_name_is_plain("1")); // a default name is no VRF file
    EXPECT_FALSE(nlapi::vrf_name_is_default("red"));
    // A named VRF that is not a plain name is refused before any path is built.
    nlapi_arp_t e[1];
    EXPECT_EQ(nlapi_get_arps_composition_n(e, 1, "../../proc/1/ns/net"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(nlapi_get_qos_statistic_from_all_namespaces(nullptr), -1);
}

/* A socket pair standing in for the kernel: replies queued before the dump. */
struct Peer {
    int sv[2];
    Peer() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0); }
    ~Peer()
    {
        close(sv[0]);
        close(sv[1]);
    }
    void send_all(std::initializer_list<const Msg *> msgs)
    {
        std::vector<uint8_t> d;
        for (const Msg *m : msgs)
            d.insert(d.end(), m->b.begin(), m->b.end());
        ASSERT_EQ(send(sv[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
};

Msg done(uint32_t seq, uint16_t flags = 0)
{
    int32_t z = 0;
    return Msg(NLMSG_DONE, &z, sizeof z, seq, flags);
}

Msg link_seq(int index, const char *name, uint32_t seq, uint16_t flags = 0)
{
    Msg m = link_msg(index, name);
    auto *h = reinterpret_cast<nlmsghdr *>(m.b.data());
    h->nlmsg_seq = seq;
    h->nlmsg_flags = flags;
    return m;
}

TEST(NlapiDump, InterruptedDumpIsRunOnceMore)
{
    Peer p;
    // First run (seq 1): interrupted after one message; second run (seq 2): clean.
    Msg a1 = link_seq(1, "lo", 1), a2 = link_seq(2, "stale", 1, NLM_F_DUMP_INTR), d1 = done(1, NLM_F_DUMP_INTR);
    Msg b1 = link_seq(1, "lo", 2), b2 = link_seq(3, "fresh", 2), d2 = done(2);
    p.send_all({&a1, &a2, &d1});
    p.send_all({&b1, &b2, &d2});
    nlapi::Dumper d(p.sv[0]);
    std::vector<std::string> seen;
    int restarts = 0;
    ifinfomsg ifi{};
    auto r = nlapi::run_retrying(
        d, RTM_GETLINK, &ifi, sizeof ifi, "link", "", [&] { seen.clear(), ++restarts; },
        [&](const nlmsghdr *m) {
            nlapi_iface_t rec;
            if (nlapi::parse_link(m, &rec) == 0)
                seen.push_back(rec.name);
            return 0;
        });
    EXPECT_EQ(r, nlapi::DumpDone);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"lo", "fresh"}));
}

TEST(NlapiDump, StopsErrorsAndCutMessages)
{
    ifinfomsg ifi{};
    auto count = [](int &n) {
        return [&n](const nlmsghdr *) {
            ++n;
            return 0;
        };
    };
    {
        Peer p; // the callback stops: nothing after it is read
        Msg a = link_seq(1, "a", 1), b = link_seq(2, "b", 1), dn = done(1);
        p.send_all({&a, &b, &dn});
        nlapi::Dumper d(p.sv[0]);
        int n = 0;
        EXPECT_EQ(d.run(RTM_GETLINK, &ifi, sizeof ifi, nullptr, 0, false,
                        [&](const nlmsghdr *) { return ++n == 1 ? 1 : 0; }),
                  nlapi::DumpStopped);
        EXPECT_EQ(n, 1);
    }
    {
        Peer p; // a kernel error ends the dump with its errno
        nlmsgerr e{};
        e.error = -EPERM;
        Msg err(NLMSG_ERROR, &e, sizeof e, 1);
        p.send_all({&err});
        nlapi::Dumper d(p.sv[0]);
        int n = 0;
        EXPECT_EQ(d.run(RTM_GETLINK, &ifi, sizeof ifi, nullptr, 0, false, count(n)), nlapi::DumpError);
        EXPECT_EQ(errno, EPERM);
    }
    {
        Peer p; // a message longer than its datagram
        Msg a = link_seq(1, "a", 1);
        reinterpret_cast<nlmsghdr *>(a.b.data())->nlmsg_len += 100;
        p.send_all({&a});
        nlapi::Dumper d(p.sv[0]);
        int n = 0;
        EXPECT_EQ(d.run(RTM_GETLINK, &ifi, sizeof ifi, nullptr, 0, false, count(n)), nlapi::DumpError);
        EXPECT_EQ(errno, EBADMSG);
        EXPECT_EQ(n, 0);
    }
    {
        Peer p; // a datagram larger than the receive buffer is refused, not cut
        std::vector<uint8_t> huge(nlapi::kRecvBufSize + 64, 0);
        auto *h = reinterpret_cast<nlmsghdr *>(huge.data());
        h->nlmsg_len = static_cast<uint32_t>(huge.size());
        h->nlmsg_type = RTM_NEWLINK;
        h->nlmsg_seq = 1;
        int sz = 1 << 20;
        setsockopt(p.sv[0], SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
        setsockopt(p.sv[1], SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
        ASSERT_EQ(send(p.sv[1], huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size()));
        nlapi::Dumper d(p.sv[0]);
        int n = 0;
        EXPECT_EQ(d.run(RTM_GETLINK, &ifi, sizeof ifi, nullptr, 0, false, count(n)), nlapi::DumpError);
        EXPECT_EQ(errno, EMSGSIZE);
    }
}

} // namespace
