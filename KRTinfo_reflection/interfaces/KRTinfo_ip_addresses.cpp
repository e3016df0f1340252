/*
 * IP addresses: every IPv4 and IPv6 address of the device's interfaces, in
 * the default network namespace and in every VRF, with the DHCP-client,
 * deprecated, secondary and VRRP marks.
 */
#include "KRTinfo_ip_addresses.h"

#include "KRTconfig.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_object.h"
#include "KRTnetwork.h"
#include "lh.h"
#include "nlapi.h"
#include "services/KRTinfo_vrrps.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#pragma pack(push, 1)
// One address record. The struct is packed, so fields from idx on sit at odd offsets (13, 17, 57
// and so on). That is why the code below moves multi-byte fields with memcpy, packed_get or
// packed_put instead of plain assignment.
typedef struct ip_address_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t idx;
    network_ip_prefix_t prefix;
    uint8_t is_dynamic;
    uint8_t is_deprecated;
    uint8_t is_secondary;
    uint8_t is_vrrp;
    KRTconfig_iface_desc_t desc;
    char vrf[32];
} ip_address_t;

// A fixed array with no element count: a slot is in use when its header is marked active, so
// adding a record means finding a free slot first.
typedef struct ip_addresses_s {
    KRTinfo_object_hdr_t hdr;
    ip_address_t element[32000];
} ip_addresses_t;

// The parsed form of the filter string. The leading one-byte active flag puts the 32-bit fields
// after it at odd offsets, so readers of a raw filter buffer use packed_get or memcpy.
typedef struct KRTinfo_ip_addresses_filter_s {
    uint8_t active;
    uint32_t has_address;
    uint32_t has_vrf;
    uint32_t has_iface;
    uint32_t valid;
    uint32_t has_version;
    network_ip_address_t address;
    char vrf[32];
    char iface[512];
    uint32_t version;
} KRTinfo_ip_addresses_filter_t;
#pragma pack(pop)

// These asserts pin the record's layout byte by byte: idx at 13 plus 4 bytes gives prefix at 17,
// and 40 bytes of prefix give is_dynamic at 57. Adding, resizing or moving a field stops the build
// here instead of shifting data for code that relies on the offsets.
static_assert(sizeof(ip_address_t) == krt::size_ip_address);
static_assert(offsetof(ip_address_t, idx) == 13);
static_assert(offsetof(ip_address_t, prefix) == 17);
static_assert(offsetof(ip_address_t, is_dynamic) == 57);
static_assert(offsetof(ip_address_t, is_deprecated) == 58);
static_assert(offsetof(ip_address_t, is_secondary) == 59);
static_assert(offsetof(ip_address_t, is_vrrp) == 60);
static_assert(offsetof(ip_address_t, desc) == 61);
static_assert(offsetof(ip_address_t, vrf) == 70);
static_assert(sizeof(ip_addresses_t) == krt::size_ip_addresses);
static_assert(sizeof(KRTinfo_ip_addresses_filter_t) == 605);

