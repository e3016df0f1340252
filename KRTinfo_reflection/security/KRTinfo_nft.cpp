/*
 * The nftables helper of the firewall families: the socket in a VRF, the
 * rule dump loop and the rule's comment.
 */
#include "KRTinfo_nft.h"

#include "KRTinfo_object.h"
#include "KRTnetwork.h"
#include "KRTinfo_netns.h"
#include "lh.h"

#include <cerrno>
#include <cstring>
#include <endian.h>
#include <arpa/inet.h>
#include <ctime>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <unistd.h>
#include <optional>
#include <vector>

namespace krt::nft
{

// The smaller of the page size and 8192 bytes. With 4 KiB pages it yields 4096, with 64 KiB pages
// 8192; when sysconf fails, 4096 stands in for the page size. recv_loop uses the result both to
// size its buffer and as the receive limit.
size_t recv_buffer_size() noexcept
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t n = page > 0 ? static_cast<size_t>(page) : 4096;
    return n < 8192 ? n : 8192;
}

namespace
{
Socket open_bound(const char *func) noexcept
{
    Socket s(mnl_socket_open(NETLINK_NETFILTER));
    if (!s) {
        log_ptr_null(func, __LINE__, "socket");
        return nullptr;
    }
    // Group mask 0 joins no multicast group, so only replies to our own requests are expected;
    // AUTOPID lets the kernel choose the port id.
    if (mnl_socket_bind(s.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        trace(Trace::Debug, func, "mnl_socket_bind failed");
        return nullptr;
    }
    return s;
}
} // namespace

// A netlink socket belongs to the network namespace in which it was created, so only the opening
// has to happen inside the VRF. Callers must test the result for null, whichever step failed.
Socket socket_in_vrf(const char *func, const char *netns) noexcept
{
    if (lh_netns_is_default(netns))
        return open_bound(func);
    /* Opened by a worker inside the VRF; the socket stays bound to the VRF
     * and the dump runs here, in the default namespace. */
    std::optional<Socket> s = vrf_run(func, netns, NsEnter::Net, [func] { return open_bound(func); });
    // An empty optional means that the worker gave no result. A filled one may still hold a null
    // Socket, when open_bound failed and has already logged it; that null is handed on below.
    if (!s) {
        trace(Trace::Debug, func, "lh_netns_set '%s' failed", netns);
        return nullptr;
    }
    return std::move(*s);
}

// Receives datagrams and feeds them to cb through mnl_cb_run until the dump ends, a callback stops
// it or an error occurs. The result is 0 after a normal end and -1 on failure. Pointers that cb
// takes into a message do not outlive the next receive, because the one buffer is reused.
int recv_loop(const char *func, mnl_socket *sock, uint32_t seq, mnl_cb_t cb, void *arg) noexcept
{
    const size_t size = recv_buffer_size();
    std::vector<char> buf;
    // The function is noexcept, so an allocation failure must be turned into -1 here; an escaping
    // exception would terminate the process.
    try {
        buf.resize(size);
    } catch (...) {
        return -1;
    }
    int ret;
    do {
        ret = static_cast<int>(mnl_socket_recvfrom(sock, buf.data(), size));
        if (ret <= 0)
            break;
        // A positive result asks for more data, 0 marks the end of the dump or a stop by cb. Port
        // id 0 switches off the port check, and a seq of 0 does the same for the sequence check.
        ret = mnl_cb_run(buf.data(), static_cast<size_t>(ret), seq, 0, cb, arg);
    } while (ret > 0);
    if (ret == -1 && errno != 0)
        trace(Trace::Debug, func, "mnl_socket_recvfrom error errno %d(%s)", errno, strerror(errno));
    return ret;
}

// Asks for the rules of one family, with no table or chain attribute to narrow the dump, and runs
// cb on the replies. A result of -1 from the loop is passed on as failure, and other results
// become 0.
int dump_rules(const char *func, mnl_socket *sock, int family, mnl_cb_t cb, void *arg) noexcept
{
    // The request is just a netlink header and an nfgenmsg, 20 bytes together, so 512 bytes are
    // ample.
    char req[MNL_SOCKET_BUFFER_SIZE > 512 ? 512 : MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = nftnl_nlmsg_build_hdr(req, NFT_MSG_GETRULE, static_cast<uint16_t>(family),
                                          NLM_F_DUMP, static_cast<uint32_t>(time(nullptr)));
    if (mnl_socket_sendto(sock, nlh, nlh->nlmsg_len) < 0) {
        trace(Trace::Debug, func, "mnl_socket_send failed");
        return -1;
    }
    // recv_loop logs a -1 only when errno is set. Clearing it first keeps a value left by an
    // earlier call from being reported when cb itself returned -1 without setting errno.
    errno = 0;
    return recv_loop(func, sock, 0, cb, arg) == -1 ? -1 : 0;
}

// Walks the user data as records of one type byte, one length byte and the value, and returns the
// value of type 0. For the bytes 00 03 'h' 'i' 00, n is 3, the record ends at offset 5 and the
// result is "hi". The pointer leads into data, so it lives no longer than that. If type 0 occurs
// twice the last one wins, and a malformed record discards a comment already found.
const char *udata_comment(const void *data, uint32_t len) noexcept
{
    const auto *p = static_cast<const unsigned char *>(data);
    if (!p)
        return nullptr;
    const char *found = nullptr;
    uint32_t at = 0;
    while (at + 2 <= len) {
        const uint8_t type = p[at], n = p[at + 1];
        if (at + 2 + n > len)
            return nullptr; /* runs past the data: the TLVs do not parse */
        if (type == 0) {
            // The value is returned as a C string, so it must carry its own terminator within its
            // stated length.
            if (n == 0 || p[at + 2 + n - 1] != '\0')
                return nullptr;
            found = reinterpret_cast<const char *>(p + at + 2);
        }
        at += 2u + n;
    }
    return found;
}

namespace
{

/* Attribute kinds of a rule message and of the expressions read here. */
bool attr_ok(const nlattr *a, mnl_attr_data_type kind) noexcept
{
    return mnl_attr_validate(a, kind) >= 0;
}

/* The attributes within [from, from + len), walked as libmnl's loops do. */
template <class F> void attrs_in(const void *from, size_t len, F &&fn) noexcept
{
    auto *a = static_cast<const nlattr *>(from);
    // Signed on purpose: the last attribute may lack its padding. With 6 bytes left and a 6-byte
    // attribute, rem drops to -2 and the loop ends, where an unsigned count would wrap and read
    // on.
    int rem = static_cast<int>(len);
    while (mnl_attr_ok(a, rem)) {
        fn(a);
        rem -= static_cast<int>(MNL_ALIGN(a->nla_len));
        a = reinterpret_cast<const nlattr *>(reinterpret_cast<const char *>(a) + MNL_ALIGN(a->nla_len));
    }
}
template <class F> void attrs_nested(const nlattr *nest, F &&fn) noexcept
{
    attrs_in(mnl_attr_get_payload(nest), mnl_attr_get_payload_len(nest), fn);
}
template <class F> void attrs_of_msg(const nlmsghdr *nlh, F &&fn) noexcept
{
    const size_t off = MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(nfgenmsg));
    // Guards the subtraction below, which is unsigned and would wrap for a message shorter than
    // its headers.
    if (nlh->nlmsg_len < off)
        return;
    attrs_in(reinterpret_cast<const char *>(nlh) + off, nlh->nlmsg_len - off, fn);
}

// Result of parsing a rule's top level: attributes indexed by type, null where absent, pointing
// into the message.
struct Top {
    const nlattr *tb[NFTA_RULE_MAX + 1] = {};
    bool bad = false;
};

int top_cb(const nlattr *a, void *data)
{
    auto *t = static_cast<Top *>(data);
    const uint16_t type = mnl_attr_get_type(a);
    // Types beyond the known range, as a newer kernel may send, are skipped; storing them would
    // index past tb.
    if (type > NFTA_RULE_MAX)
        return MNL_CB_OK;
    bool ok = true;
    switch (type) {
    case NFTA_RULE_TABLE:
    case NFTA_RULE_CHAIN:
        ok = attr_ok(a, MNL_TYPE_NUL_STRING);
        break;
    case NFTA_RULE_HANDLE:
    case NFTA_RULE_POSITION:
        ok = attr_ok(a, MNL_TYPE_U64);
        break;
    case NFTA_RULE_EXPRESSIONS:
    case NFTA_RULE_COMPAT:
        ok = attr_ok(a, MNL_TYPE_NESTED);
        break;
    case NFTA_RULE_ID:
    case NFTA_RULE_POSITION_ID:
        ok = attr_ok(a, MNL_TYPE_U32);
        break;
    default:
        break;
    }
    if (!ok) {
        t->bad = true;
        return MNL_CB_ERROR;
    }
    t->tb[type] = a;
    return MNL_CB_OK;
}

/* Up to `max` attributes of a nested one, each by type (the last wins);
 * false when one runs past its parent. */
template <size_t N> bool nested(const nlattr *a, const nlattr *(&tb)[N]) noexcept
{
    // A lambda converts to libmnl's plain callback pointer only if it captures nothing, so the
    // array travels through the void pointer in this struct.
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

// Fills e as far as the element can be decoded and leaves the remaining fields untouched. The name
// is set before the data is examined, so expressions of other kinds still report their name.
// Strings point into the message.
void read_expr(const nlattr *elem, Expr &e) noexcept
{
    const nlattr *tb[NFTA_EXPR_MAX + 1] = {};
    if (!nested(elem, tb) || !tb[NFTA_EXPR_NAME] || !attr_ok(tb[NFTA_EXPR_NAME], MNL_TYPE_NUL_STRING))
        return;
    e.name = mnl_attr_get_str(tb[NFTA_EXPR_NAME]);
    const nlattr *data = tb[NFTA_EXPR_DATA];
    if (!data || !attr_ok(data, MNL_TYPE_NESTED))
        return;
    if (strcmp(e.name, "counter") == 0) {
        const nlattr *c[NFTA_COUNTER_MAX + 1] = {};
        if (nested(data, c) && c[NFTA_COUNTER_BYTES] && c[NFTA_COUNTER_PACKETS] &&
            attr_ok(c[NFTA_COUNTER_BYTES], MNL_TYPE_U64) && attr_ok(c[NFTA_COUNTER_PACKETS], MNL_TYPE_U64)) {
            e.counter = true;
            e.bytes = be64toh(mnl_attr_get_u64(c[NFTA_COUNTER_BYTES]));
            e.packets = be64toh(mnl_attr_get_u64(c[NFTA_COUNTER_PACKETS]));
        }
    } else if (strcmp(e.name, "immediate") == 0) {
        const nlattr *im[NFTA_IMMEDIATE_MAX + 1] = {}, *d[NFTA_DATA_MAX + 1] = {}, *v[NFTA_VERDICT_MAX + 1] = {};
        // The verdict lies three levels down: immediate data, then verdict, then code. An
        // immediate that loads an ordinary value has no verdict attribute and leaves here with
        // just its name.
        if (!nested(data, im) || !im[NFTA_IMMEDIATE_DATA] || !attr_ok(im[NFTA_IMMEDIATE_DATA], MNL_TYPE_NESTED) ||
            !nested(im[NFTA_IMMEDIATE_DATA], d) || !d[NFTA_DATA_VERDICT] ||
            !attr_ok(d[NFTA_DATA_VERDICT], MNL_TYPE_NESTED) || !nested(d[NFTA_DATA_VERDICT], v) ||
            !v[NFTA_VERDICT_CODE] || !attr_ok(v[NFTA_VERDICT_CODE], MNL_TYPE_U32))
            return;
        e.verdict = true;
        // Sent as an unsigned big-endian word, but nftables' own verdicts are negative: 0xfffffffd
        // becomes -3, which is NFT_JUMP.
        e.code = static_cast<int32_t>(ntohl(mnl_attr_get_u32(v[NFTA_VERDICT_CODE])));
        if (v[NFTA_VERDICT_CHAIN] && attr_ok(v[NFTA_VERDICT_CHAIN], MNL_TYPE_NUL_STRING))
            e.chain = mnl_attr_get_str(v[NFTA_VERDICT_CHAIN]);
    }
}

} // namespace

// Checks the lengths and message type, then parses the top level into out. The strings, user data
// and expressions in out are pointers into nlh, so out must not be used after that buffer is
// reused or freed. On failure out stays in its reset state.
bool rule_read(const char *func, const nlmsghdr *nlh, size_t len, RuleMsg &out) noexcept
{
    out = RuleMsg{};
    if (!nlh || len < NLMSG_LENGTH(sizeof(nfgenmsg)) || nlh->nlmsg_len > len ||
        nlh->nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg)) ||
        NFNL_MSG_TYPE(nlh->nlmsg_type) != NFT_MSG_NEWRULE) {
        trace(Trace::Debug, func, "nftnl_rule_nlmsg_parse failed");
        return false;
    }
    Top t;
    if (mnl_attr_parse(nlh, sizeof(nfgenmsg), top_cb, &t) < 0 || t.bad) {
        trace(Trace::Debug, func, "nftnl_rule_nlmsg_parse failed");
        return false;
    }
    const auto *g = static_cast<const nfgenmsg *>(mnl_nlmsg_get_payload(nlh));
    out.family = g->nfgen_family;
    if (t.tb[NFTA_RULE_TABLE])
        out.table = mnl_attr_get_str(t.tb[NFTA_RULE_TABLE]);
    if (t.tb[NFTA_RULE_CHAIN])
        out.chain = mnl_attr_get_str(t.tb[NFTA_RULE_CHAIN]);
    if (t.tb[NFTA_RULE_HANDLE])
        out.handle = be64toh(mnl_attr_get_u64(t.tb[NFTA_RULE_HANDLE]));
    if (const nlattr *u = t.tb[NFTA_RULE_USERDATA]) {
        out.udata = mnl_attr_get_payload(u);
        out.udata_len = mnl_attr_get_payload_len(u);
    }
    out.exprs = t.tb[NFTA_RULE_EXPRESSIONS];
    return true;
}

