/*
 * MAC address table ("mac_addresses"): the forwarding database of the
 * device's Linux bridges, read with an AF_BRIDGE neighbour dump per bridge.
 * One query text chooses the table (the default VLAN bridges, a named
 * bridge in a VRF, or a pseudowire's bridge), the entry type and a filter;
 * the same text drives the static filter and the clearing of entries.
 *
 * A VRF's bridge is read in a worker thread that enters the VRF's network
 * namespace and a mount namespace of its own (so /sys/class/net shows the
 * VRF's devices) and then ends: the request thread never leaves the
 * default namespaces.
 */
#include "KRTinfo_layer2.h"

#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_zeph.h"
#include "KRTinterfaces.h"
#include "lh.h"
#include "libnetlink.h"
#include "nlapi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <net/if.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using krt::l2::FdbDump;

namespace {

// The most entries one list holds. Slot indexes run from 0 to 1999, and the same bound sizes a
// worker's private list, limits the slot loops and gives the number in the "reached the limit"
// message.
constexpr size_t kCap = 2000;
// Marks an entry without a VLAN. It lies above 4094, the highest usable VLAN ID, so the range test
// in fdb_delete_entry leaves the VLAN attribute out for such entries.
constexpr uint32_t kVidNone = 4095;
constexpr int kCfgmgrTimeoutMs = 20000;
// An ifalias is read up to this many bytes; callers add one for the terminating zero.
constexpr size_t kAliasMax = 48;

enum Table : uint32_t { TableVlan = 0, TableBridge = 1, TableL2vpn = 2 };
// The values are the positions of the words in kModes, and the parser casts the position straight
// to this enum. A new mode must take the same place in both.
enum Mode : uint32_t { ModeAll = 0, ModeIface = 1, ModeVlan = 2, ModeMac = 3, ModeTunnel = 4, ModePw = 5 };
// How filter_test compares an entry, which is not the same as the word typed: an interface query
// becomes FDescs or FType depending on its value, and a mac query becomes FMac or FMacMask
// depending on whether a mask follows.
enum FMode : uint32_t { FDescs = 0, FType = 1, FVlans = 2, FMac = 3, FMacMask = 4, FAll = 5 };

KRTinfo_mac_addresses_filter_t g_filter;
krt::FilterRegistrar g_filter_reg(KRTinfo_type__mac_addresses, &g_filter);

/* The VRF of the last read of each list: a single-entry clear runs there.
 * A fixed table: the host keeps one list (a test or two more). */
struct ListNs {
    const void *o;
    char ns[32];
};
ListNs g_list_ns[8];

// Records the namespace under the list's address. A list that is already known has its entry
// overwritten, a new one takes the first free entry, and with all eight taken the first is
// replaced.
void list_ns_set(const void *o, const char *ns)
{
    ListNs *free_one = nullptr;
    for (ListNs &l : g_list_ns) {
        if (l.o == o) {
            krt::str_store(l.ns, sizeof l.ns, ns);
            return;
        }
        if (!l.o && !free_one)
            free_one = &l;
    }
    ListNs &l = free_one ? *free_one : g_list_ns[0];
    l.o = o;
    krt::str_store(l.ns, sizeof l.ns, ns);
}

// The returned pointer leads into the table, so a later list_ns_set for the same list changes the
// text behind it; the single-entry clear copies it first. A list with no record gets "1", the name
// the parser also gives to the VLAN table.
const char *list_ns_get(const void *o)
{
    for (const ListNs &l : g_list_ns)
        if (l.o == o)
            return l.ns;
    return "1";
}

mac_address_t *entry(void *o, size_t i)
{
    return static_cast<mac_address_t *>(krt::slot_get(o, i));
}

// Frees the element and empties the slot together, so that no later loop over the slots sees a
// dangling pointer. An empty slot is fine here, since free accepts null.
void free_slot(void *o, size_t i)
{
    free(krt::slot_get(o, i));
    krt::slot_set(o, i, nullptr);
}

using krt::l2::run_in_ns;

/* Reads a /sys/class/net/<name>/ifalias into buf: at most 48 bytes, a
 * trailing newline dropped. False when the file cannot be read. */
bool read_ifalias(const char *name, char *buf, size_t size)
{
    // Cleared first, so that a caller which prints the buffer after a failure, as
    // pw_ifname_to_desc does in its trace, prints an empty string and not stale stack bytes.
    buf[0] = '\0';
    char rel[96], path[4096];
    if (snprintf(rel, sizeof rel, "/sys/class/net/%s/ifalias", name) >= static_cast<int>(sizeof rel) ||
        !lh_root_path(rel, path, sizeof path))
        return false;
    int fd = lh_open_ro(path, LH_OPEN_REG);
    if (fd < 0)
        return false;
    char tmp[kAliasMax];
    ssize_t n = read(fd, tmp, sizeof tmp);
    close(fd);
    if (n < 0)
        return false;
    // The bytes from read carry no terminator, so everything works on the length: "pw 7\n" gives n
    // = 5, the newline brings it to 4, and the zero is written at buf[4]. Text longer than the
    // caller's buffer is cut at size - 1, which needs size to be at least 1.
    size_t len = static_cast<size_t>(n);
    if (len > 0 && tmp[len - 1] == '\n')
        --len;
    len = std::min(len, size - 1);
    std::memcpy(buf, tmp, len);
    buf[len] = '\0';
    return true;
}

// Tests the prefix only; what follows it is not looked at. The real identity of a pseudowire port
// comes from its ifalias.
bool is_pw_name(const char *n)
{
    return strncmp(n, "pw", 2) == 0 || strncmp(n, "dypw", 4) == 0;
}

// An empty ifalias counts as a failure just like an unreadable or unparsable one, because the
// Linux name alone does not yield the descriptor.
int pw_ifname_to_desc(const char *ifname, KRTconfig_iface_desc_t *desc)
{
    char alias[kAliasMax + 1];
    if (!read_ifalias(ifname, alias, sizeof alias) || !alias[0] ||
        KRTconfig_iface_parse_desc_try(alias, desc) != 0) {
        krt::trace(krt::Trace::Debug, __func__, "can't get descriptor of '%s' from its ifalias '%s'", ifname, alias);
        return -1;
    }
    return 0;
}

/* The pseudowire interface whose ifalias names `desc`. */
int pw_desc_to_ifname(const KRTconfig_iface_desc_t *desc, char *ifname, size_t size)
{
    // The short text form of the descriptor allows a plain string comparison with each ifalias,
    // before the costlier parse is tried.
    char want[48];
    if (KRTconfig_iface_stringize_desc(desc, KRTCONFIG_IFACE_FORM_SHORT, want, sizeof want) != 0)
        return -1;
    char path[4096];
    if (!lh_root_path("/sys/class/net", path, sizeof path))
        return -1;
    DIR *d = opendir(path);
    if (!d)
        return -1;
    int rc = -1;
    // Scans the interfaces of the calling thread's /sys/class/net. Devices without a pseudowire
    // prefix or with an unreadable alias are passed over.
    while (dirent *e = readdir(d)) {
        if (!is_pw_name(e->d_name))
            continue;
        char alias[kAliasMax + 1];
        KRTconfig_iface_desc_t got = KRTCONFIG_IFACE_DESC_EMPTY;
        if (!read_ifalias(e->d_name, alias, sizeof alias))
            continue;
        // The alias may be spelled differently from the short form, so when the strings differ it
        // is parsed and the descriptors are compared. The first match ends the scan, and a name
        // that does not fit the caller's buffer leaves rc at -1 instead of being cut.
        if (strcmp(alias, want) == 0 ||
            (KRTconfig_iface_parse_desc_try(alias, &got) == 0 && KRTconfig_iface_desc_cmp(&got, desc) == 0)) {
            if (strlen(e->d_name) < size) {
                strlcpy(ifname, e->d_name, size);
                rc = 0;
            }
            break;
        }
    }
    closedir(d);
    return rc;
}

// Copies bytes because the offsets used here, 3 and 7, are odd and a direct 16-bit access would be
// misaligned. The value is kept in the machine's own byte order, so it must be read back through
// desc_u16.
void desc_set_u16(KRTconfig_iface_desc_t *d, size_t off, uint16_t v)
{
    std::memcpy(&d->b[off], &v, sizeof v);
}
uint16_t desc_u16(const KRTconfig_iface_desc_t *d, size_t off)
{
    uint16_t v;
    std::memcpy(&v, &d->b[off], sizeof v);
    return v;
}

/* The port's Linux name for a delete or a flush. */
int port_ifname(const KRTconfig_iface_desc_t *desc, char *buf, size_t size)
{
    if (KRTconfig_iface_desc_is_pw(desc) || KRTconfig_iface_desc_is_dypw(desc))
        return pw_desc_to_ifname(desc, buf, size);
    // A bridge descriptor that carries a VLAN stands for a "vlan.br" port. The bridge number sits
    // at offset 7, where vlan_br_ifname_to_desc put it: 5 there gives "vlan.br5". Output that
    // would be cut is an error, since a shortened name could belong to another device.
    if (desc->b[0] == KRTCONFIG_IFACE_BRIDGE && desc_u16(desc, 3) != KRTCONFIG_IFACE_VLAN_NONE) {
        int n = snprintf(buf, size, "vlan.br%hu", desc_u16(desc, 7));
        return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    return KRTconfig_iface_desc_to_ifname(desc, buf, size);
}

} // namespace

/* ---- Element ---------------------------------------------------------------- */

namespace {
// A fresh element matches neither the static nor the dynamic filter: its type is 0xffffffff, while
// read entries carry 0 or 1.
void mac_address_defaults(void *o)
{
    auto *m = static_cast<mac_address_t *>(o);
    network_mac_address_init(&m->mac);
    m->vid = kVidNone;
    krt::iface_desc_set_empty(&m->desc);
    m->type = 0xffffffffu;
}

/* Kept in this order (keep_attr_order): the build does not sort it. */
constexpr krt::AttrDecl kMacAttrs[] = {
    KRT_ATTR(ATTR_ENUM, mac_address_t, vid, "vid"),
    KRT_ATTR(ATTR_IFACE_DESC, mac_address_t, desc, "iface-desc"),
    KRT_ATTR(ATTR_ENUM, mac_address_t, type, "mac_addr_type"),
};
const krt::TypeDecl kMacAddressDecl{
    .id = KRTinfo_type__mac_address,
    .tag = "mac_address",
    .kind = OBJECT,
    .attrs = kMacAttrs,
    .init_active = false,
    .payload_init = mac_address_defaults,
    .keep_attr_order = true,
};
} // namespace

KRT_DEFINE_TYPE(mac_address, kMacAddressDecl);

KRT_EXPORT char *KRTinfo_mac_address_name_get(void *o) noexcept
{
    // The text lives in one static buffer, so the next call overwrites it; a caller that needs two
    // names must copy the first. Null is returned when the descriptor has no text form.
    static char buf[48];
    KRT_ARG(o, nullptr);
    const auto *m = static_cast<const mac_address_t *>(o);
    if (KRTconfig_iface_stringize_desc(&m->desc, KRTCONFIG_IFACE_FORM_SHORT, buf, sizeof buf) != 0) {
        KRT_DBG("KRTconfig_iface_stringize_desc failed for type = '%d'", m->desc.b[0]);
        return nullptr;
    }
    return buf;
}

/* ---- Query text --------------------------------------------------------------- */

namespace krt::l2 {

// Reads the text from left to right: entry type, table with its own arguments, then filter mode
// and value. `used` remembers where the table part ended. For "all vlan mac X" it is 8, the rest
// is "mac X", and the value becomes "X". On failure the query may be partly filled and must not be
// used.
int mac_parse_filter_str(const char *str, KRTinfo_mac_addresses_query_t *q) noexcept
{
    const char *func = "parse_filter_str";
    KRT_ARG_CHECK(func, str, -1);
    KRT_ARG_CHECK(func, q, -1);
    // Zeroing gives the "all" mode an empty value, since that path returns before a value is
    // stored.
    std::memset(q, 0, sizeof *q);
    char w1[32], w2[32];
    if (sscanf(str, "%31s %31s", w1, w2) < 2) {
        trace(Trace::Debug, func, "sscanf failed");
        return -1;
    }
    if (strcmp(w1, "all") == 0)
        q->type = -1;
    else if (strcmp(w1, "dynamic") == 0)
        q->type = 0;
    else if (strcmp(w1, "static") == 0)
        q->type = 1;
    else {
        trace(Trace::Debug, func, "invalid mac type '%s'", w1);
        return -1;
    }
    // Stays -1 until a %n is reached. sscanf does not count %n in its result, so this is how a
    // text that stops before the end of the table part is noticed.
    int used = -1;
    if (strcmp(w2, "vlan") == 0) {
        q->table = TableVlan;
        str_store(q->bridge, sizeof q->bridge, "vlan");
        str_store(q->netns, sizeof q->netns, "1");
        sscanf(str, "%*s %*s%n", &used);
    } else if (strcmp(w2, "bridge") == 0) {
        q->table = TableBridge;
        // The widths leave one byte for the terminator in a 48-byte and a 32-byte field. They must
        // follow the sizes of the query's members if those change.
        if (sscanf(str, "%*s bridge %47s %31s%n", q->bridge, q->netns, &used) < 2 || used < 0) {
            trace(Trace::Debug, func, "sscanf failed");
            return -1;
        }
        // The name comes from the query text and is later used to enter a namespace, so it is
        // checked before anything else sees it.
        if (!lh_netns_name_is_valid(q->netns)) {
            trace(Trace::Debug, func, "invalid vrf name '%s'", q->netns);
            return -1;
        }
    } else if (strcmp(w2, "l2vpn") == 0) {
        q->table = TableL2vpn;
        str_store(q->netns, sizeof q->netns, "1");
        char num[45];
        if (sscanf(str, "%*s l2vpn p2p pw %44s%n", num, &used) < 1 || used < 0) {
            trace(Trace::Debug, func, "sscanf failed");
            return -1;
        }
        // The identifier is tried in two spellings: for "7" first "pw 7", then "pw7". Only when
        // both are refused does the query fail.
        char name[64];
        KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
        snprintf(name, sizeof name, "pw %s", num);
        if (KRTconfig_iface_parse_desc_try(name, &desc) != 0) {
            snprintf(name, sizeof name, "pw%s", num);
            if (KRTconfig_iface_parse_desc_try(name, &desc) != 0) {
                trace(Trace::Debug, func, "KRTconfig_iface_parse_desc_try '%s' failed", name);
                return -1;
            }
        }
        char pw[32];
        // The bridge is named after the Linux interface, not after the number typed: if the
        // matching device is "pw7", the bridge is "brpw7". The query therefore fails while the
        // pseudowire's device does not exist.
        if (pw_desc_to_ifname(&desc, pw, sizeof pw) != 0) {
            trace(Trace::Debug, func, "pw_desc_to_ifname failed");
            return -1;
        }
        snprintf(q->bridge, sizeof q->bridge, "br%s", pw);
    } else {
        trace(Trace::Debug, func, "invalid mac table type '%s'", w2);
        return -1;
    }
    if (used < 0) {
        trace(Trace::Debug, func, "sscanf failed");
        return -1;
    }
    const char *rest = str + used;
    while (*rest == ' ')
        ++rest;
    char mode[32];
    int mlen = -1;
    if (sscanf(rest, "%31s%n", mode, &mlen) < 1 || mlen < 0) {
        trace(Trace::Debug, func, "invalid filter");
        return -1;
    }
    // Same order as the Mode enum, because the index found becomes q->mode.
    static constexpr const char *kModes[] = {"all", "interface", "vlan", "mac", "tunnel", "pseudowire"};
    size_t m = 0;
    while (m < std::size(kModes) && strcmp(mode, kModes[m]) != 0)
        ++m;
    if (m == std::size(kModes)) {
        trace(Trace::Debug, func, "invalid filter mode '%s'", mode);
        return -1;
    }
    q->mode = static_cast<uint32_t>(m);
    if (q->mode == ModeAll)
        return 0;
    // In VLAN mode the value keeps the mode word, because the word is part of the text that the
    // range parser reads: "vlan 10" stays "vlan 10". In the other modes the word and one following
    // blank are dropped, so "mac X" leaves "X".
    const char *value = q->mode == ModeVlan ? rest : rest + mlen + (rest[mlen] == ' ' ? 1 : 0);
    if (strlen(value) >= sizeof q->value) {
        /* A cut range would name other interfaces than the text. */
        trace(Trace::Debug, func, "filter value too long");
        return -1;
    }
    str_store(q->value, sizeof q->value, value);
    return 0;
}

} // namespace krt::l2

namespace {

// Expands the range text into single descriptors through the library's iterator. The count is
// checked before each store, so the fixed array is not overrun; entries beyond the maximum are not
// taken and the call still returns 0.
int parse_desc_range(const char *text, KRTconfig_iface_desc_list_t *list)
{
    list->count = 0;
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(text);
    while (!KRTconfig_iface_it_is_end(&it)) {
        const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
        if (!d)
            break;
        // A long range can take a while to expand, so the watchdog is told on each round that the
        // process is still alive.
        KRTinfo_wd_send_alive(50);
        if (list->count >= KRTCONFIG_IFACE_DESC_LIST_MAX)
            break;
        list->desc[list->count++] = *d;
        if (KRTconfig_iface_it_next(&it) != 0) {
            KRT_DBG("parse_desc_range failed");
            return -1;
        }
    }
    return 0;
}

/* The bare type words of the interface mode. */
bool iface_type_word(const char *w, uint8_t &code)
{
    static constexpr uint8_t kCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9};
    for (uint8_t c : kCodes) {
        const char *word = KRTconfig_iface_stringize_type(c);
        if (word && strcmp(word, w) == 0) {
            code = c;
            return true;
        }
    }
    return false;
}

// Turns the query text into the form that filter_test compares. `type` and `set` are written last,
// so a filter whose text was refused part way still has `set` at 0.
int filter_from_text(KRTinfo_mac_addresses_filter_t *f, const char *str)
{
    std::memset(f, 0, sizeof *f);
    KRTinfo_mac_addresses_query_t q;
    if (krt::l2::mac_parse_filter_str(str, &q) != 0) {
        krt::trace(krt::Trace::Debug, "KRTinfo_mac_addresses_filter_init", "parse_filter_str failed");
        return -1;
    }
    const char *func = "KRTinfo_mac_addresses_filter_init";
    // A blank tells a range from a bare word: a value with a blank is parsed into descriptors,
    // while a single word must name a whole interface type or, in tunnel mode, be "gre" or
    // "softgre".
    const bool has_blank = strchr(q.value, ' ') != nullptr;
    switch (q.mode) {
    case ModeAll:
        f->mode = FAll;
        break;
    case ModeIface:
    case ModeTunnel:
        if (has_blank) {
            f->mode = FDescs;
            if (parse_desc_range(q.value, &f->list) != 0)
                return -1;
        } else if (q.mode == ModeIface && iface_type_word(q.value, f->iface_type)) {
            f->mode = FType;
        } else if (q.mode == ModeTunnel && (strcmp(q.value, "softgre") == 0 || strcmp(q.value, "gre") == 0)) {
            f->mode = FType;
            // Only "softgre" and "gre" get here, so the first letter is enough to tell them apart.
            f->iface_type = q.value[0] == 's' ? KRTCONFIG_IFACE_SOFTGRE : KRTCONFIG_IFACE_GRE;
        } else {
            krt::trace(krt::Trace::Debug, func,
                       q.mode == ModeIface ? "invalid interface name '%s'" : "invalid tunnel name '%s'", q.value);
            return -1;
        }
        break;
    case ModeVlan:
    case ModePw:
        f->mode = q.mode == ModeVlan ? FVlans : FDescs;
        if (parse_desc_range(q.value, &f->list) != 0)
            return -1;
        break;
    case ModeMac: {
        char mac[32];
        // Works on a copy that can be cut at the blank. The original value stays whole, because
        // the mask is taken from it further down.
        krt::str_store(mac, sizeof mac, q.value);
        if (char *blank = strchr(mac, ' '))
            *blank = '\0';
        if (network_mac_address_parse(mac, &f->mac) != 0) {
            krt::trace(krt::Trace::Debug, func, "invalid mac address '%s'", mac);
            return -1;
        }
        f->mode = FMac;
        // Text after the address is a mask. With "A M" the copy holds "A", the blanks are skipped
        // and "M" is parsed, which switches the mode from FMac to FMacMask. Without a blank the
        // exact comparison stays.
        if (const char *blank = strchr(q.value, ' ')) {
            while (*blank == ' ')
                ++blank;
            if (network_mac_address_parse(blank, &f->mask) != 0) {
                krt::trace(krt::Trace::Debug, func, "invalid mac mask '%s'", blank);
                return -1;
            }
            f->mode = FMacMask;
        }
        break;
    }
    default:
        return -1;
    }
    f->type = q.type;
    f->set = 1;
    return 0;
}

// Returns 0 for an entry that is shown and 1 for one that is filtered out, so callers test for
// zero to select entries. The type is checked before the mode, and -1 accepts either type.
int filter_test(const KRTinfo_mac_addresses_filter_t *f, const mac_address_t *m)
{
    // The unsigned type is widened to 64 bits before the comparison, so an unset 0xffffffff stays
    // 4294967295 and does not turn into -1.
    if (f->type != -1 && static_cast<int64_t>(m->type) != f->type)
        return 1;
    switch (f->mode) {
    case FDescs:
        for (uint32_t i = 0; i < f->list.count; ++i)
            if (KRTconfig_iface_desc_cmp(&f->list.desc[i], &m->desc) == 0)
                return 0;
        return 1;
    case FType:
        return m->desc.b[0] == f->iface_type ? 0 : 1;
    case FVlans:
        // The VLAN ID is read from offset 3 of each parsed descriptor and compared with the
        // entry's own. The port the entry was learned on plays no part.
        for (uint32_t i = 0; i < f->list.count; ++i)
            if (desc_u16(&f->list.desc[i], 3) == m->vid)
                return 0;
        return 1;
    case FMac:
        return network_mac_addresses_cmp(&f->mac, &m->mac) == 0 ? 0 : 1;
    case FMacMask:
        return network_mac_addresses_cmp_with_mask(&f->mac, &m->mac, &f->mask) == 0 ? 0 : 1;
    case FAll:
        return 0;
    default:
        return 1;
    }
}

} // namespace

