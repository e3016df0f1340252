// Remote-access helpers: the peer address of a point-to-point link over
// rtnetlink, counter block arithmetic, and WireGuard devices over the
// kernel's "wireguard" generic-netlink family. All in the calling thread's
// network namespace.
#include "nlapi.h"
#include "nlapi_dump.h"

#include "lh.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <linux/wireguard.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

/* Attributes in [start, end): libmnl's iteration macros do not compile as
 * C++ (void * to nlattr *), so the same walk is spelt out; mnl_attr_ok
 * checks that each attribute lies wholly inside the range. */
struct AttrRange {
    const char *start, *end;
    // The iterator carries the end of the range itself, so whether to go on is decided from its
    // own two pointers.
    struct It {
        const nlattr *a;
        const char *end;
        // The argument is ignored: this is a test for "another whole attribute starts here", not a
        // comparison of positions. With 3 bytes left it is false, since not even an attribute
        // header fits, and a stated length beyond the range ends the walk too. A broken tail is
        // therefore dropped silently rather than reported.
        bool operator!=(const It &) const { return mnl_attr_ok(a, static_cast<int>(end - reinterpret_cast<const char *>(a))); }
        It &operator++()
        {
            a = mnl_attr_next(a);
            return *this;
        }
        const nlattr *operator*() const { return a; }
    };
    It begin() const { return {reinterpret_cast<const nlattr *>(start), end}; }
    // The null pointer is just a placeholder: a range-for puts begin() on the left of !=, and that
    // operator does not look at its right side.
    It end_() const { return {nullptr, end}; }
};
// Gives AttrRange the begin()/end() pair a range-for looks for, as AttrRange names its own end_().
struct Attrs {
    AttrRange r;
    AttrRange::It begin() const { return r.begin(); }
    AttrRange::It end() const { return r.end_(); }
};
// Attributes that follow a family header of `off` bytes. libmnl rounds `off` up to the 4-byte
// netlink alignment.
Attrs msg_attrs(const nlmsghdr *m, size_t off)
{
    const char *s = static_cast<const char *>(mnl_nlmsg_get_payload_offset(m, off));
    const char *e = static_cast<const char *>(mnl_nlmsg_get_payload_tail(m));
    // A message shorter than its family header would put the tail before the start; clamping makes
    // that an empty range.
    return {{s, e < s ? s : e}};
}
// The range ends at the payload length the nest itself states, so the nest must already have
// passed mnl_attr_ok in the walk that produced it.
Attrs nested_attrs(const nlattr *nest)
{
    const char *s = static_cast<const char *>(mnl_attr_get_payload(nest));
    return {{s, s + mnl_attr_get_payload_len(nest)}};
}

int netlink_socket_timed(int proto) noexcept
{
    int fd = nlapi::netlink_socket_here(proto);
    if (fd < 0)
        return -1;
    // A kernel that never answers must not hang the request thread.
    timeval tv{5, 0};
    // The limit holds for each receive, not for a whole dump: a recv that gets nothing for 5
    // seconds fails with EAGAIN, while a long dump that keeps delivering is not cut off.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

} // namespace

int nlapi::parse_peer_addr(const nlmsghdr *m, unsigned index, uint32_t *peer) noexcept
{
    // The length check comes before the cast below, which reads the ifaddrmsg fields. Other
    // message types and messages too short for that header count as "no peer", not as malformed.
    if (m->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(m) < sizeof(ifaddrmsg))
        return 0;
    const auto *a = static_cast<const ifaddrmsg *>(mnl_nlmsg_get_payload(m));
    if (a->ifa_family != AF_INET || a->ifa_index != index)
        return 0;
    // Both addresses are collected first and compared after the loop, so the order of the
    // attributes in the message does not matter.
    const void *local = nullptr, *addr = nullptr;
    for (const nlattr *at : msg_attrs(m, sizeof(ifaddrmsg))) {
        const uint16_t t = mnl_attr_get_type(at);
        // Four bytes are read from each of these two below, so a shorter one has to be refused
        // here.
        if ((t == IFA_LOCAL || t == IFA_ADDRESS) && mnl_attr_get_payload_len(at) < 4)
            return -1;
        if (t == IFA_LOCAL)
            local = mnl_attr_get_payload(at);
        else if (t == IFA_ADDRESS)
            addr = mnl_attr_get_payload(at);
    }
    // On a point-to-point link IFA_ADDRESS is the peer and differs from IFA_LOCAL.
    if (local && addr && memcmp(local, addr, 4) != 0) {
        memcpy(peer, addr, 4);
        return 1;
    }
    return 0;
}

