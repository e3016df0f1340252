/*
 * The session readers: a namespace's connection-tracking table over
 * ctnetlink (libnetfilter_conntrack parses each entry), and the state-sync
 * service's sessions; the filter tests on session records.
 */
#include "KRTinfo_common_sessions.h"

#include "KRTinfo_common_failover.h"
#include "SYSLOG.h"
#include "lh.h"
#include "nbus.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <endian.h>
#include <utility>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr uint32_t kCmdSessions = 0x6108;

struct Query {
    std::string vrf;
    bool expected = false;
    uint8_t family = AF_UNSPEC;
};

Query read_query(const char *str)
{
    Query q;
    if (!str)
        return q;
    std::string s(str, strnlen(str, 4096));
    std::vector<std::string> w;
    for (size_t i = 0; i < s.size();) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > b)
            w.push_back(s.substr(b, i - b));
    }
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == "vrf" && i + 1 < w.size())
            q.vrf = w[++i];
        else if (w[i] == "expected")
            q.expected = true;
        else if (w[i] == "ipv4")
            q.family = AF_INET;
        else if (w[i] == "ipv6")
            q.family = AF_INET6;
    }
    return q;
}

/* ctnetlink messages are read with bounded libmnl walks that check each
 * attribute's kind before it is used: libnetfilter_conntrack's parser ends
 * the process on a malformed attribute. */
struct Tuple {
    bool v6 = false, have = false;
    uint8_t src[16] = {}, dst[16] = {};
    uint8_t proto = 0;
    uint16_t sport = 0, dport = 0, icmp_id = 0; /* host order */
    uint8_t icmp_type = 0, icmp_code = 0;
};

template <size_t N> bool nested(const nlattr *a, const nlattr *(&tb)[N])
{
    if (mnl_attr_validate(a, MNL_TYPE_NESTED) < 0)
        return false;
    struct P {
        const nlattr **tb;
    } p{tb};
    return mnl_attr_parse_nested(
               a,
               [](const nlattr *x, void *d) -> int {
                   const uint16_t t = mnl_attr_get_type(x);
                   if (t < N)
                       static_cast<P *>(d)->tb[t] = x;
                   return MNL_CB_OK;
               },
               &p) >= 0;
}

bool ok_len(const nlattr *a, size_t n)
{
    return a && mnl_attr_get_payload_len(a) == n;
}

bool read_tuple(const nlattr *t, Tuple &out)
{
    const nlattr *tb[CTA_TUPLE_MAX + 1] = {}, *ip[CTA_IP_MAX + 1] = {}, *pr[CTA_PROTO_MAX + 1] = {};
    if (!nested(t, tb) || !tb[CTA_TUPLE_IP] || !nested(tb[CTA_TUPLE_IP], ip))
        return false;
    if (ok_len(ip[CTA_IP_V4_SRC], 4) && ok_len(ip[CTA_IP_V4_DST], 4)) {
        memcpy(out.src, mnl_attr_get_payload(ip[CTA_IP_V4_SRC]), 4);
        memcpy(out.dst, mnl_attr_get_payload(ip[CTA_IP_V4_DST]), 4);
    } else if (ok_len(ip[CTA_IP_V6_SRC], 16) && ok_len(ip[CTA_IP_V6_DST], 16)) {
        out.v6 = true;
        memcpy(out.src, mnl_attr_get_payload(ip[CTA_IP_V6_SRC]), 16);
        memcpy(out.dst, mnl_attr_get_payload(ip[CTA_IP_V6_DST]), 16);
    } else {
        return false;
    }
    if (tb[CTA_TUPLE_PROTO] && nested(tb[CTA_TUPLE_PROTO], pr)) {
        if (ok_len(pr[CTA_PROTO_NUM], 1))
            out.proto = mnl_attr_get_u8(pr[CTA_PROTO_NUM]);
        if (ok_len(pr[CTA_PROTO_SRC_PORT], 2))
            out.sport = ntohs(mnl_attr_get_u16(pr[CTA_PROTO_SRC_PORT]));
        if (ok_len(pr[CTA_PROTO_DST_PORT], 2))
            out.dport = ntohs(mnl_attr_get_u16(pr[CTA_PROTO_DST_PORT]));
        const int id = out.v6 ? CTA_PROTO_ICMPV6_ID : CTA_PROTO_ICMP_ID;
        const int ty = out.v6 ? CTA_PROTO_ICMPV6_TYPE : CTA_PROTO_ICMP_TYPE;
        const int co = out.v6 ? CTA_PROTO_ICMPV6_CODE : CTA_PROTO_ICMP_CODE;
        if (ok_len(pr[id], 2))
            out.icmp_id = ntohs(mnl_attr_get_u16(pr[id]));
        if (ok_len(pr[ty], 1))
            out.icmp_type = mnl_attr_get_u8(pr[ty]);
        if (ok_len(pr[co], 1))
            out.icmp_code = mnl_attr_get_u8(pr[co]);
    }
    out.have = true;
    return true;
}