KRT_EXPORT int KRTinfo_mac_addresses_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    // Built on the heap, because the structure contains a full descriptor list, and copied out as
    // a whole afterwards.
    auto f = std::make_unique<KRTinfo_mac_addresses_filter_t>();
    int rc = filter_from_text(f.get(), str);
    std::memcpy(filter, f.get(), sizeof *f);
    // A refused text leaves a zeroed filter. Zero means type 0 and mode FDescs with an empty list,
    // which filters out every entry, so a half-parsed filter is never applied.
    if (rc != 0)
        std::memset(filter, 0, sizeof *f);
    return rc;
}

KRT_EXPORT int KRTinfo_mac_addresses_filter_is_filtered_object(void *filter, void *element) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG_NAMED(element, "o", 0);
    return filter_test(static_cast<const KRTinfo_mac_addresses_filter_t *>(filter),
                       static_cast<const mac_address_t *>(element));
}

/* ---- Reading a bridge ------------------------------------------------------- */

namespace krt::l2 {
// What print_fdb needs for one bridge's dump, handed through the library's callback as a plain
// pointer. `prev_idx` and `bridges` belong to the caller and carry on from one bridge to the next,
// while the name and descriptor maps last for one bridge only.
struct FdbDump {
    void *o;
    std::vector<unsigned> members;
    int *prev_idx;
    /* One configuration-manager answer per bridge number and prepare. */
    std::map<unsigned short, std::optional<KRTconfig_iface_desc_t>> *bridges;
    /* Each member's name (from the bridge's port listing) and, once parsed,
     * its descriptor: entries of one port ask nothing twice. */
    std::map<unsigned, std::string> names{};
    std::map<unsigned, KRTconfig_iface_desc_t> descs{};
    /* Set when the list was full before the dump ended. */
    bool cut = false;
};
} // namespace krt::l2

