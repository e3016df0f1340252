/*
 * IP neighbours: the IPv4 ARP and IPv6 neighbour tables of every VRF with
 * the device's own addresses, a per-VRF/version/state summary, and the
 * deletion of chosen entries.
 */
#include "KRTinfo_ip_neighbors.h"

#include "KRTconfig.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_common.h"
#include "KRTinfo_ip_addresses.h"
#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "KRTinfo_vrfs.h"
#include "KRTnetwork.h"
#include "lh.h"
#include "services/KRTinfo_vrrps.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

#pragma pack(push, 1)
// Packed to one byte, so fields past the header sit at odd offsets: the header takes 13 bytes,
// index starts at 13, dst at 54, and the whole record is 132 bytes. Multi-byte fields are
// therefore read and written through memcpy or the packed_get and packed_put helpers, not through
// a plain typed pointer. The text fields may fill their space with no terminator, which is why
// readers go through field_text.
typedef struct neighbor_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t index;
    KRTconfig_iface_desc_t desc;
    uint8_t state;
    char lladdr[27];
    network_ip_address_t dst;
    char age[10];
    char vrf[32];
} neighbor_t;
// A fixed table with no separate element count: a slot is in use when its header is active, and
// its index field holds its slot number. At 132 bytes a slot, the table is 13 + 32768 * 132 =
// 4325389 bytes, so it belongs on the heap or in static storage, not on a thread's stack.
typedef struct neighbors_s {
    KRTinfo_object_hdr_t hdr;
    neighbor_t element[32768];
} neighbors_t;
// One group of the summary: vrf, version and state together form the key, and count is the number
// of entries that share it.
typedef struct neighbors_count_s {
    KRTinfo_object_hdr_t hdr;
    char vrf[32];
    uint32_t version;
    uint8_t state;
    uint32_t count;
} neighbors_count_t;
typedef struct neighbors_counts_s {
    KRTinfo_object_hdr_t hdr;
    neighbors_count_t element[641];
} neighbors_counts_t;
typedef struct ip_neighbors_s {
    KRTinfo_object_hdr_t hdr;
    neighbors_t neighbors;
    neighbors_counts_t counts;
} ip_neighbors_t;
// A parsed query. The bits field tells which of the later fields carry a condition, and
// filter_test looks at bits alone, so a field without its bit is ignored whatever it holds.
typedef struct KRTinfo_neighbors_filter_s {
    uint8_t active;
    uint8_t pad[3];
    uint32_t bits;
    uint32_t version;
    char vrf[32];
    char mac[28];
    network_ip_address_t address;
    char iface[512];
} KRTinfo_neighbors_filter_t;
#pragma pack(pop)

// The layout is pinned down byte by byte because other code reaches these fields by offset.
// Adding, resizing or reordering a field stops the build here until the shared size constants are
// changed too.
static_assert(sizeof(neighbor_t) == krt::size_neighbor);
static_assert(offsetof(neighbor_t, index) == 13);
static_assert(offsetof(neighbor_t, desc) == 17);
static_assert(offsetof(neighbor_t, state) == 26);
static_assert(offsetof(neighbor_t, lladdr) == 27);
static_assert(offsetof(neighbor_t, dst) == 54);
static_assert(offsetof(neighbor_t, age) == 90);
static_assert(offsetof(neighbor_t, vrf) == 100);
static_assert(sizeof(neighbors_t) == krt::size_neighbors);
static_assert(sizeof(neighbors_count_t) == krt::size_neighbors_count);
static_assert(offsetof(neighbors_count_t, version) == 45);
static_assert(offsetof(neighbors_count_t, state) == 49);
static_assert(offsetof(neighbors_count_t, count) == 50);
static_assert(sizeof(neighbors_counts_t) == krt::size_neighbors_counts);
static_assert(sizeof(ip_neighbors_t) == krt::size_ip_neighbors);
// The second member starts after the map's own 13-byte header and the full neighbour table: 13 +
// 4325389 = 4325402.
static_assert(offsetof(ip_neighbors_t, counts) == 4325402);
static_assert(sizeof(KRTinfo_neighbors_filter_t) == 620);
static_assert(offsetof(KRTinfo_neighbors_filter_t, vrf) == 12);
static_assert(offsetof(KRTinfo_neighbors_filter_t, mac) == 44);
static_assert(offsetof(KRTinfo_neighbors_filter_t, address) == 72);
static_assert(offsetof(KRTinfo_neighbors_filter_t, iface) == 108);

namespace
{

// These repeat the array lengths written as literals in neighbors_s and neighbors_counts_s. Loops
// and type declarations below use the constants, so a change to one side must be made on the
// other.
constexpr size_t kNeighbors = 32768;
constexpr size_t kCounts = 641;
// Independent bits that are combined with OR: a text with "arp" and a VRF name gives 1 + 16 = 17.
constexpr uint32_t kBitArp = 1, kBitAddr = 2, kBitMac = 4, kBitIface = 8, kBitVrf = 16, kBitVersion = 32;

KRTinfo_neighbors_filter_t g_neighbors_filter;
KRTinfo_iface_filter_t g_counts_filter;
const krt::FilterRegistrar reg_neighbors(KRTinfo_type__neighbors, &g_neighbors_filter);
// The summary registers a filter record as well, although its filter_init below stores nothing in
// it.
const krt::FilterRegistrar reg_counts(KRTinfo_type__neighbors_counts, &g_counts_filter);

/* A fixed text field into a terminated local copy. */
template <size_t N> void field_text(char (&out)[N], const char *src, size_t src_size)
{
    // The length stops at the first terminator, at the end of the source field or at N - 1,
    // whichever comes first. A source that fills its field is thus never read past its end, and a
    // 32-byte VRF field copied into a 33-byte buffer loses nothing.
    const size_t n = strnlen(src, src_size < N - 1 ? src_size : N - 1);
    memcpy(out, src, n);
    out[n] = '\0';
}

using ArpPtr = krt::Malloced<nlapi_arp_t[]>;

// Zeroed space for NLAPI_ARPS_MAX entries, or NULL when memory is short. The caller owns it and
// releases it with free, which ArpPtr does.
nlapi_arp_t *arps_alloc()
{
    return static_cast<nlapi_arp_t *>(calloc(NLAPI_ARPS_MAX, sizeof(nlapi_arp_t)));
}

// Matches anywhere in the name, not just at its start, so the order of the tests in
// KRTinfo_neighbors_ifname_is_valid decides the result for a name that holds several of the words.
bool has(const char *s, const char *w)
{
    return strstr(s, w) != nullptr;
}

} // namespace

