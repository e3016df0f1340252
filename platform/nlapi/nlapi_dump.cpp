/*
 * Opens rtnetlink sockets in the default or a named network namespace, runs dumps over them and
 * decodes the replies into link, neighbour and traffic control records. A caller gets a socket
 * from route_socket_open or through for_each_namespace, wraps it in a Dumper and passes a callback
 * that hands each message to one of the parsers. The parsers share one convention: 0 for a filled
 * record, 1 for a message to skip, -1 for a malformed one. Address and neighbour messages carry
 * only an interface index, so link_names has to fill and seal an IfindexMap before they are
 * parsed.
 */
#include "nlapi_dump.h"

#include "SYSLOG.h"
#include "lh.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/gen_stats.h>
#include <linux/neighbour.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <new>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace nlapi {

namespace {

// Closes the directory on every way out of for_each_namespace, including a visit that ends the
// walk early or throws.
struct DirGuard {
    DIR *d;
    ~DirGuard()
    {
        if (d)
            closedir(d);
    }
};

/* What a VRF's worker opens; a worker that was given up closes it. */
struct OpenInNs {
    int fd = -1;
    // errno belongs to a thread, so the worker's value has to travel back in the record.
    int err = 0;
};

void open_in_ns(void *p)
{
    auto *a = static_cast<OpenInNs *>(p);
    a->fd = netlink_socket_here(NETLINK_ROUTE);
    if (a->fd < 0)
        a->err = errno;
}

void open_in_ns_release(void *p)
{
    auto *a = static_cast<OpenInNs *>(p);
    if (a->fd >= 0)
        close(a->fd);
    delete a;
}

/* The rounds of 3 seconds a namespace's socket may take to open. */
constexpr unsigned kOpenRounds = 20;

} // namespace

// Opens and binds a netlink socket in the calling thread's current namespace. Returns the
// descriptor, which the caller must close, or -1 with errno.
int netlink_socket_here(int proto) noexcept
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (fd < 0)
        return -1;
    // nl_pid stays 0, which lets the kernel choose a unique port id, so one process can hold
    // several of these sockets at once.
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // close() may overwrite errno, and the caller needs the reason bind() failed.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Accepts a name that can stand as a single file name in the namespace directory: not empty, short
// enough to leave room for a terminator in NLAPI_VRF_LEN, no slash and neither "." nor "..". The
// default namespace's name is refused as well, so callers test for it separately.
bool vrf_name_is_plain(const char *name) noexcept
{
    if (!name || !*name)
        return false;
    // The bounded length check comes first: once it has passed, the string is known to be
    // terminated within NLAPI_VRF_LEN bytes.
    size_t n = strnlen(name, NLAPI_VRF_LEN);
    if (n >= NLAPI_VRF_LEN)
        return false; // would not fit the records' VRF field
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || lh_netns_is_default(name))
        return false;
    return strchr(name, '/') == nullptr;
}

bool vrf_name_is_default(const char *name) noexcept
{
    return name && lh_netns_is_default(name);
}

// Returns a route socket for the namespace, the default one for null or its name, or -1 with
// errno. A named namespace is entered by a worker, so the calling thread never changes its own.
// The record is on the heap because it may outlive this call when the worker is given up.
int route_socket_open(const char *vrf) noexcept
{
    if (!vrf || lh_netns_is_default(vrf))
        return netlink_socket_here(NETLINK_ROUTE);
    auto *a = new (std::nothrow) OpenInNs;
    if (!a) {
        errno = ENOMEM;
        return -1;
    }
    /* The socket stays bound to the namespace it was made in; the switch
     * dies with the worker. */
    if (lh_netns_run(vrf, 0, open_in_ns, a, open_in_ns_release, kOpenRounds) != 0) {
        const int e = errno;
        // After a timeout the worker may still be using the record, and the release callback
        // passed above disposes of it. Releasing it here too would free it twice. On other
        // failures it still belongs to this function.
        if (e != ETIMEDOUT)
            open_in_ns_release(a);
        errno = e;
        return -1;
    }
    // Both values are copied out before the record is deleted; from here the descriptor belongs to
    // the caller.
    const int fd = a->fd;
    const int e = a->err;
    delete a;
    if (fd < 0)
        errno = e;
    return fd;
}