void put(network_ip_address_port_only_t &p, bool v6, const uint8_t *addr, uint16_t port)
{
    network_ip_address_port_only_init(&p);
    p.address.version = v6 ? NETWORK_IP_VERSION_6 : NETWORK_IP_VERSION_4;
    memcpy(p.address.addr, addr, v6 ? 16 : 4);
    p.port = port;
}

/* The two tuples into a record (flag bit 1 clear: p1 original source, p3
 * original destination, p4 reply source, p2 reply destination). */
void record_of(const Tuple &o, const Tuple &r, session_t &s)
{
    s.protocol = o.proto;
    put(s.p1, o.v6, o.src, o.sport);
    put(s.p3, o.v6, o.dst, o.dport);
    put(s.p4, r.v6, r.src, r.sport);
    put(s.p2, r.v6, r.dst, r.dport);
    if (o.proto == IPPROTO_ICMP || o.proto == IPPROTO_ICMPV6) {
        s.icmp_id = o.icmp_id;
        s.icmp_type = o.icmp_type;
        s.icmp_code = o.icmp_code;
    }
}

uint64_t counter(const nlattr *a, int which)
{
    const nlattr *tb[CTA_COUNTERS_MAX + 1] = {};
    if (!a || !nested(a, tb) || !ok_len(tb[which], 8))
        return 0;
    return be64toh(mnl_attr_get_u64(tb[which]));
}

const nlattr *const *top(const nlmsghdr *nlh, const nlattr **tb, size_t n)
{
    struct P {
        const nlattr **tb;
        size_t n;
    } p{tb, n};
    if (mnl_attr_parse(nlh, sizeof(nfgenmsg),
                       [](const nlattr *x, void *d) -> int {
                           auto *q = static_cast<P *>(d);
                           const uint16_t t = mnl_attr_get_type(x);
                           if (t < q->n)
                               q->tb[t] = x;
                           return MNL_CB_OK;
                       },
                       &p) < 0)
        return nullptr;
    return tb;
}

struct Dump {
    KRTinfo_sessions_prepare_ctx_t *ctx;
    bool expected;
    int stored = 0;
    unsigned seen = 0;
};

void deliver(Dump &d, session_t &s)
{
    KRTinfo_sessions_prepare_ctx_t *ctx = d.ctx;
    if (++d.seen % 1000 == 0 && ctx->wd)
        ctx->wd();
    if (ctx->is_filtered && ctx->is_filtered(&s, &ctx->filter))
        return;
    if (ctx->store && ctx->store(&s, ctx->container, &ctx->overflow))
        ++d.stored;
}

void skipped()
{
    if (SYSLOG_flag_get(12, 1))
        SYSLOG_message(LOG_DEBUG, "%%REF-D-OI: <KRTinfo_sessions_nftables_prepare> conntrack message skipped: "
                                  "it does not parse");
}

int dump_cb(const nlmsghdr *nlh, void *data)
{
    auto &d = *static_cast<Dump *>(data);
    session_t s;
    if (KRTinfo_sessions_record_from_message(nlh, nlh->nlmsg_len, &s) == 0)
        deliver(d, s);
    else
        skipped();
    return MNL_CB_OK;
}

int exp_cb(const nlmsghdr *nlh, void *data)
{
    auto &d = *static_cast<Dump *>(data);
    session_t s;
    if (KRTinfo_sessions_record_from_message(nlh, nlh->nlmsg_len, &s) == 0)
        deliver(d, s);
    else
        skipped();
    return MNL_CB_OK;
}

struct Opener {
    mnl_socket *sock = nullptr;
};

void open_here(void *arg)
{
    auto *o = static_cast<Opener *>(arg);
    mnl_socket *s = mnl_socket_open(NETLINK_NETFILTER);
    if (s && mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(s);
        s = nullptr;
    }
    o->sock = s;
}

void release_opener(void *arg)
{
    auto *o = static_cast<Opener *>(arg);
    if (o->sock)
        mnl_socket_close(o->sock);
    delete o;
}

} // namespace

