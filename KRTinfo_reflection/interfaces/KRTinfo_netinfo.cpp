/*
 * The kernel's IP and ICMP counters in the shape of the IP-MIB system
 * statistics: IPv4 and IPv6 system counters, IPv6 counters per interface,
 * ICMP and ICMPv6 totals and per-type counters. Read fresh from /proc on
 * every request; the records carry no attributes, the host takes them whole.
 *
 * The kernel's text files are read by the names in their header lines and
 * key columns, never by position or line length: kernels add columns
 * ("OutTransmits", "Ip6OutTransmits", more Icmp values) and an unknown name
 * is simply passed over. A name the record needs and the file lacks fails
 * that file.
 */
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_owned.h"

#include "KRTconfig.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <vector>

#pragma pack(push, 1)

/* The counter block shared by the IPv4, IPv6 and per-interface records. */
typedef struct KRTinfo_ip_stats_data_s {
    uint8_t unused[13];
    uint64_t in_receives;
    uint64_t in_octets;
    uint32_t in_hdr_errors;
    uint32_t in_no_routes;
    uint32_t in_addr_errors;
    uint32_t in_unknown_protos;
    uint32_t in_truncated_pkts;
    uint64_t in_forw_datagrams;
    uint32_t reasm_reqds;
    uint32_t reasm_oks;
    uint32_t reasm_fails;
    uint32_t in_discards;
    uint64_t in_delivers;
    uint64_t out_requests;
    uint32_t out_no_routes;
    uint64_t out_forw_datagrams;
    uint32_t out_discards;
    uint32_t out_frag_reqds;
    uint32_t out_frag_oks;
    uint32_t out_frag_fails;
    uint32_t out_frag_creates;
    uint64_t out_transmits;
    uint64_t out_octets;
    uint64_t in_mcast_pkts;
    uint64_t in_mcast_octets;
    uint64_t out_mcast_pkts;
    uint64_t out_mcast_octets;
    uint64_t in_bcast_pkts;
    uint64_t out_bcast_pkts;
} KRTinfo_ip_stats_data_t;
static_assert(sizeof(KRTinfo_ip_stats_data_t) == 185);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_receives) == 13);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_octets) == 21);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_hdr_errors) == 29);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_no_routes) == 33);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_addr_errors) == 37);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_unknown_protos) == 41);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_truncated_pkts) == 45);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_forw_datagrams) == 49);
static_assert(offsetof(KRTinfo_ip_stats_data_t, reasm_reqds) == 57);
static_assert(offsetof(KRTinfo_ip_stats_data_t, reasm_oks) == 61);
static_assert(offsetof(KRTinfo_ip_stats_data_t, reasm_fails) == 65);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_discards) == 69);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_delivers) == 73);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_requests) == 81);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_no_routes) == 89);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_forw_datagrams) == 93);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_discards) == 101);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_frag_reqds) == 105);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_frag_oks) == 109);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_frag_fails) == 113);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_frag_creates) == 117);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_transmits) == 121);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_octets) == 129);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_mcast_pkts) == 137);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_mcast_octets) == 145);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_mcast_pkts) == 153);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_mcast_octets) == 161);
static_assert(offsetof(KRTinfo_ip_stats_data_t, in_bcast_pkts) == 169);
static_assert(offsetof(KRTinfo_ip_stats_data_t, out_bcast_pkts) == 177);

typedef struct netinfo_ip_stats_s {
    KRTinfo_object_hdr_t hdr;
    uint8_t forwarding;
    uint32_t default_ttl;
    uint32_t reasm_timeout;
    KRTinfo_ip_stats_data_t data;
} netinfo_ip_stats_t;
static_assert(sizeof(netinfo_ip_stats_t) == krt::size_netinfo_ip_stats);
static_assert(offsetof(netinfo_ip_stats_t, forwarding) == 13);
static_assert(offsetof(netinfo_ip_stats_t, default_ttl) == 14);
static_assert(offsetof(netinfo_ip_stats_t, reasm_timeout) == 18);
static_assert(offsetof(netinfo_ip_stats_t, data) == 22);

typedef struct netinfo_ip_ipv6_stats_s {
    KRTinfo_object_hdr_t hdr;
    uint8_t forwarding;
    uint32_t hop_limit;
    KRTinfo_ip_stats_data_t data;
} netinfo_ip_ipv6_stats_t;
static_assert(sizeof(netinfo_ip_ipv6_stats_t) == krt::size_netinfo_ip_ipv6_stats);
static_assert(offsetof(netinfo_ip_ipv6_stats_t, hop_limit) == 14);
static_assert(offsetof(netinfo_ip_ipv6_stats_t, data) == 18);

typedef struct netinfo_interface_stats_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    KRTinfo_ip_stats_data_t data;
} netinfo_interface_stats_t;
static_assert(sizeof(netinfo_interface_stats_t) == krt::size_netinfo_interface_stats);
static_assert(offsetof(netinfo_interface_stats_t, desc) == 13);
static_assert(offsetof(netinfo_interface_stats_t, data) == 22);

constexpr size_t kIfStatsMax = 32388;
typedef struct netinfo_interfaces_stats_s {
    KRTinfo_object_hdr_t hdr;
    netinfo_interface_stats_t *element[kIfStatsMax];
} netinfo_interfaces_stats_t;
static_assert(sizeof(netinfo_interfaces_stats_t) == krt::size_netinfo_interfaces_stats);

typedef struct KRTinfo_icmp_stats_by_type_s {
    uint8_t unused[13];
    uint32_t in;
    uint32_t out;
} KRTinfo_icmp_stats_by_type_t;
static_assert(sizeof(KRTinfo_icmp_stats_by_type_t) == 21);
static_assert(offsetof(KRTinfo_icmp_stats_by_type_t, in) == 13);
static_assert(offsetof(KRTinfo_icmp_stats_by_type_t, out) == 17);

/* The ICMP and the ICMPv6 records share this layout. */
typedef struct netinfo_icmp_stats_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t in_msgs;
    uint32_t in_errors;
    uint32_t out_msgs;
    uint32_t out_errors;
    KRTinfo_icmp_stats_by_type_t by_type[256];
} netinfo_icmp_stats_t;
static_assert(sizeof(netinfo_icmp_stats_t) == krt::size_netinfo_icmp_stats);
static_assert(sizeof(netinfo_icmp_stats_t) == krt::size_netinfo_icmp_ipv6_stats);
static_assert(offsetof(netinfo_icmp_stats_t, out_errors) == 25);
static_assert(offsetof(netinfo_icmp_stats_t, by_type) == 29);