// Decides whether an interface's neighbours are shown and counted. The answer is -1 for a NULL
// name, so callers compare with 1 instead of testing for non-zero.
extern "C" KRTINFO_EXPORT int KRTinfo_neighbors_ifname_is_valid(const char *name) noexcept
{
    KRT_ARG(name, -1);
    /* The interface map names a stock machine's links first ("eth0
     * gigabitethernet 1/0/1"): what it names is listed, what it rules out
     * is not; the name rules decide only for names it does not list. */
    const int mapped = KRTconfig_ifmap_lookup(name);
    // A negative answer means the map does not know the name, and just then do the word rules
    // below apply.
    if (mapped >= 0)
        return mapped;
    // These words accept a name at once, ahead of the exclusions below: "te1.vlan5" is listed,
    // while "po1.vlan5" gets as far as the "po" rule and is refused for its "vlan".
    for (const char *w : {"gi", "lo_", "te", "twe", "fo", "fi", "hu", "oob"})
        if (has(name, w))
            return 1;
    // A plain bridge such as "br1" is listed, one with "pw" in its name, such as "br1_pw", is not.
    if (has(name, "br"))
        return has(name, "pw") ? 0 : 1;
    if (has(name, "po"))
        return has(name, "vlan") ? 0 : 1;
    if (has(name, "gre")) {
        // The kernel creates these two fallback devices by itself when GRE support is loaded; they
        // are no configured tunnels. The comparison is exact, so "gre5" is still listed.
        if (strcmp(name, "gre0") == 0 || strcmp(name, "gretap0") == 0)
            return 0;
        return has(name, "vlan") ? 0 : 1;
    }
    if (has(name, "lt_"))
        return 1;
    return has(name, "vrrp.") ? 1 : 0;
}

// Rejects just the incomplete state. NONE passes this test, so add_neighbors sorts it out
// beforehand.
extern "C" KRTINFO_EXPORT int KRTinfo_neighbors_state_is_valid(uint8_t state) noexcept
{
    return state != KRTINFO_NEIGHBOR_STATE_INCOMPLETE;
}

// Reads the kernel's neighbour entries for one VRF, or for all of them when the prepares pass
// NULL. On success the caller owns *entries and must free it, even when *count is 0; on failure
// both outputs stay NULL and 0.
extern "C" KRTINFO_EXPORT int KRTinfo_nlapi_neighbors_addrs_get(nlapi_arp_t **entries, size_t *count,
                                                 const char *vrf) noexcept
{
    KRT_ARG(entries, -1);
    KRT_ARG(count, -1);
    *entries = nullptr;
    *count = 0;
    ArpPtr a(arps_alloc());
    if (!a) {
        krt::log_ptr_null(__func__, __LINE__, "nlapi_arp");
        return -1;
    }
    KRTinfo_nlapi_request_t req{-1, 0, a.get(), const_cast<char *>(vrf)};
    // The array stays with the smart pointer until the request has succeeded, so the error return
    // frees it. A negative count is then taken as zero, since a cast to size_t would turn it into
    // a huge number.
    if (KRTinfo_nlapi_get_info(&req, 3) != 0) {
        KRT_DBG("KRTinfo_nlapi_get_info failed");
        return -1;
    }
    *count = req.count > 0 ? static_cast<size_t>(req.count) : 0;
    *entries = a.release();
    return 0;
}

namespace
{

/* The own addresses being collected: one array per family (0 IPv4, 1
 * IPv6), so each namespace's address list is read once for both. */
struct Collect {
    // Set by the caller when the struct is created. An unwanted family gets no array, so its
    // entries pointer stays null and must not be touched.
    bool want[2];
    ArpPtr entries[2];
    // Counts across all namespaces read so far, since each call of collect_local_ifaddrs appends
    // after the previous one. It never goes above NLAPI_ARPS_MAX.
    size_t count[2] = {0, 0};
    bool failed = false;
};

/* Own addresses of one namespace appended to the wanted arrays; false on
 * failure. */
bool collect_local_ifaddrs(Collect &c, const char *vrf)
{
    ifaddrs *list = nullptr;
    // A failed call leaves the list NULL, so there is nothing to free on this path.
    if (KRTinfo_ip_addresses_get_ifaddrs_from_namespace(vrf, &list) != 0) {
        KRT_DBG("KRTinfo_ip_addresses_get_ifaddrs_from_namespace failed");
        return false;
    }
    // Kept per family, so a full IPv4 array does not stop IPv6 addresses from being collected, and
    // the overflow is logged once per family and namespace. Running out of room is not a failure:
    // the function still returns true with what fitted.
    bool full[2] = {false, false};
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, which must be tested
        // before the family is read.
        if (!ifa->ifa_addr || !ifa->ifa_name)
            continue;
        const int family = ifa->ifa_addr->sa_family;
        // Other families, such as the link-layer entries getifaddrs also lists, get -1 and are
        // dropped before k is used as an array index.
        const int k = family == AF_INET ? 0 : family == AF_INET6 ? 1 : -1;
        if (k < 0 || !c.want[k] || full[k])
            continue;
        if (c.count[k] >= NLAPI_ARPS_MAX) {
            KRT_DBG("neighbor buffer overflow on vrf '%s' failed", vrf ? vrf : "");
            full[k] = true;
            continue;
        }
        if (KRTinfo_neighbors_ifname_is_valid(ifa->ifa_name) != 1)
            continue;
        nlapi_arp_t &e = c.entries[k][c.count[k]];
        memset(&e, 0, sizeof e);
        // IPv4 fills the first 4 of the address bytes and leaves the rest at zero from the memset
        // above. State and MAC stay zero too, until local_addrs_collect finds the interface.
        if (k == 0) {
            e.ip.version = NLAPI_IP_VERSION_4;
            memcpy(e.ip.addr, &reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr, 4);
        } else {
            e.ip.version = NLAPI_IP_VERSION_6;
            memcpy(e.ip.addr, &reinterpret_cast<const sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr, 16);
        }
        krt::str_store(e.ifname, sizeof e.ifname, ifa->ifa_name);
        /* The namespace the address was read in: the interface is looked up
         * there. The interface table labels the default namespace "" whatever
         * default name ("1") the query used, so the key must too. */
        krt::str_store(e.vrf, sizeof e.vrf, vrf && !lh_netns_is_default(vrf) ? vrf : "");
        ++c.count[k];
    }
    nlapi_freeifaddrs(list);
    // Done once per namespace, because a device with many VRFs can spend long in this walk.
    KRTinfo_wd_send_alive(50);
    return true;
}

// The zero byte between the parts keeps different pairs apart: without it, "eth1" in VRF "2" and
// "eth" in VRF "12" would both give "eth12". Both fields are read with a length limit because they
// may lack a terminator.
std::string iface_key(const char *name, size_t nsize, const char *vrf, size_t vsize)
{
    std::string k(name, strnlen(name, nsize));
    k.push_back('\0');
    k.append(vrf, strnlen(vrf, vsize));
    return k;
}

