/*
 * The member interfaces of every bridge in every VRF, each with the number
 * of its bridge. The bridges come from the netlink worker's interface list
 * of all namespaces; each bridge's members from /sys/class/net/<bridge>/brif,
 * read with the VRF's network namespace and /sys. Members sit in fixed slot
 * ranges, one per interface kind, so a member keeps its slot.
 */
#include "KRTinfo_bridge_interfaces.h"

#include "KRTconfig.h"
#include "KRTinfo_nlapi.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "layer2/KRTinfo_layer2.h"
#include "lh.h"
#include "nlapi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <linux/if_link.h>
#include <memory>
#include <string>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#pragma pack(push, 1)
// Collects the members of the bridges found in the netlink worker's list and stores each under a
// slot derived from its interface kind. Prepare walks that list, and for each bridge
// KRTinfo_bridges_get_bridge_ifaces runs list_members in the bridge's namespace to gather
// descriptors into a range. bridge_interfaces_fill_bridge then turns each descriptor into a slot
// index through kRanges and creates or updates the element there. Pseudowires take a detour, since
// their descriptor comes from the link alias read over netlink. Failures on a single member or
// bridge mostly skip just that one, and the filter later selects elements by bridge number.
typedef struct bridge_interface_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    uint32_t bridge_idx;
} bridge_interface_t;

// A sparse table of pointers: the index says which interface kind a member has, and a null slot
// means no such member. Holes are normal.
typedef struct bridge_interfaces_s {
    KRTinfo_object_hdr_t hdr;
    bridge_interface_t *element[30750];
} bridge_interfaces_t;

#pragma pack(pop)

static_assert(sizeof(bridge_interface_t) == krt::size_bridge_interface);
static_assert(offsetof(bridge_interface_t, bridge_idx) == krt::kBridgeInterfaceBridgeIdx);
static_assert(sizeof(bridge_interfaces_t) == krt::size_bridge_interfaces);
// Four bytes of count plus 30750 entries of 14 bytes: 5 before the descriptor and 9 for it.
static_assert(sizeof(bridge_if_range_t) == 430504);
static_assert(offsetof(bridge_if_entry_t, desc) == 5);