// Success does not mean a peer exists: a link without one returns 0 with *address set to 0. On
// failure *address is left untouched and errno tells why.
extern "C" int nlapi_get_peer_address_by_interface_name(const char *name, uint32_t *address)
{
    // IF_NAMESIZE counts the terminating NUL, so at most 15 characters pass.
    if (!name || !address || !*name || strlen(name) >= IF_NAMESIZE) {
        errno = EINVAL;
        return -1;
    }
    const unsigned index = if_nametoindex(name);
    if (index == 0) {
        errno = ENODEV;
        return -1;
    }
    nlapi::Fd s{netlink_socket_timed(NETLINK_ROUTE)};
    if (s.fd < 0)
        return -1;
    try {
        nlapi::Dumper d(s.fd);
        ifaddrmsg ifa{};
        ifa.ifa_family = AF_INET;
        uint32_t peer = 0;
        bool found = false;
        // Messages are still handled after an interruption, and an interrupted dump counts as
        // success below; just DumpError fails the call.
        auto r = d.run(RTM_GETADDR, &ifa, sizeof ifa, nullptr, 0, true, [&](const nlmsghdr *m) -> int {
            // The first peer wins. Without this check a later address of the same link could
            // replace it, or set `found` back to false.
            if (found)
                return 0;
            const int p = nlapi::parse_peer_addr(m, index, &peer);
            if (p < 0) {
                errno = EBADMSG;
                return -1;
            }
            found = p == 1;
            return 0;
        });
        if (r == nlapi::DumpError)
            return -1;
        *address = found ? peer : 0;
        return 0;
    } catch (...) {
        // The dump buffer is allocated inside the try block; an exception must not travel out
        // through the C interface, so it becomes an errno.
        errno = ENOMEM;
        return -1;
    }
}

// Subtracts counter by counter and stops at 0, so a counter that was reset between two samples
// does not turn into a huge number: 130 - 100 gives 30, 100 - 130 gives 0.
extern "C" void nlapi_if_netstat_sub(nlapi_if_netstat_t *result, const nlapi_if_netstat_t *a,
                                     const nlapi_if_netstat_t *b)
{
    if (!result || !a || !b)
        return;
    // The record is handled as 23 plain 64-bit counters; the assertion breaks the build if its
    // size changes. Working on copies lets `result` be the same record as `a` or `b`.
    uint64_t x[23], y[23];
    static_assert(sizeof x == sizeof(nlapi_if_netstat_t));
    memcpy(x, a, sizeof x);
    memcpy(y, b, sizeof y);
    for (size_t i = 0; i < 23; ++i)
        x[i] = x[i] > y[i] ? x[i] - y[i] : 0;
    memcpy(result, x, sizeof x);
}

// Adds counter by counter, with no saturation: a sum past 64 bits wraps. It relies on the size
// assertion in nlapi_if_netstat_sub, and `result` may again be one of the inputs.
extern "C" void nlapi_if_netstat_add(nlapi_if_netstat_t *result, const nlapi_if_netstat_t *a,
                                     const nlapi_if_netstat_t *b)
{
    if (!result || !a || !b)
        return;
    uint64_t x[23], y[23];
    memcpy(x, a, sizeof x);
    memcpy(y, b, sizeof y);
    for (size_t i = 0; i < 23; ++i)
        x[i] += y[i];
    memcpy(result, x, sizeof x);
}

/* ---- WireGuard -------------------------------------------------------------- */

extern "C" void nlapi_wireguard_free_iface(nlapi_wg_iface_t *iface)
{
    if (!iface)
        return;
    for (nlapi_wg_peer_t *p = iface->first_peer; p;) {
        for (nlapi_wg_allowedip_t *a = p->first_allowedip; a;) {
            // The link is read before the node that holds it is freed.
            nlapi_wg_allowedip_t *next = a->next;
            free(a);
            a = next;
        }
        nlapi_wg_peer_t *next = p->next_peer;
        free(p);
        p = next;
    }
    // With the list emptied, a second call does nothing and parsing can start a new list.
    iface->first_peer = iface->last_peer = nullptr;
}