/* The own addresses of the wanted families in one VRF (NULL: the default
 * namespace and every VRF), each with its interface's MAC address and in
 * state LOCAL. 0 / -1. */
int local_addrs_collect(Collect &c, const char *vrf, const char *func)
{
    // Arrays are allocated for the wanted families alone. They belong to the Collect object, so an
    // early return here or further down needs no cleanup.
    for (int k = 0; k < 2; ++k)
        if (c.want[k]) {
            c.entries[k].reset(arps_alloc());
            if (!c.entries[k]) {
                krt::log_ptr_null(func, __LINE__, "nlapi_arp");
                return -1;
            }
        }
    // NULL and "" differ here: "" reads just the default namespace, NULL goes on through every
    // VRF. If the default namespace fails, the || below skips the others.
    if (vrf) {
        c.failed = !collect_local_ifaddrs(c, vrf);
    } else {
        /* The default namespace is a VRF too: its own addresses first. */
        c.failed = !collect_local_ifaddrs(c, "") ||
                   !krt::vrf_each(func, [&c](const char *name) { return collect_local_ifaddrs(c, name); });
    }
    if (c.failed) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_nlapi_get_local_ifaddrs failed");
        return -1;
    }
    // One interface table serves both families and is looked up in memory, so there is no kernel
    // query per address. It is read after the addresses.
    krt::Malloced<nlapi_ifaces_t> ifs(static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t))));
    if (!ifs) {
        krt::log_ptr_null(func, __LINE__, "nlapi_ifaces");
        return -1;
    }
    KRTinfo_nlapi_request_t req{-1, 0, ifs.get(), const_cast<char *>(vrf)};
    if (KRTinfo_nlapi_get_info(&req, 1) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_nlapi_get_info failed");
        return -1;
    }
    /* (name, VRF) -> first record: the same name may exist in several VRFs. */
    std::unordered_map<std::string, size_t> by_name;
    const size_t nifs = req.count > 0 ? static_cast<size_t>(req.count) : 0;
    // Bounded by the array size as well as by the reported count, so a count larger than the table
    // cannot lead past its end.
    for (size_t i = 0; i < nifs && i < NLAPI_IFACES_MAX; ++i) {
        const nlapi_iface_t &r = ifs->ifaces[i];
        // emplace leaves an existing key alone, which is what keeps the first record when a pair
        // occurs twice.
        by_name.emplace(iface_key(r.name, sizeof r.name, r.vrf, sizeof r.vrf), i);
    }
    // The want test is part of the loop condition, so the null array of an unwanted family is
    // never indexed.
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; c.want[k] && i < c.count[k]; ++i) {
            nlapi_arp_t &e = c.entries[k][i];
            auto it = by_name.find(iface_key(e.ifname, sizeof e.ifname, e.vrf, sizeof e.vrf));
            // An interface may vanish between the two reads. Its address then stays in the array
            // with an empty MAC and a zero state instead of failing the whole query.
            if (it == by_name.end())
                continue;
            const nlapi_iface_t &r = ifs->ifaces[it->second];
            char mac[NLAPI_MAC_TEXT_LEN];
            field_text(mac, r.mac, sizeof r.mac);
            krt::str_store(e.lladdr, sizeof e.lladdr, mac);
            e.state = NLAPI_NEIGH_LOCAL;
        }
    return 0;
}

} // namespace

