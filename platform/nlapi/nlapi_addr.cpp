// Interface addresses and neighbour deletion in the calling thread's
// network namespace, over rtnetlink. The caller picks the namespace (a
// thread that entered a VRF, or the request thread in the default one).
#include "nlapi.h"
#include "nlapi_dump.h"

#include "lh.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <vector>

namespace
{

using Node = nlapi::AddrNode;

// Turns a prefix length into a netmask of the same family. Whole bytes become 0xff, then a partial
// byte is filled from the top: for len 20, bytes 0 and 1 are 0xff and byte 2 is 0xff << 4 cut to 8
// bits, 0xf0, giving 255.255.240.0. Any family other than AF_INET is laid out as IPv6.
void mask_from_len(int family, unsigned len, sockaddr_storage *out) noexcept
{
    memset(out, 0, sizeof *out);
    uint8_t *bytes;
    unsigned max;
    if (family == AF_INET) {
        auto *s = reinterpret_cast<sockaddr_in *>(out);
        s->sin_family = AF_INET;
        bytes = reinterpret_cast<uint8_t *>(&s->sin_addr);
        max = 32;
    } else {
        auto *s = reinterpret_cast<sockaddr_in6 *>(out);
        s->sin6_family = AF_INET6;
        bytes = reinterpret_cast<uint8_t *>(&s->sin6_addr);
        max = 128;
    }
    // The clamp keeps both writes below inside the address: at len == max the loop fills every
    // byte and the remainder is 0, so bytes[len / 8] is not touched.
    if (len > max)
        len = max;
    for (unsigned i = 0; i < len / 8; ++i)
        bytes[i] = 0xff;
    if (len % 8)
        bytes[len / 8] = static_cast<uint8_t>(0xff << (8 - len % 8));
}

} // namespace

// Fills one node from one address message. Returns 0 when filled, 1 for a message to skip, -1 for
// a malformed one. All checks come before the memset, so n is untouched unless the result is 0.
// names must already be sealed, since find() does a binary search.
int nlapi::parse_addr(const nlmsghdr *m, const nlapi::IfindexMap &names, Node *n) noexcept
{
    if (m->nlmsg_type != RTM_NEWADDR)
        return 1;
    if (mnl_nlmsg_get_payload_len(m) < sizeof(ifaddrmsg))
        return -1;
    const auto *ifa = static_cast<const ifaddrmsg *>(mnl_nlmsg_get_payload(m));
    if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6)
        return 1;
    const size_t alen = ifa->ifa_family == AF_INET ? 4 : 16;
    const void *local = nullptr, *address = nullptr;
    const char *tail = static_cast<const char *>(mnl_nlmsg_get_payload_tail(m));
    for (auto *a = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(m, sizeof(ifaddrmsg)));
         mnl_attr_ok(a, static_cast<int>(tail - reinterpret_cast<const char *>(a))); a = mnl_attr_next(a)) {
        const uint16_t t = mnl_attr_get_type(a);
        // A payload shorter than the family's address would make the memcpy of 4 or 16 bytes below
        // read past the attribute.
        if ((t == IFA_LOCAL || t == IFA_ADDRESS) && mnl_attr_get_payload_len(a) < alen)
            return -1;
        if (t == IFA_LOCAL)
            local = mnl_attr_get_payload(a);
        else if (t == IFA_ADDRESS)
            address = mnl_attr_get_payload(a);
    }
    // On a point-to-point link IFA_ADDRESS is the peer: the own one is IFA_LOCAL.
    const void *own = local ? local : address;
    if (!own)
        return 1;
    const char *name = names.find(ifa->ifa_index);
    if (!name)
        return 1; // the link went away between the two dumps
    memset(n, 0, sizeof *n);
    strlcpy(n->name, name, sizeof n->name);
    if (ifa->ifa_family == AF_INET) {
        auto *s = reinterpret_cast<sockaddr_in *>(&n->addr);
        s->sin_family = AF_INET;
        memcpy(&s->sin_addr, own, 4);
    } else {
        auto *s = reinterpret_cast<sockaddr_in6 *>(&n->addr);
        s->sin6_family = AF_INET6;
        memcpy(&s->sin6_addr, own, 16);
        // The same fe80:: address can exist on several links, so it identifies an interface only
        // together with the scope id.
        if (IN6_IS_ADDR_LINKLOCAL(&s->sin6_addr))
            s->sin6_scope_id = ifa->ifa_index;
    }
    mask_from_len(ifa->ifa_family, ifa->ifa_prefixlen, &n->mask);
    // These pointers lead into the node itself, so it must stay where it was allocated: a byte
    // copy would still point at the old node. The memset leaves ifa_flags 0 and ifa_data null.
    n->ifa.ifa_name = n->name;
    n->ifa.ifa_addr = reinterpret_cast<sockaddr *>(&n->addr);
    n->ifa.ifa_netmask = reinterpret_cast<sockaddr *>(&n->mask);
    return 0;
}