// Calls visit with a name and an open route socket, for one namespace or, when vrf is null, for
// the default one and then each named one. The default namespace is passed as "". A nonzero result
// from visit ends the walk and is returned as is; -1 with errno also reports a socket that could
// not be opened.
int for_each_namespace(const char *vrf, const std::function<int(const char *, int)> &visit)
{
    auto visit_default = [&]() -> int {
        Fd s(route_socket_open(nullptr));
        if (s.fd < 0)
            return -1;
        return visit("", s.fd);
    };
    auto visit_vrf = [&](const char *name, bool must) -> int {
        Fd s(route_socket_open(name));
        if (s.fd < 0) {
            // A namespace the caller asked for by name must open or the call fails; one met during
            // the walk is only logged, and the 0 lets the walk continue.
            if (must)
                return -1;
            // A stale file under /var/run/netns must not hide the others.
            KRTlog_printf(LOG_WARNING, "nlapi: skipping network namespace '%s': %s", name,
                          strerror(errno));
            return 0;
        }
        return visit(name, s.fd);
    };

    if (vrf) {
        if (vrf_name_is_default(vrf))
            return visit_default();
        if (!vrf_name_is_plain(vrf)) {
            errno = EINVAL;
            return -1;
        }
        return visit_vrf(vrf, true);
    }
    int r = visit_default();
    if (r != 0)
        return r;
    char dir[4096];
    if (!lh_root_path("/var/run/netns", dir, sizeof dir))
        return 0;
    DirGuard d{opendir(dir)};
    if (!d.d)
        return 0; // no VRF directory: only the default namespace
    while (dirent *e = readdir(d.d)) {
        if (e->d_name[0] == '.')
            continue;
        bool reg = e->d_type == DT_REG;
        // Some filesystems do not report a type in the directory entry, so it is looked up.
        // Symbolic links are not followed, which matches the DT_REG test above: a link does not
        // count as a regular file.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            reg = fstatat(dirfd(d.d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        // The default namespace was visited before the directory was opened; an entry with its
        // name would make it appear twice.
        if (!reg || vrf_name_is_default(e->d_name))
            continue;
        if (!vrf_name_is_plain(e->d_name)) {
            KRTlog_printf(LOG_WARNING, "nlapi: skipping network namespace with a long name '%.64s'",
                          e->d_name);
            continue;
        }
        r = visit_vrf(e->d_name, false);
        if (r != 0)
            return r;
    }
    return 0;
}