// Gives one family's own addresses in an array the caller must free. Any family other than AF_INET
// or AF_INET6 returns -1, with the outputs already cleared to NULL and 0.
extern "C" KRTINFO_EXPORT int KRTinfo_nlapi_local_addrs_get(nlapi_arp_t **entries, size_t *count, int family,
                                             const char *vrf) noexcept
{
    nlapi_arp_t **nlapi_local_addrs = entries;
    size_t *nlapi_local_count = count;
    KRT_ARG(nlapi_local_addrs, -1);
    KRT_ARG(nlapi_local_count, -1);
    *entries = nullptr;
    *count = 0;
    if (family != AF_INET && family != AF_INET6)
        return -1;
    // The string keys and the hash table can throw when memory runs out. The function is noexcept,
    // so an exception that got past this block would end the process.
    try {
        const int k = family == AF_INET ? 0 : 1;
        // Exactly one of the two flags is true, so the other family is neither allocated nor
        // collected.
        Collect c{{k == 0, k == 1}, {}};
        if (local_addrs_collect(c, vrf, __func__) != 0)
            return -1;
        *count = c.count[k];
        *entries = c.entries[k].release();
        return 0;
    } catch (const std::exception &) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

/* ---- neighbor ------------------------------------------------------------------------------ */

KRT_EXPORT char *KRTinfo_neighbor_name_get(void *o) noexcept
{
    // Shared by all calls: the next call overwrites the text, so a caller that needs two names
    // must copy the first.
    static char buf[31];
    KRT_ARG(o, nullptr);
    /* "neighbor %d", without a printf: a listing asks it for every entry. */
    static constexpr char kPrefix[] = "neighbor ";
    memcpy(buf, kPrefix, sizeof kPrefix - 1);
    // The index is shown as a signed number, so an entry still at its default of 0xFFFFFFFF is
    // named "neighbor -1".
    const int idx =
        static_cast<int>(krt::packed_get<uint32_t>(static_cast<char *>(o) + offsetof(neighbor_t, index)));
    // to_chars writes no terminator, so the limit leaves one byte for it. The prefix takes 9
    // characters and an int at most 11, which fits the 31-byte buffer with room to spare.
    char *end = std::to_chars(buf + sizeof kPrefix - 1, buf + sizeof buf - 1, idx).ptr;
    *end = '\0';
    return buf;
}

namespace
{

// The index is left out of the attributes and reaches the reader through the entry's name. The VRF
// field goes by the name "vrf_instance" here.
constexpr krt::AttrDecl kNeighborAttrs[] = {
    KRT_ATTR(ATTR_IP_ADDRESS, neighbor_t, dst, "dst"),
    KRT_ATTR(ATTR_IFACE_DESC, neighbor_t, desc, "desc"),
    KRT_ATTR(ATTR_STRING, neighbor_t, state, "state"),
    KRT_ATTR(ATTR_STRING, neighbor_t, lladdr, "lladdr"),
    KRT_ATTR(ATTR_STRING, neighbor_t, age, "age"),
    KRT_ATTR(ATTR_STRING, neighbor_t, vrf, "vrf_instance"),
};

// Resets the payload and leaves the header alone. The index gets 0xFFFFFFFF so that a blank entry
// cannot be taken for slot 0.
void neighbor_defaults(void *o)
{
    char *p = static_cast<char *>(o);
    krt::packed_put<uint32_t>(p + offsetof(neighbor_t, index), 0xFFFFFFFFu);
    krt::iface_desc_set_empty(p + offsetof(neighbor_t, desc));
    p[offsetof(neighbor_t, state)] = 0;
    memset(p + offsetof(neighbor_t, lladdr), 0, 27);
    memset(p + offsetof(neighbor_t, age), 0, 10);
    memset(p + offsetof(neighbor_t, vrf), 0, 32);
    // Initialised in an aligned local and then copied, because dst sits at offset 54 of a packed
    // record.
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(p + offsetof(neighbor_t, dst), &a, sizeof a);
}

const krt::TypeDecl kNeighbor{.id = KRTinfo_type__neighbor,
                              .tag = "neighbor",
                              .kind = OBJECT,
                              .attrs = kNeighborAttrs,
                              .init_active = false,
                              .payload_init = neighbor_defaults};

} // namespace

KRT_DEFINE_TYPE(neighbor, kNeighbor);

/* ---- neighbors ------------------------------------------------------------------------------ */

namespace
{

// CutShort is kept apart from Failed because the callers treat it differently: the display filter
// accepts such a text, the deletion refuses it.
enum class Parse { Ok, Failed, CutShort };

/* The filter grammar; CutShort when a keyword came without its value (what
 * was read before it stands, and the default-VRF rule is not applied). */
Parse filter_parse(KRTinfo_neighbors_filter_t &rec, const char *str, const char *func)
{
    // With all bits at zero filter_test lets every entry through, so the exact text "all" needs
    // nothing more than this.
    memset(&rec, 0, sizeof rec);
    if (strcmp(str, "all") == 0)
        return Parse::Ok;
    char copy[1024];
    if (!krt::filter_text_copy(copy, str, func))
        return Parse::Failed;
    char *save = nullptr;
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        // The one keyword without a value, so the next word must not be consumed for it.
        if (strcmp(w, "arp") == 0) {
            rec.bits |= kBitArp;
            continue;
        }
        // As one word among others, "all" just ends the parsing, and the default-VRF rule below
        // still applies. "arp all" thus gives bits 1 + 16 = 17 with an empty VRF, unlike "all" on
        // its own.
        if (strcmp(w, "all") == 0)
            break;
        const bool version = strcmp(w, "version") == 0, vrf = strcmp(w, "vrf") == 0,
                   addr = strcmp(w, "ip-address") == 0 || strcmp(w, "ipv6-address") == 0,
                   mac = strcmp(w, "mac-address") == 0;
        // A word that is no keyword is taken for an interface name. The tokenizer state is passed
        // along because such a name can continue in the following words, as in "gigabitethernet
        // 1/0/1".
        if (!version && !vrf && !addr && !mac) {
            if (KRTinfo_strtok_iface_to_filter(w, &save, rec.iface, sizeof rec.iface) != 0) {
                krt::trace(krt::Trace::Debug, func, "KRTinfo_strtok_iface_to_filter failed for '%s'", w);
                return Parse::Failed;
            }
            rec.bits |= kBitIface;
            rec.active = 1;
            continue;
        }
        char *v = strtok_r(nullptr, " ", &save);
        if (!v) {
            krt::log_ptr_null(func, __LINE__, "token");
            return Parse::CutShort;
        }
        if (version) {
            const uint32_t ver = network_ip_parse_version(v);
            if (ver == 0) {
                krt::trace(krt::Trace::Debug, func, "network_ip_parse_version failed for '%s'", v);
                return Parse::Failed;
            }
            rec.version = ver;
            rec.bits |= kBitVersion;
        } else if (vrf) {
            // Checked before the copy: a name that is too long would otherwise be cut and could
            // then match another VRF.
            if (!krt::vrf_name_fits(v)) {
                krt::trace(krt::Trace::Debug, func, "invalid vrf '%s'", v);
                return Parse::Failed;
            }
            krt::str_store(rec.vrf, sizeof rec.vrf, v);
            rec.bits |= kBitVrf;
        } else if (addr) {
            if (network_ip_parse_address(v, &rec.address) != 0) {
                krt::trace(krt::Trace::Debug, func, "network_ip_parse_address failed for '%s'", v);
                return Parse::Failed;
            }
            rec.bits |= kBitAddr;
        } else {
            // Kept as typed, with no check of its form. The limit of 27 matches the entry's lladdr
            // field, and filter_test compares byte by byte, so the letter case counts.
            krt::str_store(rec.mac, 27, v);
            rec.bits |= kBitMac;
        }
        rec.active = 1;
    }
    // Without a VRF or an interface the query means the default VRF: a text with just a version
    // ends with bits 32 + 16 = 48 and an empty name. An interface lifts this limit, so it is
    // searched for in every VRF.
    if (!(rec.bits & (kBitVrf | kBitIface))) {
        rec.active = 1;
        rec.bits |= kBitVrf;
        rec.vrf[0] = '\0';
    }
    return Parse::Ok;
}

// Accepts six pairs of hex digits with colons at positions 2, 5, 8, 11 and 14, 17 characters in
// all. The length is tested first, so the loop stays within the text; an empty address is refused
// there.
bool is_mac_text(const char *s)
{
    if (strnlen(s, 27) != 17)
        return false;
    for (int i = 0; i < 17; ++i) {
        const char c = s[i];
        if (i % 3 == 2 ? c != ':'
                       : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Returns 1 when the entry is to be hidden and 0 when it passes. All conditions whose bits are set
// must hold, and a record with no bits hides nothing.
int filter_test(const KRTinfo_neighbors_filter_t &rec, const void *o)
{
    const char *e = static_cast<const char *>(o);
    network_ip_address_t dst;
    memcpy(&dst, e + offsetof(neighbor_t, dst), sizeof dst);
    if ((rec.bits & kBitVersion) && !network_ip_version_eq(network_ip_version(&dst), rec.version))
        return 1;
    if (rec.bits & kBitVrf) {
        char vrf[33], want[33];
        field_text(vrf, e + offsetof(neighbor_t, vrf), 32);
        field_text(want, rec.vrf, sizeof rec.vrf);
        // The default namespace goes by several names, such as "" and "1", so a plain strcmp would
        // miss matches.
        if (!lh_netns_eq(want, vrf))
            return 1;
    }
    if ((rec.bits & kBitAddr) && !network_ip_address_eq(&dst, &rec.address))
        return 1;
    char lladdr[28];
    field_text(lladdr, e + offsetof(neighbor_t, lladdr), 27);
    if (rec.bits & kBitMac) {
        char mac[28];
        field_text(mac, rec.mac, sizeof rec.mac);
        if (strcmp(lladdr, mac) != 0)
            return 1;
    }
    // Keeps just the entries that have a resolved hardware address, whatever their IP version.
    if ((rec.bits & kBitArp) && !is_mac_text(lladdr))
        return 1;
    if (rec.bits & kBitIface) {
        char list[513];
        field_text(list, rec.iface, sizeof rec.iface);
        KRTconfig_iface_desc_t d;
        memcpy(&d, e + offsetof(neighbor_t, desc), sizeof d);
        // The interface test gives the final answer directly, so any new condition has to go above
        // this block.
        return KRTconfig_iface_is_filtered_object(&d, list);
    }
    return 0;
}

/* Where free slots start in this fill (the fill only adds). */
struct NeighborFill {
    neighbors_t *o;
    KRTinfo_err_t *err;
    // Also the upper bound of the used slots once the fill is over, which is how the prepare hands
    // it to vrrp_rework.
    size_t next = 0;
    bool cut = false; // an entry found no free slot
};

/* The next free slot from the fill's cursor. The callers have written
 * "internal error" at the start of the error text already: the prepare
 * once, the exported create on each call. */
int create_neighbor(NeighborFill &f, const KRTconfig_iface_desc_t &desc)
{
    // Slots that were active before the fill are stepped over, not overwritten. Once the table is
    // full the cursor rests at 32768, and further calls return -1 without another scan.
    while (f.next < kNeighbors && krt::hdr_active(&f.o->element[f.next]))
        ++f.next;
    if (f.next == kNeighbors)
        return -1;
    neighbor_t *e = &f.o->element[f.next];
    krt::hdr_set_active(e, true);
    // Only the header, index and interface are set here. The caller has to fill in address, state,
    // MAC, age and VRF, or the slot keeps what it held before.
    krt::packed_put<uint32_t>(&e->index, static_cast<uint32_t>(f.next));
    memcpy(&e->desc, &desc, sizeof desc);
    return static_cast<int>(f.next++);
}

// Copies the listable entries into free slots. A lack of slots is reported through f.cut and not
// through the return value, so what already fits stays usable.
int add_neighbors(NeighborFill &f, const nlapi_arp_t *entries, size_t count)
{
    /* Entries come grouped by interface: the last name's answers are kept,
     * so the name rules and the parser run once per run of entries. */
    char last[NLAPI_IFNAME_LEN + 1] = "";
    bool last_listed = false, last_parsed = false;
    KRTconfig_iface_desc_t last_desc = KRTCONFIG_IFACE_DESC_EMPTY;
    for (size_t i = 0; i < count; ++i) {
        KRTinfo_wd_send_alive(50);
        const nlapi_arp_t &a = entries[i];
        const uint8_t state = convert_nlapi_state_to_KRTinfo_neighbor_state(a.state);
        // Has to come before the validity test below, which would let NONE through.
        if (state == KRTINFO_NEIGHBOR_STATE_NONE)
            continue;
        char ifname[NLAPI_IFNAME_LEN + 1];
        field_text(ifname, a.ifname, sizeof a.ifname);
        // Entries that are not grouped still come out right; they just cost more parser runs.
        if (i == 0 || strcmp(ifname, last) != 0) {
            memcpy(last, ifname, sizeof last);
            last_listed = KRTinfo_neighbors_ifname_is_valid(ifname) == 1;
            // Reset before parsing, so the previous interface's descriptor cannot carry over to a
            // name that is not parsed.
            last_desc = KRTCONFIG_IFACE_DESC_EMPTY;
            last_parsed = last_listed && KRTconfig_ifname_parse_desc_try(ifname, &last_desc) == 0;
        }
        if (!last_listed || !KRTinfo_neighbors_state_is_valid(state))
            continue;
        if (!last_parsed) {
            KRT_DBG("KRTconfig_iface_parse_desc failed on '%s'", ifname);
            continue;
        }
        const KRTconfig_iface_desc_t d = last_desc;
        const int idx = create_neighbor(f, d);
        if (idx < 0) {
            KRT_DBG("KRTinfo_neighbors_create_neighbor failed on '%s'", ifname);
            f.cut = true;
            return 0;
        }
        neighbor_t *e = &f.o->element[idx];
        // Copied as raw bytes, so both address types must keep the same layout and the same
        // version numbers. KRTinfo_neighbors_elements_clear relies on this in the other direction.
        memcpy(&e->dst, &a.ip, sizeof e->dst);
        e->state = state;
        // One buffer serves three fields and has room for the 32 bytes of a VRF name. Each text is
        // terminated here first, since the source field may be full, and str_store then fits it to
        // the target.
        char t[33];
        field_text(t, a.lladdr, sizeof a.lladdr);
        krt::str_store(e->lladdr, sizeof e->lladdr, t);
        field_text(t, a.age, sizeof a.age);
        krt::str_store(e->age, sizeof e->age, t);
        field_text(t, a.vrf, sizeof a.vrf);
        krt::str_store(e->vrf, sizeof e->vrf, t);
    }
    return 0;
}

/* Entries learnt on a VRRP virtual interface: the older of a duplicate
 * (same address and MAC elsewhere) goes, and a kept one takes the interface
 * of its VRRP instance. Duplicates are found through a hash of (address,
 * MAC), not a scan of every slot per entry. */
int vrrp_rework(neighbors_t *o, size_t used)
{
    krt::VrrpShortList vrrps;
    const int n = vrrps.load();
    if (n < 0) {
        KRT_DBG("KRTinfo_vrrps_short_info_get failed");
        return -1;
    }
    if (n == 0)
        return 0;
    // The version comes first and fixes whether 4 or 16 address bytes follow, so an IPv4 and an
    // IPv6 entry cannot share a key. For IPv4 the unused address bytes are left out, as they might
    // differ between equal addresses.
    auto key = [](const neighbor_t &e) {
        network_ip_address_t d;
        memcpy(&d, &e.dst, sizeof d);
        std::string k(reinterpret_cast<const char *>(&d.version), 4);
        k.append(reinterpret_cast<const char *>(d.addr), d.version == NETWORK_IP_VERSION_4 ? 4 : 16);
        k.append(e.lladdr, strnlen(e.lladdr, sizeof e.lladdr));
        return k;
    };
    // Most of the cost lies in building the hash table, so it is skipped when no entry sits on a
    // VRRP interface.
    bool any = false;
    for (size_t i = 0; i < used && !any; ++i)
        any = krt::hdr_active(&o->element[i]) && o->element[i].desc.b[0] == KRTCONFIG_IFACE_VRRP;
    if (!any)
        return 0;
    std::unordered_map<std::string, std::vector<size_t>> same;
    // Holds slot numbers as they were before any removal. The lists are not updated afterwards, so
    // the loop below must test again whether a slot is still active.
    for (size_t j = 0; j < used; ++j)
        if (krt::hdr_active(&o->element[j]))
            same[key(o->element[j])].push_back(j);
    for (size_t i = 0; i < used; ++i) {
        neighbor_t *e = &o->element[i];
        if (!krt::hdr_active(e) || e->desc.b[0] != KRTCONFIG_IFACE_VRRP)
            continue;
        bool removed = false;
        for (size_t j : same[key(*e)]) {
            neighbor_t *other = &o->element[j];
            if (j == i || !krt::hdr_active(other))
                continue;
            network_ip_address_t a, b;
            memcpy(&a, &e->dst, sizeof a);
            memcpy(&b, &other->dst, sizeof b);
            // The key only picks candidates; the pair is compared once more by the address rules
            // before one of the two is dropped.
            if (!network_ip_address_eq(&a, &b) || strncmp(e->lladdr, other->lladdr, sizeof e->lladdr) != 0)
                continue;
            char ai[11], aj[11];
            field_text(ai, e->age, sizeof e->age);
            field_text(aj, other->age, sizeof other->age);
            // The younger entry wins, and a tie goes to the other interface: with ages 10 and 40
            // the VRRP entry stays, with 40 and 40 it goes. An age text without leading digits
            // counts as 0.
            if (atoi(ai) < atoi(aj)) {
                KRTinfo_init_neighbor(other, o);
            } else {
                KRTinfo_init_neighbor(e, o);
                removed = true;
            }
            // One pair is settled per VRRP entry. After a removal e no longer holds data that
            // could be compared with further candidates.
            break;
        }
        if (removed)
            continue;
        uint16_t host_inst; /* the descriptor's number field: the VRRP instance */
        // The number occupies the last two of the descriptor's nine bytes in host byte order;
        // memcpy is needed because that place is not aligned.
        memcpy(&host_inst, &e->desc.b[7], 2);
        // An instance missing from the VRRP list gives no name, and the entry then keeps its
        // virtual interface.
        if (const char *ifname = vrrps.ifname_of(host_inst)) {
            KRTconfig_iface_desc_t d;
            memcpy(&d, &e->desc, sizeof d);
            if (KRTconfig_ifname_parse_desc_try(ifname, &d) != 0)
                KRT_DBG("KRTconfig_ifname_parse_desc_try failed");
            memcpy(&e->desc, &d, sizeof d);
        }
    }
    return 0;
}

/* The family choice of the query text: AF_INET, AF_INET6, or 0 for both. */
int text_family(const char *str)
{
    // Looks for the words anywhere in the text, so the keyword "ipv6-address" selects IPv6, while
    // "ip-address" leaves both families. This narrows just the collection of own addresses; kernel
    // entries of both versions are loaded regardless and sorted out by the filter.
    if (strstr(str, "ipv4"))
        return AF_INET;
    if (strstr(str, "ipv6"))
        return AF_INET6;
    return 0;
}

/* The VRF the text names ("vrf" and the next word): 0 with vrf set, -1. */
int text_vrf(const char *str, char (&vrf)[32], const char *func)
{
    // Takes the first "vrf" in the text: from "vrf blue arp" it skips the space, measures 4
    // characters and returns "blue".
    const char *substr = strstr(str, "vrf");
    if (!substr) {
        krt::log_ptr_null(func, __LINE__, "substr");
        return -1;
    }
    const char *p = substr + 3;
    while (*p == ' ')
        ++p;
    const size_t n = strcspn(p, " ");
    const char *vrf_token = n ? p : nullptr;
    if (!vrf_token) {
        krt::log_ptr_null(func, __LINE__, "vrf_token");
        return -1;
    }
    // Tested before the copy so the terminator still fits: 31 characters pass, 32 are refused. The
    // word is not terminated in the text, hence the length given to the log format.
    if (n >= sizeof vrf) {
        krt::trace(krt::Trace::Debug, func, "invalid vrf '%.*s'", static_cast<int>(n), p);
        return -1;
    }
    memcpy(vrf, p, n);
    vrf[n] = '\0';
    if (!krt::vrf_name_fits(vrf)) {
        krt::trace(krt::Trace::Debug, func, "invalid vrf '%s'", vrf);
        return -1;
    }
    return 0;
}

} // namespace

// Fills the table in a fixed order: kernel entries, own addresses, then the VRRP rework over both.
// Returns 0 when complete, -1 on failure and -2 when the table was too small. A text other than
// exactly "all" must name a VRF. Entries already added are not taken back when a later step fails.
KRT_EXPORT int KRTinfo_neighbors_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_DBG("%s", str ? str : "(null)");
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    // Written up front so that each early return below already has an error text behind it.
    krt::err_write_start_keep_end(err, "internal error");
    char vrf_buf[32] = "";
    const char *vrf = nullptr;
    if (strcmp(str, "all") != 0) {
        if (text_vrf(str, vrf_buf, __func__) != 0)
            return -1;
        vrf = vrf_buf;
    }
    NeighborFill f{static_cast<neighbors_t *>(o), err};
    nlapi_arp_t *raw = nullptr;
    size_t n = 0;
    if (KRTinfo_nlapi_neighbors_addrs_get(&raw, &n, vrf) != 0) {
        KRT_DBG("KRTinfo_nlapi_neighbors_addrs_get failed");
        return -1;
    }
    {
        // The extra block frees the kernel's array before the own addresses are collected, which
        // needs up to two more arrays of the same size.
        ArpPtr hold(raw);
        add_neighbors(f, raw, n);
    }
    const int fam = text_family(str);
    try {
        // With no family in the text fam is 0 and both flags are true; AF_INET gives true and
        // false, AF_INET6 false and true.
        Collect c{{fam != AF_INET6, fam != AF_INET}, {}};
        if (local_addrs_collect(c, vrf, __func__) != 0) {
            KRT_DBG("KRTinfo_nlapi_local_addrs_get failed");
            return -1;
        }
        for (int k = 0; k < 2; ++k)
            if (c.want[k])
                add_neighbors(f, c.entries[k].get(), c.count[k]);
    } catch (const std::exception &) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
    // Has to wait for both fills, since the two halves of a duplicate may come from different
    // sources.
    if (vrrp_rework(f.o, f.next) != 0) {
        KRT_DBG("KRTinfo_neighbors_remove_or_rename_vrrp_neighbor failed");
        return -1;
    }
    // Tested last, so a cut table has been through the VRRP rework as well. The message replaces
    // the general text written at the start.
    if (f.cut) {
        /* A full table: what it holds is shown, and the answer says it is
         * not all there is. */
        krt::err_write_start(err, __func__, "reached the limit of %zu neighbors", kNeighbors);
        return -2;
    }
    return 0;
}

/* The first free slot, for callers outside the fill (the fill keeps its own
 * cursor so that 32,768 entries do not rescan the used slots). */
KRT_EXPORT int KRTinfo_neighbors_create_neighbor(void *o, const void *desc, size_t size,
                                                 KRTinfo_err_t *err) noexcept
{
    // The error argument is checked and written first, so that the checks after it can fail with a
    // text in place.
    KRT_ARG(err, -1);
    krt::err_write_start_keep_end(err, "internal error");
    KRT_ARG(o, -1);
    KRT_ARG(desc, -1);
    // Guards the copy below against a caller that was built with another descriptor size.
    if (size != sizeof(KRTconfig_iface_desc_t)) {
        krt::log_is_ne_u(__func__, __LINE__, "size", size, sizeof(KRTconfig_iface_desc_t));
        return -1;
    }
    // A new cursor starts at slot 0 on each call, so gaps left by removed entries are found and
    // used again.
    NeighborFill f{static_cast<neighbors_t *>(o), err};
    KRTconfig_iface_desc_t d;
    memcpy(&d, desc, sizeof d);
    return create_neighbor(f, d);
}

KRT_EXPORT int KRTinfo_neighbors_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    // Resets slots through the neighbour initialiser. The query text is ignored, so no filter
    // narrows what is handled.
    return krt::fixed_array_gc<neighbors_t>(__func__, o, err, KRTinfo_init_neighbor);
}

KRT_EXPORT int KRTinfo_neighbors_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    KRTinfo_neighbors_filter_t rec;
    // A text that ends in a keyword without its value is accepted here with what was read so far.
    // The record is stored even after a failed parse, so its content counts only when the result
    // is 0.
    const Parse p = filter_parse(rec, str, __func__);
    memcpy(filter, &rec, sizeof rec);
    return p == Parse::Failed ? -1 : 0;
}