extern "C" int KRTinfo_sessions_record_from_message(const void *nlmsg, size_t len, session_t *out)
{
    const auto *nlh = static_cast<const nlmsghdr *>(nlmsg);
    if (!nlh || !out || len < NLMSG_LENGTH(sizeof(nfgenmsg)) || nlh->nlmsg_len > len ||
        nlh->nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg)))
        return -1;
    session_t &s = *out;
    memset(&s, 0, sizeof s);
    s.position = UINT32_MAX;
    const bool expect = (nlh->nlmsg_type >> 8) == NFNL_SUBSYS_CTNETLINK_EXP;
    Tuple o, r;
    if (expect) {
        const nlattr *tb[CTA_EXPECT_MAX + 1] = {};
        if (!top(nlh, tb, CTA_EXPECT_MAX + 1) || !tb[CTA_EXPECT_TUPLE] || !read_tuple(tb[CTA_EXPECT_TUPLE], o))
            return -1;
        /* The expected connection's reply is its tuple the other way round. */
        r = o;
        std::swap(r.src, r.dst);
        std::swap(r.sport, r.dport);
        if (ok_len(tb[CTA_EXPECT_ID], 4))
            s.id = ntohl(mnl_attr_get_u32(tb[CTA_EXPECT_ID]));
        if (ok_len(tb[CTA_EXPECT_TIMEOUT], 4))
            s.reader2 = ntohl(mnl_attr_get_u32(tb[CTA_EXPECT_TIMEOUT]));
        record_of(o, r, s);
        return 0;
    }
    const nlattr *tb[CTA_MAX + 1] = {};
    if (!top(nlh, tb, CTA_MAX + 1) || !tb[CTA_TUPLE_ORIG] || !tb[CTA_TUPLE_REPLY] ||
        !read_tuple(tb[CTA_TUPLE_ORIG], o) || !read_tuple(tb[CTA_TUPLE_REPLY], r) || o.v6 != r.v6)
        return -1;
    record_of(o, r, s);
    if (ok_len(tb[CTA_ID], 4))
        s.id = ntohl(mnl_attr_get_u32(tb[CTA_ID]));
    if (ok_len(tb[CTA_STATUS], 4))
        s.reader1 = ntohl(mnl_attr_get_u32(tb[CTA_STATUS]));
    if (ok_len(tb[CTA_TIMEOUT], 4))
        s.reader2 = ntohl(mnl_attr_get_u32(tb[CTA_TIMEOUT]));
    s.pkts = counter(tb[CTA_COUNTERS_ORIG], CTA_COUNTERS_PACKETS) + counter(tb[CTA_COUNTERS_REPLY], CTA_COUNTERS_PACKETS);
    s.bytes = counter(tb[CTA_COUNTERS_ORIG], CTA_COUNTERS_BYTES) + counter(tb[CTA_COUNTERS_REPLY], CTA_COUNTERS_BYTES);
    return 0;
}

extern "C" int KRTinfo_sessions_nftables_prepare(KRTinfo_sessions_prepare_ctx_t *ctx, const char *str,
                                                 KRTinfo_err_t *err)
{
    (void)err;
    if (!ctx)
        return -1;
    const Query q = read_query(str);
    const char *vrf = q.vrf.c_str();
    if (!lh_netns_name_is_valid(vrf))
        return -1;
    auto *op = new (std::nothrow) Opener;
    if (!op)
        return -1;
    /* The socket is opened in the VRF by a worker; it stays bound there and
     * is read from here. */
    if (lh_netns_run(vrf, 0, open_here, op, release_opener, 20) != 0) {
        if (errno != ETIMEDOUT)
            delete op;
        return -1;
    }
    mnl_socket *sock = op->sock;
    delete op;
    if (!sock)
        return -1;
    memset(ctx->netns, 0, sizeof ctx->netns);
    if (!lh_netns_is_default(vrf))
        strncpy(ctx->netns, vrf, sizeof ctx->netns - 1);
    char buf[8192];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = static_cast<uint16_t>((q.expected ? NFNL_SUBSYS_CTNETLINK_EXP : NFNL_SUBSYS_CTNETLINK) << 8 |
                                            (q.expected ? static_cast<int>(IPCTNL_MSG_EXP_GET) : static_cast<int>(IPCTNL_MSG_CT_GET)));
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
    auto *g = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    g->nfgen_family = q.family;
    g->version = NFNETLINK_V0;
    g->res_id = 0;
    int ret = -1;
    Dump d{ctx, q.expected};
    if (mnl_socket_sendto(sock, nlh, nlh->nlmsg_len) >= 0) {
        for (;;) {
            const ssize_t n = mnl_socket_recvfrom(sock, buf, sizeof buf);
            if (n <= 0)
                break;
            ret = mnl_cb_run(buf, static_cast<size_t>(n), 0, 0, q.expected ? exp_cb : dump_cb, &d);
            if (ret <= 0)
                break;
        }
    }
    mnl_socket_close(sock);
    return ret < 0 ? -1 : d.stored;
}