namespace
{

// Must equal the element count of ip_addresses_s, because the slot searches and the type
// declaration use it as the array's bound.
constexpr size_t kAddrs = 32000;
// Upper bound on the DHCP clients kept; once it is reached, further command lines are dropped
// without an error.
constexpr size_t kDhcpMax = 4000;

KRTinfo_ip_addresses_filter_t g_addr_filter;
const krt::FilterRegistrar reg_addrs(KRTinfo_type__ip_addresses, &g_addr_filter);

// Lists obtained through nlapi_getifaddrs go back through nlapi_freeifaddrs, so they must not be
// handed to plain freeifaddrs or free.
struct IfaddrsFree {
    void operator()(ifaddrs *l) const noexcept { nlapi_freeifaddrs(l); }
};
using IfaddrsPtr = std::unique_ptr<ifaddrs, IfaddrsFree>;

/* ---- Running DHCP clients ---------------------------------------------------------------- */

using DhcpIface = KRTinfo_dhcp_iface_t;

/* One process's command line, as a process list shows it (arguments joined
 * by blanks, at most 1,023 characters), into the list when it is a DHCP
 * client's. */
void dhcp_line_parse(const char *line, std::vector<DhcpIface> &out)
{
    // A cheap first test: the word may stand anywhere in the line, so a match only means that the
    // arguments are worth splitting.
    if (!strstr(line, "dhclient") || out.size() >= kDhcpMax)
        return;
    char copy[1024];
    // strtok_r writes terminators into its input, so the split works on a copy and leaves the
    // caller's line untouched.
    krt::str_store(copy, sizeof copy, line);
    char text[256] = "";
    uint32_t family = 0;
    char *save = nullptr;
    // The client is recognised by its configuration path. For "dhclient -cf
    // /etc/dhclient_eth0#blue.conf" the third word leaves "eth0#blue.conf" in text and sets family
    // 1; a dhcp6_client path would set family 2. If several words match, the last one wins.
    for (char *t = strtok_r(copy, " ", &save); t; t = strtok_r(nullptr, " ", &save)) {
        char v[256];
        if (sscanf(t, "/etc/dhclient_%255s", v) == 1) {
            family = 1;
            krt::str_store(text, sizeof text, v);
        } else if (sscanf(t, "/etc/dhcp6_client_%255s", v) == 1) {
            family = 2;
            krt::str_store(text, sizeof text, v);
        }
    }
    if (!family)
        return;
    // Cuts the suffix, so "eth0#blue.conf" becomes "eth0#blue". A dot inside the interface name
    // does no harm: "eth0.100.conf" still yields "eth0.100".
    char *conf = strstr(text, ".conf");
    if (!conf)
        return;
    *conf = '\0';
    // The '#' separates interface and VRF. Turned into a blank, it lets the sscanf below read
    // "eth0 blue" as two words; without a '#' only the interface is read and vrf stays empty.
    if (char *hash = strchr(text, '#'))
        *hash = ' ';
    DhcpIface e{};
    char ifname[16] = "", vrf[32] = "";
    // The widths match the buffers: 15 and 31 characters plus the terminator. An empty text, as
    // from a bare ".conf", reads no word and adds no client.
    if (sscanf(text, "%15s %31s", ifname, vrf) < 1)
        return;
    krt::str_store(e.ifname, sizeof e.ifname, ifname);
    krt::str_store(e.vrf, sizeof e.vrf, vrf);
    e.family = family;
    out.push_back(e);
}

/* A /proc/<pid>/cmdline's bytes (its first 1,023) as a process list shows
 * them: the arguments' zeros become blanks. */
void dhcp_cmdline_parse(const char *bytes, size_t n, std::vector<DhcpIface> &out)
{
    char line[1024];
    // Leaves one byte for the terminator: with 2,000 input bytes n becomes 1,023 and line[1023]
    // holds the zero.
    n = n < sizeof line - 1 ? n : sizeof line - 1;
    // Without this replacement the string functions would stop at the end of the program name and
    // never see the arguments with the configuration path.
    for (size_t i = 0; i < n; ++i)
        line[i] = bytes[i] == '\0' ? ' ' : bytes[i];
    line[n] = '\0';
    dhcp_line_parse(line, out);
}

/* The DHCP clients from the process table: each /proc/<pid>/cmdline read in
 * place (no shell and no shared temporary file). */
int get_dhcp_ifaces(std::vector<DhcpIface> &out, const char *func)
{
    char proc[PATH_MAX];
    if (!lh_root_path("/proc", proc, sizeof proc))
        return -1;
    DIR *d = opendir(proc);
    if (!d) {
        /* A captured system (a root without a process table) runs no client. */
        if (errno == ENOENT) {
            krt::trace(krt::Trace::Debug, func, "no process table under '%s'", proc);
            return 0;
        }
        krt::trace(krt::Trace::Debug, func, "fopen() failed");
        return -1;
    }
    while (dirent *e = readdir(d)) {
        const char *p = e->d_name;
        // Process directories are plain decimal numbers without a leading zero. This drops ".",
        // "..", "self" and the other named entries of /proc.
        if (*p < '1' || *p > '9' || strspn(p, "0123456789") != strlen(p))
            continue;
        char path[PATH_MAX];
        if (snprintf(path, sizeof path, "%s/%s/cmdline", proc, p) >= static_cast<int>(sizeof path))
            continue;
        // A process can exit between readdir and this open, so a failed open skips that process
        // rather than failing the scan. The descriptor is closed at the end of each pass.
        krt::OwnedFd f{lh_open_ro(path, LH_OPEN_REG)};
        if (f.get() < 0)
            continue;
        char buf[1023];
        ssize_t n = read(f.get(), buf, sizeof buf);
        // Kernel threads have an empty command line and read as 0 bytes; they are skipped just
        // like a failed read.
        if (n <= 0)
            continue;
        dhcp_cmdline_parse(buf, static_cast<size_t>(n), out);
    }
    closedir(d);
    return static_cast<int>(out.size());
}

// Looks the address's interface up among the DHCP clients by name and family. The match has a side
// effect that matters: it sets seen, and add_dhcp_ifaces later adds a placeholder record only for
// clients still unseen. The address must be IPv4 or IPv6, since anything but AF_INET counts as
// family 2.
bool is_dhcp_iface(std::vector<DhcpIface> &list, const ifaddrs *ifa)
{
    const uint32_t fam = ifa->ifa_addr->sa_family == AF_INET ? 1 : 2;
    for (DhcpIface &e : list)
        if (e.family == fam && strncmp(e.ifname, ifa->ifa_name, sizeof e.ifname) == 0) {
            e.seen = 1;
            return true;
        }
    return false;
}

/* ---- Kernel deprecated flags --------------------------------------------------------------- */

/* (interface name, family, address bytes) -> the kernel's IFA_F_DEPRECATED
 * bit (0 or 0x20). A hash, not a list walk: a namespace may hold tens of
 * thousands of addresses. */
using Deprecated = std::unordered_map<std::string, uint32_t>;

std::string dep_key(const char *ifname, int family, const void *bytes)
{
    std::string k(ifname, strnlen(ifname, 15));
    k.push_back('\0');
    k.push_back(static_cast<char>(family));
    k.append(static_cast<const char *>(bytes), family == AF_INET ? 4 : 16);
    return k;
}

/* Reads the address flags of `family` in the calling thread's namespace:
 * sink(ifname, family, address bytes, flags & 0x20) per address. */
template <class Sink> int get_deprecated_flag(Sink &&sink, int family, const char *func)
{
    if (family != AF_INET && family != AF_INET6) {
        krt::trace(krt::Trace::Debug, func, "unknown sa_family");
        return -1;
    }
    // A netlink socket belongs to the network namespace its thread is in when it is created, so
    // the thread must have entered the wanted namespace before this call.
    krt::OwnedFd s{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (s.get() < 0)
        return -1;
    struct {
        nlmsghdr h;
        ifaddrmsg m;
    } req{};
    // The length covers the 16-byte netlink header and the 8-byte ifaddrmsg, 24 bytes in all. The
    // dump flag below makes the kernel answer with a series of messages that ends in NLMSG_DONE.
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof req.m);
    req.h.nlmsg_type = RTM_GETADDR;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.m.ifa_family = static_cast<uint8_t>(family);
    if (send(s.get(), &req, req.h.nlmsg_len, 0) != static_cast<ssize_t>(req.h.nlmsg_len))
        return -1;
    // Remembers the name of each interface index, so an interface with thousands of addresses
    // costs one if_indextoname call.
    std::unordered_map<uint32_t, std::string> names;
    std::vector<char> buf(32768);
    for (;;) {
        // With MSG_TRUNC, recv returns the datagram's full length even when it did not fit. A
        // result above the buffer size therefore reveals a cut-off answer, which is treated as a
        // failure instead of being parsed in part.
        ssize_t n = recv(s.get(), buf.data(), buf.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || static_cast<size_t>(n) > buf.size()) {
            krt::trace(krt::Trace::Debug, func, "recv failed");
            return -1;
        }
        long left = n; // long: NLMSG_OK compares it with the u32 length without a sign change
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf.data()); left > 0; h = NLMSG_NEXT(h, left)) {
            if (!NLMSG_OK(h, left)) {
                krt::trace(krt::Trace::Debug, func, "NLMSG_OK failed");
                return -1;
            }
            // The end marker is the one successful way out. An error message, a malformed header
            // or a failed recv returns -1, though the sink may already have received some
            // addresses by then.
            if (h->nlmsg_type == NLMSG_DONE)
                return 0;
            if (h->nlmsg_type == NLMSG_ERROR)
                return -1;
            krt::AddrFlags f;
            // Messages that are not new-address records of the requested family are passed over,
            // not treated as errors.
            if (!krt::addr_flags_read(h, family, f))
                continue;
            auto it = names.find(f.index);
            if (it == names.end()) {
                char nm[IF_NAMESIZE] = "";
                // The interface may have gone since the kernel wrote the message. The empty name
                // is cached too, so the lookup is not repeated for its other addresses.
                if (!if_indextoname(f.index, nm))
                    nm[0] = '\0';
                it = names.emplace(f.index, nm).first;
            }
            // f.own points into buf, which the next recv overwrites, so a sink has to copy the
            // bytes before it returns. A message that carried no usable address is not reported.
            if (f.own)
                sink(it->second.c_str(), family, f.own, f.flags & 0x20);
        }
    }
}