// Returns 1 for an entry to hide. A NULL argument gives 0, so the entry is shown.
KRT_EXPORT int KRTinfo_neighbors_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_neighbors_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    return filter_test(rec, o);
}

// Deletes from the kernel the entries of an already prepared table that match the text. The table
// is the source of what to delete; nothing is read from the kernel here.
KRT_EXPORT int KRTinfo_neighbors_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    KRT_DBG("%s", str ? str : "(null)");
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    KRTinfo_neighbors_filter_t rec;
    /* A text cut short would delete more than it names: refuse it. */
    if (filter_parse(rec, str, __func__) != Parse::Ok) {
        KRT_DBG("KRTinfo_neighbors_filter_init failed");
        return -1;
    }
    char vrf[33];
    // Empty when the text names no VRF, as with "all" or a lone interface, and the deletion then
    // works in the default namespace alone.
    field_text(vrf, rec.vrf, sizeof rec.vrf);
    krt::NetnsGuard ns(vrf);
    if (!ns.ok()) {
        KRT_DBG("failed to set network namespace '%s'", vrf);
        return -1;
    }
    ArpPtr entries(arps_alloc());
    if (!entries) {
        krt::log_ptr_null(__func__, __LINE__, "nlapi_arp");
        return -1;
    }
    auto *v = static_cast<neighbors_t *>(o);
    size_t n = 0;
    // Stops at the size of the entries array as well as at the end of the table.
    for (size_t i = 0; i < kNeighbors && n < NLAPI_ARPS_MAX; ++i) {
        neighbor_t *e = &v->element[i];
        if (!krt::hdr_active(e) || filter_test(rec, e))
            continue;
        const uint8_t st = e->state;
        /* Own addresses (local), static and permanent entries stay. */
        if (st == KRTINFO_NEIGHBOR_STATE_NONE || st == KRTINFO_NEIGHBOR_STATE_LOCAL ||
            st == KRTINFO_NEIGHBOR_STATE_NOARP || st == KRTINFO_NEIGHBOR_STATE_PERMANENT)
            continue;
        /* Each entry only in its own VRF: the thread is in `vrf`. */
        char evrf[33];
        field_text(evrf, e->vrf, sizeof e->vrf);
        if (!lh_netns_eq(evrf, vrf))
            continue;
        nlapi_arp_t &a = entries[n];
        KRTconfig_iface_desc_t d;
        memcpy(&d, &e->desc, sizeof d);
        // The kernel needs the interface name, so the descriptor is turned back into one. The
        // delete call comes after the loop, so an entry that fails here ends the function before
        // the kernel has been asked to delete anything.
        if (KRTconfig_iface_desc_to_ifname(&d, a.ifname, sizeof a.ifname) != 0) {
            KRT_DBG("KRTinfo_neighbor_to_nlapi_arp failed");
            return -1;
        }
        a.state = convert_KRTinfo_neighbor_state_to_nlapi_state(st);
        char t[33];
        field_text(t, e->lladdr, sizeof e->lladdr);
        krt::str_store(a.lladdr, sizeof a.lladdr, t);
        krt::str_store(a.vrf, sizeof a.vrf, evrf);
        field_text(t, e->age, sizeof e->age);
        krt::str_store(a.age, sizeof a.age, t);
        memcpy(&a.ip, &e->dst, sizeof a.ip);
        krt::hdr_set_active(e, false);
        ++n;
    }
    // One call for the whole batch, made while the thread is still in the VRF's namespace.
    if (nlapi_delete_neighbors(entries.get(), n) != 0) {
        KRT_DBG("nlapi_delete_neighbors failed");
        return -1;
    }
    // Left explicitly so that a failed return to the default namespace is reported; the thread
    // would otherwise go on working in the wrong one.
    if (!ns.leave()) {
        KRT_DBG("failed to set network namespace %s", "default");
        return -1;
    }
    return 0;
}