typedef struct netinfo_s {
    KRTinfo_object_hdr_t hdr;
    netinfo_ip_stats_t ip;
    netinfo_ip_ipv6_stats_t ip6;
    netinfo_interfaces_stats_t ifaces;
    netinfo_icmp_stats_t icmp;
    netinfo_icmp_stats_t icmp6;
} netinfo_t;
static_assert(sizeof(netinfo_t) == krt::size_netinfo);
static_assert(offsetof(netinfo_t, ip) == 13);
static_assert(offsetof(netinfo_t, ip6) == 220);
static_assert(offsetof(netinfo_t, ifaces) == 423);
static_assert(offsetof(netinfo_t, icmp) == 259540);
static_assert(offsetof(netinfo_t, icmp6) == 264945);

/* Filter of the per-interface list. */
typedef struct KRTinfo_netinfo_ifaces_filter_s {
    uint8_t active;
    uint8_t exclude;
    uint8_t zero[6];
    uint64_t type_mask;
    const char *list; /* into the query text, valid for the one request */
} KRTinfo_netinfo_ifaces_filter_t;
static_assert(sizeof(KRTinfo_netinfo_ifaces_filter_t) == 24);
static_assert(offsetof(KRTinfo_netinfo_ifaces_filter_t, type_mask) == 8);
static_assert(offsetof(KRTinfo_netinfo_ifaces_filter_t, list) == 16);

#pragma pack(pop)

/* ---- Exported operations --------------------------------------------------- */