namespace {

// Asks the configuration manager for the bridge behind a "vlan.br" port and builds its descriptor.
// For "vlan.br5" with VLAN 10 it stores 10 at offset 3 and 5 at offset 7, the values port_ifname
// later uses to get the name back.
int vlan_br_ifname_to_desc(const char *ifname, KRTconfig_iface_desc_t *desc, FdbDump &st)
{
    unsigned short number = 0;
    if (sscanf(ifname, "vlan.br%hu", &number) != 1)
        return -1;
    auto it = st.bridges->find(number);
    if (it == st.bridges->end()) {
        // Stays empty when the request fails or the bridge does not qualify, and is cached in that
        // state too. Without this, every entry of such a port could wait up to 20 seconds again
        // for the same answer.
        std::optional<KRTconfig_iface_desc_t> got;
        void *obj = nullptr;
        if (KRTinfo_cfgmgr_get_bridge(kCfgmgrTimeoutMs, &obj, number) != 0 || !obj) {
            KRT_DBG("can't get bridge from cfgmgr");
        } else {
            const auto *b = static_cast<const uint8_t *>(obj);
            if ((b[4] & 1u) && b[17]) {
                uint32_t vlan;
                // The field lies at an odd offset of the returned object, so it is copied out and
                // not read through a cast pointer.
                std::memcpy(&vlan, b + 279, sizeof vlan);
                KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
                d.b[0] = KRTCONFIG_IFACE_BRIDGE;
                desc_set_u16(&d, 3, static_cast<uint16_t>(vlan & 0xffffu));
                desc_set_u16(&d, 7, number);
                got = d;
            }
        }
        free(obj);
        it = st.bridges->emplace(number, got).first;
    }
    if (!it->second)
        return -1;
    *desc = *it->second;
    return 0;
}

// Prepares the slot after *prev_idx and returns its index, -2 when the list is full, or -1 on an
// error. From -1 the result is 0; from 1999 the next index would be 2000, which gives -2. The
// caller moves *prev_idx forward itself.
int mac_addresses_create_next(void *o, int *prev_idx)
{
    if (*prev_idx < -1 || *prev_idx >= static_cast<int>(kCap)) {
        krt::log_out_of_range_s(__func__, __LINE__, "prev_idx", -1, *prev_idx, static_cast<long>(kCap) - 1);
        return -1;
    }
    const int idx = *prev_idx + 1;
    if (idx >= static_cast<int>(kCap)) {
        KRT_DBG("reached the limit of the number of mac addresses");
        return -2;
    }
    // An element left from an earlier read is used again, so refreshing a list allocates only for
    // slots that are empty. Either way it is initialised anew before it is marked active.
    void *e = krt::slot_get(o, static_cast<size_t>(idx));
    if (!e) {
        e = calloc(1, sizeof(mac_address_t));
        if (!e) {
            KRT_DBG("can't malloc memory");
            return -1;
        }
    }
    KRTinfo_init_mac_address(e, o);
    krt::slot_set(o, static_cast<size_t>(idx), e);
    krt::hdr_set_active(e, true);
    return idx;
}

// Called by the dump for each message. 0 goes on, also for messages that are skipped; a negative
// value ends the dump. One malformed entry, or one whose port has no descriptor, therefore fails
// the whole read of the bridge.
int print_fdb(nlmsghdr *n, void *arg)
{
    auto &st = *static_cast<FdbDump *>(arg);
    if (n->nlmsg_type != RTM_NEWNEIGH)
        return 0;
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
        KRT_DBG("incorrect netlink message length");
        return -1;
    }
    ndmsg ndm;
    std::memcpy(&ndm, NLMSG_DATA(n), sizeof ndm);
    // The kernel reports learned entries as reachable and static ones as NOARP. The bridge's own
    // port addresses come as permanent and are left out here, as are learned entries that have
    // gone stale.
    if (ndm.ndm_family != AF_BRIDGE || !(ndm.ndm_state & (NUD_REACHABLE | NUD_NOARP)))
        return 0;
    const auto named = st.names.find(static_cast<unsigned>(ndm.ndm_ifindex));
    if (named == st.names.end())
        return 0; // not a port of this bridge
    const std::string &ifname = named->second;
    rtattr *tb[NDA_MAX + 1];
    if (parse_rtattr(tb, NDA_MAX, reinterpret_cast<rtattr *>(reinterpret_cast<char *>(NLMSG_DATA(n)) + NLMSG_ALIGN(sizeof(ndmsg))),
                     static_cast<int>(n->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)))) != 0) {
        KRT_DBG("incorrect netlink message length");
        return -1;
    }
    // The attribute is missing on entries without a VLAN. 0 stands for that until the entry is
    // filled, where it becomes kVidNone.
    const uint16_t vid = tb[NDA_VLAN] ? rta_getattr_u16(tb[NDA_VLAN]) : 0;
    // The length is checked here because exactly six bytes are copied from this attribute below.
    if (!tb[NDA_LLADDR] || RTA_PAYLOAD(tb[NDA_LLADDR]) < 6) {
        KRT_DBG("invalid mac address from %s", ifname.c_str());
        return -1;
    }
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    // The cached descriptor comes first, since the other ways may read an ifalias or ask the
    // configuration manager. Otherwise the name decides: pseudowires and "vlan.br" ports need
    // their own lookups, and the rest is parsed from the name itself.
    if (const auto known = st.descs.find(static_cast<unsigned>(ndm.ndm_ifindex)); known != st.descs.end()) {
        desc = known->second;
    } else if (is_pw_name(ifname.c_str())) {
        if (pw_ifname_to_desc(ifname.c_str(), &desc) != 0) {
            KRT_DBG("pw_ifname_to_desc %s failed", ifname.c_str());
            return -1;
        }
    } else if (strncmp(ifname.c_str(), "vlan.br", 7) == 0) {
        if (vlan_br_ifname_to_desc(ifname.c_str(), &desc, st) != 0) {
            KRT_DBG("vlan_br_ifname_to_desc %s failed", ifname.c_str());
            return -1;
        }
    } else if (KRTconfig_ifname_parse_desc_try(ifname.c_str(), &desc) != 0) {
        KRT_DBG("KRTconfig_ifname_parse_desc_try %s failed", ifname.c_str());
        return -1;
    }
    st.descs.emplace(static_cast<unsigned>(ndm.ndm_ifindex), desc);
    // The slot is taken only after all checks and the descriptor lookup have passed, so a refused
    // message leaves no half-filled entry in the list.
    const int idx = mac_addresses_create_next(st.o, st.prev_idx);
    if (idx == -2)
        st.cut = true;
    if (idx < 0)
        return idx;
    auto *m = entry(st.o, static_cast<size_t>(idx));
    *st.prev_idx = idx;
    m->vid = vid ? vid : kVidNone;
    std::memcpy(m->mac.addr, RTA_DATA(tb[NDA_LLADDR]), 6);
    m->mac.is_set = 1;
    m->desc = desc;
    // The only two types a read produces: 1 for static, 0 for dynamic. They match the numbers that
    // the query parser gives to those words.
    m->type = (ndm.ndm_state & NUD_NOARP) ? 1 : 0;
    return 0;
}

