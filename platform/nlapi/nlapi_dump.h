/*
 * nlapi_dump.h - the stand-in's rtnetlink machinery (internal; tests use it).
 *
 * - route sockets opened inside a VRF's namespace by a short-lived thread,
 *   so the caller's thread never changes namespace;
 * - one dump loop on a socket (sequence checked, NLM_F_DUMP_INTR noted,
 *   early stop, truncated and oversized messages rejected);
 * - the message parsers, functions of (bytes in -> record out).
 */
#pragma once

#include "nlapi.h"

#include <cstddef>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <cstdint>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

struct nlmsghdr;

namespace nlapi {

/* At least 32 KiB: the kernel fills a dump datagram up to 32 KiB. */
constexpr size_t kRecvBufSize = 64 * 1024;

/* An owned descriptor, closed when it goes out of scope. */
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

/* A netlink socket of protocol `proto`, bound in the calling thread's
 * namespace. -1 with errno on failure. */
int netlink_socket_here(int proto) noexcept;

/* A VRF name usable as a path component under /var/run/netns and as a
 * record's label (shorter than 32); default names ("", "1") are not. */
bool vrf_name_is_plain(const char *name) noexcept;
bool vrf_name_is_default(const char *name) noexcept;

/* A route-netlink socket in the default namespace (vrf NULL or a default
 * name) or in the VRF's, opened by a short-lived thread that enters it with
 * lh_netns_set. -1 with errno on failure. */
int route_socket_open(const char *vrf) noexcept;

/* The namespaces a composition visits: (label, socket) pairs, opened on
 * demand. vrf NULL: the default namespace, then every VRF file in directory
 * order; else only the one named. visit returns 0 to go on, 1 to stop (the
 * walk then returns 1), -1 to fail (the walk returns -1). */
int for_each_namespace(const char *vrf, const std::function<int(const char *label, int fd)> &visit);

enum DumpResult { DumpDone = 0, DumpStopped = 1, DumpInterrupted = 2, DumpError = -1 };

/* Sends a dump request (type, the family header, optional attributes) and
 * runs on_msg on every reply of this request. on_msg: 0 go on, 1 stop
 * (DumpStopped: the rest is not read; close the socket to end the dump in
 * the kernel), -1 fail with errno. After an NLM_F_DUMP_INTR message on_msg
 * is only called when keep_interrupted is set; the dump is read to its end
 * and DumpInterrupted returned. */
class Dumper {
public:
    explicit Dumper(int fd) : fd_(fd), buf_(kRecvBufSize) {}
    DumpResult run(uint16_t type, const void *hdr, size_t hdr_len, const void *attrs, size_t attrs_len,
                   bool keep_interrupted, const std::function<int(const nlmsghdr *)> &on_msg);

private:
    int fd_;
    uint32_t seq_ = 0;
    std::vector<char> buf_;
};

/* Runs one dump; an interrupted one (the table changed under it) is run
 * again once, after restart() rolled the caller's records back, and the
 * second answer is kept whatever it is (logged when interrupted again).
 * what/label name the dump in that log line. */
DumpResult run_retrying(Dumper &d, uint16_t type, const void *hdr, size_t hdr_len, const char *what,
                        const char *label, const std::function<void()> &restart,
                        const std::function<int(const nlmsghdr *)> &on_msg);

/* One RTM_NEWLINK message -> record (zeroed first, VRF not set).
 * 0 filled, 1 not a link message, -1 malformed. */
int parse_link(const nlmsghdr *nlh, nlapi_iface_t *out) noexcept;
/* One RTM_NEWNEIGH message -> record; the name from the index map.
 * 0 filled, 1 skipped (another family, no destination), -1 malformed. */
class IfindexMap;
int parse_neigh(const nlmsghdr *nlh, const IfindexMap &names, long clk_tck, nlapi_arp_t *out) noexcept;

/* ifindex -> Linux name for one namespace, built from one link dump. */
class IfindexMap {
public:
    void add(uint32_t index, const char *name);
    void seal(); /* sorts; call before lookups */
    const char *find(uint32_t index) const noexcept;
    /* The index of the link named `name`, 0 when there is none. */
    uint32_t index_of(const char *name) const noexcept;
    void clear() { v_.clear(); }
    size_t size() const { return v_.size(); }

private:
    struct Entry {
        uint32_t index;
        char name[NLAPI_IFNAME_LEN];
    };
    std::vector<Entry> v_;
};

/* Fills `names` (cleared first) from one link dump on d, retried once
 * when interrupted, and seals it; label names the namespace in the log. */
DumpResult link_names(Dumper &d, const char *label, IfindexMap &names);

/* One traffic-control object (qdisc, class or filter) of an RTM_NEWQDISC,
 * RTM_NEWTCLASS or RTM_NEWTFILTER message: its link, handle, parent and
 * the statistic words 2 to 7 (see nlapi.h) from its TCA_STATS2 block, or
 * the older TCA_STATS record. 0 filled, 1 not such a message, -1
 * malformed. */
struct TcObject {
    uint32_t ifindex = 0, handle = 0, parent = 0;
    bool has_stats = false;
    uint64_t word[6] = {};
};
int parse_tc(const nlmsghdr *nlh, TcObject &out) noexcept;

/* One interface address of nlapi_getifaddrs: the list node and everything
 * it points to, in one allocation, so nlapi_freeifaddrs frees a node with
 * one free(). */
struct AddrNode {
    ifaddrs ifa;
    sockaddr_storage addr;
    sockaddr_storage mask;
    char name[IF_NAMESIZE];
};
/* One RTM_NEWADDR message -> node (the name from the index map; the node's
 * pointers point into itself). 0 filled, 1 skipped, -1 malformed. */
int parse_addr(const nlmsghdr *m, const IfindexMap &names, AddrNode *n) noexcept;
/* One message of an IPv4 address dump: 1 with *peer set when it gives link
 * `index` a point-to-point peer (an IFA_ADDRESS other than its IFA_LOCAL),
 * 0 when it gives none, -1 malformed (a short address). */
int parse_peer_addr(const nlmsghdr *m, unsigned index, uint32_t *peer) noexcept;

/* Link-layer address bytes -> "aa:bb:..." into out (size bytes); empty
 * when there are none or the text would not fit whole. */
void lladdr_to_text(const uint8_t *a, size_t len, char *out, size_t size) noexcept;

} // namespace nlapi