KRT_EXPORT int KRTinfo_netinfo_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_ip_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_ip_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_filter_init(void *filter, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_filter_is_filtered_object(void *filter, void *o) noexcept;
KRT_EXPORT char *KRTinfo_netinfo_interface_stats_name_get(void *o) noexcept;
KRT_EXPORT int KRTinfo_netinfo_icmp_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_netinfo_icmp_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_ip_stats_data_convert_byteorder(void *block, int order) noexcept;
KRT_EXPORT int KRTinfo_netinfo_icmp_stats_by_type_convert_byteorder(void *record, int order) noexcept;
KRT_EXPORT int KRTinfo_netinfo_ip_stats_convert_byteorder(void *o, int order) noexcept;
KRT_EXPORT int KRTinfo_netinfo_ip_ipv6_stats_convert_byteorder(void *o, int order) noexcept;
KRT_EXPORT int KRTinfo_netinfo_icmp_stats_convert_byteorder(void *o, int order) noexcept;
KRT_EXPORT int KRTinfo_netinfo_icmp_ipv6_stats_convert_byteorder(void *o, int order) noexcept;
KRT_EXPORT int get_ipv6_stats_from_file(void *block, const char *path) noexcept;

/* ---- Descriptors ------------------------------------------------------------- */

namespace {

KRTinfo_netinfo_ifaces_filter_t g_ifaces_filter;
const krt::FilterRegistrar reg_ifaces_filter(KRTinfo_type__netinfo_interfaces_stats, &g_ifaces_filter);

const krt::TypeDecl kIpStats{.id = KRTinfo_type__netinfo_ip_stats,
                             .tag = "netinfo_ip_stats",
                             .kind = MAP,
                             .ops = {.prepare = KRTinfo_netinfo_ip_stats_prepare,
                                     .convert_byteorder = KRTinfo_netinfo_ip_stats_convert_byteorder}};
const krt::TypeDecl kIp6Stats{.id = KRTinfo_type__netinfo_ip_ipv6_stats,
                              .tag = "netinfo_ip_ipv6_stats",
                              .kind = MAP,
                              .ops = {.prepare = KRTinfo_netinfo_ip_ipv6_stats_prepare,
                                      .convert_byteorder = KRTinfo_netinfo_ip_ipv6_stats_convert_byteorder}};
const krt::TypeDecl kIcmpStats{.id = KRTinfo_type__netinfo_icmp_stats,
                               .tag = "netinfo_icmp_stats",
                               .kind = MAP,
                               .ops = {.prepare = KRTinfo_netinfo_icmp_stats_prepare,
                                       .convert_byteorder = KRTinfo_netinfo_icmp_stats_convert_byteorder}};
const krt::TypeDecl kIcmp6Stats{.id = KRTinfo_type__netinfo_icmp_ipv6_stats,
                                .tag = "netinfo_icmp_ipv6_stats",
                                .kind = MAP,
                                .ops = {.prepare = KRTinfo_netinfo_icmp_ipv6_stats_prepare,
                                        .convert_byteorder =
                                            KRTinfo_netinfo_icmp_ipv6_stats_convert_byteorder}};
const krt::TypeDecl kIfStats{.id = KRTinfo_type__netinfo_interface_stats,
                             .tag = "netinfo_interface_stats",
                             .kind = OBJECT,
                             .init_active = false};

} // namespace

KRT_DEFINE_TYPE(netinfo_ip_stats, kIpStats);
KRT_DEFINE_TYPE(netinfo_ip_ipv6_stats, kIp6Stats);
KRT_DEFINE_TYPE(netinfo_icmp_stats, kIcmpStats);
KRT_DEFINE_TYPE(netinfo_icmp_ipv6_stats, kIcmp6Stats);
KRT_DEFINE_TYPE(netinfo_interface_stats, kIfStats);

namespace {

const krt::TypeDecl kIfacesStats{
    .id = KRTinfo_type__netinfo_interfaces_stats,
    .tag = "netinfo_interfaces_stats",
    .kind = ANY_LIST,
    .capacity = kIfStatsMax,
    .element = {KRTinfo_netinfo_interface_stats_reflection_init, KRTinfo_init_netinfo_interface_stats,
                sizeof(netinfo_interface_stats_t), KRTinfo_netinfo_interface_stats_name_get},
    .ops = {.container_gc = KRTinfo_netinfo_interfaces_stats_gc,
            .container_prepare = KRTinfo_netinfo_interfaces_stats_prepare,
            .clear = KRTinfo_netinfo_interfaces_stats_clear,
            .filter_init = KRTinfo_netinfo_interfaces_stats_filter_init,
            .filter_is_filtered_object = KRTinfo_netinfo_interfaces_stats_filter_is_filtered_object}};

} // namespace

KRT_DEFINE_TYPE(netinfo_interfaces_stats, kIfacesStats);

namespace {

constexpr krt::MemberDecl kNetinfoMembers[] = {
    {"ip-stats", offsetof(netinfo_t, ip), KRTinfo_netinfo_ip_stats_reflection_init,
     KRTinfo_init_netinfo_ip_stats, KRTinfo_type__netinfo_ip_stats},
    {"ip-ipv6-stats", offsetof(netinfo_t, ip6), KRTinfo_netinfo_ip_ipv6_stats_reflection_init,
     KRTinfo_init_netinfo_ip_ipv6_stats, KRTinfo_type__netinfo_ip_ipv6_stats},
    {"interfaces-stats", offsetof(netinfo_t, ifaces), KRTinfo_netinfo_interfaces_stats_reflection_init,
     KRTinfo_init_netinfo_interfaces_stats, KRTinfo_type__netinfo_interfaces_stats},
    {"icmp-stats", offsetof(netinfo_t, icmp), KRTinfo_netinfo_icmp_stats_reflection_init,
     KRTinfo_init_netinfo_icmp_stats, KRTinfo_type__netinfo_icmp_stats},
    {"icmp-ipv6-stats", offsetof(netinfo_t, icmp6), KRTinfo_netinfo_icmp_ipv6_stats_reflection_init,
     KRTinfo_init_netinfo_icmp_ipv6_stats, KRTinfo_type__netinfo_icmp_ipv6_stats},
};

const krt::TypeDecl kNetinfo{.id = KRTinfo_type__netinfo,
                             .tag = "netinfo",
                             .kind = MAP,
                             .members = kNetinfoMembers,
                             .member_base = 1,
                             .ops = {.gc = KRTinfo_netinfo_gc, .prepare = KRTinfo_netinfo_prepare}};

} // namespace

KRT_DEFINE_TYPE(netinfo, kNetinfo);

/* ---- Reading the kernel's files ---------------------------------------------- */

namespace {

using krt::Dir;
using krt::File;

/* Opens a fixed path under the file-system root for reading: a regular
 * file only (a FIFO or a device there fails the open, never blocks it). */
File open_fixed(const char *path) noexcept
{
    char buf[PATH_MAX];
    if (!lh_root_path(path, buf, sizeof buf))
        return nullptr;
    return File(lh_fopen_ro(buf));
}

/* Reads lines (the kernel's TcpExt lines exceed 1 KiB) without their line
 * end; a line of the file is never split into two. A line longer than
 * LH_LINE_MAX or a file longer than LH_FILE_MAX ends the read as failed():
 * the caller fails that file. */
class LineReader {
public:
    explicit LineReader(FILE *f) noexcept : f_(f) {}
    ~LineReader() { free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    /* Next line, or nullptr at the end (or when the read failed). */
    const char *next() noexcept
    {
        if (failed_)
            return nullptr;
        ssize_t n = lh_getline_bounded(&buf_, &cap_, f_, LH_LINE_MAX);
        if (n == -2 || (n > 0 && (total_ += static_cast<size_t>(n)) > LH_FILE_MAX)) {
            failed_ = true;
            return nullptr;
        }
        if (n < 0) {
            failed_ = ferror(f_) != 0;
            return nullptr;
        }
        while (n > 0 && (buf_[n - 1] == '\n' || buf_[n - 1] == '\r'))
            buf_[--n] = '\0';
        return buf_;
    }
    /* A line or the file went past its cap, or a read error. */
    bool failed() const noexcept { return failed_; }

private:
    FILE *f_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t total_ = 0;
    bool failed_ = false;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool starts_with(const char *line, std::string_view prefix)
{
    return std::string_view(line).substr(0, prefix.size()) == prefix;
}

/* The blank-separated words of `text`. */
std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        size_t s = i;
        while (i < text.size() && !is_blank(text[i]))
            ++i;
        if (i > s)
            out.push_back(text.substr(s, i - s));
    }
    return out;
}

/* A decimal counter: digits only, no overflow. */
bool parse_counter(std::string_view w, uint64_t &v)
{
    if (w.empty())
        return false;
    uint64_t r = 0;
    for (char c : w) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (r > (UINT64_MAX - d) / 10)
            return false;
        r = r * 10 + d;
    }
    v = r;
    return true;
}

/* Stores v into a field of `width` bytes (cut to the width, as the kernel's
 * counters are read into fields of 32 bits). */
void put(void *base, size_t off, uint8_t width, uint64_t v)
{
    char *p = static_cast<char *>(base) + off;
    if (width == 8)
        krt::packed_put<uint64_t>(p, v);
    else if (width == 4)
        krt::packed_put<uint32_t>(p, static_cast<uint32_t>(v));
    else
        krt::packed_put<uint8_t>(p, static_cast<uint8_t>(v));
}

template <class T> T get(const void *base, size_t off)
{
    return krt::packed_get<T>(static_cast<const char *>(base) + off);
}

/* A named value of a kernel file and where it goes; offset kDrop: known and
 * not stored. */
constexpr uint16_t kDrop = 0xffff;
struct Key {
    const char *name;
    uint16_t off;
    uint8_t width;
    bool required = true;
    uint8_t scale = 1;
};

#define KRT_BLK(field) static_cast<uint16_t>(offsetof(KRTinfo_ip_stats_data_t, field)), \
                       static_cast<uint8_t>(sizeof(KRTinfo_ip_stats_data_t::field))

/* The kernel's "Ip:" columns; offsets from the start of netinfo_ip_stats. */
constexpr uint16_t kB4 = offsetof(netinfo_ip_stats_t, data);
#define KRT_IP4(field) static_cast<uint16_t>(kB4 + offsetof(KRTinfo_ip_stats_data_t, field)), \
                       static_cast<uint8_t>(sizeof(KRTinfo_ip_stats_data_t::field))
constexpr Key kIpKeys[] = {
    {"Forwarding", offsetof(netinfo_ip_stats_t, forwarding), 1},
    {"DefaultTTL", offsetof(netinfo_ip_stats_t, default_ttl), 4},
    {"InReceives", KRT_IP4(in_receives)},
    {"InHdrErrors", KRT_IP4(in_hdr_errors)},
    {"InAddrErrors", KRT_IP4(in_addr_errors)},
    {"ForwDatagrams", KRT_IP4(out_forw_datagrams)},
    {"InUnknownProtos", KRT_IP4(in_unknown_protos)},
    {"InDiscards", KRT_IP4(in_discards)},
    {"InDelivers", KRT_IP4(in_delivers)},
    {"OutRequests", KRT_IP4(out_requests)},
    {"OutDiscards", KRT_IP4(out_discards)},
    {"OutNoRoutes", KRT_IP4(out_no_routes)},
    {"ReasmTimeout", offsetof(netinfo_ip_stats_t, reasm_timeout), 4},
    {"ReasmReqds", KRT_IP4(reasm_reqds)},
    {"ReasmOKs", KRT_IP4(reasm_oks)},
    {"ReasmFails", KRT_IP4(reasm_fails)},
    {"FragOKs", KRT_IP4(out_frag_oks)},
    {"FragFails", KRT_IP4(out_frag_fails)},
    {"FragCreates", KRT_IP4(out_frag_creates)},
};

/* The "IpExt:" columns of /proc/net/netstat the record keeps. */
constexpr Key kIpExtKeys[] = {
    {"InNoRoutes", KRT_IP4(in_no_routes)},
    {"InTruncatedPkts", KRT_IP4(in_truncated_pkts)},
    {"InMcastPkts", KRT_IP4(in_mcast_pkts)},
    {"OutMcastPkts", KRT_IP4(out_mcast_pkts)},
    {"InBcastPkts", KRT_IP4(in_bcast_pkts)},
    {"OutBcastPkts", KRT_IP4(out_bcast_pkts)},
    {"InOctets", KRT_IP4(in_octets)},
    {"OutOctets", KRT_IP4(out_octets)},
    {"InMcastOctets", KRT_IP4(in_mcast_octets)},
    {"OutMcastOctets", KRT_IP4(out_mcast_octets)},
};

/* The Ip6 keys of an snmp6 file; offsets into the counter block. */
constexpr Key kIp6Keys[] = {
    {"Ip6InReceives", KRT_BLK(in_receives)},
    {"Ip6InHdrErrors", KRT_BLK(in_hdr_errors)},
    {"Ip6InTooBigErrors", kDrop, 0},
    {"Ip6InNoRoutes", KRT_BLK(in_no_routes)},
    {"Ip6InAddrErrors", KRT_BLK(in_addr_errors)},
    {"Ip6InUnknownProtos", KRT_BLK(in_unknown_protos)},
    {"Ip6InTruncatedPkts", KRT_BLK(in_truncated_pkts)},
    {"Ip6InDiscards", KRT_BLK(in_discards)},
    {"Ip6InDelivers", KRT_BLK(in_delivers)},
    {"Ip6OutForwDatagrams", KRT_BLK(out_forw_datagrams)},
    {"Ip6OutRequests", KRT_BLK(out_requests)},
    {"Ip6OutDiscards", KRT_BLK(out_discards)},
    {"Ip6OutNoRoutes", KRT_BLK(out_no_routes)},
    {"Ip6ReasmTimeout", kDrop, 0},
    {"Ip6ReasmReqds", KRT_BLK(reasm_reqds)},
    {"Ip6ReasmOKs", KRT_BLK(reasm_oks)},
    {"Ip6ReasmFails", KRT_BLK(reasm_fails)},
    {"Ip6FragOKs", KRT_BLK(out_frag_oks)},
    {"Ip6FragFails", KRT_BLK(out_frag_fails)},
    {"Ip6FragCreates", KRT_BLK(out_frag_creates)},
    {"Ip6InMcastPkts", KRT_BLK(in_mcast_pkts)},
    {"Ip6OutMcastPkts", KRT_BLK(out_mcast_pkts)},
    {"Ip6InOctets", KRT_BLK(in_octets)},
    {"Ip6OutOctets", KRT_BLK(out_octets)},
    {"Ip6InMcastOctets", KRT_BLK(in_mcast_octets)},
    {"Ip6OutMcastOctets", KRT_BLK(out_mcast_octets)},
    /* Octets, kept as the record has always shown them: times 8. */
    {"Ip6InBcastOctets", KRT_BLK(in_bcast_pkts), true, 8},
    {"Ip6OutBcastOctets", KRT_BLK(out_bcast_pkts), true, 8},
    {"Ip6InNoECTPkts", kDrop, 0},
    {"Ip6InECT1Pkts", kDrop, 0},
    {"Ip6InECT0Pkts", kDrop, 0},
    {"Ip6InCEPkts", kDrop, 0},
    /* Computed from the other counters, like the kernels that lack it. */
    {"Ip6OutTransmits", kDrop, 0},
};

#undef KRT_IP4
#undef KRT_BLK

const Key *find_key(std::span<const Key> keys, std::string_view name)
{
    for (const Key &k : keys)
        if (name == k.name)
            return &k;
    return nullptr;
}

/* A header/values line pair ("Ip: Forwarding ..." / "Ip: 1 ..."): stores
 * the value of every named column that `keys` lists at base + offset.
 * Columns it does not list are passed over. Fails, storing nothing, when a
 * required key has no column, a wanted column has no value, or a value is
 * not a number. */
bool store_pair(std::string_view header, std::string_view values, size_t label_len,
                std::span<const Key> keys, void *base)
{
    const auto names = split_words(header.substr(label_len));
    const auto vals = split_words(values.substr(label_len));
    std::vector<uint64_t> got(keys.size());
    std::vector<bool> seen(keys.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const Key *k = find_key(keys, names[i]);
        if (!k)
            continue;
        const size_t ki = static_cast<size_t>(k - keys.data());
        if (i >= vals.size() || !parse_counter(vals[i], got[ki]))
            return false;
        seen[ki] = true;
    }
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].required && !seen[i])
            return false;
    for (size_t i = 0; i < keys.size(); ++i)
        if (seen[i] && keys[i].off != kDrop)
            put(base, keys[i].off, keys[i].width, got[i] * keys[i].scale);
    return true;
}