// Sends one dump request and feeds the replies to on_msg until the kernel's end marker. on_msg
// returns 0 to go on, a positive value to stop (DumpStopped) or a negative one to fail, with errno
// set by itself. attrs must already be encoded as netlink attributes, as the bytes are appended
// unchanged. With keep_interrupted, messages are still delivered after the kernel has flagged the
// dump as inconsistent.
DumpResult Dumper::run(uint16_t type, const void *hdr, size_t hdr_len, const void *attrs, size_t attrs_len,
                       bool keep_interrupted, const std::function<int(const nlmsghdr *)> &on_msg)
{
    char req[256];
    // Checked before anything is written to req. With a 16-byte ifinfomsg, the two headers take 32
    // bytes and leave 224 for attributes.
    if (NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(hdr_len) + attrs_len > sizeof req) {
        errno = EMSGSIZE;
        return DumpError;
    }
    memset(req, 0, sizeof req);
    nlmsghdr *nlh = mnl_nlmsg_put_header(req);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fresh number for each run lets the loop below discard leftovers of an earlier dump that
    // was stopped or failed midway on the same socket.
    nlh->nlmsg_seq = ++seq_;
    void *h = mnl_nlmsg_put_extra_header(nlh, hdr_len);
    if (hdr_len)
        memcpy(h, hdr, hdr_len);
    if (attrs_len) {
        memcpy(static_cast<char *>(mnl_nlmsg_get_payload_tail(nlh)), attrs, attrs_len);
        nlh->nlmsg_len += static_cast<uint32_t>(attrs_len);
    }
    ssize_t sent = send(fd_, req, nlh->nlmsg_len, 0);
    if (sent != static_cast<ssize_t>(nlh->nlmsg_len)) {
        if (sent >= 0)
            errno = EIO;
        return DumpError;
    }
    const uint32_t seq = seq_;
    bool interrupted = false;
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's full length even when it exceeds the buffer,
        // which is how the size check below notices a cut one.
        ssize_t n = recv(fd_, buf_.data(), buf_.size(), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return DumpError;
        }
        if (n == 0) {
            errno = EPROTO;
            return DumpError;
        }
        if (static_cast<size_t>(n) > buf_.size()) {
            errno = EMSGSIZE; // the datagram was cut: never parse a partial one
            return DumpError;
        }
        int len = static_cast<int>(n);
        const nlmsghdr *m = reinterpret_cast<const nlmsghdr *>(buf_.data());
        while (mnl_nlmsg_ok(m, len)) {
            if (m->nlmsg_seq != seq) { // a reply to something else
                m = mnl_nlmsg_next(m, &len);
                continue;
            }
            // The kernel sets this flag when the data changed while it was being dumped. The loop
            // still reads on to NLMSG_DONE, so the socket is drained before a retry.
            if (m->nlmsg_flags & NLM_F_DUMP_INTR)
                interrupted = true;
            if (m->nlmsg_type == NLMSG_DONE) {
                // The end marker can carry a status: a negative value means the dump failed
                // partway, even though messages were already delivered.
                int32_t err = 0;
                if (mnl_nlmsg_get_payload_len(m) >= sizeof err)
                    memcpy(&err, mnl_nlmsg_get_payload(m), sizeof err);
                if (err < 0) {
                    errno = -err;
                    return DumpError;
                }
                return interrupted ? DumpInterrupted : DumpDone;
            }
            if (m->nlmsg_type == NLMSG_ERROR) {
                nlmsgerr e{};
                if (mnl_nlmsg_get_payload_len(m) < sizeof e) {
                    errno = EBADMSG;
                    return DumpError;
                }
                memcpy(&e, mnl_nlmsg_get_payload(m), sizeof e);
                // A plain acknowledgement, error 0, is no valid answer to a dump, so it becomes
                // EPROTO instead of a failure with errno 0.
                errno = e.error < 0 ? -e.error : EPROTO;
                return DumpError;
            }
            if (!interrupted || keep_interrupted) {
                int r = on_msg(m);
                if (r < 0)
                    return DumpError;
                if (r > 0)
                    return DumpStopped;
            }
            m = mnl_nlmsg_next(m, &len);
        }
        if (len != 0) {
            errno = EBADMSG; // a message runs past the datagram
            return DumpError;
        }
    }
}

// Runs a dump and repeats it once if the kernel flagged it as inconsistent. restart must discard
// whatever on_msg collected in the first pass, since the second delivers everything anew. The
// second pass keeps interrupted data and reports it as DumpDone with a warning, so callers never
// see DumpInterrupted and a busy system cannot cause endless retries.
DumpResult run_retrying(Dumper &d, uint16_t type, const void *hdr, size_t hdr_len, const char *what,
                        const char *label, const std::function<void()> &restart,
                        const std::function<int(const nlmsghdr *)> &on_msg)
{
    DumpResult r = d.run(type, hdr, hdr_len, nullptr, 0, false, on_msg);
    if (r != DumpInterrupted)
        return r;
    restart();
    r = d.run(type, hdr, hdr_len, nullptr, 0, true, on_msg);
    if (r == DumpInterrupted) {
        KRTlog_printf(LOG_WARNING, "nlapi: %s dump in '%s' interrupted twice, list may be inconsistent",
                      what, label);
        r = DumpDone;
    }
    return r;
}

