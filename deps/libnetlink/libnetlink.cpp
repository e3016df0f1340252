#include "libnetlink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <libmnl/libmnl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" int rtnl_open_byproto(struct rtnl_handle *rth, unsigned int subscriptions, int protocol)
{
    if (!rth) {
        errno = EINVAL;
        return -1;
    }
    memset(rth, 0, sizeof *rth);
    rth->proto = protocol;
    rth->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (rth->fd < 0)
        return -1;
    int sndbuf = 32768, rcvbuf = 1024 * 1024;
    if (setsockopt(rth->fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) < 0 ||
        setsockopt(rth->fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) < 0)
        goto fail;
    rth->local.nl_family = AF_NETLINK;
    rth->local.nl_groups = subscriptions;
    if (bind(rth->fd, reinterpret_cast<sockaddr *>(&rth->local), sizeof rth->local) < 0)
        goto fail;
    {
        socklen_t alen = sizeof rth->local;
        if (getsockname(rth->fd, reinterpret_cast<sockaddr *>(&rth->local), &alen) < 0)
            goto fail;
        if (alen != sizeof rth->local || rth->local.nl_family != AF_NETLINK) {
            errno = EINVAL;
            goto fail;
        }
    }
    rth->seq = static_cast<__u32>(time(nullptr));
    return 0;
fail:
    int e = errno;
    close(rth->fd);
    rth->fd = -1;
    errno = e;
    return -1;
}

extern "C" int rtnl_open(struct rtnl_handle *rth, unsigned int subscriptions)
{
    return rtnl_open_byproto(rth, subscriptions, NETLINK_ROUTE);
}

extern "C" void rtnl_close(struct rtnl_handle *rth)
{
    if (rth && rth->fd >= 0) {
        close(rth->fd);
        rth->fd = -1;
    }
}

extern "C" int rtnl_wilddump_req_filter(struct rtnl_handle *rth, int family, int type, __u32 filt_mask)
{
    if (!rth) {
        errno = EINVAL;
        return -1;
    }
    alignas(nlmsghdr) char buf[NLMSG_SPACE(sizeof(ifinfomsg)) + RTA_SPACE(sizeof(__u32))];
    memset(buf, 0, sizeof buf);
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = static_cast<__u16>(type);
    nlh->nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    nlh->nlmsg_seq = rth->dump = ++rth->seq;
    auto *ifm = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifm->ifi_family = static_cast<unsigned char>(family);
    mnl_attr_put_u32(nlh, IFLA_EXT_MASK, filt_mask);
    return static_cast<int>(send(rth->fd, buf, nlh->nlmsg_len, 0));
}

extern "C" int rtnl_wilddump_request(struct rtnl_handle *rth, int family, int type)
{
    return rtnl_wilddump_req_filter(rth, family, type, RTEXT_FILTER_VF);
}

extern "C" int rtnl_dump_request(struct rtnl_handle *rth, int type, void *req, int len)
{
    if (!rth || len < 0 || (len > 0 && !req)) {
        errno = EINVAL;
        return -1;
    }
    nlmsghdr nlh{};
    nlh.nlmsg_len = NLMSG_LENGTH(static_cast<__u32>(len));
    nlh.nlmsg_type = static_cast<__u16>(type);
    nlh.nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    nlh.nlmsg_seq = rth->dump = ++rth->seq;
    sockaddr_nl nladdr{};
    nladdr.nl_family = AF_NETLINK;
    iovec iov[2] = {{&nlh, sizeof nlh}, {req, static_cast<size_t>(len)}};
    msghdr msg{};
    msg.msg_name = &nladdr;
    msg.msg_namelen = sizeof nladdr;
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    return static_cast<int>(sendmsg(rth->fd, &msg, 0));
}