/* The three counters the kernel does not give as such. */
void compute_derived(KRTinfo_ip_stats_data_t *b)
{
    const auto frag_oks = get<uint32_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_frag_oks));
    const auto frag_fails = get<uint32_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_frag_fails));
    const uint32_t frag_reqds = frag_oks + frag_fails;
    put(b, offsetof(KRTinfo_ip_stats_data_t, out_frag_reqds), 4, frag_reqds);

    const auto forw = get<uint64_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_forw_datagrams));
    const auto requests = get<uint64_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_requests));
    const auto creates = get<uint32_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_frag_creates));
    const auto out_no_routes = get<uint32_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_no_routes));
    const auto out_discards = get<uint32_t>(b, offsetof(KRTinfo_ip_stats_data_t, out_discards));
    const uint64_t sum = forw + requests + creates;
    const uint32_t sub = out_no_routes + out_discards + frag_reqds;
    put(b, offsetof(KRTinfo_ip_stats_data_t, out_transmits), 8, sub > sum ? 0 : sum - sub);

    const auto in_no_routes = get<uint32_t>(b, offsetof(KRTinfo_ip_stats_data_t, in_no_routes));
    put(b, offsetof(KRTinfo_ip_stats_data_t, in_forw_datagrams), 8,
        in_no_routes < forw ? forw - in_no_routes : 0);
}

const char *const kSnmp = "/proc/net/snmp";
const char *const kNetstat = "/proc/net/netstat";
const char *const kSnmp6 = "/proc/net/snmp6";
const char *const kDevSnmp6 = "/proc/net/dev_snmp6";