// Decodes the expressions one at a time, in message order, and calls fn for each list element. An
// element that cannot be decoded is still passed on, with unset fields. The Expr lives only for
// the duration of the call.
void each_expr(const RuleMsg &r, void (*fn)(const Expr &, void *), void *arg) noexcept
{
    if (!r.exprs)
        return;
    attrs_nested(r.exprs, [&](const nlattr *elem) {
        if (mnl_attr_get_type(elem) != NFTA_LIST_ELEM || !attr_ok(elem, MNL_TYPE_NESTED))
            return;
        Expr e;
        read_expr(elem, e);
        fn(e, arg);
    });
}

// Builds at `at` a request replacing the rule in nlh by a copy whose counters are zero, and
// returns its length. A result of 0 means that it did not fit in room, and the partly written
// bytes must not be sent. The source message is left unchanged.
size_t replace_with_zero_counters(const nlmsghdr *nlh, const RuleMsg &r, char *at, size_t room,
                                  uint32_t seq) noexcept
{
    if (room < MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(nfgenmsg)))
        return 0;
    nlmsghdr *m = nftnl_nlmsg_build_hdr(at, NFT_MSG_NEWRULE, r.family, NLM_F_REPLACE | NLM_F_ACK, seq);
    bool fits = true;
    attrs_of_msg(nlh, [&](const nlattr *a) {
        /* Without its position the rule is replaced where it stands. */
        if (!fits || mnl_attr_get_type(a) == NFTA_RULE_POSITION)
            return;
        // Copies the raw nla_type, which keeps the nested flag that mnl_attr_get_type strips. Room
        // is measured from the start of the message, headers included.
        fits = mnl_attr_put_check(m, room, a->nla_type, mnl_attr_get_payload_len(a), mnl_attr_get_payload(a));
    });
    if (!fits)
        return 0;
    /* Zero the counters of the copy in place. */
    attrs_of_msg(m, [](const nlattr *a) {
        if (mnl_attr_get_type(a) != NFTA_RULE_EXPRESSIONS || !attr_ok(a, MNL_TYPE_NESTED))
            return;
        attrs_nested(a, [](const nlattr *elem) {
            const nlattr *tb[NFTA_EXPR_MAX + 1] = {};
            if (!attr_ok(elem, MNL_TYPE_NESTED) || !nested(elem, tb) || !tb[NFTA_EXPR_NAME] ||
                !tb[NFTA_EXPR_DATA] || !attr_ok(tb[NFTA_EXPR_NAME], MNL_TYPE_NUL_STRING) ||
                strcmp(mnl_attr_get_str(tb[NFTA_EXPR_NAME]), "counter") != 0 ||
                !attr_ok(tb[NFTA_EXPR_DATA], MNL_TYPE_NESTED))
                return;
            const nlattr *c[NFTA_COUNTER_MAX + 1] = {};
            if (!nested(tb[NFTA_EXPR_DATA], c))
                return;
            for (int k : {NFTA_COUNTER_BYTES, NFTA_COUNTER_PACKETS})
                if (c[k] && attr_ok(c[k], MNL_TYPE_U64))
                    memset(mnl_attr_get_payload(c[k]), 0, 8);
        });
    });
    return m->nlmsg_len;
}

// Gives -1 for a version that is neither, which callers have to rule out before using the result
// as a family.
int family_of_ip_version(uint32_t version) noexcept
{
    if (network_ip_version_is_ip4(version))
        return NFPROTO_IPV4;
    if (network_ip_version_is_ip6(version))
        return NFPROTO_IPV6;
    return -1;
}

} // namespace krt::nft
