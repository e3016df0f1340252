// Remote-access records without the system: the filter, the name, the byte
// order, and the WireGuard reply parser on a recorded dump reply.
#include "ra_record.h"

#include "KRTnetwork.h"
#include "krt_test_log.h"
#include "nlapi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/wireguard.h>

namespace {

void set_elem(char *e, const char *kind, const char *server, const char *user, const char *ip)
{
    krt::hdr_set_active(e, true);
    krt::str_store(e + ra::kKind, 16, kind);
    krt::str_store(e + ra::kServer, 32, server);
    krt::str_store(e + ra::kUser, 32, user);
    network_ip_address_t a;
    network_ip_address_init(&a);
    if (ip)
        network_ip_parse_address(ip, &a);
    std::memcpy(e + ra::kClient, &a, sizeof a);
}

TEST(RemoteAccessFilter, Cases)
{
    krt_test::LogCapture log("12:1");
    ra::Container c;
    char *client = c.elem(0), *server = c.elem(1), *ppp = c.elem(2);
    set_elem(client, "openvpn", "srv1", "bob", "10.8.0.6");
    set_elem(server, "openvpn", "srv1", "", nullptr);
    set_elem(ppp, "l2tp", "lns", "alice", "10.9.0.2");
    struct Case {
        const char *text;
        int rc, client, server, ppp; // 1 = excluded
    } cases[] = {
        {"all", 0, 0, 0, 0},
        {"openvpn with-username", 0, 0, 1, 1},
        {"l2tp", 0, 1, 1, 0},
        {"server srv1 username bob", 0, 0, 1, 1},
        {"ip-address 10.9.0.2", 0, 1, 1, 0},
        {"ip-address 2001:db8::1 l2tp", 0, 1, 1, 0}, // an IPv6 address is not tested
        {"openvpn username", 0, 0, 0, 1},           // value missing: parse ends, kind still applies
        {"ip-address nonsense", -1, 0, 0, 0},
    };
    uint8_t f[120];
    for (const auto &cs : cases) {
        std::string text = cs.text;
        EXPECT_EQ(KRTinfo_remote_accesses_filter_init(f, text.data()), cs.rc) << cs.text;
        if (cs.rc != 0 || !f[0])
            continue;
        EXPECT_EQ(KRTinfo_remote_accesses_filter_is_filtered_object(f, client), cs.client) << cs.text;
        EXPECT_EQ(KRTinfo_remote_accesses_filter_is_filtered_object(f, server), cs.server) << cs.text;
        EXPECT_EQ(KRTinfo_remote_accesses_filter_is_filtered_object(f, ppp), cs.ppp) << cs.text;
    }
    EXPECT_TRUE(log.has("PTR_IS_NULL: token"));
    EXPECT_TRUE(log.has("network_ip_parse_address failed for 'nonsense'"));
    std::string big(1024, 'a');
    EXPECT_EQ(KRTinfo_remote_accesses_filter_init(f, big.data()), -1);
    EXPECT_TRUE(log.has("buffer oversize"));
}

TEST(RemoteAccess, NameAndByteOrder)
{
    ra::Container c;
    char *e = c.elem(3);
    uint32_t id = 42;
    std::memcpy(e + ra::kSession, &id, 4);
    EXPECT_STREQ(KRTinfo_remote_access_name_get(e), "session 42");
    EXPECT_EQ(KRTinfo_remote_access_name_get(nullptr), nullptr);
    for (size_t i = 13; i < ra::kElem; ++i)
        e[i] = static_cast<char>(i);
    const std::vector<char> orig(e, e + ra::kElem);
    KRTinfo_remote_access_convert_byteorder(e, 4321);
    EXPECT_EQ(ra::u32(e, ra::kSession), __builtin_bswap32(ra::u32(orig.data(), ra::kSession)));
    EXPECT_EQ(ra::counter(e, ra::kBaseline, 22), __builtin_bswap64(ra::counter(orig.data(), ra::kBaseline, 22)));
    EXPECT_EQ(ra::u32(e, ra::kAllowed), ra::u32(orig.data(), ra::kAllowed)); // left alone
    KRTinfo_remote_access_convert_byteorder(e, 4321);
    EXPECT_EQ(std::vector<char>(e, e + ra::kElem), orig);
}

/* A WG_CMD_GET_DEVICE dump reply as the kernel sends it: the device's
 * attributes, then its peers; a peer that does not fit continues in the
 * next message with its key first. */
struct Reply {
    std::vector<char> buf = std::vector<char>(8192);
    nlmsghdr *msg(uint16_t family)
    {
        nlmsghdr *n = mnl_nlmsg_put_header(buf.data());
        n->nlmsg_type = family;
        auto *g = static_cast<genlmsghdr *>(mnl_nlmsg_put_extra_header(n, sizeof(genlmsghdr)));
        g->cmd = WG_CMD_GET_DEVICE;
        g->version = WG_GENL_VERSION;
        return n;
    }
};

void put_peer(nlmsghdr *n, uint8_t key, uint64_t rx, uint64_t tx, std::vector<const char *> ips)
{
    nlattr *p = mnl_attr_nest_start(n, 0);
    uint8_t k[32] = {key};
    mnl_attr_put(n, WGPEER_A_PUBLIC_KEY, sizeof k, k);
    mnl_attr_put_u64(n, WGPEER_A_RX_BYTES, rx);
    mnl_attr_put_u64(n, WGPEER_A_TX_BYTES, tx);
    nlattr *list = mnl_attr_nest_start(n, WGPEER_A_ALLOWEDIPS);
    for (const char *ip : ips) {
        nlattr *a = mnl_attr_nest_start(n, 0);
        in_addr v4;
        inet_pton(AF_INET, ip, &v4);
        mnl_attr_put_u16(n, WGALLOWEDIP_A_FAMILY, AF_INET);
        mnl_attr_put(n, WGALLOWEDIP_A_IPADDR, 4, &v4);
        mnl_attr_put_u8(n, WGALLOWEDIP_A_CIDR_MASK, 32);
        mnl_attr_nest_end(n, a);
    }
    mnl_attr_nest_end(n, list);
    mnl_attr_nest_end(n, p);
}

TEST(WireguardParser, RecordedReply)
{
    nlapi_wg_iface_t wg{};
    Reply r1;
    nlmsghdr *m = r1.msg(30);
    mnl_attr_put_u32(m, WGDEVICE_A_IFINDEX, 7);
    mnl_attr_put_strz(m, WGDEVICE_A_IFNAME, "wg_1");
    mnl_attr_put_u16(m, WGDEVICE_A_LISTEN_PORT, 51820);
    uint8_t priv[32] = {0xee};
    mnl_attr_put(m, WGDEVICE_A_PRIVATE_KEY, sizeof priv, priv);
    nlattr *peers = mnl_attr_nest_start(m, WGDEVICE_A_PEERS);
    put_peer(m, 1, 100, 200, {"10.7.0.2"});
    put_peer(m, 2, 300, 400, {"10.7.0.3"});
    mnl_attr_nest_end(m, peers);
    ASSERT_EQ(nlapi_wireguard_parse_msg(m, &wg), 0);
    // Second message: peer 2 goes on with another address, then peer 3 with none.
    Reply r2;
    m = r2.msg(30);
    mnl_attr_put_u32(m, WGDEVICE_A_IFINDEX, 7);
    peers = mnl_attr_nest_start(m, WGDEVICE_A_PEERS);
    put_peer(m, 2, 300, 400, {"10.7.0.4"});
    put_peer(m, 3, 5, 6, {});
    mnl_attr_nest_end(m, peers);
    ASSERT_EQ(nlapi_wireguard_parse_msg(m, &wg), 0);

    EXPECT_EQ(wg.ifindex, 7u);
    EXPECT_STREQ(wg.name, "wg_1");
    EXPECT_EQ(wg.listen_port, 51820);
    for (uint8_t b : wg.reserved56)
        EXPECT_EQ(b, 0); // the private key is never kept
    std::vector<const nlapi_wg_peer_t *> ps;
    for (const nlapi_wg_peer_t *p = wg.first_peer; p; p = p->next_peer)
        ps.push_back(p);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0]->number, 1);
    EXPECT_EQ(ps[2]->number, 3);
    EXPECT_EQ(ps[1]->rx_bytes, 300u);
    EXPECT_EQ(ps[1]->tx_bytes, 400u);
    ASSERT_NE(ps[1]->first_allowedip, nullptr);
    ASSERT_NE(ps[1]->first_allowedip->next, nullptr);
    EXPECT_EQ(ps[1]->last_allowedip, ps[1]->first_allowedip->next);
    EXPECT_EQ(ps[2]->first_allowedip, nullptr);
    nlapi_wireguard_free_iface(&wg);
    EXPECT_EQ(wg.first_peer, nullptr);

    // Truncated: an attribute claims more than the message holds.
    Reply r3;
    m = r3.msg(30);
    peers = mnl_attr_nest_start(m, WGDEVICE_A_PEERS);
    put_peer(m, 1, 1, 1, {"10.7.0.2"});
    mnl_attr_nest_end(m, peers);
    peers->nla_len = static_cast<uint16_t>(peers->nla_len + 64);
    nlapi_wg_iface_t bad{};
    EXPECT_EQ(nlapi_wireguard_parse_msg(m, &bad), 0); // the outer walk stops at the bad attribute
    EXPECT_EQ(bad.first_peer, nullptr);
    // A peer without its key is malformed.
    Reply r4;
    m = r4.msg(30);
    peers = mnl_attr_nest_start(m, WGDEVICE_A_PEERS);
    nlattr *p = mnl_attr_nest_start(m, 0);
    mnl_attr_put_u64(m, WGPEER_A_RX_BYTES, 1);
    mnl_attr_nest_end(m, p);
    mnl_attr_nest_end(m, peers);
    EXPECT_EQ(nlapi_wireguard_parse_msg(m, &bad), -1);
    nlapi_wireguard_free_iface(&bad);
}

TEST(WireguardParser, KernelWithoutWireguard)
{
    nlapi_wg_iface_t wg{};
    if (nlapi_wireguard_get_iface("wg_none", &wg) == 0) {
        nlapi_wireguard_free_iface(&wg);
        GTEST_SKIP() << "this kernel has WireGuard";
    }
    EXPECT_TRUE(errno == EOPNOTSUPP || errno == ENODEV) << strerror(errno);
}

} // namespace