namespace
{

// Must reach the end of the last range in kRanges: the VLANs start at 26656 and 26656 + 4094 =
// 30750.
constexpr size_t kSlots = krt::kBridgeIfSlots;
constexpr const char *kIdxFunc = "KRTinfo_bridge_interfaces_get_interface_idx";

krt::l2::TextFilterRecord g_filter;
const krt::FilterRegistrar reg_filter(KRTinfo_type__bridge_interfaces, &g_filter);

// Returns a copy because the descriptor sits at an unaligned offset in the packed element.
KRTconfig_iface_desc_t desc_of(const void *element)
{
    KRTconfig_iface_desc_t d;
    memcpy(&d, static_cast<const char *>(element) + offsetof(bridge_interface_t, desc), sizeof d);
    return d;
}

/* A kernel interface name usable as a path component. */
bool plain_ifname(const char *name)
{
    // strnlen bounds the read, and a name of 16 or more characters fails before strchr runs on it.
    // The slash, "." and ".." tests keep the name from leading to another directory once it is put
    // into a /sys path.
    const size_t n = strnlen(name, IFNAMSIZ);
    return n > 0 && n < IFNAMSIZ && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// One kind of interface and its slots, first to first + size - 1. A kind matches when is or the
// optional is2 accepts it. Where to is given, its result is the zero-based place within the range:
// a port with result 0 goes to slot 1.
struct Range {
    int (*is)(const KRTconfig_iface_desc_t *);
    int (*is2)(const KRTconfig_iface_desc_t *);
    int (*to)(const KRTconfig_iface_desc_t *); /* NULL: searched */
    size_t first, size;
};

/* The slot ranges, in the order the kinds are tested. */
const Range kRanges[] = {
    {KRTconfig_iface_desc_is_vlan, nullptr, KRTconfig_iface_desc_to_vlan, 26656, 4094},
    {KRTconfig_iface_desc_is_port, nullptr, KRTconfig_iface_desc_to_per_unit_port, 1, 13},
    {KRTconfig_iface_desc_is_trunk, nullptr, KRTconfig_iface_desc_to_per_unit_trunk_idx, 14, 12},
    {KRTconfig_iface_desc_is_interfaces_sub, nullptr, nullptr, 26, 2048},
    {KRTconfig_iface_desc_is_qinq, nullptr, nullptr, 2074, 2048},
    {KRTconfig_iface_desc_is_l2tpv3, nullptr, KRTconfig_iface_desc_to_l2tpv3, 4122, 500},
    {KRTconfig_iface_desc_is_gre, nullptr, KRTconfig_iface_desc_to_gre, 4622, 500},
    {KRTconfig_iface_desc_is_gre_sub, KRTconfig_iface_desc_is_softgre_sub, nullptr, 5122, 20500},
    {KRTconfig_iface_desc_is_openvpn, nullptr, KRTconfig_iface_desc_to_openvpn, 25622, 10},
    {KRTconfig_iface_desc_is_pw, KRTconfig_iface_desc_is_dypw, nullptr, 25632, 1024},
};

/* A searched range: the slot whose element has this interface, else the
 * first empty one, else the slot after the range. */
size_t search_range(const void *o, const Range &r, const KRTconfig_iface_desc_t *d)
{
    // The whole range is searched for the interface before a free slot is considered. If slot 26
    // is empty and 27 already holds it, taking 26 first would store the interface twice.
    for (size_t i = r.first; i < r.first + r.size; ++i)
        if (const void *e = krt::slot_get(o, i)) {
            const KRTconfig_iface_desc_t have = desc_of(e);
            if (KRTconfig_iface_desc_cmp(&have, d) == 0)
                return i;
        }
    for (size_t i = r.first; i < r.first + r.size; ++i)
        if (!krt::slot_get(o, i))
            return i;
    // For a full range this makes the caller's offset equal to size, which its range check
    // rejects.
    return r.first + r.size;
}

} // namespace

/* ---- bridge_interface --------------------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_bridge_interface_name_get(void *o) noexcept
{
    // Static, so the next call overwrites the name. Null is returned when the descriptor cannot be
    // written as text.
    static char buf[48];
    KRT_ARG(o, nullptr);
    const KRTconfig_iface_desc_t d = desc_of(o);
    if (KRTconfig_iface_stringize_desc(&d, KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0) {
        KRT_DBG("KRTconfig_iface_stringize_desc failed");
        return nullptr;
    }
    return buf;
}

KRT_EXPORT int KRTinfo_bridge_interface_convert_byteorder(void *o, int order) noexcept
{
    KRT_ARG(o, 0);
    if (order == 1234)
        return 0;
    // The descriptor is reversed in a local copy and written back, because its place in the packed
    // element is unaligned.
    KRTconfig_iface_desc_t d = desc_of(o);
    KRTconfig_iface_desc_t_bswap(&d);
    memcpy(static_cast<char *>(o) + offsetof(bridge_interface_t, desc), &d, sizeof d);
    return 0;
}

namespace
{
void member_defaults(void *o)
{
    krt::iface_desc_set_empty(static_cast<char *>(o) + offsetof(bridge_interface_t, desc));
    // Stands for "no bridge yet". No filter item can equal it, since bridge numbers there are
    // non-negative ints, at most 0x7FFFFFFF.
    krt::packed_put<uint32_t>(static_cast<char *>(o) + offsetof(bridge_interface_t, bridge_idx), 0xFFFFFFFFu);
}
constexpr krt::AttrDecl kMemberAttrs[] = {
    KRT_ATTR(ATTR_ENUM, bridge_interface_t, bridge_idx, "bridge_idx"),
};
// init_active is false; create_member sets the active flag itself once the element has its slot.
const krt::TypeDecl kMember{.id = KRTinfo_type__bridge_interface,
                            .tag = "bridge_interface",
                            .kind = OBJECT,
                            .attrs = kMemberAttrs,
                            .ops = {.convert_byteorder = KRTinfo_bridge_interface_convert_byteorder},
                            .unsupported_trace = krt::Trace::Debug,
                            .short_unsupported_text = true,
                            .init_active = false,
                            .payload_init = member_defaults};
} // namespace

KRT_DEFINE_TYPE(bridge_interface, kMember);

/* ---- The alias of a pseudowire ------------------------------------------------------------------- */

int krt::bridge_alias_parse(const void *buf, size_t len, uint32_t seq, int ifindex, char *alias,
                            size_t size) noexcept
{
    // Walks the messages of one reply and copies the first alias found; 0 when there was one, else
    // -1. size must be at least 1, as one byte is kept for the terminator. The content of alias
    // counts only on 0, because a later bad message can still turn the result into -1.
    const char *p = static_cast<const char *>(buf);
    bool found = false;
    while (len >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        // Headers are copied out before use, so the buffer needs no particular alignment.
        memcpy(&h, p, sizeof h);
        // A length below the header size could leave the walk standing still, with a step of 0 for
        // length 0; one above len would lead past the received bytes.
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > len) {
            trace(Trace::Debug, "KRTinfo_bridge_interfaces_get_ifalias", "invalid len");
            return -1;
        }
        if (h.nlmsg_type == NLMSG_DONE)
            break;
        /* An error, or anything but the link we asked for, is not read as
         * link attributes. */
        if (h.nlmsg_type == NLMSG_ERROR || h.nlmsg_type != RTM_NEWLINK || h.nlmsg_seq != seq ||
            h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
            trace(Trace::Debug, "KRTinfo_bridge_interfaces_get_ifalias", "unexpected answer type %u",
                  static_cast<unsigned>(h.nlmsg_type));
            return -1;
        }
        ifinfomsg ifi;
        memcpy(&ifi, p + NLMSG_HDRLEN, sizeof ifi);
        // The sequence number ties the answer to the query; this ties it to the link that was
        // asked for.
        if (ifi.ifi_index != ifindex) {
            trace(Trace::Debug, "KRTinfo_bridge_interfaces_get_ifalias", "answer for another link");
            return -1;
        }
        // 16 header bytes plus 16 of ifinfomsg put the first attribute at offset 32.
        size_t off = NLMSG_LENGTH(sizeof(ifinfomsg));
        off = NLMSG_ALIGN(off);
        while (!found && off + sizeof(rtattr) <= h.nlmsg_len) {
            rtattr a;
            memcpy(&a, p + off, sizeof a);
            // A malformed attribute ends the attribute walk without an error of its own; unless an
            // alias was already found, the result is then -1.
            if (a.rta_len < sizeof a || off + a.rta_len > h.nlmsg_len)
                break;
            if (a.rta_type == IFLA_IFALIAS) {
                // The search for the terminator stays inside the payload, since the alias may come
                // without one.
                const size_t n = strnlen(p + off + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
                // Cuts a long alias to the buffer: with size 48 at most 47 characters are kept.
                const size_t k = n < size - 1 ? n : size - 1;
                memcpy(alias, p + off + RTA_LENGTH(0), k);
                alias[k] = '\0';
                found = true;
            }
            // Attributes start on 4-byte boundaries, so one of length 9 advances the offset by 12.
            off += RTA_ALIGN(a.rta_len);
        }
        const size_t step = NLMSG_ALIGN(h.nlmsg_len);
        // The last message may lack its padding: 45 bytes left with a length of 45 give a step of
        // 48. Subtracting that would wrap len around.
        if (step >= len)
            break;
        p += step;
        len -= step;
    }
    return found ? 0 : -1;
}

namespace
{

/* The alias of `ifname` from one RTM_GETLINK query (in the current
 * namespace): 0, or -1. */
int get_ifalias(const char *ifname, char *alias, size_t size)
{
    const char *func = "KRTinfo_bridge_interfaces_get_ifalias";
    KRT_ARG_CHECK(func, ifname, -1);
    // The index is valid only within one network namespace, so this lookup and the socket below
    // must run in the same one.
    const int ifindex = static_cast<int>(if_nametoindex(ifname));
    if (ifindex <= 0) {
        krt::trace(krt::Trace::Debug, func, "failed to get iface ifindex: %s(%d)", strerror(errno), errno);
        return -1;
    }
    // The owner object closes the socket on each of the return paths below.
    krt::OwnedFd s{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (!s.ok()) {
        krt::trace(krt::Trace::Debug, func, "netlink socket failed: %s(%d)", strerror(errno), errno);
        return -1;
    }
    static uint32_t seq = 0x4b52;
    struct {
        nlmsghdr h;
        ifinfomsg i;
    } req{};
    // Header and ifinfomsg follow each other without a gap, 16 + 16 bytes, so the struct's size is
    // the message length.
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_GETLINK;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    // A new number for each query; bridge_alias_parse refuses an answer that carries another one.
    req.h.nlmsg_seq = ++seq;
    req.i.ifi_family = AF_PACKET;
    req.i.ifi_index = ifindex;
    if (send(s.get(), &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req)) {
        krt::trace(krt::Trace::Debug, func, "send failed: %s(%d)", strerror(errno), errno);
        return -1;
    }
    // One receive must hold the answer. If it were cut, the message length would exceed the bytes
    // received and the parser would return -1.
    std::vector<char> buf(16384);
    const ssize_t n = recv(s.get(), buf.data(), buf.size(), 0);
    if (n <= 0) {
        krt::trace(krt::Trace::Debug, func, "recv failed: %s(%d)", strerror(errno), errno);
        return -1;
    }
    // An empty alias is as useless as none: the caller needs text that it can parse as an
    // interface.
    if (krt::bridge_alias_parse(buf.data(), static_cast<size_t>(n), req.h.nlmsg_seq, ifindex, alias, size) != 0 ||
        alias[0] == '\0') {
        krt::trace(krt::Trace::Debug, func, "pseudowire %s without alias", ifname);
        return -1;
    }
    return 0;
}

// Keeps the symbolic links, which is how member interfaces appear in brif; "." and ".." are
// directories and drop out.
extern "C" int brif_dirent_is_link(const struct dirent *e)
{
    return e->d_type == DT_LNK;
}

// Owns what scandir allocates, both the entries and the array, so the returns in list_members need
// no cleanup.
struct Names {
    struct dirent **list = nullptr;
    int n = 0;
    ~Names()
    {
        for (int i = 0; i < n; ++i)
            free(list[i]);
        free(list);
    }
};

/* The listing's work, in the bridge's namespace: 0 or -1. */
int list_members(const char *bridge, uint8_t tag, bridge_if_range_t *r)
{
    const char *func = "get_bridge_ifaces_thread";
    // An empty range is cleared in full, so no bytes from earlier use remain behind the entries
    // written now.
    if (r->count == 0)
        memset(r->entries, 0, sizeof r->entries);
    // Keeps the subtraction in the capacity test below from wrapping.
    if (r->count > krt::kBridgeIfSlots)
        return -1;
    char rel[128], path[PATH_MAX];
    // A result of 128 or more means the path was cut and would name something else, so it is
    // refused.
    if (snprintf(rel, sizeof rel, "/sys/class/net/%s/brif", bridge) >= static_cast<int>(sizeof rel) ||
        !lh_root_path(rel, path, sizeof path)) {
        krt::log_ptr_null(func, __LINE__, "path_ptr");
        return -1;
    }
    Names names;
    errno = 0;
    names.n = scandir(path, &names.list, brif_dirent_is_link, alphasort);
    if (names.n < 0) {
        names.n = 0;
        return -1;
    }
    // A bridge without members is a success with nothing appended.
    if (names.n == 0) {
        krt::trace(krt::Trace::Debug, func, "%s: childs not found", bridge);
        return 0;
    }
    /* The list may already hold another bridge's members: the bound
     * counts them too. */
    if (static_cast<size_t>(names.n) > krt::kBridgeIfSlots - r->count) {
        krt::trace(krt::Trace::Debug, func, "buffer overflow");
        // The listing is refused as a whole, not cut to the space left.
        return -1;
    }
    const unsigned ifindex = if_nametoindex(bridge);
    if (ifindex == 0) {
        krt::trace(krt::Trace::Debug, func, "if_nametoindex error for '%s': %s", bridge, strerror(errno));
        return -1;
    }
    for (int i = 0; i < names.n; ++i) {
        const char *name = names.list[i]->d_name;
        if (!plain_ifname(name)) {
            krt::trace(krt::Trace::Debug, func, "member name does not fit: '%.32s'", name);
            continue;
        }
        // Names containing "vlan." are let through to the parser even when the validity test does
        // not accept them.
        if (KRTconfig_ifname_is_valid(name) != 1 && !strstr(name, "vlan."))
            continue;
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(name, &d) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for '%s'", name);
            continue;
        }
        // The kernel name of a pseudowire is not enough to identify it, so its alias is read and
        // parsed, and the result replaces d. Without a usable alias the member is skipped.
        if (KRTconfig_iface_desc_is_pw(&d) || KRTconfig_iface_desc_is_dypw(&d)) {
            char alias[48] = "";
            if (get_ifalias(name, alias, sizeof alias) != 0) {
                krt::trace(krt::Trace::Debug, func, "KRTinfo_bridge_interfaces_get_ifalias failed for '%s'", name);
                continue;
            }
            if (KRTconfig_iface_parse_desc_try(alias, &d) != 0) {
                krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_parse_desc_try failed for '%s'", alias);
                continue;
            }
        }
        // Stays inside the array: the capacity test covered the whole listing and each name adds
        // at most one entry.
        bridge_if_entry_t &e = r->entries[r->count];
        e.ifindex = ifindex;
        e.tag = tag;
        e.desc = d;
        ++r->count;
    }
    return 0;
}

} // namespace

// Appends the bridge's members to if_range, so one list can gather several bridges; tag is stored
// with each new entry. A null netns is handled as an empty name. On -1 the caller's list is
// unchanged.
KRT_EXPORT int KRTinfo_bridges_get_bridge_ifaces(const char *bridge_ifname, const char *netns,
                                                 bridge_if_range_t *if_range, uint8_t tag) noexcept
{
    KRT_ARG(bridge_ifname, -1);
    KRT_ARG(if_range, -1);
    // Checked before the name becomes part of a path under /sys.
    if (!plain_ifname(bridge_ifname)) {
        KRT_DBG("bridge name does not fit: '%.32s'", bridge_ifname);
        return -1;
    }
    const char *ns = netns ? netns : "";
    if (!lh_netns_is_default(ns) && !krt::vrf_name_fits(ns)) {
        KRT_DBG("cannot change namespace to %.32s", ns);
        return -1;
    }
    /* The worker fills a list of its own (a given-up worker must not write
     * into the caller's); what it appended is copied back. */
    std::shared_ptr<bridge_if_range_t> own(static_cast<bridge_if_range_t *>(malloc(sizeof(bridge_if_range_t))), free);
    if (!own) {
        krt::log_ptr_null(__func__, __LINE__, "if_range");
        return -1;
    }
    // Limits the copy to the array size if the caller's count is too large.
    const uint32_t had = if_range->count < krt::kBridgeIfSlots ? if_range->count : krt::kBridgeIfSlots;
    own->count = had;
    memcpy(own->entries, if_range->entries, had * sizeof(bridge_if_entry_t));
    // The worker gets its own copy of the name, since it may outlive the caller's string.
    const std::string name = bridge_ifname;
    // Everything is captured by value. The shared pointer keeps the list alive until both sides
    // have let go of it.
    const int rc = krt::l2::run_in_ns(ns, [own, name, tag] { return list_members(name.c_str(), tag, own.get()); });
    if (rc != 0)
        return -1;
    const uint32_t now = own->count;
    if (had == 0)
        memset(if_range->entries, 0, sizeof if_range->entries);
    // Only the new part goes back: with had = 5 and now = 8, entries 5 to 7 are copied.
    memcpy(if_range->entries + had, own->entries + had, (now - had) * sizeof(bridge_if_entry_t));
    if_range->count = now;
    return 0;
}

/* ---- bridge_interfaces -------------------------------------------------------------------------- */

int krt::bridge_interface_idx(const void *o, const KRTconfig_iface_desc_t *d) noexcept
{
    // The first matching kind decides and no later one is tried. A VLAN whose to function gives
    // 100 gets slot 26656 + 100 = 26756. A searched kind depends on the content of o, so its
    // members must be stored before the next lookup.
    for (const Range &r : kRanges) {
        if (!r.is(d) && !(r.is2 && r.is2(d)))
            continue;
        long v;
        const char *expr;
        if (r.to) {
            v = r.to(d);
            expr = "idx";
        } else {
            // search_range gives an absolute slot and this makes it relative: a sub-interface
            // found in slot 30 becomes 30 - 26 = 4. One check then covers both ways.
            v = static_cast<long>(search_range(o, r, d) - r.first);
            expr = "idx - first";
        }
        // Catches a failed conversion, a number too high for the range and a full searched range,
        // where v equals size.
        if (v < 0 || v >= static_cast<long>(r.size)) {
            log_out_of_range_s(kIdxFunc, __LINE__, expr, 0, v, static_cast<long>(r.size) - 1);
            return -1;
        }
        const long idx = static_cast<long>(r.first) + v;
        if (idx >= static_cast<long>(kSlots)) {
            log_out_of_range_s(kIdxFunc, __LINE__, "idx", 0, idx, static_cast<long>(kSlots) - 1);
            return -1;
        }
        return static_cast<int>(idx);
    }
    trace(Trace::Debug, kIdxFunc, "unsupported interface type '%d'", static_cast<int>(static_cast<int8_t>(d->b[0])));
    return -1;
}

namespace
{

// Used by gc and clear. Creation is done by create_member instead, because the slot follows from
// the interface kind and not from the first gap.
const krt::ContainerSpec kSpec{.capacity = kSlots,
                               .elem_size = sizeof(bridge_interface_t),
                               .elem_init = KRTinfo_init_bridge_interface,
                               .name_get = KRTinfo_bridge_interface_name_get,
                               .elem_text = "*bridge_interface",
                               .clear_trace = true};

/* The member into its slot: a new element, or the one found there again. */
void create_member(void *o, int idx, const KRTconfig_iface_desc_t &d, uint32_t bridge)
{
    const char *func = "KRTinfo_bridge_interfaces_create";
    if (idx < 0 || idx >= static_cast<int>(kSlots)) {
        krt::log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(kSlots) - 1);
        return;
    }
    // A slot already in use is updated in place, so a member met again under another bridge keeps
    // one element, with the later bridge's number.
    char *e = static_cast<char *>(krt::slot_get(o, static_cast<size_t>(idx)));
    if (!e) {
        e = static_cast<char *>(calloc(1, sizeof(bridge_interface_t)));
        if (!e) {
            krt::log_ptr_null(func, __LINE__, "bridge_interface");
            krt::trace(krt::Trace::Debug, func, "can't malloc memory");
            // The slot stays empty and the caller carries on with the next member.
            return;
        }
        // Initialised before it enters the table, so the slot never refers to an element without a
        // header and defaults.
        KRTinfo_init_bridge_interface(e, o);
        krt::slot_set(o, static_cast<size_t>(idx), e);
    }
    krt::hdr_set_active(e, true);
    memcpy(e + offsetof(bridge_interface_t, desc), &d, sizeof d);
    krt::packed_put<uint32_t>(e + offsetof(bridge_interface_t, bridge_idx), bridge);
}

} // namespace