/* The "Ip:" pair of /proc/net/snmp into the record. */
int get_ip_system_stats(netinfo_ip_stats_t *rec) noexcept
{
    File in = open_fixed(kSnmp);
    if (!in) {
        krt::log_ptr_null(__func__, __LINE__, "in");
        KRT_DBG("could not open %s", kSnmp);
        return -1;
    }
    LineReader r(in.get());
    const char *line = r.next();
    if (!line) {
        KRT_DBG("could not read %s", kSnmp);
        return -1;
    }
    /* The IP pair leads the file; what follows its label are names. */
    if (!starts_with(line, "Ip:")) {
        KRT_DBG("unexpected header %s", kSnmp);
        return -1;
    }
    std::string header(line);
    const char *values = r.next();
    if (!values) {
        KRT_DBG("could not get values line in %s", kSnmp);
        return -1;
    }
    const char *v = values;
    while (is_blank(*v))
        ++v;
    if (*v == '\0' || !strchr(v, ':') || !starts_with(v, "Ip:")) {
        KRT_DBG("systemstats data format error: %s", values);
        return -1;
    }
    if (!store_pair(header, v, 3, kIpKeys, rec)) {
        KRT_DBG("could not sscanf %s", kSnmp);
        return -1;
    }
    return 0;
}

/* The "IpExt:" pair of /proc/net/netstat into the record; a file without one
 * leaves the counters as they were. */
int get_ip_system_additional_stats(netinfo_ip_stats_t *rec) noexcept
{
    File in = open_fixed(kNetstat);
    if (!in) {
        krt::log_ptr_null(__func__, __LINE__, "in");
        KRT_DBG("could not open %s", kNetstat);
        return -1;
    }
    LineReader r(in.get());
    for (const char *line; (line = r.next()) != nullptr;) {
        if (!strstr(line, "IpExt:"))
            continue;
        std::string header(line);
        const char *values = r.next();
        if (!values) {
            KRT_DBG("could not get values line in %s", kNetstat);
            return -1;
        }
        if (!strstr(values, "IpExt:"))
            continue;
        const char *h = strstr(header.c_str(), "IpExt:");
        const char *v = strstr(values, "IpExt:");
        if (!store_pair(h, v, 6, kIpExtKeys, rec)) {
            KRT_DBG("error scanning addtional systemstats data %s", kNetstat);
            return -1;
        }
    }
    if (r.failed()) {
        KRT_DBG("could not read %s", kNetstat);
        return -1;
    }
    return 0;
}

/* The snmp6 file's Ip6 keys into the block. */
int ipv6_stats_read(KRTinfo_ip_stats_data_t *block, const char *path, FILE *f) noexcept
{
    LineReader r(f);
    for (const char *line; (line = r.next()) != nullptr;) {
        if (!starts_with(line, "Ip6"))
            continue; /* Icmp6, Udp6, ifIndex */
        const char *blank = strpbrk(line, " \t");
        if (!blank) {
            KRT_DBG("systemstats data format error: %s", line);
            continue;
        }
        const std::string_view key(line, static_cast<size_t>(blank - line));
        const auto words = split_words(blank);
        uint64_t value = 0;
        if (words.empty() || !parse_counter(words.back(), value)) {
            KRT_DBG("systemstats data format error: %s", line);
            continue;
        }
        const Key *k = find_key(kIp6Keys, key);
        if (!k) {
            /* A newer kernel's key: passed over, the rest still counts. */
            KRT_DBG("%s: unknown stat %s", path, line);
            continue;
        }
        if (k->off != kDrop)
            put(block, k->off, k->width, value * k->scale);
    }
    if (r.failed()) {
        KRT_DBG("could not read %s", path);
        return -1;
    }
    compute_derived(block);
    return 0;
}

} // namespace

KRT_EXPORT int get_ipv6_stats_from_file(void *block, const char *path) noexcept
{
    KRT_ARG(block, -1);
    KRT_ARG(path, -1);
    File in = open_fixed(path);
    if (!in) {
        krt::log_ptr_null(__func__, __LINE__, "in");
        KRT_DBG("could not open %s", path);
        return -1;
    }
    try {
        return ipv6_stats_read(static_cast<KRTinfo_ip_stats_data_t *>(block), path, in.get());
    } catch (...) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

/* ---- The whole ----------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_netinfo_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *n = static_cast<netinfo_t *>(o);
    if (KRTinfo_netinfo_ip_stats_prepare(&n->ip, err, str) != 0) {
        KRT_DBG("KRTinfo_netinfo_ip_stats_prepare failed");
        return -1;
    }
    if (KRTinfo_netinfo_ip_ipv6_stats_prepare(&n->ip6, err, str) != 0) {
        KRT_DBG("KRTinfo_netinfo_ip_ipv6_stats_prepare failed");
        return -1;
    }
    /* A cut per-interface list still lets the ICMP records fill; the whole
     * then answers the soft failure. */
    const int ifaces_rc = KRTinfo_netinfo_interfaces_stats_prepare(&n->ifaces, err, str);
    if (ifaces_rc != 0 && ifaces_rc != -2) {
        KRT_DBG("KRTinfo_netinfo_interfaces_stats_prepare failed");
        return -1;
    }
    if (KRTinfo_netinfo_icmp_stats_prepare(&n->icmp, err, str) != 0) {
        KRT_DBG("KRTinfo_netinfo_icmp_stats_prepare failed");
        return -1;
    }
    if (KRTinfo_netinfo_icmp_ipv6_stats_prepare(&n->icmp6, err, str) != 0) {
        KRT_DBG("KRTinfo_netinfo_icmp_ipv6_stats_prepare failed");
        return -1;
    }
    return ifaces_rc;
}

KRT_EXPORT int KRTinfo_netinfo_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *n = static_cast<netinfo_t *>(o);
    if (KRTinfo_netinfo_interfaces_stats_gc(&n->ifaces, err, str) != 0) {
        KRT_DBG("KRTinfo_netinfo_interfaces_stats_gc failed");
        return -1;
    }
    return 0;
}

/* ---- IPv4 and IPv6 system statistics -------------------------------------------- */

KRT_EXPORT int KRTinfo_netinfo_ip_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *rec = static_cast<netinfo_ip_stats_t *>(o);
    int rc = -1;
    try {
        if (get_ip_system_stats(rec) == 0) {
            if (get_ip_system_additional_stats(rec) == 0) {
                compute_derived(&rec->data);
                rc = 0;
            } else {
                KRT_DBG("could not get additional stats");
            }
        }
    } catch (...) {
        KRT_DBG("can't malloc memory");
    }
    if (rc != 0) {
        KRT_DBG("could not get ip system stats");
        KRT_DBG("error get ip stats");
    }
    return rc;
}