namespace {

/* Walks the attributes in [p, p + len); false on a truncated or oversized
 * one (length below the header or past the end). */
template <class F> bool for_each_attr(const char *p, size_t len, F &&f)
{
    while (len >= sizeof(nlattr)) {
        // The header is copied out instead of read through a cast pointer, so p needs no
        // particular alignment.
        nlattr a;
        memcpy(&a, p, sizeof a);
        if (a.nla_len < sizeof a || a.nla_len > len)
            return false;
        f(static_cast<uint16_t>(a.nla_type & NLA_TYPE_MASK), p + sizeof a, a.nla_len - sizeof a);
        size_t step = NLA_ALIGN(a.nla_len);
        // The last attribute may come without its padding: with 5 bytes left and nla_len 5, the
        // step is 8 and the walk ends well. One to three stray bytes after a padded attribute end
        // the loop with len != 0 and count as malformed.
        if (step >= len)
            return true;
        p += step;
        len -= step;
    }
    return len == 0;
}

void copy_text(char *dst, size_t size, const char *src, size_t len) noexcept
{
    // The source may or may not end in a zero byte; strnlen handles both without reading past the
    // attribute. Longer text is cut so that the terminator fits.
    size_t n = strnlen(src, len);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

uint32_t get_u32(const char *p, size_t len, uint32_t dflt = 0) noexcept
{
    // A payload that is too short yields dflt, not an error; extra bytes are ignored.
    uint32_t v = dflt;
    if (len >= sizeof v)
        memcpy(&v, p, sizeof v);
    return v;
}

/* Decimal text of v into out (size bytes), cut if it does not fit. */
void u64_to_text(uint64_t v, char *out, size_t size) noexcept
{
    char tmp[24];
    size_t n = 0;
    do {
        // Digits come out lowest first, so 305 is stored as "503" and reversed below. The do loop
        // makes 0 print as "0". When out is too small the leading digits are kept: size 3 gives
        // "30".
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    size_t w = n < size - 1 ? n : size - 1;
    for (size_t i = 0; i < w; ++i)
        out[i] = tmp[n - 1 - i];
    out[w] = '\0';
}

} // namespace

// Writes a hardware address as colon-separated hex. n bytes need 2n digits, n - 1 colons and a
// terminator, 3n in all: 6 bytes take 18. An empty address, or one that does not fit, gives an
// empty string, never a partial address. size must be at least 1.
void lladdr_to_text(const uint8_t *a, size_t len, char *out, size_t size) noexcept
{
    static const char hex[] = "0123456789abcdef";
    out[0] = '\0';
    if (len == 0 || len * 3 > size)
        return;
    char *o = out;
    for (size_t i = 0; i < len; ++i) {
        if (i)
            *o++ = ':';
        *o++ = hex[a[i] >> 4];
        *o++ = hex[a[i] & 15];
    }
    *o = '\0';
}

int parse_link(const nlmsghdr *nlh, nlapi_iface_t *out) noexcept
{
    if (nlh->nlmsg_type != RTM_NEWLINK)
        return 1;
    if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg))
        return -1;
    memset(out, 0, sizeof *out);
    ifinfomsg ifi;
    memcpy(&ifi, mnl_nlmsg_get_payload(nlh), sizeof ifi);
    out->ifindex = static_cast<uint32_t>(ifi.ifi_index);
    out->flags = ifi.ifi_flags;
    out->type = ifi.ifi_type;
    const char *attrs = static_cast<const char *>(mnl_nlmsg_get_payload_offset(nlh, sizeof ifi));
    // What remains of the message after the fixed header; the length check above guarantees that
    // this does not go below zero.
    size_t alen = nlh->nlmsg_len - (attrs - reinterpret_cast<const char *>(nlh));
    bool have64 = false;
    bool ok = for_each_attr(attrs, alen, [&](uint16_t type, const char *p, size_t len) {
        switch (type) {
        case IFLA_IFNAME:
            copy_text(out->name, sizeof out->name, p, len);
            break;
        case IFLA_IFALIAS:
            copy_text(out->alias, sizeof out->alias, p, len);
            break;
        case IFLA_ADDRESS:
            lladdr_to_text(reinterpret_cast<const uint8_t *>(p), len, out->mac, sizeof out->mac);
            break;
        case IFLA_MTU:
            out->mtu = get_u32(p, len);
            break;
        case IFLA_MASTER:
            out->master = get_u32(p, len);
            break;
        case IFLA_LINK:
            out->link = get_u32(p, len);
            break;
        case IFLA_OPERSTATE:
            if (len >= 1)
                out->operstate = static_cast<uint8_t>(p[0]);
            break;
        case IFLA_STATS64:
            // Kernels differ in the size of this structure: a shorter one leaves the remaining
            // counters at zero, a longer one loses its tail.
            memcpy(&out->stats, p, std::min(len, sizeof out->stats));
            have64 = true;
            break;
        case IFLA_STATS:
            // The 64-bit counters win in either order: if they came first this branch is skipped,
            // if they come later they overwrite it. Each 4-byte counter goes to the 8-byte slot of
            // the same position, so the one at offset 8 lands at offset 16.
            if (!have64) { // 32-bit counters: widen those present
                uint64_t *dst = reinterpret_cast<uint64_t *>(&out->stats);
                size_t n = std::min(len / 4, sizeof out->stats / 8);
                for (size_t i = 0; i < n; ++i) {
                    uint64_t v = get_u32(p + 4 * i, 4);
                    memcpy(dst + i, &v, sizeof v);
                }
            }
            break;
        default:
            break;
        }
    });
    return ok ? 0 : -1;
}