int rtnl_request_and_add_into_mac_table(const char *bridge, FdbDump &st)
{
    const unsigned br = ll_name_to_index(bridge);
    if (!br) {
        KRT_DBG("invalid bridge index for %s", bridge);
        return -1;
    }
    rtnl_handle h{};
    if (rtnl_open(&h, 0) < 0) {
        KRT_DBG("rtnl_open failed");
        return -1;
    }
    const krt::OwnedFd owned{h.fd}; /* the handle's close */
    // Header and master attribute follow each other as the kernel expects them: 16 bytes of
    // ifinfomsg, 4 of rtattr and 4 of index make 24. The assertion catches padding, which would
    // move the attribute. With the master given, the kernel limits the dump to that bridge.
    struct {
        ifinfomsg ifm;
        rtattr rta;
        uint32_t master;
    } req{};
    static_assert(sizeof req == 24);
    req.ifm.ifi_family = AF_BRIDGE;
    req.rta.rta_type = IFLA_MASTER;
    req.rta.rta_len = RTA_LENGTH(sizeof(uint32_t));
    req.master = br;
    if (rtnl_dump_request(&h, RTM_GETNEIGH, &req, sizeof req) < 0) {
        KRT_DBG("rtnl_dump_request failed");
        return -1;
    }
    // print_fdb's negative result comes back through here. -2 together with `cut` means the list
    // is full and is passed on; -2 without it is taken as the normal end of the dump.
    int rc = rtnl_dump_filter_nc(&h, print_fdb, &st, 0);
    if (rc == -2 && st.cut)
        return -2; // the list is full: what it holds stands, and it is incomplete
    if (rc >= 0 || rc == -2)
        return 0;
    KRT_DBG("rtnl_dump_filter failed");
    KRT_DBG("Adding actual mac adresses failed");
    return -1;
}