extern "C" int rtnl_dump_filter_nc(struct rtnl_handle *rth, rtnl_filter_t filter, void *arg, __u16)
{
    if (!rth || !filter) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char> buf(32768);
    for (;;) {
        // Size the buffer to the datagram first: a dump message is never cut.
        ssize_t want = recv(rth->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (want < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        if (static_cast<size_t>(want) > buf.size())
            buf.resize(static_cast<size_t>(want));
        sockaddr_nl nladdr{};
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_name = &nladdr;
        msg.msg_namelen = sizeof nladdr;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = recvmsg(rth->fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        if (n == 0) {
            errno = ENODATA;
            return -1;
        }
        if (msg.msg_flags & MSG_TRUNC) {
            errno = EMSGSIZE;
            return -1;
        }
        int len = static_cast<int>(n);
        auto *h = reinterpret_cast<nlmsghdr *>(buf.data());
        while (mnl_nlmsg_ok(h, len)) {
            if (nladdr.nl_pid != 0 || h->nlmsg_pid != rth->local.nl_pid || h->nlmsg_seq != rth->dump) {
                h = const_cast<nlmsghdr *>(mnl_nlmsg_next(h, &len));
                continue; // not a reply to this dump
            }
            if (h->nlmsg_type == NLMSG_DONE) {
                int32_t err = 0;
                if (mnl_nlmsg_get_payload_len(h) >= sizeof err)
                    memcpy(&err, mnl_nlmsg_get_payload(h), sizeof err);
                if (err < 0) {
                    errno = -err;
                    return -1;
                }
                return 0;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                nlmsgerr e{};
                if (mnl_nlmsg_get_payload_len(h) < sizeof e) {
                    errno = EBADMSG;
                    return -1;
                }
                memcpy(&e, mnl_nlmsg_get_payload(h), sizeof e);
                errno = e.error < 0 ? -e.error : EPROTO;
                return -1;
            }
            int r = filter(h, arg);
            if (r < 0)
                return r;
            h = const_cast<nlmsghdr *>(mnl_nlmsg_next(h, &len));
        }
        if (len != 0) {
            errno = EBADMSG; // a message runs past the datagram
            return -1;
        }
    }
}

extern "C" int parse_rtattr_flags(struct rtattr *tb[], int max, struct rtattr *rta, int len, unsigned short flags)
{
    if (!tb || max < 0)
        return -1;
    memset(tb, 0, sizeof(struct rtattr *) * (static_cast<size_t>(max) + 1));
    if (!rta)
        return len == 0 ? 0 : -1;
    while (RTA_OK(rta, len)) {
        unsigned short type = rta->rta_type & static_cast<unsigned short>(~flags);
        if (type <= max && !tb[type])
            tb[type] = rta;
        rta = RTA_NEXT(rta, len);
    }
    // Left-over bytes: an attribute shorter than its header or longer than
    // its container. Only the last one's padding may be missing.
    return (len > 0 || len <= -static_cast<int>(RTA_ALIGNTO)) ? -1 : 0;
}

extern "C" int parse_rtattr(struct rtattr *tb[], int max, struct rtattr *rta, int len)
{
    return parse_rtattr_flags(tb, max, rta, len, NLA_F_NESTED);
}

extern "C" int addattr_l(struct nlmsghdr *n, int maxlen, int type, const void *data, int alen)
{
    if (!n || alen < 0 || (alen > 0 && !data) || maxlen < 0)
        return -1;
    size_t len = RTA_LENGTH(static_cast<size_t>(alen));
    if (len > 0xffff || NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(len) > static_cast<size_t>(maxlen))
        return -1;
    size_t aligned = NLMSG_ALIGN(n->nlmsg_len);
    memset(reinterpret_cast<char *>(n) + n->nlmsg_len, 0, aligned - n->nlmsg_len);
    n->nlmsg_len = static_cast<__u32>(aligned);
    mnl_attr_put(n, static_cast<uint16_t>(type), static_cast<size_t>(alen), data);
    return 0;
}

extern "C" int addattr(struct nlmsghdr *n, int maxlen, int type)
{
    return addattr_l(n, maxlen, type, nullptr, 0);
}

extern "C" int addattr8(struct nlmsghdr *n, int maxlen, int type, __u8 data)
{
    return addattr_l(n, maxlen, type, &data, sizeof data);
}

extern "C" int addattr16(struct nlmsghdr *n, int maxlen, int type, __u16 data)
{
    return addattr_l(n, maxlen, type, &data, sizeof data);
}

extern "C" int addattr32(struct nlmsghdr *n, int maxlen, int type, __u32 data)
{
    return addattr_l(n, maxlen, type, &data, sizeof data);
}

extern "C" int addattr64(struct nlmsghdr *n, int maxlen, int type, __u64 data)
{
    return addattr_l(n, maxlen, type, &data, sizeof data);
}

extern "C" int addattrstrz(struct nlmsghdr *n, int maxlen, int type, const char *str)
{
    if (!str)
        return -1;
    return addattr_l(n, maxlen, type, str, static_cast<int>(strlen(str) + 1));
}

extern "C" struct rtattr *addattr_nest(struct nlmsghdr *n, int maxlen, int type)
{
    if (!n)
        return nullptr;
    struct rtattr *nest = NLMSG_TAIL(n);
    if (addattr_l(n, maxlen, type, nullptr, 0) < 0)
        return nullptr; // never hand out a nest that was not written
    return nest;
}

extern "C" int addattr_nest_end(struct nlmsghdr *n, struct rtattr *nest)
{
    if (!n || !nest)
        return -1;
    mnl_attr_nest_end(n, reinterpret_cast<nlattr *>(nest));
    return static_cast<int>(n->nlmsg_len);
}

extern "C" int ll_init_map(struct rtnl_handle *)
{
    return 0; // names are looked up when asked: nothing to cache
}

extern "C" unsigned ll_name_to_index(const char *name)
{
    if (!name || !*name)
        return 0;
    unsigned idx = if_nametoindex(name);
    if (idx == 0) {
        // iproute2 also takes back its own "if<N>" form for an unnamed index.
        unsigned v = 0;
        char tail = 0;
        if (sscanf(name, "if%u%c", &v, &tail) == 1)
            idx = v;
    }
    return idx;
}

extern "C" const char *ll_index_to_name(unsigned idx)
{
    static thread_local char buf[IF_NAMESIZE + 8];
    if (idx == 0)
        return "*";
    if (if_indextoname(idx, buf))
        return buf;
    snprintf(buf, sizeof buf, "if%u", idx);
    return buf;
}