namespace {

/* Every attribute of a nested list must fit inside it: mnl_attr_ok checks. */
int parse_allowedip(const nlattr *nest, nlapi_wg_allowedip_t *out)
{
    // Family and address are mandatory. The mask is not: without it out->cidr keeps the caller's
    // value, which is 0 from parse_peer.
    bool have_family = false, have_addr = false;
    for (const nlattr *a : nested_attrs(nest)) {
        switch (mnl_attr_get_type(a)) {
        case WGALLOWEDIP_A_FAMILY:
            if (mnl_attr_validate(a, MNL_TYPE_U16) < 0)
                return -1;
            out->family = mnl_attr_get_u16(a);
            have_family = true;
            break;
        case WGALLOWEDIP_A_IPADDR: {
            const uint16_t len = mnl_attr_get_payload_len(a);
            if (len != 4 && len != 16)
                return -1;
            memcpy(out->addr, mnl_attr_get_payload(a), len);
            have_addr = true;
            break;
        }
        case WGALLOWEDIP_A_CIDR_MASK:
            if (mnl_attr_validate(a, MNL_TYPE_U8) < 0)
                return -1;
            out->cidr = mnl_attr_get_u8(a);
            break;
        default:
            break;
        }
    }
    if (!have_family || !have_addr || (out->family != AF_INET && out->family != AF_INET6))
        return -1;
    // A /24 passes for both families, a /33 just for IPv6, and a /129 for neither.
    if ((out->family == AF_INET && out->cidr > 32) || out->cidr > 128)
        return -1;
    return 0;
}

// Adds one peer entry to the list. On failure, whatever was already linked stays on iface, for
// nlapi_wireguard_free_iface to release.
int parse_peer(const nlattr *nest, nlapi_wg_iface_t *iface)
{
    // Filled on the side, because until the key is known it is unclear whether this is a new peer
    // or more of the last one.
    nlapi_wg_peer_t tmp{};
    bool have_key = false;
    const nlattr *allowed = nullptr;
    for (const nlattr *a : nested_attrs(nest)) {
        switch (mnl_attr_get_type(a)) {
        case WGPEER_A_PUBLIC_KEY:
            if (mnl_attr_get_payload_len(a) != NLAPI_WG_KEY_LEN)
                return -1;
            memcpy(tmp.public_key, mnl_attr_get_payload(a), NLAPI_WG_KEY_LEN);
            have_key = true;
            break;
        case WGPEER_A_ENDPOINT: {
            const uint16_t len = mnl_attr_get_payload_len(a);
            // An endpoint of another size is not an error: the field stays zeroed.
            if (len == sizeof(sockaddr_in) || len == sizeof(sockaddr_in6))
                memcpy(tmp.endpoint, mnl_attr_get_payload(a), len);
            break;
        }
        case WGPEER_A_LAST_HANDSHAKE_TIME: {
            int64_t ts[2];
            if (mnl_attr_get_payload_len(a) != sizeof ts)
                return -1;
            // Copied rather than read in place, as netlink aligns attributes to 4 bytes and these
            // are 8-byte integers.
            memcpy(ts, mnl_attr_get_payload(a), sizeof ts);
            tmp.last_handshake_sec = ts[0];
            tmp.last_handshake_nsec = ts[1];
            break;
        }
        case WGPEER_A_RX_BYTES:
            if (mnl_attr_validate(a, MNL_TYPE_U64) < 0)
                return -1;
            tmp.rx_bytes = mnl_attr_get_u64(a);
            break;
        case WGPEER_A_TX_BYTES:
            if (mnl_attr_validate(a, MNL_TYPE_U64) < 0)
                return -1;
            tmp.tx_bytes = mnl_attr_get_u64(a);
            break;
        case WGPEER_A_PERSISTENT_KEEPALIVE_INTERVAL:
            if (mnl_attr_validate(a, MNL_TYPE_U16) < 0)
                return -1;
            tmp.keepalive_interval = mnl_attr_get_u16(a);
            break;
        case WGPEER_A_ALLOWEDIPS:
            // Kept for later: the addresses can be attached once the peer they belong to is
            // settled.
            allowed = a;
            break;
        default:
            break; /* the preshared key and later attributes are not kept */
        }
    }
    if (!have_key)
        return -1;

    /* A peer that did not fit in the previous message goes on in this one
     * with the same key: its further allowed addresses join it. */
    nlapi_wg_peer_t *peer = iface->last_peer;
    // Comparing with the last peer is enough as long as a continuation directly follows its first
    // part. On a match the other fields of tmp are dropped and the first values stay.
    if (!peer || memcmp(peer->public_key, tmp.public_key, NLAPI_WG_KEY_LEN) != 0) {
        peer = static_cast<nlapi_wg_peer_t *>(calloc(1, sizeof(nlapi_wg_peer_t)));
        if (!peer)
            return -1;
        *peer = tmp;
        // Numbers follow arrival order, starting at 1; a continued peer keeps its number.
        peer->number = static_cast<uint16_t>(iface->last_peer ? iface->last_peer->number + 1 : 1);
        if (iface->last_peer)
            iface->last_peer->next_peer = peer;
        else
            iface->first_peer = peer;
        iface->last_peer = peer;
    }
    if (!allowed)
        return 0;
    for (const nlattr *a : nested_attrs(allowed)) {
        nlapi_wg_allowedip_t ip{};
        if (parse_allowedip(a, &ip) != 0)
            return -1;
        auto *n = static_cast<nlapi_wg_allowedip_t *>(malloc(sizeof(nlapi_wg_allowedip_t)));
        if (!n)
            return -1;
        *n = ip;
        // Appending at the tail keeps the kernel's order, also across messages.
        n->next = nullptr;
        if (peer->last_allowedip)
            peer->last_allowedip->next = n;
        else
            peer->first_allowedip = n;
        peer->last_allowedip = n;
    }
    return 0;
}

} // namespace