/* One bridge read in the current namespace. `absent_ok`: a bridge that does
 * not exist has no entries (the fixed bridges of the VLAN table). */
int read_bridge_here(void *o, const KRTinfo_mac_addresses_query_t &q, const char *bridge, int *prev_idx,
                     std::map<unsigned short, std::optional<KRTconfig_iface_desc_t>> &bridges, bool absent_ok)
{
    const char *func = "KRTinfo_mac_address_bridge_rtnl";
    char rel[64];
    // The name becomes one path component, so a slash, "." or ".." is refused; each would lead to
    // a different directory. The buffer takes bridge names of up to 42 characters: with 21 fixed
    // characters, a 43rd makes 64 and is refused as too long.
    if (snprintf(rel, sizeof rel, "/sys/class/net/%s/brif/", bridge) >= static_cast<int>(sizeof rel) ||
        strchr(bridge, '/') || !strcmp(bridge, ".") || !strcmp(bridge, "..")) {
        krt::trace(krt::Trace::Debug, func, "Invalid bridge name '%s': buffer overflow", bridge);
        return -1;
    }
    char path[4096];
    if (!lh_root_path(rel, path, sizeof path))
        return -1;
    DIR *d = opendir(path);
    if (!d) {
        if (absent_ok && errno == ENOENT)
            return 0;
        krt::trace(krt::Trace::Debug, func, "Can't open dir with path '%s'", path);
        return -1;
    }
    // Starts empty of ports. The loop below fills the name map, which print_fdb uses as the list
    // of ports it accepts.
    FdbDump st{o, {}, prev_idx, &bridges};
    // readdir returns null both at the end and on an error, and only errno tells them apart, so an
    // older value must not be left in it.
    errno = 0;
    int rc = 0;
    while (dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.')
            continue;
        if (!KRTconfig_ifname_is_valid(n) && !strstr(n, "vlan."))
            continue;
        unsigned short k;
        char tail;
        // The VLAN table leaves some ports out by name. In the second test "gre5x" converts both a
        // number and the tail 'x' and is skipped, while "gre5" converts only the number and is
        // kept. The other tables show these ports.
        if (q.table == TableVlan &&
            (!strcmp(n, "vlan.if") || (sscanf(n, "gre%hu%c", &k, &tail) == 2 && tail == 'x') ||
             !strncmp(n, "vlan.gre", 8)))
            continue;
        const unsigned idx = ll_name_to_index(n);
        // A listed port whose index cannot be found fails the read, because its entries would
        // otherwise be missing without notice.
        if (!idx) {
            krt::trace(krt::Trace::Debug, func, "HERE!!! invalid idx for %s", n);
            rc = -1;
            break;
        }
        st.members.push_back(idx);
        st.names.emplace(idx, n);
        errno = 0;
    }
    if (rc == 0 && errno == EBADF) {
        krt::trace(krt::Trace::Debug, func, "Can't read or close dir with path '%s'", path);
        rc = -1;
    }
    closedir(d);
    // A bridge without ports has nothing to report, so the netlink dump is spared and 0 is
    // returned.
    if (rc != 0 || st.members.empty())
        return rc;
    return rtnl_request_and_add_into_mac_table(bridge, st);
}

/* A VRF's bridge read by its worker: into a list of the worker's own (a
 * worker that is given up never writes the host's list), with copies of
 * what the read takes; what a given-up worker read is freed with it. */