/* Both families in the calling thread's namespace. */
int deprecated_prepare(Deprecated &dep, const char *func)
{
    // Stores zero flags as well as set ones; if the same name, family and address come twice, the
    // later value replaces the earlier.
    auto sink = [&dep](const char *ifname, int family, const void *bytes, uint32_t flag) {
        dep[dep_key(ifname, family, bytes)] = flag;
    };
    // Growing the map can throw. Out of memory is turned into the same -1 as a netlink failure, so
    // callers have one result to test.
    try {
        if (get_deprecated_flag(sink, AF_INET, func) != 0) {
            krt::trace(krt::Trace::Debug, func, "get_deprecated_flag failed for ipv4");
            return -1;
        }
        if (get_deprecated_flag(sink, AF_INET6, func) != 0) {
            krt::trace(krt::Trace::Debug, func, "get_deprecated_flag failed for ipv6");
            return -1;
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

// Returns 0x20 or 0. An address missing from the map, for instance one configured after the flags
// were read, counts as not deprecated. ifa_addr must be set and be IPv4 or IPv6, as any other
// family would be read as IPv6.
uint32_t is_deprecated(const Deprecated &dep, const ifaddrs *ifa)
{
    const sockaddr *sa = ifa->ifa_addr;
    const void *bytes =
        sa->sa_family == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(sa)->sin_addr)
            : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr);
    auto it = dep.find(dep_key(ifa->ifa_name, sa->sa_family, bytes));
    return it == dep.end() ? 0 : it->second;
}

/* ---- Reading a VRF in a worker thread ------------------------------------------------------ */

/* What a VRF's worker reads; a worker that was given up frees it. */
struct NsRead {
    IfaddrsPtr list;
    Deprecated dep;
    // Starts as failure, so each early return in the worker reports one without setting it; only
    // the complete path changes it to 0.
    int status = 1;
};

/* 0 with the list (and the deprecated flags when asked), 1 on failure. */
int read_namespace(const char *netns, IfaddrsPtr &out, Deprecated *dep, const char *func) noexcept
{
    out.reset();
    // Turns away a name that does not fit before a worker is started; the default namespace passes
    // however it is spelled.
    if (!krt::vrf_name_fits(netns) && !lh_netns_is_default(netns))
        return 1;
    // The worker gets this plain bool by value rather than the dep pointer. Its closure then holds
    // no reference to the caller's variables, which may be gone by the time a worker that was
    // given up finishes.
    const bool want_deprecated = dep != nullptr;
    auto r = krt::vrf_run(func, netns, krt::NsEnter::Net, [want_deprecated]() {
        NsRead got;
        ifaddrs *list = nullptr;
        if (nlapi_getifaddrs(&list) != 0) {
            krt::trace(krt::Trace::Debug, "get_ifaces_thread", "getifaddrs failed, errno=%d (%s)", errno,
                       strerror(errno));
            return got;
        }
        got.list.reset(list);
        if (want_deprecated && deprecated_prepare(got.dep, "get_ifaces_thread") != 0) {
            krt::trace(krt::Trace::Debug, "get_ifaces_thread", "deprecated_prepare failed");
            return got;
        }
        got.status = 0;
        return got;
    });
    // An empty result means the worker delivered nothing; a status other than 0 means it ran but
    // could not read everything. Either way out stays empty and dep is left untouched.
    if (!r || r->status != 0)
        return 1;
    out = std::move(r->list);
    if (dep)
        *dep = std::move(r->dep);
    return 0;
}

// Decides whether an entry may become a record. getifaddrs also lists interfaces without an
// address, where ifa_addr is null, and link-level entries of other families; both are refused
// before the name is looked at.
bool address_is_valid(const ifaddrs *ifa)
{
    if (!ifa->ifa_addr || !ifa->ifa_name)
        return false;
    const int f = ifa->ifa_addr->sa_family;
    if (f != AF_INET && f != AF_INET6)
        return false;
    return KRTconfig_ifname_is_valid(ifa->ifa_name) || KRTconfig_ifname_is_vrrp(ifa->ifa_name);
}

// Converts the address and netmask of one list entry into a prefix. ifa_addr must not be null; a
// family other than IPv4 or IPv6 returns -1 with the prefix merely initialised.
int parse_prefix(network_ip_prefix_t *p, const ifaddrs *ifa)
{
    network_ip_prefix_init(p);
    const sockaddr *sa = ifa->ifa_addr;
    network_ip_address_t mask;
    network_ip_address_init(&mask);
    if (sa->sa_family == AF_INET) {
        network_ip_address_from_uint32_ptr(&p->address, NETWORK_IP_VERSION_4,
                                           &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
        if (ifa->ifa_netmask)
            network_ip_address_from_uint32_ptr(
                &mask, NETWORK_IP_VERSION_4,
                &reinterpret_cast<const sockaddr_in *>(ifa->ifa_netmask)->sin_addr);
    } else if (sa->sa_family == AF_INET6) {
        network_ip_address_from_uint32_ptr(&p->address, NETWORK_IP_VERSION_6,
                                           &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr);
        if (ifa->ifa_netmask)
            network_ip_address_from_uint32_ptr(
                &mask, NETWORK_IP_VERSION_6,
                &reinterpret_cast<const sockaddr_in6 *>(ifa->ifa_netmask)->sin6_addr);
    } else {
        return -1;
    }
    p->masklen = ifa->ifa_netmask ? static_cast<uint32_t>(network_ip_address_masklen_get(&mask))
                                  : static_cast<uint32_t>(-1);
    return 0;
}

} // namespace

/* The address-record checks of the fill, for other callers of the library. */
KRT_EXPORT int KRTinfo_ip_addresses_parse_prefix(network_ip_prefix_t *prefix, const struct ifaddrs *ifa) noexcept
{
    KRT_ARG(prefix, -1);
    KRT_ARG(ifa, -1);
    // parse_prefix reads the address family without a check of its own, so an entry without an
    // address has to be stopped here.
    if (!ifa->ifa_addr)
        return -1;
    return parse_prefix(prefix, ifa);
}

KRT_EXPORT int KRTinfo_ip_addresses_ip_address_is_valid(const struct ifaddrs *ifa) noexcept
{
    KRT_ARG(ifa, -1);
    return address_is_valid(ifa) ? 1 : 0;
}

/* ---- The fill's steps in C form ------------------------------------------------------------ */

extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_get_dhcp_ifaces(KRTinfo_dhcp_iface_t **list) noexcept
{
    KRT_ARG(list, -1);
    *list = nullptr;
    try {
        std::vector<DhcpIface> v;
        const int n = get_dhcp_ifaces(v, __func__);
        // No client found returns 0 and leaves *list null, so a caller must go by the count before
        // it touches the list.
        if (n <= 0)
            return n;
        // The vector is copied into calloc memory because C callers take ownership and release the
        // array with free.
        auto *a = static_cast<KRTinfo_dhcp_iface_t *>(calloc(v.size(), sizeof(KRTinfo_dhcp_iface_t)));
        if (!a) {
            KRT_DBG("can't malloc memory");
            return -1;
        }
        std::copy(v.begin(), v.end(), a);
        *list = a;
        return n;
    } catch (...) {
        return -1;
    }
}

// The same match as is_dhcp_iface, over the plain array that KRTinfo_ip_addresses_get_dhcp_ifaces
// returns. It writes seen into the caller's array, and missing input simply counts as no match.
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_is_dhcp_iface(KRTinfo_dhcp_iface_t *list, int count,
                                                                  const struct ifaddrs *ifa) noexcept
{
    if (!list || count <= 0 || !ifa || !ifa->ifa_addr || !ifa->ifa_name)
        return 0;
    const uint32_t fam = ifa->ifa_addr->sa_family == AF_INET ? 1 : 2;
    for (int i = 0; i < count; ++i)
        if (list[i].family == fam && strncmp(list[i].ifname, ifa->ifa_name, sizeof list[i].ifname) == 0) {
            list[i].seen = 1;
            return 1;
        }
    return 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_get_deprecated_flag(deprecated_info_t **head, const char *netns,
                                                                        int family) noexcept
{
    KRT_ARG(head, -1);
    KRT_ARG(netns, -1);
    if (family != AF_INET && family != AF_INET6) {
        KRT_DBG("unknown sa_family");
        return -1;
    }
    /* Read on a worker inside the namespace: the caller's thread stays where it is. */
    auto got = krt::vrf_run(__func__, netns, krt::NsEnter::Net, [family]() {
        // The worker collects plain values, and the calling thread builds the linked list
        // afterwards. A worker therefore never touches the caller's list.
        std::vector<deprecated_info_t> nodes;
        auto sink = [&nodes](const char *ifname, int fam, const void *bytes, uint32_t flag) {
            // Zeroed first, so for IPv4 the address bytes after the first 4 are zero rather than
            // leftovers.
            deprecated_info_t d{};
            krt::str_store(d.ifname, sizeof d.ifname, ifname);
            d.family = static_cast<uint32_t>(fam);
            d.deprecated = flag;
            memcpy(d.addr, bytes, fam == AF_INET ? 4 : 16);
            nodes.push_back(d);
        };
        const int rc = get_deprecated_flag(sink, family, "KRTinfo_ip_addresses_get_deprecated_flag");
        return std::make_pair(rc, std::move(nodes));
    });
    if (!got || got->first != 0)
        return -1;
    // Appends behind whatever the list already holds, which is how KRTinfo_deprecated_prepare
    // gathers both families in one list. For a first call *head must be null, not uninitialised.
    deprecated_info_t **tail = head;
    while (*tail)
        tail = &(*tail)->next;
    for (const deprecated_info_t &d : got->second) {
        auto *n = static_cast<deprecated_info_t *>(malloc(sizeof(deprecated_info_t)));
        // Nodes linked before the failure stay in the list, so the caller still has to release it
        // with deprecated_info_free after a -1.
        if (!n) {
            KRT_DBG("create_new failed");
            return -1;
        }
        *n = d;
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    return 0;
}

// Fills one list with the IPv4 flags followed by the IPv6 flags. If the second read fails, the
// IPv4 nodes remain in *head and still belong to the caller.
extern "C" KRTINFO_EXPORT int KRTinfo_deprecated_prepare(deprecated_info_t **head, const char *netns) noexcept
{
    KRT_ARG(head, -1);
    if (KRTinfo_ip_addresses_get_deprecated_flag(head, netns, AF_INET) != 0) {
        KRT_DBG("get_deprecated_flag failed for ipv4");
        return -1;
    }
    if (KRTinfo_ip_addresses_get_deprecated_flag(head, netns, AF_INET6) != 0) {
        KRT_DBG("get_deprecated_flag failed for ipv6");
        return -1;
    }
    return 0;
}

// The list form of is_deprecated: it walks the nodes and returns the first match's flag, 0x20 or
// 0. Not found and an unknown family both give 0, so a caller should test for nonzero, not for 1.
extern "C" KRTINFO_EXPORT int KRTinfo_ip_address_is_deprecated(const struct sockaddr *sa, const char *ifname,
                                                                const deprecated_info_t *head) noexcept
{
    KRT_ARG(sa, -1);
    KRT_ARG(ifname, -1);
    const void *bytes;
    size_t len;
    if (sa->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr;
        len = 4;
    } else if (sa->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        len = 16;
    } else {
        KRT_DBG("unknown sa_family");
        return 0;
    }
    for (const deprecated_info_t *n = head; n; n = n->next)
        if (n->family == sa->sa_family && strncmp(n->ifname, ifname, sizeof n->ifname) == 0 &&
            memcmp(n->addr, bytes, len) == 0)
            return static_cast<int>(n->deprecated);
    return 0;
}

extern "C" KRTINFO_EXPORT void deprecated_info_free(deprecated_info_t **head) noexcept
{
    if (!head)
        return;
    for (deprecated_info_t *n = *head; n;) {
        // The link has to be read before its node is freed. Clearing *head at the end lets the
        // same variable be freed again or filled anew.
        deprecated_info_t *next = n->next;
        free(n);
        n = next;
    }
    *head = nullptr;
}

// Claims a free slot, marks it active and stores its own index and the prefix; returns the index,
// or -1 when all 32,000 are taken. The marks, descriptor and vrf are left for the caller. The
// search starts at slot 0 on each call, unlike the fill's own create_ip_address, which remembers
// its position.
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_create_ip_address(void *o, const network_ip_prefix_t *prefix,
                                                                      KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(prefix, -1);
    KRT_ARG(err, -1);
    auto *a = static_cast<ip_addresses_t *>(o);
    size_t idx = 0;
    if (krt::fill_free_slot(a->element, kAddrs, idx, err) == kAddrs)
        return -1;
    ip_address_t *e = &a->element[idx];
    krt::hdr_set_active(e, true);
    krt::packed_put<uint32_t>(&e->idx, static_cast<uint32_t>(idx));
    memcpy(&e->prefix, prefix, sizeof *prefix);
    return static_cast<int>(idx);
}

namespace krt {

// Extracts interface index, address and flags from one RTM_NEWADDR message. The header length is
// checked before the ifaddrmsg is read. out.own points into the message, so it is valid only as
// long as the caller's buffer is unchanged.
bool addr_flags_read(const nlmsghdr *h, int family, AddrFlags &out) noexcept
{
    out = AddrFlags{};
    if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto *m = static_cast<const ifaddrmsg *>(NLMSG_DATA(h));
    if (m->ifa_family != family)
        return false;
    out.index = m->ifa_index;
    // The header's flag field is 8 bits wide and already covers bit 0x20; an accepted IFA_FLAGS
    // attribute replaces it with a 32-bit value.
    uint32_t flags = m->ifa_flags;
    int alen = static_cast<int>(IFA_PAYLOAD(h));
    const void *addr = nullptr, *local = nullptr;
    for (auto *a = IFA_RTA(m); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        const size_t need = family == AF_INET ? 4 : 16;
        // Attributes shorter than an address of this family are ignored, so own never points at
        // fewer than the 4 or 16 bytes that the sinks copy.
        if (RTA_PAYLOAD(a) < need)
            continue;
        if (a->rta_type == IFA_ADDRESS)
            addr = RTA_DATA(a);
        else if (a->rta_type == IFA_LOCAL)
            local = RTA_DATA(a);
        else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4)
            memcpy(&flags, RTA_DATA(a), 4);
    }
    /* The address the list reports (IFA_LOCAL on a point-to-point link). */
    out.own = local ? local : addr;
    out.flags = flags;
    return true;
}

// Runs the process-table parser on one command line and returns 1 when it belongs to a DHCP
// client. The outputs are written only in that case. The array references fix the buffer sizes at
// compile time.
int dhcp_cmdline_match(const void *bytes, size_t n, char (&ifname)[16], char (&vrf)[32], uint32_t &family) noexcept
{
    try {
        std::vector<DhcpIface> one;
        dhcp_cmdline_parse(static_cast<const char *>(bytes), n, one);
        if (one.empty())
            return 0;
        str_store(ifname, sizeof ifname, one[0].ifname);
        str_store(vrf, sizeof vrf, one[0].vrf);
        family = one[0].family;
        return 1;
    } catch (...) {
        return 0;
    }
}

} // namespace krt

// Returns 0 on success and 1 on failure, not -1. On success the list belongs to the caller, who
// releases it with nlapi_freeifaddrs; on failure *list is null.
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_get_ifaddrs_from_namespace(const char *netns,
                                                               struct ifaddrs **list) noexcept
{
    KRT_ARG(list, 1);
    *list = nullptr;
    IfaddrsPtr l;
    if (read_namespace(netns, l, nullptr, __func__) != 0)
        return 1;
    *list = l.release();
    return 0;
}

/* ---- ip_address --------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_ip_address_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(ip_address_t, idx), 4}};
    return krt::std_convert_byteorder(o, order, kFields);
}

KRT_EXPORT char *KRTinfo_ip_address_name_get(void *o) noexcept
{
    // One static buffer serves all calls, so a returned name lasts only until the next call and
    // must be copied to be kept.
    static char buf[50];
    KRT_ARG(o, nullptr);
    const int w = snprintf(
        buf, sizeof buf, "%d",
        static_cast<int>(krt::packed_get<uint32_t>(static_cast<char *>(o) + offsetof(ip_address_t, idx))));
    return w > 0 && static_cast<size_t>(w) < sizeof buf ? buf : nullptr;
}

namespace
{

// The fields offered by name through reflection. A new struct field does not appear here by
// itself; is_secondary and is_vrrp, for example, have no row. The vrf field is published as
// "vrf_instance".
constexpr krt::AttrDecl kIpAddressAttrs[] = {
    KRT_ATTR(ATTR_IP_PREFIX, ip_address_t, prefix, "prefix"),
    KRT_ATTR(ATTR_BOOL, ip_address_t, is_dynamic, "is_dynamic"),
    KRT_ATTR(ATTR_BOOL, ip_address_t, is_deprecated, "is_deprecated"),
    KRT_ATTR(ATTR_IFACE_DESC, ip_address_t, desc, "desc"),
    KRT_ATTR(ATTR_STRING, ip_address_t, vrf, "vrf_instance"),
};

void ip_address_defaults(void *o)
{
    char *p = static_cast<char *>(o);
    network_ip_prefix_t pr;
    network_ip_prefix_init(&pr);
    memcpy(p + offsetof(ip_address_t, prefix), &pr, sizeof pr);
    // One memset clears is_dynamic, is_deprecated, is_secondary and is_vrrp, which lie next to
    // each other at offsets 57 to 60. Moving one of them away would leave it unset.
    memset(p + offsetof(ip_address_t, is_dynamic), 0, 4);
    krt::iface_desc_set_empty(p + offsetof(ip_address_t, desc));
}

// Records start inactive, which marks their slots as free until a create function sets the header
// active.
const krt::TypeDecl kIpAddress{.id = KRTinfo_type__ip_address,
                               .tag = "ip_address",
                               .kind = OBJECT,
                               .attrs = kIpAddressAttrs,
                               .ops = {.convert_byteorder = KRTinfo_ip_address_convert_byteorder},
                               .init_active = false,
                               .payload_init = ip_address_defaults};

} // namespace

KRT_DEFINE_TYPE(ip_address, kIpAddress);

/* ---- ip_addresses ---------------------------------------------------------------------------- */

namespace
{

/* One prepare's state: the lists it holds and where the free slots start
 * (the prepare only fills, so the slots below `next` stay in use). */
struct Fill {
    ip_addresses_t *o;
    KRTinfo_err_t *err;
    // Shared by all namespaces of one prepare: each walk sets seen marks here, and add_dhcp_ifaces
    // reads them at the end.
    std::vector<DhcpIface> dhcp;
    krt::VrrpShortList vrrp;
    size_t next = 0;
};

// Takes the first free slot at or after f.next and moves f.next past it. With next at 5 and slots
// 5 and 6 in use, it returns 7 and leaves next at 8. Filling 32,000 slots thus scans the array
// once, not once per address.
int create_ip_address(Fill &f, const network_ip_prefix_t &prefix)
{
    if (krt::fill_free_slot(f.o->element, kAddrs, f.next, f.err) == kAddrs)
        return -1;
    ip_address_t *e = &f.o->element[f.next];
    krt::hdr_set_active(e, true);
    krt::packed_put<uint32_t>(&e->idx, static_cast<uint32_t>(f.next));
    memcpy(&e->prefix, &prefix, sizeof prefix);
    return static_cast<int>(f.next++);
}

/* The last interface name parsed, and its descriptor: addresses come
 * grouped by interface. */
struct DescCache {
    char name[16] = "";
    bool ok = false;
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    const KRTconfig_iface_desc_t *get(const char *ifname)
    {
        // A failed parse is cached as well, with an empty descriptor, so a name that cannot be
        // parsed is logged once per run of its addresses. The returned pointer is overwritten by
        // the next different name, so callers copy from it at once.
        if (!name[0] || strcmp(name, ifname) != 0) {
            krt::str_store(name, sizeof name, ifname);
            desc = KRTCONFIG_IFACE_DESC_EMPTY;
            ok = KRTconfig_ifname_parse_desc_try(ifname, &desc) == 0;
            if (!ok) {
                KRT_DBG("KRTconfig_ifname_parse_desc_try failed on '%s'", ifname);
                desc = KRTCONFIG_IFACE_DESC_EMPTY;
            }
        }
        return &desc;
    }
};

int add_ip_address(Fill &f, const char *vrf, const ifaddrs *ifa, const char *ifname, bool dyn, bool dep,
                   bool secondary, bool vrrp, DescCache &cache)
{
    network_ip_prefix_t p;
    if (parse_prefix(&p, ifa) != 0) {
        KRT_DBG("parse_prefix failed");
        return -1;
    }
    // The slot is claimed only after the prefix has parsed, so a bad entry leaves no half-filled
    // active record behind.
    const int idx = create_ip_address(f, p);
    if (idx < 0)
        return -1;
    ip_address_t *e = &f.o->element[idx];
    memcpy(&e->desc, cache.get(ifname), sizeof e->desc);
    // A DHCP client on an interface does not make each address there a leased one: a link-local
    // address such as fe80::1 is made by the host itself, so it never gets the dynamic mark.
    const bool real =
        network_ip_address_is_valid(&p.address) && !network_ip_address_is_link_local(&p.address);
    e->is_dynamic = dyn && real ? 1 : 0;
    e->is_deprecated = dep ? 1 : 0;
    e->is_secondary = secondary ? 1 : 0;
    e->is_vrrp = vrrp ? 1 : 0;
    krt::str_store(e->vrf, sizeof e->vrf, vrf);
    return 0;
}

/* Adds one namespace's addresses in list order. */
int walk_namespace(Fill &f, const char *vrf, const ifaddrs *list, const Deprecated &dep)
{
    char run_name[16] = "";
    bool run_v4 = false;
    DescCache cache;
    char valid_name[IF_NAMESIZE + 1] = "";
    bool valid_ok = false, valid_vrrp = false;
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        // Checked for each entry, because the validity cached below is kept per name only and says
        // nothing about this entry's address.
        if (!ifa->ifa_addr || !ifa->ifa_name ||
            (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6))
            continue;
        if (strncmp(valid_name, ifa->ifa_name, sizeof valid_name) != 0 || !valid_name[0]) {
            krt::str_store(valid_name, sizeof valid_name, ifa->ifa_name);
            valid_ok = address_is_valid(ifa);
            valid_vrrp = KRTconfig_ifname_is_vrrp(ifa->ifa_name) != 0;
        }
        if (!valid_ok)
            continue;
        // Done for each accepted address, not once per interface, since the answer depends on the
        // family; the call also marks the client as seen.
        const bool dyn = is_dhcp_iface(f.dhcp, ifa);
        const bool depr = is_deprecated(dep, ifa) != 0;
        const bool v4 = ifa->ifa_addr->sa_family == AF_INET;
        bool secondary = false;
        if (!run_name[0] || strncmp(run_name, ifa->ifa_name, sizeof run_name - 1) != 0) {
            krt::str_store(run_name, sizeof run_name, ifa->ifa_name);
            run_v4 = false;
        } else {
            /* Only an IPv4 address can be secondary. */
            secondary = run_v4 && !dyn && v4;
        }
        // Set only after secondary was decided; done earlier, the interface's first address would
        // count as secondary to itself.
        if (!run_v4 && !dyn && v4)
            run_v4 = true;
        char ifname[16];
        krt::str_store(ifname, sizeof ifname, ifa->ifa_name);
        bool vrrp = false;
        // A VRRP address is reported under the interface its instance runs on. For "vrrp.7" the
        // number 7 is looked up, and if that yields "eth0", the descriptor becomes eth0's. Without
        // a match the name stays "vrrp.7". DHCP, deprecated and secondary marks were already
        // decided with the kernel's own name.
        if (valid_vrrp) {
            vrrp = true;
            int inst = 0;
            if (sscanf(ifa->ifa_name, "vrrp.%d", &inst) != 1) {
                KRT_DBG("sscanf failed");
                return -1;
            }
            if (const char *on = f.vrrp.ifname_of(static_cast<uint32_t>(inst)))
                krt::str_store(ifname, sizeof ifname, on);
        }
        // An address that cannot be stored, for example because the array is full, ends the walk
        // and fails the whole prepare.
        if (add_ip_address(f, vrf, ifa, ifname, dyn, depr, secondary, vrrp, cache) != 0) {
            KRT_DBG("add_ip_address failed");
            return -1;
        }
    }
    return 0;
}

// Adds a record for each DHCP client whose interface showed no address of its family, so a client
// still waiting for a lease is visible. It has to run after all namespaces were walked, because
// only then are the seen marks complete.
int add_dhcp_ifaces(Fill &f)
{
    for (const DhcpIface &e : f.dhcp) {
        if (e.seen == 1)
            continue;
        network_ip_prefix_t p;
        network_ip_prefix_init(&p);
        // The record has no address, only a version taken from the client's family number, 1 or 2,
        // so it can still be told apart by version.
        p.address.version = e.family;
        const int idx = create_ip_address(f, p);
        if (idx < 0)
            return -1;
        ip_address_t *el = &f.o->element[idx];
        el->is_dynamic = 1;
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        // A name that does not parse is only logged; the record is still added.
        if (KRTconfig_ifname_parse_desc_try(e.ifname, &d) != 0)
            KRT_DBG("KRTconfig_ifname_parse_desc_try failed on '%s'", e.ifname);
        memcpy(&el->desc, &d, sizeof d);
        krt::str_store(el->vrf, sizeof el->vrf, e.vrf);
    }
    return 0;
}

/* One VRF's addresses, read by a worker in its namespace; false fails the
 * prepare. */
bool vrf_visit(Fill &f, const char *name)
{
    IfaddrsPtr list;
    Deprecated dep;
    if (read_namespace(name, list, &dep, "KRTinfo_ip_addresses_prepare") != 0) {
        KRT_DBG("get_ifaddrs_from_namespace failed");
        return false;
    }
    if (walk_namespace(f, name, list.get(), dep) != 0)
        return false;
    KRTinfo_wd_send_alive(50);
    return true;
}

} // namespace

KRT_EXPORT int KRTinfo_ip_addresses_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    try {
        // The order of the steps matters: the DHCP and VRRP lists come first because each walk
        // consults them, then the default namespace, then the VRFs, and the unseen DHCP clients
        // last. After a failure the records already created stay in the array.
        Fill f{static_cast<ip_addresses_t *>(o), err, {}, {}};
        if (get_dhcp_ifaces(f.dhcp, __func__) < 0) {
            KRT_DBG("get_dhcp_ifaces failed");
            return -1;
        }
        if (f.vrrp.load() < 0) {
            KRT_DBG("KRTinfo_vrrps_short_info_get failed");
            return -1;
        }
        {
            /* The default namespace is the calling thread's own: read here. */
            Deprecated dep;
            if (deprecated_prepare(dep, __func__) != 0) {
                KRT_DBG("deprecated_prepare failed");
                return -1;
            }
            ifaddrs *raw = nullptr;
            if (nlapi_getifaddrs(&raw) != 0) {
                KRT_DBG("getifaddrs failed, errno=%d (%s)", errno, strerror(errno));
                return -1;
            }
            // The raw list gets its owner before the walk starts, so it is freed on an early
            // return and also when the walk throws.
            IfaddrsPtr list(raw);
            if (walk_namespace(f, "", list.get(), dep) != 0)
                return -1;
        }
        // Here each VRF is read and stored before the callback returns, so f is used by one walk
        // at a time and the records follow the order of the visits.
        if (!krt::vrf_each(__func__, [&f](const char *name) { return vrf_visit(f, name); }))
            return -1;
        if (add_dhcp_ifaces(f) != 0) {
            KRT_DBG("add_dhcp_iface failed");
            return -1;
        }
        return 0;
    } catch (const std::exception &) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

KRT_EXPORT int KRTinfo_ip_addresses_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::fixed_array_gc<ip_addresses_t>(__func__, o, err, KRTinfo_init_ip_address);
}