// Fills out from one neighbour message. An entry without a destination of the family's exact
// length is skipped, not treated as malformed. If the interface is missing from names the record
// is still produced, with an empty ifname. names must be sealed.
int parse_neigh(const nlmsghdr *nlh, const IfindexMap &names, long clk_tck, nlapi_arp_t *out) noexcept
{
    if (nlh->nlmsg_type != RTM_NEWNEIGH)
        return 1;
    if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ndmsg))
        return -1;
    ndmsg nd;
    memcpy(&nd, mnl_nlmsg_get_payload(nlh), sizeof nd);
    if (nd.ndm_family != AF_INET && nd.ndm_family != AF_INET6)
        return 1;
    const size_t alen_ip = nd.ndm_family == AF_INET ? 4 : 16;
    const char *attrs = static_cast<const char *>(mnl_nlmsg_get_payload_offset(nlh, sizeof nd));
    size_t alen = nlh->nlmsg_len - (attrs - reinterpret_cast<const char *>(nlh));
    const char *dst = nullptr, *ll = nullptr, *ci = nullptr;
    size_t dst_len = 0, ll_len = 0, ci_len = 0;
    bool ok = for_each_attr(attrs, alen, [&](uint16_t type, const char *p, size_t len) {
        if (type == NDA_DST) {
            dst = p;
            dst_len = len;
        } else if (type == NDA_LLADDR) {
            ll = p;
            ll_len = len;
        } else if (type == NDA_CACHEINFO) {
            ci = p;
            ci_len = len;
        }
    });
    if (!ok)
        return -1;
    if (!dst || dst_len != alen_ip)
        return 1;
    memset(out, 0, sizeof *out);
    const char *name = names.find(static_cast<uint32_t>(nd.ndm_ifindex));
    if (name)
        memcpy(out->ifname, name, sizeof out->ifname);
    out->state = nlapi_neigh_state_from_nud(nd.ndm_state);
    if (ll)
        lladdr_to_text(reinterpret_cast<const uint8_t *>(ll), ll_len, out->lladdr, sizeof out->lladdr);
    if (ci && ci_len >= sizeof(nda_cacheinfo)) {
        nda_cacheinfo c;
        memcpy(&c, ci, sizeof c);
        // ndm_updated is the time since the last update in clock ticks: 4500 ticks at 100 per
        // second give "45". If clk_tck is not positive, the raw tick count is written, which also
        // avoids dividing by zero.
        u64_to_text(clk_tck > 0 ? c.ndm_updated / static_cast<uint64_t>(clk_tck) : c.ndm_updated, out->age,
                    sizeof out->age);
    }
    out->ip.version = nd.ndm_family == AF_INET ? NLAPI_IP_VERSION_4 : NLAPI_IP_VERSION_6;
    memcpy(out->ip.addr, dst, alen_ip);
    return 0;
}

void IfindexMap::add(uint32_t index, const char *name)
{
    Entry e{index, {}};
    strlcpy(e.name, name, sizeof e.name);
    v_.push_back(e);
}

// Sorts by index for the binary search in find(). It has to run after the last add() and before
// the first find().
void IfindexMap::seal()
{
    std::sort(v_.begin(), v_.end(), [](const Entry &a, const Entry &b) { return a.index < b.index; });
}

// Replaces the contents of names with the index and name of each link in the socket's namespace.
// On DumpError the map is left unsealed and possibly partial, so it must not be searched with
// find(). Growing the map may throw std::bad_alloc, which passes through to the caller.
DumpResult link_names(Dumper &d, const char *label, IfindexMap &names)
{
    names.clear();
    nlapi_iface_t link;
    ifinfomsg ifi{};
    DumpResult r = run_retrying(
        d, RTM_GETLINK, &ifi, sizeof ifi, "link", label, [&] { names.clear(); },
        [&](const nlmsghdr *m) -> int {
            int p = parse_link(m, &link);
            if (p < 0) {
                errno = EBADMSG;
                return -1;
            }
            if (p == 0)
                names.add(link.ifindex, link.name);
            return 0;
        });
    if (r != DumpError)
        names.seal();
    return r;
}

const char *IfindexMap::find(uint32_t index) const noexcept
{
    // lower_bound gives the first entry whose index is not below the wanted one, so equality still
    // has to be tested. The returned pointer refers to the map's own storage and goes stale on
    // add(), seal() or clear().
    auto it = std::lower_bound(v_.begin(), v_.end(), index,
                               [](const Entry &e, uint32_t i) { return e.index < i; });
    return it != v_.end() && it->index == index ? it->name : nullptr;
}