// Stores one bridge's members in the container. A member that cannot be parsed or placed is
// skipped, while one that cannot be written as text ends the run with -1; members stored before
// that remain.
int krt::bridge_interfaces_fill_bridge(void *o, const bridge_if_range_t &r, uint32_t bridge) noexcept
{
    const char *func = "KRTinfo_bridge_interfaces_prepare";
    // Limits the loop to the array, whatever count says.
    const uint32_t n = r.count < kBridgeIfSlots ? r.count : kBridgeIfSlots;
    for (uint32_t k = 0; k < n; ++k) {
        char name[48];
        const KRTconfig_iface_desc_t member = r.entries[k].desc;
        if (KRTconfig_iface_stringize_desc(&member, KRTCONFIG_IFACE_FORM_SHORT, name, sizeof name) != 0) {
            trace(Trace::Debug, func, "could not be converted to a string desc");
            return -1;
        }
        // The descriptor goes through its short text and back, and the parsed result, not the
        // collected one, chooses the slot and is stored.
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_iface_parse_desc_try(name, &d) != 0) {
            trace(Trace::Debug, func, "parse desc failed on dev '%s'", name);
            trace(Trace::Debug, func, "Create bridge interface failed on '%s'", name);
            continue;
        }
        const int idx = bridge_interface_idx(o, &d);
        if (idx < 0) {
            trace(Trace::Debug, func, "cannot get bridge interface idx for %s", name);
            trace(Trace::Debug, func, "Create bridge interface failed on '%s'", name);
            continue;
        }
        create_member(o, idx, d, bridge);
    }
    return 0;
}