namespace {

/* One number from a /proc/sys file. */
bool read_sys_value(const char *path, unsigned long max, unsigned long &out)
{
    File in = open_fixed(path);
    if (!in) {
        KRT_DBG("could not open %s", path);
        return false;
    }
    char line[64];
    if (!fgets(line, sizeof line, in.get())) {
        KRT_DBG("could not read %s", path);
        return false;
    }
    line[strcspn(line, "\r\n")] = '\0';
    uint64_t v = 0;
    const auto words = split_words(line);
    if (words.size() != 1 || !parse_counter(words[0], v)) {
        KRT_DBG("could not read %s", path);
        return false;
    }
    if (v > max) {
        KRT_DBG("unexpected value %llu in %s", static_cast<unsigned long long>(v), path);
        return false;
    }
    out = static_cast<unsigned long>(v);
    return true;
}

} // namespace

KRT_EXPORT int KRTinfo_netinfo_ip_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *rec = static_cast<netinfo_ip_ipv6_stats_t *>(o);
    unsigned long v = 0;
    int rc = -1;
    try {
        if (!read_sys_value("/proc/sys/net/ipv6/conf/all/forwarding", 1, v)) {
            KRT_DBG("could not get ip ipv6 forwarding");
        } else {
            rec->forwarding = static_cast<uint8_t>(v);
            if (!read_sys_value("/proc/sys/net/ipv6/conf/default/hop_limit", UINT32_MAX, v)) {
                KRT_DBG("could not get ip ipv6 default hop limit");
            } else {
                put(rec, offsetof(netinfo_ip_ipv6_stats_t, hop_limit), 4, v);
                if (get_ipv6_stats_from_file(&rec->data, kSnmp6) != 0)
                    KRT_DBG("could not get ip ipv6 system stats");
                else
                    rc = 0;
            }
        }
    } catch (...) {
        KRT_DBG("can't malloc memory");
    }
    if (rc != 0)
        KRT_DBG("error get ip ipv6 stats");
    return rc;
}

/* ---- IPv6 per interface ---------------------------------------------------------- */

namespace {

/* One element from the snmp6 file of `name`; 0, or -1 with the element freed. */
int interface_stats_create(netinfo_interfaces_stats_t *list, size_t slot, const char *name) noexcept
{
    void *e = calloc(1, sizeof(netinfo_interface_stats_t));
    if (!e) {
        krt::log_ptr_null(__func__, __LINE__, "*interface_stats");
        KRT_DBG("can't malloc memory for interface-stats");
        return -1;
    }
    auto *s = static_cast<netinfo_interface_stats_t *>(e);
    KRTinfo_init_netinfo_interface_stats(s, list);
    krt::slot_set(list, slot, s);
    char path[64];
    const int n = snprintf(path, sizeof path, "%s/%s", kDevSnmp6, name);
    bool ok = false;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        KRT_DBG("name %s is too long", name);
    } else {
        krt::hdr_set_active(s, true);
        KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
            KRT_DBG("can't get desc for %s", name);
        } else {
            std::memcpy(&s->desc, &desc, sizeof desc);
            if (get_ipv6_stats_from_file(&s->data, path) != 0)
                KRT_DBG("can't get ipv6 stats data");
            else
                ok = true;
        }
    }
    if (!ok) {
        free(s);
        krt::slot_set(list, slot, nullptr);
        return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *list = static_cast<netinfo_interfaces_stats_t *>(o);
    char dir_path[PATH_MAX];
    Dir dev_snmp6_dir(lh_root_path(kDevSnmp6, dir_path, sizeof dir_path) ? opendir(dir_path) : nullptr);
    if (!dev_snmp6_dir) {
        krt::log_ptr_null(__func__, __LINE__, "dev_snmp6_dir");
        KRT_DBG("%s - failed to open directory", kDevSnmp6);
        return -1;
    }
    size_t count = 0;
    bool cut = false;
    for (struct dirent *de; (de = readdir(dev_snmp6_dir.get())) != nullptr;) {
        if (KRTconfig_ifname_is_valid(de->d_name) != 1)
            continue;
        if (count == kIfStatsMax) {
            cut = true; // one interface more than the list holds
            break;
        }
        if (krt::slot_get(list, count) != nullptr || interface_stats_create(list, count, de->d_name) != 0) {
            KRT_DBG("can't create netinfo_interface_stats from %s", de->d_name);
            return -1;
        }
        ++count;
    }
    KRT_DBG("%d interfaces add to netinfo_interfaces_stats", static_cast<int>(count));
    if (cut) {
        /* The list is shown as far as it goes, and said to be cut. */
        krt::err_write_start(err, __func__, "reached the limit of %zu interfaces stats", kIfStatsMax);
        return -2;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    for (size_t i = 0; i < kIfStatsMax; ++i) {
        void *e = krt::slot_get(o, i);
        if (e) {
            free(e);
            krt::slot_set(o, i, nullptr);
        }
    }
    return 0;
}

KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (idx < 0 || static_cast<size_t>(idx) >= kIfStatsMax) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, idx, static_cast<long>(kIfStatsMax - 1));
        return -1;
    }
    free(krt::slot_get(o, static_cast<size_t>(idx)));
    krt::slot_set(o, static_cast<size_t>(idx), nullptr);
    return 0;
}

KRT_EXPORT char *KRTinfo_netinfo_interface_stats_name_get(void *o) noexcept
{
    static char buf[64];
    char name[48];
    if (!krt::std_iface_name_get(__func__, o, offsetof(netinfo_interface_stats_t, desc), name, sizeof name))
        return nullptr;
    snprintf(buf, sizeof buf, "netinfo stats %s", name);
    return buf;
}

KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    KRTinfo_netinfo_ifaces_filter_t rec{};
    std::memcpy(filter, &rec, sizeof rec);
    if (strcmp(str, "all") == 0)
        return 0;
    rec.active = 1;
    const char *word = str + strspn(str, " \t");
    const size_t wlen = strcspn(word, " \t");
    if (wlen == 0) {
        /* No word: no restriction (the test shows every element). */
        KRT_DBG("failed to recognize type token");
    } else if (wlen != 7 || strncmp(word, "exclude", 7) != 0) {
        rec.list = word; /* "gigabitethernet 1/0/1,vlan 10": the list runs on past blanks */
    } else {
        const char *types = word + wlen;
        types += strspn(types, " \t");
        const size_t tlen = strcspn(types, " \t");
        if (tlen == 0) {
            KRT_DBG("failed to recognize type token");
        } else {
            std::string_view rest(types, tlen);
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                const std::string_view item = rest.substr(0, comma);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                char w[64];
                krt::str_store(w, sizeof w, std::string(item).c_str());
                unsigned char type = 0xff;
                const size_t len = item.size() < sizeof w ? KRTconfig_iface_desc_str_parse_type(w, &type) : 0;
                /* A whole type word, and a code the 64-bit mask can hold. */
                if (len == 0 || len != item.size() || type >= 64) {
                    KRT_DBG("wrong iface type '%s' given", w);
                    continue;
                }
                rec.type_mask |= uint64_t{1} << type;
            }
            rec.exclude = 1;
        }
    }
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