// Adds one message to iface, so a device spread over several messages is built by calling this for
// each in order on the same record. The record must be zeroed before the first call, because the
// peer list is extended from last_peer.
extern "C" int nlapi_wireguard_parse_msg(const struct nlmsghdr *nlh, nlapi_wg_iface_t *iface)
{
    if (!nlh || !iface || nlh->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN)
        return -1;
    for (const nlattr *a : msg_attrs(nlh, GENL_HDRLEN)) {
        switch (mnl_attr_get_type(a)) {
        case WGDEVICE_A_IFINDEX:
            if (mnl_attr_validate(a, MNL_TYPE_U32) < 0)
                return -1;
            iface->ifindex = mnl_attr_get_u32(a);
            break;
        case WGDEVICE_A_IFNAME:
            // The payload length includes the NUL, so a name that passes fits whole and the copy
            // does not cut it.
            if (mnl_attr_validate(a, MNL_TYPE_NUL_STRING) < 0 || mnl_attr_get_payload_len(a) > sizeof iface->name)
                return -1;
            strlcpy(iface->name, mnl_attr_get_str(a), sizeof iface->name);
            break;
        case WGDEVICE_A_PUBLIC_KEY:
            if (mnl_attr_get_payload_len(a) != NLAPI_WG_KEY_LEN)
                return -1;
            memcpy(iface->public_key, mnl_attr_get_payload(a), NLAPI_WG_KEY_LEN);
            break;
        case WGDEVICE_A_LISTEN_PORT:
            if (mnl_attr_validate(a, MNL_TYPE_U16) < 0)
                return -1;
            iface->listen_port = mnl_attr_get_u16(a);
            break;
        case WGDEVICE_A_FWMARK:
            if (mnl_attr_validate(a, MNL_TYPE_U32) < 0)
                return -1;
            iface->fwmark = mnl_attr_get_u32(a);
            break;
        case WGDEVICE_A_PEERS: {
            for (const nlattr *p : nested_attrs(a)) {
                if (parse_peer(p, iface) != 0)
                    return -1;
            }
            break;
        }
        default:
            break; /* the private key is never kept */
        }
    }
    return 0;
}