// Decodes a qdisc, class or filter message. The counters are gathered in w in a fixed order:
// bytes, packets, drops, overlimits, bits per second, packets per second. TCA_STATS2 takes
// precedence over the older TCA_STATS, wherever each stands in the message.
int parse_tc(const nlmsghdr *nlh, TcObject &out) noexcept
{
    if (nlh->nlmsg_type != RTM_NEWQDISC && nlh->nlmsg_type != RTM_NEWTCLASS && nlh->nlmsg_type != RTM_NEWTFILTER)
        return 1;
    if (mnl_nlmsg_get_payload_len(nlh) < sizeof(tcmsg))
        return -1;
    out = TcObject{};
    tcmsg tc;
    memcpy(&tc, mnl_nlmsg_get_payload(nlh), sizeof tc);
    out.ifindex = static_cast<uint32_t>(tc.tcm_ifindex);
    out.handle = tc.tcm_handle;
    out.parent = tc.tcm_parent;
    const char *attrs = static_cast<const char *>(mnl_nlmsg_get_payload_offset(nlh, sizeof tc));
    const size_t alen = nlh->nlmsg_len - static_cast<size_t>(attrs - reinterpret_cast<const char *>(nlh));
    // nested_ok starts true so that a message without TCA_STATS2 passes the final check.
    bool have2 = false, have_rate64 = false, nested_ok = true;
    uint64_t w[6] = {};
    bool ok = for_each_attr(attrs, alen, [&](uint16_t type, const char *p, size_t len) {
        if (type == TCA_STATS2) {
            have2 = true;
            nested_ok = for_each_attr(p, len, [&](uint16_t st, const char *q, size_t qlen) {
                // The two fields take 12 bytes, 8 for bytes and 4 for packets, but the struct can
                // be padded to 16. Testing for 12 and copying the smaller length accepts both
                // sizes.
                if (st == TCA_STATS_BASIC && qlen >= 12) {
                    gnet_stats_basic b{};
                    memcpy(&b, q, std::min(qlen, sizeof b));
                    w[0] = b.bytes;
                    w[1] = b.packets;
                } else if (st == TCA_STATS_QUEUE && qlen >= sizeof(gnet_stats_queue)) {
                    gnet_stats_queue qs;
                    memcpy(&qs, q, sizeof qs);
                    w[2] = qs.drops;
                    w[3] = qs.overlimits;
                } else if (st == TCA_STATS_RATE_EST64 && qlen >= sizeof(gnet_stats_rate_est64)) {
                    gnet_stats_rate_est64 r;
                    memcpy(&r, q, sizeof r);
                    w[4] = r.bps * 8; // the kernel counts bytes per second
                    w[5] = r.pps;
                    have_rate64 = true;
                } else if (st == TCA_STATS_RATE_EST && qlen >= sizeof(gnet_stats_rate_est) && !have_rate64) {
                    gnet_stats_rate_est r;
                    memcpy(&r, q, sizeof r);
                    // Widened before multiplying: the 32-bit product would wrap from 536870912
                    // bytes per second upwards. A rate of 125000 becomes 1000000 bits per second.
                    w[4] = static_cast<uint64_t>(r.bps) * 8;
                    w[5] = r.pps;
                }
            });
        } else if (type == TCA_STATS && !have2 && len >= sizeof(tc_stats)) {
            tc_stats st;
            memcpy(&st, p, sizeof st);
            w[0] = st.bytes;
            w[1] = st.packets;
            w[2] = st.drops;
            w[3] = st.overlimits;
            w[4] = static_cast<uint64_t>(st.bps) * 8;
            w[5] = st.pps;
            out.has_stats = true;
        }
    });
    if (!ok || !nested_ok)
        return -1;
    // has_stats lets a caller tell an object with zero counters from one that reported none.
    if (have2)
        out.has_stats = true;
    memcpy(out.word, w, sizeof w);
    return 0;
}

// Finds an index by name with a linear scan, so it works before seal() too. Returns 0 when the
// name is absent, which is no valid interface index.
uint32_t IfindexMap::index_of(const char *name) const noexcept
{
    for (const Entry &e : v_)
        if (strncmp(e.name, name, sizeof e.name) == 0)
            return e.index;
    return 0;
}

} // namespace nlapi