namespace {

/* The interface list of the per-interface filter: a listed interface is
 * shown, any other excluded. A list that stops parsing part-way cannot say
 * what it meant to leave out, so it restricts nothing from there on. */
int interface_list_test(const char *func, const char *list, const KRTconfig_iface_desc_t *want) noexcept
{
    char copy[512];
    const size_t len = strlen(list);
    krt::str_store(copy, sizeof copy, list);
    if (len >= sizeof copy) {
        /* A cut name could name another interface: keep whole items only. */
        char *comma = strrchr(copy, ',');
        if (comma)
            *comma = '\0';
        else
            copy[0] = '\0';
    }
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(copy);
    while (!KRTconfig_iface_it_is_end(&it)) {
        const KRTconfig_iface_desc_t *if_desc = KRTconfig_iface_it_get(&it);
        if (!if_desc) {
            krt::log_ptr_null(func, __LINE__, "if_desc");
            return 0;
        }
        if (KRTconfig_iface_desc_cmp(if_desc, want) == 0)
            return 0;
        if (KRTconfig_iface_it_next(&it) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_it_next failed");
            return 0;
        }
    }
    return 1;
}

} // namespace

KRT_EXPORT int KRTinfo_netinfo_interfaces_stats_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_netinfo_ifaces_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    const auto *e = static_cast<const netinfo_interface_stats_t *>(o);
    const uint8_t type = e->desc.b[0];
    if (rec.exclude)
        return (rec.type_mask >> (type % 64)) & 1 ? 1 : 0;
    if (!rec.list)
        return 0;
    KRTconfig_iface_desc_t desc;
    std::memcpy(&desc, &e->desc, sizeof desc);
    return interface_list_test(__func__, rec.list, &desc);
}

/* ---- ICMP and ICMPv6 ------------------------------------------------------------- */

namespace {

constexpr Key kIcmpKeys[] = {
    {"InMsgs", offsetof(netinfo_icmp_stats_t, in_msgs), 4},
    {"InErrors", offsetof(netinfo_icmp_stats_t, in_errors), 4},
    {"OutMsgs", offsetof(netinfo_icmp_stats_t, out_msgs), 4},
    {"OutErrors", offsetof(netinfo_icmp_stats_t, out_errors), 4},
};

size_t by_type_off(unsigned type, bool in)
{
    return offsetof(netinfo_icmp_stats_t, by_type) + sizeof(KRTinfo_icmp_stats_by_type_t) * type +
           (in ? offsetof(KRTinfo_icmp_stats_by_type_t, in) : offsetof(KRTinfo_icmp_stats_by_type_t, out));
}

/* The type number of "InType8" / "OutType8" / "Icmp6InType8" after
 * `prefix`; -1 when the rest is not a number of 0..255. */
int type_number(std::string_view word, std::string_view prefix)
{
    if (word.substr(0, prefix.size()) != prefix)
        return -1;
    uint64_t t = 0;
    if (!parse_counter(word.substr(prefix.size()), t) || t > 255)
        return -1;
    return static_cast<int>(t);
}

/* The "IcmpMsg:" pair: per-type counts named by the header's words. */
bool get_icmp_counters_by_types(netinfo_icmp_stats_t *rec, std::string_view header, std::string_view values)
{
    const auto names = split_words(header.substr(8));
    const auto vals = split_words(values.substr(values.find(':') + 1));
    std::vector<std::pair<size_t, uint32_t>> out;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool in = names[i].substr(0, 1) == "I";
        const int t = type_number(names[i], in ? "InType" : "OutType");
        if (t < 0)
            continue; /* not a type counter, or a type the record has no room for */
        uint64_t v = 0;
        if (i >= vals.size() || !parse_counter(vals[i], v)) {
            KRT_DBG("%s - bad value", kSnmp);
            return false;
        }
        out.emplace_back(by_type_off(static_cast<unsigned>(t), in), static_cast<uint32_t>(v));
    }
    for (const auto &[off, v] : out)
        put(rec, off, 4, v);
    return true;
}

int get_netinfo_icmp_stats(netinfo_icmp_stats_t *rec)
{
    File in = open_fixed(kSnmp);
    if (!in) {
        krt::log_ptr_null(__func__, __LINE__, "in");
        KRT_DBG("%s - failed to open file", kSnmp);
        return -1;
    }
    LineReader r(in.get());
    bool icmp_found = false, icmp_parsed = false, msg_found = false, msg_parsed = false;
    std::string prev;
    for (const char *line; (!icmp_found || !msg_found) && (line = r.next()) != nullptr;) {
        if (!icmp_found && starts_with(line, "Icmp:") && starts_with(prev.c_str(), "Icmp:")) {
            icmp_found = true;
            icmp_parsed = store_pair(prev, line, 5, kIcmpKeys, rec);
            prev.clear();
            continue;
        }
        if (!msg_found && starts_with(line, "IcmpMsg:") && starts_with(prev.c_str(), "IcmpMsg:")) {
            msg_found = true;
            msg_parsed = get_icmp_counters_by_types(rec, prev, line);
            prev.clear();
            continue;
        }
        prev = line;
    }
    if (r.failed()) {
        KRT_DBG("%s - failed to read file", kSnmp);
        return -1;
    }
    const int rc = (icmp_found && !icmp_parsed) || (msg_found && !msg_parsed) ? -1 : 0;
    KRT_DBG("Icmp found %d parsed %d, IcmpMsg found %d parsed %d, result %d", icmp_found, icmp_parsed,
            msg_found, msg_parsed, rc);
    return rc;
}

/* The number that starts at the line's first digit preceded by a blank. */
bool get_value(const char *line, uint32_t &out)
{
    for (const char *p = line; *p; ++p) {
        if (is_blank(*p) && p[1] >= '0' && p[1] <= '9') {
            const long long v = strtoll(p + 1, nullptr, 10);
            out = static_cast<uint32_t>(v);
            return true;
        }
    }
    KRT_DBG("- error get_value %s", line);
    return false;
}