struct BridgeRead {
    // The list header followed by one 8-byte pointer per slot. The vector zeroes its bytes, so all
    // slots start out empty.
    std::vector<char> list = std::vector<char>(KRTINFO_HDR_SIZE + 8 * kCap);
    KRTinfo_mac_addresses_query_t q;
    std::string bridge;
    int prev_idx;
    std::map<unsigned short, std::optional<KRTconfig_iface_desc_t>> bridges;
    bool absent_ok;
    // Frees what is still in the private slots. Elements handed to the host's list were taken out
    // of their slots before, so they are not freed twice.
    ~BridgeRead()
    {
        for (size_t i = 0; i < kCap; ++i)
            free(krt::slot_get(list.data(), i));
    }
};

// In the default namespace the read goes straight into the host's list. For another VRF a worker
// reads into its own BridgeRead, and the results are moved over afterwards. Both ways continue
// after *prev_idx and return the code of read_bridge_here or of the worker run.
int read_bridge(void *o, const KRTinfo_mac_addresses_query_t &q, const char *bridge, int *prev_idx,
                std::map<unsigned short, std::optional<KRTconfig_iface_desc_t>> &bridges, bool absent_ok)
{
    if (lh_netns_is_default(q.netns))
        return read_bridge_here(o, q, bridge, prev_idx, bridges, absent_ok);
    auto r = std::make_shared<BridgeRead>();
    r->q = q;
    r->bridge = bridge;
    // The worker numbers its entries from the host's position, so both lists use the same slot
    // numbers. If the host stands at 9 and the worker reads three entries, they lie in slots 10 to
    // 12 and are moved to the same places.
    r->prev_idx = *prev_idx;
    r->bridges = bridges;
    r->absent_ok = absent_ok;
    // The lambda holds a shared pointer and not references, so the data stays alive for as long as
    // either side still needs it.
    const int rc = run_in_ns(q.netns, [r] {
        return read_bridge_here(r->list.data(), r->q, r->bridge.c_str(), &r->prev_idx, r->bridges, r->absent_ok);
    });
    /* What the worker read moves into the host's list, in its slots. */
    for (int i = *prev_idx + 1; i <= r->prev_idx && i < static_cast<int>(kCap); ++i) {
        void *e = krt::slot_get(r->list.data(), static_cast<size_t>(i));
        if (!e)
            continue;
        // Emptied before the element changes hands; otherwise the destructor of BridgeRead would
        // free an element that the host's list now owns.
        krt::slot_set(r->list.data(), static_cast<size_t>(i), nullptr);
        free(krt::slot_get(o, static_cast<size_t>(i)));
        // The element was initialised with the worker's list as its parent, and that list is about
        // to go away. The pointer lies at the unaligned offset 5, hence the byte copy.
        std::memcpy(static_cast<char *>(e) + 5, &o, sizeof o); /* its parent */
        krt::slot_set(o, static_cast<size_t>(i), e);
    }
    if (r->prev_idx > *prev_idx)
        *prev_idx = r->prev_idx;
    bridges = std::move(r->bridges);
    return rc;
}

/* The interface map file is looked at once for the whole read, not once
 * per entry's name. */
struct IfmapHeld {
    // Holding and releasing are tied to the scope, so the release also happens when an allocation
    // throws in the middle of a read. Copying is forbidden because it would release twice.
    IfmapHeld() { KRTconfig_ifmap_hold(); }
    ~IfmapHeld() { KRTconfig_ifmap_release(); }
    IfmapHeld(const IfmapHeld &) = delete;
    IfmapHeld &operator=(const IfmapHeld &) = delete;
};

/* Reads the entries the query names into the list; 0, -1, or -2 when the
 * list filled up before the sources ended (what it holds stands). */
int fill_list(void *o, const KRTinfo_mac_addresses_query_t &q)
{
    IfmapHeld ifmap;
    // -1 means that nothing is filled yet. The index and the bridge answers run through all the
    // reads below, so the bridges of the VLAN table end up one after another in a single list.
    int prev_idx = -1;
    std::map<unsigned short, std::optional<KRTconfig_iface_desc_t>> bridges;
    int rc = read_bridge(o, q, q.bridge, &prev_idx, bridges, q.table == TableVlan);
    if (rc == 0 && q.table == TableVlan) {
        // The VLAN table is put together from several bridges: the main one, "vlan_if" and then
        // the GRE bridges. The first two may be absent. A GRE bridge comes from the configured
        // list, so its absence is an error.
        rc = read_bridge(o, q, "vlan_if", &prev_idx, bridges, true);
        if (rc != 0 && rc != -2)
            rc = -1;
        const KRTinterfaces_bridge_t *gre = KRTinterfaces_get_gre_bridges();
        const uint32_t ngre = KRTinterfaces_gre_bridges_count();
        std::vector<std::string> names;
        // The names are copied before the first read starts. strnlen keeps the copy inside the
        // array even if a name fills it without a terminator.
        for (uint32_t i = 0; gre && i < ngre; ++i)
            names.emplace_back(gre[i].name, strnlen(gre[i].name, sizeof gre[i].name));
        // Stops at the first result other than 0. -2 is kept as it is, so the caller can tell a
        // full list from a failed read.
        for (const auto &n : names)
            if (rc == 0 && (rc = read_bridge(o, q, n.c_str(), &prev_idx, bridges, false)) != 0 && rc != -2)
                rc = -1;
    }
    /* Slots after the last filled one hold nothing of this read. */
    for (size_t i = static_cast<size_t>(prev_idx + 1); i < kCap; ++i)
        if (krt::slot_get(o, i))
            free_slot(o, i);
    // Recorded after every read, also a failed one, because entries that were read before the
    // failure stay in the list and may be cleared singly.
    list_ns_set(o, q.netns);
    return rc;
}

} // namespace

KRT_EXPORT int KRTinfo_mac_addresses_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRTinfo_mac_addresses_query_t q;
    if (krt::l2::mac_parse_filter_str(str, &q) != 0) {
        KRT_DBG("parse_filter_str failed");
        return -1;
    }
    // An exception must not leave this noexcept function, as that would end the process. The
    // containers used by the read can throw when memory runs out, and this turns it into -1.
    try {
        const int rc = fill_list(o, q);
        if (rc == -2) {
            /* A full table is shown as far as it goes, and said to be cut. */
            krt::err_write_start(err, __func__, "reached the limit of %zu mac addresses", kCap);
            return -2;
        }
        return rc;
    } catch (...) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

namespace {
const krt::ContainerSpec kMacAddressesSpec{
    .capacity = kCap,
    .elem_size = sizeof(mac_address_t),
    .elem_init = KRTinfo_init_mac_address,
    .name_get = KRTinfo_mac_address_name_get,
};
} // namespace

KRT_EXPORT int KRTinfo_mac_addresses_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    return krt::std_ptr_gc(kMacAddressesSpec, __func__, o, err);
}

/* ---- Deleting and flushing ---------------------------------------------------- */

namespace {

/* One request on a route-netlink socket, up to the kernel's
 * acknowledgement: 0, or -1 with errno (the kernel's refusal included). */
int talk_ack(int fd, nlmsghdr *req)
{
    static uint32_t seq;
    req->nlmsg_seq = ++seq;
    return nlapi_request_ack(fd, req);
}

// The caller owns the descriptor and wraps it in OwnedFd. The socket belongs to the namespace of
// the thread that opens it, so it must be opened where the request is meant to work.
int route_socket()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        KRT_DBG("netlink socket failed: %s(%d)", strerror(errno), errno);
    return fd;
}