/* ---- neighbors_count / neighbors_counts ------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_neighbors_count_name_get(void *o) noexcept
{
    // Reused by the next call, like the buffer of the neighbour names. A text longer than 63
    // characters is cut by snprintf.
    static char buf[64];
    KRT_ARG(o, nullptr);
    const auto *e = static_cast<const neighbors_count_t *>(o);
    char vrf[33];
    field_text(vrf, e->vrf, sizeof e->vrf);
    snprintf(buf, sizeof buf, "%s %s %s", vrf,
             network_ip_stringize_version(krt::packed_get<uint32_t>(&e->version)),
             KRTinfo_neighbor_state_stringize(e->state));
    return buf;
}

namespace
{
// Sets the payload of an unused group. An active group never has a count of 0, because
// count_entries starts it at 1.
void neighbors_count_defaults(void *o)
{
    auto *e = static_cast<neighbors_count_t *>(o);
    memset(e->vrf, 0, sizeof e->vrf);
    network_ip_version_t v;
    network_ip_version_init(&v);
    krt::packed_put<uint32_t>(&e->version, v);
    e->state = 0;
    krt::packed_put<uint32_t>(&e->count, 0);
}
const krt::TypeDecl kNeighborsCount{.id = KRTinfo_type__neighbors_count,
                                    .tag = "neighbors_count",
                                    .kind = OBJECT,
                                    .init_active = false,
                                    .payload_init = neighbors_count_defaults};
} // namespace

KRT_DEFINE_TYPE(neighbors_count, kNeighborsCount);

namespace
{

// Adds each entry to the group with its VRF, version and state. Incomplete entries are counted
// here although the list leaves them out, and VRRP duplicates are not merged, so the totals can
// exceed the number of listed neighbours.
void count_entries(neighbors_counts_t *c, const nlapi_arp_t *entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const nlapi_arp_t &a = entries[i];
        char ifname[NLAPI_IFNAME_LEN + 1];
        field_text(ifname, a.ifname, sizeof a.ifname);
        if (KRTinfo_neighbors_ifname_is_valid(ifname) != 1)
            continue;
        const uint8_t state = convert_nlapi_state_to_KRTinfo_neighbor_state(a.state);
        if (state == KRTINFO_NEIGHBOR_STATE_NONE) {
            KRT_DBG("KRTinfo_neighbor_state_parse failed on '%s' (%s)", ifname,
                    KRTinfo_neighbor_state_stringize(0));
            continue;
        }
        char vrf[33];
        field_text(vrf, a.vrf, sizeof a.vrf);
        // Groups fill the table from slot 0 without gaps, so the first free slot proves that the
        // group does not exist yet. Three entries of one VRF and version, two of them in the same
        // state, give two groups with counts 2 and 1. Once all 641 slots are taken, an entry of a
        // further group is not counted.
        for (size_t k = 0; k < kCounts; ++k) {
            neighbors_count_t *g = &c->element[k];
            if (!krt::hdr_active(g)) {
                krt::hdr_set_active(g, true);
                krt::str_store(g->vrf, sizeof g->vrf, vrf);
                krt::packed_put<uint32_t>(&g->version, a.ip.version);
                g->state = state;
                krt::packed_put<uint32_t>(&g->count, 1);
                break;
            }
            char gv[33];
            field_text(gv, g->vrf, sizeof g->vrf);
            if (lh_netns_eq(gv, vrf) && krt::packed_get<uint32_t>(&g->version) == a.ip.version &&
                g->state == state) {
                krt::packed_put<uint32_t>(&g->count, krt::packed_get<uint32_t>(&g->count) + 1);
                break;
            }
        }
    }
}

} // namespace

// Summarises all VRFs whatever the text says; the text just picks the family of the own addresses.
// Counts are added to groups already present, so the table must be empty at the start or old
// numbers would be included.
KRT_EXPORT int KRTinfo_neighbors_counts_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(str, -1);
    auto *c = static_cast<neighbors_counts_t *>(o);
    nlapi_arp_t *raw = nullptr;
    size_t n = 0;
    if (KRTinfo_nlapi_neighbors_addrs_get(&raw, &n, nullptr) != 0) {
        KRT_DBG("KRTinfo_nlapi_neighbors_addrs_get failed");
        return -1;
    }
    {
        // Frees the kernel's entries before the own addresses are collected.
        ArpPtr hold(raw);
        count_entries(c, raw, n);
    }
    const int fam = text_family(str);
    try {
        Collect cl{{fam != AF_INET6, fam != AF_INET}, {}};
        if (local_addrs_collect(cl, nullptr, __func__) != 0) {
            KRT_DBG("KRTinfo_nlapi_local_addrs_get failed");
            return -1;
        }
        // This second pass goes into the same table, so own addresses join or extend the groups of
        // the first.
        for (int k = 0; k < 2; ++k)
            if (cl.want[k])
                count_entries(c, cl.entries[k].get(), cl.count[k]);
    } catch (const std::exception &) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_neighbors_counts_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    // Ignores the text and resets slots through the group initialiser.
    return krt::fixed_array_gc<neighbors_counts_t>(__func__, o, err, KRTinfo_init_neighbors_count);
}

// Accepts any text and stores nothing, so a filter meant for the neighbour list does not make the
// summary fail.
KRT_EXPORT int KRTinfo_neighbors_counts_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    return 0;
}

// Shows every group, in line with the filter_init above.
KRT_EXPORT int KRTinfo_neighbors_counts_filter_is_filtered_object(void *filter, void *o) noexcept
{
    (void)filter;
    (void)o;
    return 0;
}

/* ---- ip_neighbors ------------------------------------------------------------------------------ */