int get_netinfo_icmp_ipv6_stats(netinfo_icmp_stats_t *rec)
{
    File in = open_fixed(kSnmp6);
    if (!in) {
        krt::log_ptr_null(__func__, __LINE__, "in");
        KRT_DBG("%s - failed to open file", kSnmp6);
        return -1;
    }
    static constexpr const char *kTotals[] = {"Icmp6InMsgs", "Icmp6InErrors", "Icmp6OutMsgs", "Icmp6OutErrors"};
    static constexpr size_t kTotalOff[] = {offsetof(netinfo_icmp_stats_t, in_msgs),
                                           offsetof(netinfo_icmp_stats_t, in_errors),
                                           offsetof(netinfo_icmp_stats_t, out_msgs),
                                           offsetof(netinfo_icmp_stats_t, out_errors)};
    bool seen[6] = {};
    LineReader r(in.get());
    for (const char *line; (line = r.next()) != nullptr;) {
        const std::string_view key(line, strcspn(line, " \t"));
        int which = -1;
        for (int i = 0; i < 4; ++i)
            if (key == kTotals[i])
                which = i;
        size_t off = 0;
        if (which >= 0) {
            if (seen[which])
                continue; /* the first line of a key counts */
            off = kTotalOff[which];
        } else {
            const bool in_type = key.substr(0, 11) == "Icmp6InType";
            const bool out_type = key.substr(0, 12) == "Icmp6OutType";
            if (!in_type && !out_type)
                continue;
            const int t = type_number(key, in_type ? "Icmp6InType" : "Icmp6OutType");
            if (t < 0)
                continue;
            which = in_type ? 4 : 5;
            off = by_type_off(static_cast<unsigned>(t), in_type);
        }
        uint32_t v = 0;
        if (!get_value(line, v)) {
            KRT_DBG("can't get value of %.*s", static_cast<int>(key.size()), key.data());
            return -1;
        }
        put(rec, off, 4, v);
        seen[which] = true;
    }
    if (r.failed()) {
        KRT_DBG("%s - failed to read file", kSnmp6);
        return -1;
    }
    static constexpr const char *kSeenNames[] = {"Icmp6InMsgs",    "Icmp6InErrors", "Icmp6OutMsgs",
                                                 "Icmp6OutErrors", "Icmp6InType",   "Icmp6OutType"};
    for (int i = 0; i < 6; ++i)
        if (!seen[i])
            KRT_DBG("%s not found in %s", kSeenNames[i], kSnmp6);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_netinfo_icmp_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    int rc = -1;
    try {
        rc = get_netinfo_icmp_stats(static_cast<netinfo_icmp_stats_t *>(o));
    } catch (...) {
        KRT_DBG("can't malloc memory");
    }
    if (rc != 0)
        KRT_DBG("error get icmp stats");
    return rc;
}

KRT_EXPORT int KRTinfo_netinfo_icmp_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    int rc = -1;
    try {
        rc = get_netinfo_icmp_ipv6_stats(static_cast<netinfo_icmp_stats_t *>(o));
    } catch (...) {
        KRT_DBG("can't malloc memory");
    }
    if (rc != 0)
        KRT_DBG("error get icmp ipv6 stats");
    return rc;
}

/* ---- Byte order --------------------------------------------------------------------- */

namespace {

#define KRT_SW(field) {offsetof(KRTinfo_ip_stats_data_t, field), sizeof(KRTinfo_ip_stats_data_t::field)}
constexpr krt::SwapField kBlockFields[] = {
    KRT_SW(in_receives),      KRT_SW(in_octets),        KRT_SW(in_hdr_errors),    KRT_SW(in_no_routes),
    KRT_SW(in_addr_errors),   KRT_SW(in_unknown_protos), KRT_SW(in_truncated_pkts), KRT_SW(in_forw_datagrams),
    KRT_SW(reasm_reqds),      KRT_SW(reasm_oks),        KRT_SW(reasm_fails),      KRT_SW(in_discards),
    KRT_SW(in_delivers),      KRT_SW(out_requests),     KRT_SW(out_no_routes),    KRT_SW(out_forw_datagrams),
    KRT_SW(out_discards),     KRT_SW(out_frag_reqds),   KRT_SW(out_frag_oks),     KRT_SW(out_frag_fails),
    KRT_SW(out_frag_creates), KRT_SW(out_transmits),    KRT_SW(out_octets),       KRT_SW(in_mcast_pkts),
    KRT_SW(in_mcast_octets),  KRT_SW(out_mcast_pkts),   KRT_SW(out_mcast_octets), KRT_SW(in_bcast_pkts),
    KRT_SW(out_bcast_pkts),
};
#undef KRT_SW
static_assert(std::size(kBlockFields) == 29);

constexpr krt::SwapField kIcmpTotals[] = {{offsetof(netinfo_icmp_stats_t, in_msgs), 4, 4}};

int icmp_convert(void *o, int order)
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    krt::std_convert_byteorder(o, order, kIcmpTotals);
    auto *rec = static_cast<netinfo_icmp_stats_t *>(o);
    for (auto &t : rec->by_type)
        KRTinfo_netinfo_icmp_stats_by_type_convert_byteorder(&t, order);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_ip_stats_data_convert_byteorder(void *block, int order) noexcept
{
    return krt::std_convert_byteorder(block, order, kBlockFields);
}

KRT_EXPORT int KRTinfo_netinfo_icmp_stats_by_type_convert_byteorder(void *record, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(KRTinfo_icmp_stats_by_type_t, in), 4, 2}};
    return krt::std_convert_byteorder(record, order, kFields);
}

KRT_EXPORT int KRTinfo_netinfo_ip_stats_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(netinfo_ip_stats_t, default_ttl), 4, 2}};
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    krt::std_convert_byteorder(o, order, kFields);
    return KRTinfo_ip_stats_data_convert_byteorder(&static_cast<netinfo_ip_stats_t *>(o)->data, order);
}

KRT_EXPORT int KRTinfo_netinfo_ip_ipv6_stats_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(netinfo_ip_ipv6_stats_t, hop_limit), 4}};
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    krt::std_convert_byteorder(o, order, kFields);
    return KRTinfo_ip_stats_data_convert_byteorder(&static_cast<netinfo_ip_ipv6_stats_t *>(o)->data, order);
}

KRT_EXPORT int KRTinfo_netinfo_icmp_stats_convert_byteorder(void *o, int order) noexcept
{
    return icmp_convert(o, order);
}

KRT_EXPORT int KRTinfo_netinfo_icmp_ipv6_stats_convert_byteorder(void *o, int order) noexcept
{
    return icmp_convert(o, order);
}