/* RTM_DELNEIGH for one bridge entry (the kernel's "fdb del ... master"). */
int fdb_delete_entry(const mac_address_t *m)
{
    char ifname[64];
    if (port_ifname(&m->desc, ifname, sizeof ifname) != 0) {
        KRT_DBG("can't get ifname of the port");
        return -1;
    }
    const unsigned idx = if_nametoindex(ifname);
    if (!idx) {
        KRT_DBG("if_nametoindex failed: %s(%d)", strerror(errno), errno);
        return -1;
    }
    struct {
        nlmsghdr n;
        ndmsg ndm;
        char buf[64];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    req.n.nlmsg_type = RTM_DELNEIGH;
    req.ndm.ndm_family = AF_BRIDGE;
    // Addresses the bridge the port belongs to. Without this flag the kernel would turn to the
    // port device's own table.
    req.ndm.ndm_flags = NTF_MASTER;
    req.ndm.ndm_ifindex = static_cast<int>(idx);
    req.ndm.ndm_state = m->type == 1 ? NUD_NOARP : 0;
    addattr_l(&req.n, sizeof req, NDA_LLADDR, m->mac.addr, 6);
    // Entries are kept per VLAN, so the ID is needed to hit the right one. kVidNone, 4095, is
    // outside the range and leaves the attribute out.
    if (m->vid >= 1 && m->vid <= 4094)
        addattr16(&req.n, sizeof req, NDA_VLAN, static_cast<uint16_t>(m->vid));
    krt::OwnedFd s{route_socket()};
    if (s.get() < 0)
        return -1;
    if (talk_ack(s.get(), &req.n) != 0) {
        // Saved at once, because the logging that follows may change errno before the message is
        // put together.
        const int e = errno;
        KRT_DBG("bridge fdb del failed");
        KRT_DBG("fdb del %s dev %s: %s", network_mac_address_stringize_static(&m->mac), ifname, strerror(e));
        return -1;
    }
    return 0;
}

/* Flushes the dynamic entries of a bridge, or of one port (is_port). */
int fdb_flush(const char *ifname, int fd, int is_port)
{
    const unsigned idx = if_nametoindex(ifname);
    if (!idx) {
        KRT_DBG("if_nametoindex failed: %s(%d)", strerror(errno), errno);
        return -1;
    }
    struct {
        nlmsghdr n;
        ifinfomsg ifm;
        char buf[128];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_NEWLINK;
    req.ifm.ifi_index = static_cast<int>(idx);
    rtattr *linkinfo = addattr_nest(&req.n, sizeof req, IFLA_LINKINFO);
    const char *kind = is_port ? "bridge_slave" : "bridge";
    addattr_l(&req.n, sizeof req, IFLA_INFO_KIND, kind, static_cast<int>(strlen(kind)));
    rtattr *data = addattr_nest(&req.n, sizeof req, is_port ? int{IFLA_INFO_SLAVE_DATA} : int{IFLA_INFO_DATA});
    addattr(&req.n, sizeof req, is_port ? int{IFLA_BRPORT_FLUSH} : int{IFLA_BR_FDB_FLUSH});
    if (!linkinfo || !data)
        return -1;
    // The inner block is closed first, since closing sets a block's length to reach the current
    // end of the message. The outer one must cover the finished inner one.
    addattr_nest_end(&req.n, data);
    addattr_nest_end(&req.n, linkinfo);
    if (talk_ack(fd, &req.n) != 0) {
        KRT_DBG("send failed, ifindex %u: %s", idx, strerror(errno));
        return -1;
    }
    return 0;
}

/* 1 when the interface is enslaved (IFLA_MASTER), 0 when not, -1 on failure. */
int have_interface_bridge_group(int fd, unsigned idx)
{
    struct {
        nlmsghdr n;
        ifinfomsg ifm;
        char buf[64];
    } req{};
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.n.nlmsg_type = RTM_GETLINK;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    static uint32_t seq = 0x4000;
    req.n.nlmsg_seq = ++seq;
    req.ifm.ifi_index = static_cast<int>(idx);
    // Asks the kernel to leave the statistics out, which keeps the reply small.
    addattr32(&req.n, sizeof req, IFLA_EXT_MASK, RTEXT_FILTER_VF | RTEXT_FILTER_SKIP_STATS);
    if (send(fd, &req, req.n.nlmsg_len, 0) < 0)
        return -1;
    std::vector<char> buf(32768);
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0)
        return -1;
    long len = n; // long: NLMSG_OK compares it with the u32 length without a sign change
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_DONE)
            break;
        if (h->nlmsg_type == NLMSG_ERROR) {
            KRT_DBG("nlmsg type NLMSG_ERROR");
            return -1;
        }
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            continue;
        rtattr *tb[IFLA_MAX + 1];
        if (parse_rtattr(tb, IFLA_MAX, IFLA_RTA(static_cast<ifinfomsg *>(NLMSG_DATA(h))),
                         static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)))) != 0)
            return -1;
        return tb[IFLA_MASTER] ? 1 : 0;
    }
    return 0;
}

/* Deletes, one by one, the static entries of the list that `f` shows. */
int delete_listed(void *o, const KRTinfo_mac_addresses_filter_t &f, bool statics_only)
{
    for (size_t i = 0; i < kCap; ++i) {
        mac_address_t *m = entry(o, i);
        if (!m || filter_test(&f, m) != 0 || (statics_only && m->type != 1))
            continue;
        if (fdb_delete_entry(m) != 0) {
            KRT_DBG("fdb_delete_entry failed");
            return -1;
        }
        free_slot(o, i);
    }
    return 0;
}

/* delete_listed for the list of the VRF `ns`: the worker deletes copies
 * of the entries, in order, up to the first failure; their slots are
 * freed here. */
int delete_listed_in(const char *ns, void *o, const KRTinfo_mac_addresses_filter_t &f)
{
    if (lh_netns_is_default(ns))
        return delete_listed(o, f, false);
    // Index and copy of each chosen entry. The worker gets values only, so it does not touch the
    // host's list from its own thread.
    std::vector<std::pair<size_t, mac_address_t>> listed;
    for (size_t i = 0; i < kCap; ++i)
        if (mac_address_t *m = entry(o, i); m && filter_test(&f, m) == 0)
            listed.emplace_back(i, *m);
    // The count and the slot numbers are saved now, because the vector is moved into the lambda
    // below and can no longer be asked.
    const size_t n = listed.size();
    std::vector<size_t> slots;
    for (const auto &l : listed)
        slots.push_back(l.first);
    const int deleted = run_in_ns(ns, [listed = std::move(listed)]() -> int {
        int k = 0;
        for (const auto &[i, m] : listed) {
            if (fdb_delete_entry(&m) != 0)
                break;
            ++k;
        }
        return k;
    });
    // The worker stops at its first failure, so the count also says which entries are gone: with
    // five listed and the third refused it returns 2, the first two slots are freed and the result
    // is -1. A negative count frees nothing.
    for (int k = 0; k < deleted; ++k)
        free_slot(o, slots[static_cast<size_t>(k)]);
    if (deleted < 0 || static_cast<size_t>(deleted) < n) {
        KRT_DBG("fdb_delete_entry failed");
        return -1;
    }
    return 0;
}