// Parses words such as "vrf blue valid" into the filter record: vrf takes the next word and sets
// has_vrf, valid stands alone, and both set active. Parsing is done on a local record that is
// copied out at the end, because the caller's buffer is a raw packed one.
KRT_EXPORT int KRTinfo_ip_addresses_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    // The caller's filter is cleared first, so a string that cannot be copied leaves an inactive
    // filter and not the previous conditions.
    KRTinfo_ip_addresses_filter_t rec{};
    memcpy(filter, &rec, sizeof rec);
    char copy[1024];
    if (!krt::filter_text_copy(copy, str, __func__))
        return -1;
    int rc = 0;
    char *save = nullptr;
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        const bool valid = strcmp(w, "valid") == 0;
        if (!valid && strcmp(w, "version") != 0 && strcmp(w, "vrf") != 0 && strcmp(w, "ip-address") != 0 &&
            strcmp(w, "ipv6-address") != 0 && strcmp(w, "iface") != 0) {
            KRT_DBG("unexpected token '%s'", w);
            rc = -1;
            break;
        }
        if (valid) {
            rec.valid = 1;
            rec.active = 1;
            continue;
        }
        char *v = strtok_r(nullptr, " ", &save);
        // A keyword at the end without its value stops the parse but is no error: rc stays 0 and
        // the conditions read so far are kept.
        if (!v) {
            krt::log_ptr_null(__func__, __LINE__, "token");
            break;
        }
        if (strcmp(w, "version") == 0) {
            rec.version = network_ip_parse_version(v);
            if (rec.version == 0) {
                KRT_DBG("network_ip_parse_version failed for '%s'", v);
                rc = -1;
                break;
            }
            rec.has_version = 1;
        } else if (strcmp(w, "vrf") == 0) {
            if (!krt::vrf_name_fits(v)) {
                KRT_DBG("invalid vrf '%s'", v);
                rc = -1;
                break;
            }
            krt::str_store(rec.vrf, sizeof rec.vrf, v);
            rec.has_vrf = 1;
        } else if (strcmp(w, "iface") == 0) {
            // "iface all" sets no interface condition and ends the parse at this word.
            if (strcmp(v, "all") == 0)
                break;
            // Receives the tokenizer's position as well, so it can take further words from the
            // string; the loop then goes on from wherever save points.
            if (KRTinfo_strtok_iface_to_filter(v, &save, rec.iface, sizeof rec.iface) != 0) {
                KRT_DBG("KRTinfo_strtok_iface_to_filter failed for '%s'", v);
                rc = -1;
                break;
            }
            rec.has_iface = 1;
        } else {
            if (network_ip_parse_address(v, &rec.address) != 0) {
                KRT_DBG("network_ip_parse_address failed for '%s'", v);
                rc = -1;
                break;
            }
            rec.has_address = 1;
        }
        rec.active = 1;
    }
    // Reached after an error too, so with -1 the filter holds the conditions parsed before the bad
    // word.
    memcpy(filter, &rec, sizeof rec);
    return rc;
}