// Builds the list from two dumps on one socket: link names first, because address messages are
// matched to a name by interface index, then the addresses. On failure *list stays null and
// nothing is left allocated. The result is released with nlapi_freeifaddrs.
extern "C" int nlapi_getifaddrs(struct ifaddrs **list)
{
    if (!list) {
        errno = EINVAL;
        return -1;
    }
    *list = nullptr;
    nlapi::Fd s{nlapi::netlink_socket_here(NETLINK_ROUTE)};
    if (s.fd < 0)
        return -1;
    // tail points at the link to fill next, at first head itself, so nodes are appended in dump
    // order without walking the list.
    ifaddrs *head = nullptr, **tail = &head;
    try {
        nlapi::Dumper d(s.fd);
        nlapi::IfindexMap names;
        auto r = nlapi::link_names(d, "", names);
        if (r == nlapi::DumpError)
            return -1;
        ifaddrmsg req{};
        req.ifa_family = AF_UNSPEC;
        // An interrupted first pass may already have appended nodes. The restart callback drops
        // them and points tail back at head; otherwise the second pass would duplicate entries or
        // write through a freed node.
        r = nlapi::run_retrying(
            d, RTM_GETADDR, &req, sizeof req, "address", "",
            [&] {
                nlapi_freeifaddrs(head);
                head = nullptr;
                tail = &head;
            },
            [&](const nlmsghdr *m) -> int {
                auto *n = static_cast<Node *>(malloc(sizeof(Node)));
                if (!n) {
                    errno = ENOMEM;
                    return -1;
                }
                int p = nlapi::parse_addr(m, names, n);
                if (p != 0) {
                    free(n);
                    // parse_addr sets no errno, so the callback supplies it here: the dump loop
                    // passes a negative result on without setting one. A skipped message returns 0
                    // and the dump goes on.
                    if (p < 0)
                        errno = EBADMSG;
                    return p < 0 ? -1 : 0;
                }
                *tail = &n->ifa;
                tail = &n->ifa.ifa_next;
                return 0;
            });
        if (r == nlapi::DumpError) {
            int e = errno;
            nlapi_freeifaddrs(head);
            errno = e;
            return -1;
        }
    } catch (const std::bad_alloc &) {
        nlapi_freeifaddrs(head);
        errno = ENOMEM;
        return -1;
    }
    *list = head;
    return 0;
}