extern "C" int KRTinfo_sessions_failover_prepare(KRTinfo_sessions_prepare_ctx_t *ctx, const char *str,
                                                 KRTinfo_err_t *err)
{
    (void)err;
    if (!ctx)
        return -1;
    const Query q = read_query(str);
    char vrf[32] = {};
    strncpy(vrf, q.vrf.c_str(), sizeof vrf - 1);
    nbus_opts_t opts;
    nbus_opts_init(&opts, 1);
    nbus_ret_t h = nbus_init(0, 0, &opts);
    if (!h.success)
        return -1;
    auto *handle = static_cast<nbus_t *>(h.value);
    int rc = -1;
    nbus_dst_t dst;
    nbus_dst_local(&dst, KRTINFO_FW_SYNC_SERVICE);
    if (nbus_msg_t *m = nbus_msg_request_zc(&dst, vrf, sizeof vrf)) {
        nbus_msg_set_cmd(m, kCmdSessions);
        nbus_request_opts_t ro{};
        nbus_ret_t r = nbus_request(handle, m, &ro);
        if (r.success) {
            auto *reply = static_cast<nbus_msg_t *>(r.value);
            size_t n = 0;
            const auto *p = static_cast<const uint8_t *>(reply ? nbus_msg_data(reply, &n) : nullptr);
            if (n % sizeof(session_t) == 0) {
                Dump d{ctx, false};
                for (size_t i = 0; i < n / sizeof(session_t); ++i) {
                    session_t s;
                    memcpy(&s, p + i * sizeof s, sizeof s);
                    deliver(d, s);
                }
                rc = d.stored;
            }
            if (reply)
                nbus_msg_free(reply);
        }
        nbus_msg_free(m);
    }
    nbus_deinit(handle);
    return rc;
}

namespace
{

struct Ends {
    network_ip_address_t osrc, odst, rsrc, rdst;
    uint32_t osport, odport, rsport, rdport;
};

Ends ends_of(const session_t &s)
{
    const bool sw = (s.flags & KRTINFO_SESSION_SWAPPED) != 0;
    const network_ip_address_port_only_t &os = sw ? s.p2 : s.p1, &od = sw ? s.p4 : s.p3, &rs = sw ? s.p3 : s.p4,
                                          &rd = sw ? s.p1 : s.p2;
    Ends e;
    network_ip_address_only_to_network_ip_address(&os.address, &e.osrc);
    network_ip_address_only_to_network_ip_address(&od.address, &e.odst);
    network_ip_address_only_to_network_ip_address(&rs.address, &e.rsrc);
    network_ip_address_only_to_network_ip_address(&rd.address, &e.rdst);
    e.osport = os.port;
    e.odport = od.port;
    e.rsport = rs.port;
    e.rdport = rd.port;
    return e;
}

} // namespace

extern "C" int KRTinfo_session_is_filtered2(const void *session, const void *filter)
{
    if (!session || !filter)
        return 0;
    session_t s;
    KRTinfo_sessions_filter_t f;
    memcpy(&s, session, sizeof s);
    memcpy(&f, filter, sizeof f);
    if (!f.set)
        return 0;
    const Ends e = ends_of(s);
    if (network_ip_version_is_valid(f.ip_version) && network_ip_version(&e.osrc) != f.ip_version)
        return 1;
    if (f.protocol >= 0 && f.protocol != s.protocol)
        return 1;
    const bool nat = !network_ip_address_eq(&e.odst, &e.rsrc) || !network_ip_address_eq(&e.osrc, &e.rdst) ||
                     e.odport != e.rsport || e.osport != e.rdport;
    if ((f.type == 0 && !nat) || (f.type == 1 && nat))
        return 1;
    const struct {
        const network_ip_prefix_t &p;
        const network_ip_address_t &a;
    } prefixes[] = {{f.in_src, e.osrc}, {f.in_dst, e.odst}, {f.out_src, e.rsrc}, {f.out_dst, e.rdst}};
    for (const auto &k : prefixes)
        if (network_ip_prefix_is_valid(&k.p) && !network_ip_prefix_contains(&k.p, &k.a))
            return 1;
    const uint32_t want[4] = {f.in_src_port, f.in_dst_port, f.out_src_port, f.out_dst_port};
    const uint32_t have[4] = {e.osport, e.odport, e.rsport, e.rdport};
    for (int i = 0; i < 4; ++i)
        if (want[i] != 0 && want[i] != have[i])
            return 1;
    return 0;
}

extern "C" int KRTinfo_session_is_filtered(const void *filter, const void *session)
{
    return KRTinfo_session_is_filtered2(session, filter);
}

extern "C" void KRTinfo_session_swap_addresses(void *session)
{
    if (!session)
        return;
    uint16_t flags;
    memcpy(&flags, static_cast<char *>(session) + offsetof(session_t, flags), 2);
    flags ^= KRTINFO_SESSION_SWAPPED;
    memcpy(static_cast<char *>(session) + offsetof(session_t, flags), &flags, 2);
}