// Returns 1 to hide the record and 0 to keep it. The conditions are combined: the first one that
// fails hides the record, and the interface test comes last and supplies the result when it is
// set.
KRT_EXPORT int KRTinfo_ip_addresses_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const auto *rec = static_cast<const KRTinfo_ip_addresses_filter_t *>(filter);
    const char *e = static_cast<const char *>(o);
    // Copied out because the prefix sits at offset 17 of a packed record and the network functions
    // expect an aligned structure.
    network_ip_prefix_t p;
    memcpy(&p, e + offsetof(ip_address_t, prefix), sizeof p);
    if (krt::packed_get<uint32_t>(&rec->has_version) &&
        !network_ip_version_eq(krt::packed_get<uint32_t>(&rec->version), p.address.version))
        return 1;
    if (krt::packed_get<uint32_t>(&rec->valid) && !network_ip_prefix_is_valid(&p))
        return 1;
    const bool has_iface = krt::packed_get<uint32_t>(&rec->has_iface) != 0;
    // The VRF test is skipped only when an interface was given without a VRF. In all other cases
    // it runs, even if no VRF was named; the filter's zeroed vrf is then the one compared.
    if (!(has_iface && !krt::packed_get<uint32_t>(&rec->has_vrf))) {
        // One byte larger than the 32-byte fields, so that a field filled to its last byte still
        // ends in a zero.
        char vrf[33], want[33];
        memcpy(vrf, e + offsetof(ip_address_t, vrf), 32);
        vrf[32] = '\0';
        memcpy(want, rec->vrf, 32);
        want[32] = '\0';
        if (!lh_netns_eq(want, vrf))
            return 1;
    }
    if (krt::packed_get<uint32_t>(&rec->has_address)) {
        network_ip_address_t a;
        memcpy(&a, &rec->address, sizeof a);
        // The versions are compared first, so an IPv4 filter address is never matched against the
        // bytes of an IPv6 one.
        if (!network_ip_address_version_eq(&a, &p.address) || !network_ip_address_eq(&a, &p.address))
            return 1;
    }
    if (has_iface) {
        char list[513];
        memcpy(list, rec->iface, 512);
        list[512] = '\0';
        KRTconfig_iface_desc_t d;
        memcpy(&d, e + offsetof(ip_address_t, desc), sizeof d);
        return KRTconfig_iface_is_filtered_object(&d, list);
    }
    return 0;
}

namespace {
// Ties the container to its element type and to the functions above. The capacity and element size
// must agree with ip_addresses_s, since generic code sees the array only through this declaration.
const krt::TypeDecl kIpAddresses{
    .id = KRTinfo_type__ip_addresses,
    .tag = "ip_addresses",
    .kind = ARRAY,
    .capacity = kAddrs,
    .element = {KRTinfo_ip_address_reflection_init, KRTinfo_init_ip_address, sizeof(ip_address_t),
                KRTinfo_ip_address_name_get},
    .ops = {.container_gc = KRTinfo_ip_addresses_gc,
            .container_prepare = KRTinfo_ip_addresses_prepare,
            .filter_init = KRTinfo_ip_addresses_filter_init,
            .filter_is_filtered_object = KRTinfo_ip_addresses_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(ip_addresses, kIpAddresses);