// Returns -1 when the interface list or the working buffer is unavailable, or when a fill fails. A
// bridge whose members cannot be read is passed over, so the result may be partial and still 0.
KRT_EXPORT int KRTinfo_bridge_interfaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    uint32_t n = 0;
    auto all = krt::nlapi_ifaces_all(__func__, n);
    if (!all) {
        KRT_DBG("cannot get netlink infos");
        return -1;
    }
    /* 430 kB: on the heap, not in the request thread's frame. */
    krt::Malloced<bridge_if_range_t> range{static_cast<bridge_if_range_t *>(malloc(sizeof(bridge_if_range_t)))};
    if (!range) {
        krt::log_ptr_null(__func__, __LINE__, "if_range");
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const nlapi_iface_t &rec = all->ifaces[i];
        // One byte more than the record's fields, so a field filled to its end still gets a
        // terminator.
        char name[NLAPI_IFNAME_LEN + 1], vrf[NLAPI_VRF_LEN + 1];
        krt::str_store(name, sizeof name, rec.name);
        krt::str_store(vrf, sizeof vrf, rec.vrf);
        // A name that fills its field completely may have been cut and could then denote another
        // interface, so it is skipped.
        if (strnlen(rec.name, NLAPI_IFNAME_LEN) >= NLAPI_IFNAME_LEN || !plain_ifname(name) ||
            (!lh_netns_is_default(vrf) && !krt::vrf_name_fits(vrf))) {
            KRT_DBG("interface or VRF name does not fit: '%s' '%s'", name, vrf);
            continue;
        }
        if (KRTconfig_ifname_is_valid(name) != 1)
            continue;
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(name, &d) != 0) {
            KRT_DBG("KRTconfig_iface_parse_desc failed on '%s'", name);
            continue;
        }
        // Only bridges lead to a listing; their members are found through them, not through this
        // list.
        if (!KRTconfig_iface_desc_is_bridge(&d))
            continue;
        const int bridge = KRTconfig_iface_desc_to_bridge(&d);
        if (bridge < 0) {
            KRT_DBG("desc to bridge failed for '%s'", name);
            continue;
        }
        // The listing appends, so without this reset the previous bridge's members would be stored
        // again under this bridge's number.
        range->count = 0;
        if (KRTinfo_bridges_get_bridge_ifaces(name, vrf, range.get(), 0) != 0) {
            KRT_DBG("Failed to get bridges interfaces info");
            continue;
        }
        if (krt::bridge_interfaces_fill_bridge(o, *range, static_cast<uint32_t>(bridge)) != 0)
            return -1;
        // Reading a bridge involves a namespace change and file access, so a sign of life is sent
        // after each one that was stored.
        KRTinfo_wd_send_alive(50);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_bridge_interfaces_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_bridge_interfaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_bridge_interfaces_filter_init(void *filter, char *str) noexcept
{
    return krt::l2::text_filter_init(__func__, filter, str);
}