namespace
{
// The offsets lead from the map to its two tables inside the same block of memory: 13 for the
// neighbours and 4325402 for the summary.
constexpr krt::MemberDecl kIpNeighborsMembers[] = {
    {"neighbors", offsetof(ip_neighbors_t, neighbors), KRTinfo_neighbors_reflection_init,
     KRTinfo_init_neighbors, KRTinfo_type__neighbors},
    {"counts", offsetof(ip_neighbors_t, counts), KRTinfo_neighbors_counts_reflection_init,
     KRTinfo_init_neighbors_counts, KRTinfo_type__neighbors_counts},
};
const krt::TypeDecl kIpNeighbors{
    .id = KRTinfo_type__ip_neighbors, .tag = "ip_neighbors", .kind = MAP, .members = kIpNeighborsMembers};
} // namespace

KRT_DEFINE_TYPE(ip_neighbors, kIpNeighbors);

namespace {
// Ties the functions above to the type. Capacity and element size must describe the array in
// neighbors_s, because generic code walks the slots by these two numbers.
const krt::TypeDecl kNeighborsDecl{
    .id = KRTinfo_type__neighbors,
    .tag = "neighbors",
    .kind = ARRAY,
    .capacity = kNeighbors,
    .element = {KRTinfo_neighbor_reflection_init, KRTinfo_init_neighbor, sizeof(neighbor_t),
                KRTinfo_neighbor_name_get},
    .ops = {.container_gc = KRTinfo_neighbors_gc,
            .container_prepare = KRTinfo_neighbors_prepare,
            .elements_clear = KRTinfo_neighbors_elements_clear,
            .filter_init = KRTinfo_neighbors_filter_init,
            .filter_is_filtered_object = KRTinfo_neighbors_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(neighbors, kNeighborsDecl);

namespace {
// Has no elements_clear, since a group is a computed number with no kernel entry of its own to
// delete.
const krt::TypeDecl kNeighborsCounts{
    .id = KRTinfo_type__neighbors_counts,
    .tag = "neighbors_counts",
    .kind = ARRAY,
    .capacity = kCounts,
    .element = {KRTinfo_neighbors_count_reflection_init, KRTinfo_init_neighbors_count,
                sizeof(neighbors_count_t), KRTinfo_neighbors_count_name_get},
    .ops = {.container_gc = KRTinfo_neighbors_counts_gc,
            .container_prepare = KRTinfo_neighbors_counts_prepare,
            .filter_init = KRTinfo_neighbors_counts_filter_init,
            .filter_is_filtered_object = KRTinfo_neighbors_counts_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(neighbors_counts, kNeighborsCounts);