namespace {

/* The id of the "wireguard" generic-netlink family; -1 with EOPNOTSUPP when
 * the kernel has none. */
int wireguard_family_id(int fd)
{
    char buf[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = GENL_ID_CTRL;
    // The requested ACK marks the end of the exchange: the family message supplies the id, and the
    // loop returns it when the ACK arrives.
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    nlh->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
    auto *g = static_cast<genlmsghdr *>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    g->cmd = CTRL_CMD_GETFAMILY;
    g->version = 1;
    mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, WG_GENL_NAME);
    // Saved now because the replies are received into the same buffer and overwrite the request.
    const uint32_t seq = nlh->nlmsg_seq;
    if (send(fd, buf, nlh->nlmsg_len, 0) != static_cast<ssize_t>(nlh->nlmsg_len))
        return -1;
    int id = -1;
    for (;;) {
        // With MSG_TRUNC the return value is the datagram's real length, so one larger than the
        // buffer shows up in the check below.
        ssize_t n = recv(fd, buf, sizeof buf, MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || static_cast<size_t>(n) > sizeof buf) {
            // A real receive error, such as the timeout, keeps its own errno; an empty or
            // oversized datagram has none and gets EBADMSG.
            if (n >= 0)
                errno = EBADMSG;
            return -1;
        }
        int len = static_cast<int>(n);
        for (const nlmsghdr *m = reinterpret_cast<const nlmsghdr *>(buf); mnl_nlmsg_ok(m, len);
             m = mnl_nlmsg_next(m, &len)) {
            if (m->nlmsg_seq != seq)
                continue;
            if (m->nlmsg_type == NLMSG_ERROR) {
                if (mnl_nlmsg_get_payload_len(m) < sizeof(nlmsgerr)) {
                    errno = EBADMSG;
                    return -1;
                }
                const auto *e = static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(m));
                if (e->error == 0)
                    return id >= 0 ? id : (errno = EOPNOTSUPP, -1); /* the ACK */
                // The controller answers ENOENT for an unknown family name, which is turned into
                // EOPNOTSUPP here.
                errno = -e->error == ENOENT ? EOPNOTSUPP : -e->error;
                return -1;
            }
            if (m->nlmsg_type != GENL_ID_CTRL || m->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN)
                continue;
            for (const nlattr *a : msg_attrs(m, GENL_HDRLEN)) {
                if (mnl_attr_get_type(a) == CTRL_ATTR_FAMILY_ID && mnl_attr_validate(a, MNL_TYPE_U16) == 0)
                    id = mnl_attr_get_u16(a);
            }
        }
    }
}

} // namespace

// On success the caller owns the peer list and releases it with nlapi_wireguard_free_iface. A
// failure part way can leave peers on the record as well, so that call is due then too.
extern "C" int nlapi_wireguard_get_iface(const char *name, nlapi_wg_iface_t *iface)
{
    if (!name || !iface || !*name || strlen(name) >= IF_NAMESIZE) {
        errno = EINVAL;
        return -1;
    }
    // Any list still held by the record is forgotten here, so a reused record must be freed first.
    memset(iface, 0, sizeof *iface);
    nlapi::Fd s{netlink_socket_timed(NETLINK_GENERIC)};
    if (s.fd < 0)
        return -1;
    const int family = wireguard_family_id(s.fd);
    if (family < 0)
        return -1;
    char attrs[NLA_HDRLEN + NLA_ALIGN(IF_NAMESIZE)] = {};
    auto *na = reinterpret_cast<nlattr *>(attrs);
    na->nla_type = WGDEVICE_A_IFNAME;
    // The length counts header, name and NUL, without padding: "wg10" gives 4 + 4 + 1 = 9, sent as
    // 12 bytes after alignment. The NUL and padding come from the zeroed array.
    na->nla_len = static_cast<uint16_t>(NLA_HDRLEN + strlen(name) + 1);
    memcpy(attrs + NLA_HDRLEN, name, strlen(name));
    genlmsghdr g{};
    g.cmd = WG_CMD_GET_DEVICE;
    g.version = WG_GENL_VERSION;
    try {
        nlapi::Dumper d(s.fd);
        int bad = 0;
        // Run once, without the retry of run_retrying: a second pass into the same record would
        // append its peers again. An interrupted dump is accepted as it is.
        auto r = d.run(static_cast<uint16_t>(family), &g, sizeof g, attrs, NLA_ALIGN(na->nla_len), true,
                       [&](const nlmsghdr *m) -> int {
                           if (nlapi_wireguard_parse_msg(m, iface) != 0) {
                               bad = 1;
                               errno = EBADMSG;
                               return -1;
                           }
                           return 0;
                       });
        if (r == nlapi::DumpError) {
            // The kernel's different answers for a missing link or one that is not WireGuard
            // become a single ENODEV. A kernel without the family has already failed above with
            // EOPNOTSUPP.
            if (!bad && (errno == ENODEV || errno == ENOENT || errno == EOPNOTSUPP))
                errno = ENODEV;
            return -1;
        }
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