/* The filter names bridges: a member is shown when its bridge is among
 * them; the walk stops at the first item that is not a bridge. */
KRT_EXPORT int KRTinfo_bridge_interfaces_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    krt::l2::TextFilterRecord rec;
    memcpy(&rec, filter, sizeof rec);
    // Without an active filter text nothing is filtered out.
    if (!rec.active || !rec.str)
        return 0;
    const uint32_t have = krt::packed_get<uint32_t>(static_cast<char *>(o) + offsetof(bridge_interface_t, bridge_idx));
    // For each listed item the callback returns 0 to show the member, 1 to hide it, or -1 to go on
    // to the next. A member of bridge 3 tested against bridges 1 and 3 gives -1, then 0.
    return krt::l2::iface_list_walk(__func__, rec.str, "if_desc", [have](const KRTconfig_iface_desc_t *d) {
        if (!KRTconfig_iface_desc_is_bridge(d))
            return 1;
        const int b = KRTconfig_iface_desc_to_bridge(d);
        if (b < 0) {
            krt::trace(krt::Trace::Debug, "KRTinfo_bridge_interfaces_filter_is_filtered_object", "desc to bridge failed");
            return 1;
        }
        return static_cast<uint32_t>(b) == have ? 0 : -1;
    });
}

namespace
{
// Declared as ANY_LIST over pointers, with the capacity taken from the same constant that bounds
// the slot index.
const krt::TypeDecl kList{.id = KRTinfo_type__bridge_interfaces,
                          .tag = "bridge_interfaces",
                          .kind = ANY_LIST,
                          .capacity = kSlots,
                          .element = {KRTinfo_bridge_interface_reflection_init, KRTinfo_init_bridge_interface,
                                      sizeof(bridge_interface_t), KRTinfo_bridge_interface_name_get},
                          .ops = {.container_gc = KRTinfo_bridge_interfaces_gc,
                                  .container_prepare = KRTinfo_bridge_interfaces_prepare,
                                  .clear = KRTinfo_bridge_interfaces_clear,
                                  .filter_init = KRTinfo_bridge_interfaces_filter_init,
                                  .filter_is_filtered_object = KRTinfo_bridge_interfaces_filter_is_filtered_object},
                          .unsupported_trace = krt::Trace::Debug,
                          .short_unsupported_text = true};
} // namespace

KRT_DEFINE_TYPE(bridge_interfaces, kList);