// Sends one request and blocks until its own acknowledgement arrives. The caller sets nlmsg_seq,
// which must differ from that of earlier requests on this socket, or a late answer could be taken
// for this one. Returns 0, or -1 with errno.
extern "C" int nlapi_request_ack(int fd, struct nlmsghdr *req)
{
    // Without NLM_F_ACK the kernel stays silent on success and the receive loop below would keep
    // waiting.
    req->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    if (send(fd, req, req->nlmsg_len, 0) != static_cast<ssize_t>(req->nlmsg_len)) {
        if (!errno)
            errno = EIO;
        return -1;
    }
    /* An acknowledgement carries the request back: room for the largest. */
    std::vector<char> buf(16384);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EPROTO;
            return -1;
        }
        int len = static_cast<int>(n);
        for (const nlmsghdr *m = reinterpret_cast<const nlmsghdr *>(buf.data()); mnl_nlmsg_ok(m, len);
             m = mnl_nlmsg_next(m, &len)) {
            if (m->nlmsg_seq != req->nlmsg_seq || m->nlmsg_type != NLMSG_ERROR)
                continue;
            if (mnl_nlmsg_get_payload_len(m) < sizeof(nlmsgerr)) {
                errno = EPROTO;
                return -1;
            }
            nlmsgerr e;
            memcpy(&e, mnl_nlmsg_get_payload(m), sizeof e);
            // An acknowledgement is an NLMSG_ERROR with error 0; a failure carries a negative
            // errno, so -2 becomes errno 2, ENOENT.
            if (e.error == 0)
                return 0;
            errno = -e.error;
            return -1;
        }
    }
}

// Each node is a single allocation holding the name, address and mask too, so one free() per entry
// is enough. A null list is accepted.
extern "C" void nlapi_freeifaddrs(struct ifaddrs *list)
{
    while (list) {
        ifaddrs *next = list->ifa_next;
        free(list); // ifa is the first member of its Node
        list = next;
    }
}

namespace
{

/* Sends one RTM_DELNEIGH and waits for its acknowledgement: 0, or the
 * kernel's error number. */
int delete_one(int fd, uint32_t seq, const nlapi_arp_t &e) noexcept
{
    // The record's name field need not be terminated.
    char name[NLAPI_IFNAME_LEN + 1];
    memcpy(name, e.ifname, NLAPI_IFNAME_LEN);
    name[NLAPI_IFNAME_LEN] = '\0';
    // The lookup runs in the calling thread's namespace, the same one the socket was opened in, so
    // the index fits the request.
    const unsigned ifindex = if_nametoindex(name);
    if (ifindex == 0)
        return ENODEV;
    // The largest request is 48 bytes: 16 of netlink header, 12 of ndmsg and a 20-byte IPv6
    // attribute.
    char req[128]{};
    nlmsghdr *nlh = mnl_nlmsg_put_header(req);
    nlh->nlmsg_type = RTM_DELNEIGH;
    nlh->nlmsg_seq = seq;
    auto *nd = static_cast<ndmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
    nd->ndm_family = e.ip.version == NLAPI_IP_VERSION_4 ? AF_INET : AF_INET6;
    nd->ndm_ifindex = static_cast<int>(ifindex);
    mnl_attr_put(nlh, NDA_DST, e.ip.version == NLAPI_IP_VERSION_4 ? 4 : 16, e.ip.addr);
    return nlapi_request_ack(fd, nlh) == 0 ? 0 : errno;
}

} // namespace

// Tries every entry even after a failure and reports the first error: ENODEV for entry 0 and
// EINVAL for entry 2 yield ENODEV, with entry 1 still attempted.
extern "C" int nlapi_delete_neighbors(const nlapi_arp_t *entries, size_t count)
{
    if (count == 0)
        return 0;
    if (!entries) {
        errno = EINVAL;
        return -1;
    }
    nlapi::Fd s{nlapi::netlink_socket_here(NETLINK_ROUTE)};
    if (s.fd < 0)
        return -1;
    int first_err = 0;
    for (size_t i = 0; i < count; ++i) {
        const nlapi_arp_t &e = entries[i];
        // delete_one treats whatever is not version 4 as IPv6, so other values have to be stopped
        // here.
        if (e.ip.version != NLAPI_IP_VERSION_4 && e.ip.version != NLAPI_IP_VERSION_6) {
            first_err = first_err ? first_err : EINVAL;
            continue;
        }
        // Each request gets its own sequence number, starting at 1, which is what
        // nlapi_request_ack matches the answer by.
        int rc = delete_one(s.fd, static_cast<uint32_t>(i + 1), e);
        // An entry that is already gone is what the caller wanted.
        if (rc != 0 && rc != ENOENT && !first_err)
            first_err = rc;
    }
    if (first_err) {
        errno = first_err;
        return -1;
    }
    return 0;
}