// Clears the VLAN table for the "all" and "interface" modes. Dynamic entries go by kernel flushes,
// per bridge or per port, and static ones through delete_listed. The list must have been filled
// just before, because static entries are found only there.
int mac_addresses_clear(void *o, const KRTinfo_mac_addresses_query_t &q, const KRTinfo_mac_addresses_filter_t &f)
{
    /* The kernel's flushes remove dynamic entries only: static ones are
     * deleted one by one, so a clear never claims what it did not do. */
    if (q.type == 1)
        return delete_listed(o, f, true);
    krt::OwnedFd s{route_socket()};
    if (s.get() < 0)
        return -1;
    if (q.mode == ModeAll) {
        const KRTinterfaces_bridge_t *def = KRTinterfaces_get_default_bridges();
        std::vector<std::string> names;
        for (uint32_t i = 0, n = KRTinterfaces_default_bridges_count(); def && i < n; ++i)
            names.emplace_back(def[i].name, strnlen(def[i].name, sizeof def[i].name));
        for (const auto &n : names)
            if (fdb_flush(n.c_str(), s.get(), 0) != 0) {
                KRT_DBG("fdb_flush for default bridge '%s' failed", n.c_str());
                return -1;
            }
        names.clear();
        const KRTinterfaces_bridge_t *gre = KRTinterfaces_get_gre_bridges();
        for (uint32_t i = 0, n = KRTinterfaces_gre_bridges_count(); gre && i < n; ++i)
            names.emplace_back(gre[i].name, strnlen(gre[i].name, sizeof gre[i].name));
        for (const auto &n : names)
            if (fdb_flush(n.c_str(), s.get(), 0) != 0) {
                KRT_DBG("fdb_flush for gre bridge '%s' failed", n.c_str());
                return -1;
            }
    } else {
        auto list = std::make_unique<KRTconfig_iface_desc_list_t>();
        if (parse_desc_range(q.value, list.get()) != 0)
            return -1;
        for (uint32_t i = 0; i < list->count; ++i) {
            char ifname[64];
            if (KRTconfig_iface_desc_to_ifname(&list->desc[i], ifname, sizeof ifname) != 0) {
                KRT_DBG("KRTconfig_iface_desc_to_ifname failed");
                return -1;
            }
            const unsigned idx = if_nametoindex(ifname);
            // An interface that does not exist has no entries, so it is skipped and the rest of
            // the range goes on. Any other lookup failure ends the clear.
            if (!idx && errno == ENODEV) {
                KRT_DBG("%s doesn't exist in vrf '%s', skip", ifname, q.netns);
                continue;
            }
            int in = idx ? have_interface_bridge_group(s.get(), idx) : -1;
            if (in < 0) {
                KRT_DBG("have_interface_bridge_group %s failed", ifname);
                return -1;
            }
            // A port outside any bridge has nothing to flush and is passed over without an error.
            if (in && fdb_flush(ifname, s.get(), 1) != 0) {
                KRT_DBG("fdb_flush %s failed", ifname);
                return -1;
            }
        }
    }
    // With type "all" the flushes have covered the dynamic entries only. The filter accepts both
    // types here, so `statics_only` keeps this pass from deleting dynamic entries one by one.
    if (q.type == -1 && delete_listed(o, f, true) != 0)
        return -1;
    /* What the filter shows is gone from the kernel now. */
    for (size_t i = 0; i < kCap; ++i)
        if (mac_address_t *m = entry(o, i); m && filter_test(&f, m) == 0)
            free_slot(o, i);
    return 0;
}

} // namespace

// Parses the text twice, as query and as filter, reads the table afresh and then deletes. Only the
// "all" and "interface" modes of the VLAN table use the kernel's flushes; everything else is
// deleted entry by entry in the query's namespace.
KRT_EXPORT int KRTinfo_mac_addresses_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    (void)err;
    try {
        KRTinfo_mac_addresses_query_t q;
        if (krt::l2::mac_parse_filter_str(str, &q) != 0) {
            KRT_DBG("parse_filter_str failed");
            return -1;
        }
        auto f = std::make_unique<KRTinfo_mac_addresses_filter_t>();
        if (filter_from_text(f.get(), str) != 0)
            return -1;
        /* The entries the text chooses, as the kernel holds them now. */
        if (fill_list(o, q) != 0)
            return -1;
        if (q.table == TableVlan && (q.mode == ModeAll || q.mode == ModeIface))
            return mac_addresses_clear(o, q, *f); /* the VLAN table: the default VRF */
        return delete_listed_in(q.netns, o, *f);
    } catch (...) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

// Deletes one entry by its slot number, 0 to 1999, in the VRF the list was last read from. An
// empty slot is an error. The slot is freed only after the kernel has accepted the deletion.
KRT_EXPORT int KRTinfo_mac_addresses_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    (void)err;
    if (index < 0 || static_cast<size_t>(index) >= kCap) {
        krt::log_out_of_range_s(__func__, __LINE__, "index", 0, index, static_cast<long>(kCap) - 1);
        return -1;
    }
    mac_address_t *element = entry(o, static_cast<size_t>(index));
    KRT_ARG(element, -1);
    char ns[32];
    krt::str_store(ns, sizeof ns, list_ns_get(o));
    int rc;
    try {
        // The element is captured by value, so the deletion works on its own copy and not on the
        // list's memory.
        rc = run_in_ns(ns, [m = *element] { return fdb_delete_entry(&m); });
    } catch (...) {
        rc = -1;
    }
    if (rc != 0) {
        KRT_DBG("fdb_delete_entry failed");
        return -1;
    }
    free_slot(o, static_cast<size_t>(index));
    return 0;
}

/* ---- Container ---------------------------------------------------------------- */

namespace {
// Connects the list type to the functions above: the filter, the read, the clearing of chosen
// entries and of a single one, and the release. The capacity must stay kCap, which the slot loops
// in this code rely on.
const krt::TypeDecl kMacAddressesDecl{
    .id = KRTinfo_type__mac_addresses,
    .tag = "mac_addresses",
    .kind = ANY_LIST,
    .capacity = kCap,
    .element = {KRTinfo_mac_address_reflection_init, KRTinfo_init_mac_address, sizeof(mac_address_t),
                KRTinfo_mac_address_name_get},
    .ops = {.container_gc = KRTinfo_mac_addresses_gc,
            .container_prepare = KRTinfo_mac_addresses_prepare,
            .elements_clear = KRTinfo_mac_addresses_elements_clear,
            .clear = KRTinfo_mac_addresses_clear,
            .filter_init = KRTinfo_mac_addresses_filter_init,
            .filter_is_filtered_object = KRTinfo_mac_addresses_filter_is_filtered_object},
};
} // namespace

KRT_DEFINE_TYPE(mac_addresses, kMacAddressesDecl);

/* ---- Test entry points ---------------------------------------------------------- */

namespace krt::l2 {
int mac_print_fdb_test(void *o, const nlmsghdr *n, const unsigned *members, size_t nmembers, int *prev_idx) noexcept
{
    std::map<unsigned short, std::optional<KRTconfig_iface_desc_t>> bridges;
    FdbDump st{o, std::vector<unsigned>(members, members + nmembers), prev_idx, &bridges};
    return print_fdb(const_cast<nlmsghdr *>(n), &st);
}
} // namespace krt::l2
