/*
 * Zone interfaces ("zone-interfaces"): which security zone each interface
 * belongs to, from the zone composition of every namespace (netlink query
 * kind 0). Every interface kind has fixed slots, so an interface always
 * lands in the same place; sub-interfaces and Q-in-Q sub-interfaces share
 * two ranges that are searched.
 */
#include "KRTinfo_zones.h"

#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "nlapi_zones.h"

#include <cstdlib>
#include <cstring>

// Builds the list of zoned interfaces as an array of 6396 pointers, where a null pointer means an
// unused slot. Preparing it fetches the zone table into a heap buffer, and fill() walks that table
// zone by zone, turning names into descriptors. The create step asks the slot map for an index and
// allocates or reuses the record there; fill() then writes the zone's id and name into it. A full
// searched range is reported through one global flag that fill() clears at its start and reads at
// its end, so two fills must not overlap.
static_assert(sizeof(zone_interface_t) == krt::size_zone_interface);
static_assert(sizeof(zone_interfaces_t) == krt::size_zone_interfaces);
// The query gets a buffer of exactly sizeof(nlapi_zones_t) bytes, so a change in either record
// that moves its size has to stop the build.
static_assert(sizeof(nlapi_zones_t) == krt::kNlapiZonesSize && sizeof(nlapi_zone_t) == krt::kNlapiZoneRecord);

namespace
{

// Must equal the length of the element array in zone_interfaces_t; the size checks tie that array
// down, and the loops below run to this bound.
constexpr size_t kCap = 6396;
// Both ends are inclusive, which gives 4273 - 2226 + 1 = 2048 slots. The range starts right after
// the last wireguard slot, 2210 + 15 = 2225.
constexpr int kSubFirst = 2226, kSubLast = 4273;
/* Q-in-Q sub-interfaces stop below the modems' fixed slots (6296). */
constexpr int kQinqFirst = 4274, kQinqLast = 6295;

KRTinfo_iface_filter_t g_filter;
const krt::FilterRegistrar g_filter_reg(KRTinfo_type__zone_interfaces, &g_filter);

zone_interface_t *element(const void *o, size_t i)
{
    return static_cast<zone_interface_t *>(krt::slot_get(o, i));
}

// Runs when a record is initialised. The id goes through packed_put because it sits at an
// unaligned offset in the packed record; -1 stands until fill() writes the zone's id.
void zone_interface_defaults(void *o)
{
    auto *e = static_cast<zone_interface_t *>(o);
    krt::packed_put<int32_t>(&e->id, -1);
    krt::iface_desc_set_empty(&e->iface_desc);
}

constexpr krt::AttrDecl kAttrs[] = {
    KRT_ATTR(ATTR_INT, zone_interface_t, id, "id"),
    KRT_ATTR(ATTR_IFACE_DESC, zone_interface_t, iface_desc, "iface-desc"),
};

// A record starts inactive and becomes active only in the create step, so a record that was merely
// initialised is passed over by the search and by the duplicate check.
const krt::TypeDecl kZoneInterfaceDecl{
    .id = KRTinfo_type__zone_interface,
    .tag = "zone_interface",
    .kind = OBJECT,
    .attrs = kAttrs,
    .init_active = false,
    .payload_init = zone_interface_defaults,
};

} // namespace

KRT_DEFINE_TYPE(zone_interface, kZoneInterfaceDecl);

// The text lives in one static buffer that the next call overwrites, so a caller that needs two
// names at once has to copy the first.
KRT_EXPORT char *KRTinfo_zone_interface_name_get(void *o) noexcept
{
    static char buf[48];
    buf[0] = '\0';
    KRT_ARG(o, nullptr);
    if (KRTconfig_iface_stringize_desc(&static_cast<const zone_interface_t *>(o)->iface_desc,
                                       KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0) {
        KRT_DBG("KRTconfig_iface_stringize_desc failed");
        return nullptr;
    }
    return buf;
}

/* ---- The slot map ---------------------------------------------------------------- */

namespace
{

// One row of the slot map. For a numbered kind the slot is first plus the number; for a searched
// kind `to` is null and max holds a marker instead of a limit.
struct FixedKind {
    int (*is)(const KRTconfig_iface_desc_t *);
    int (*to)(const KRTconfig_iface_desc_t *);
    int first; /* slot of number 0 */
    int max;   /* highest number allowed; -1: the E1 rule */
};

// The markers are negative so that they cannot be mistaken for a real limit, which is 0 or more.
// They have to be tested before max is used as a bound and before `to` is called.
constexpr int kE1 = -1;
constexpr int kSearchSub = -2, kSearchQinq = -3;

// The first row whose predicate accepts the descriptor decides, and later rows are not tried even
// if its number is out of range. Each row's slots must stay clear of the others: gre with 500 and
// 499 takes 500 to 999, so multilink can begin at 1000. Changing a first slot or a limit means
// checking the neighbouring rows.
const FixedKind kKinds[] = {
    {KRTconfig_iface_desc_is_bridge, KRTconfig_iface_desc_to_bridge, 0, 499},
    {KRTconfig_iface_desc_is_gre, KRTconfig_iface_desc_to_gre, 500, 499},
    {KRTconfig_iface_desc_is_multilink, KRTconfig_iface_desc_to_multilink, 1000, 3},
    {KRTconfig_iface_desc_is_e1, KRTconfig_iface_desc_to_e1, 1004, kE1},
    {KRTconfig_iface_desc_is_ipip, KRTconfig_iface_desc_to_ipip, 1017, 499},
    {KRTconfig_iface_desc_is_lt, KRTconfig_iface_desc_to_lt, 1517, 127},
    {KRTconfig_iface_desc_is_vti, KRTconfig_iface_desc_to_vti, 1645, 499},
    {KRTconfig_iface_desc_is_port, KRTconfig_iface_desc_to_per_unit_port, 2145, 12},
    {KRTconfig_iface_desc_is_trunk, KRTconfig_iface_desc_to_per_unit_trunk_idx, 2158, 11},
    {KRTconfig_iface_desc_is_pptp, KRTconfig_iface_desc_to_pptp, 2170, 9},
    {KRTconfig_iface_desc_is_pppoe, KRTconfig_iface_desc_to_pppoe, 2180, 9},
    {KRTconfig_iface_desc_is_l2tp, KRTconfig_iface_desc_to_l2tp, 2190, 9},
    {KRTconfig_iface_desc_is_openvpn, KRTconfig_iface_desc_to_openvpn, 2200, 9},
    {KRTconfig_iface_desc_is_wireguard, KRTconfig_iface_desc_to_wireguard, 2210, 15},
    {KRTconfig_iface_desc_is_interfaces_sub, nullptr, kSubFirst, kSearchSub},
    {KRTconfig_iface_desc_is_qinq, nullptr, kQinqFirst, kSearchQinq},
    {KRTconfig_iface_desc_is_modem, KRTconfig_iface_desc_to_modem, 6296, 9},
    {KRTconfig_iface_desc_is_ra_openvpn, KRTconfig_iface_desc_to_ra_openvpn, 6306, 15},
    {KRTconfig_iface_desc_is_ra_ppp, KRTconfig_iface_desc_to_ra_ppp, 6322, 15},
    {KRTconfig_iface_desc_is_ra_wireguard, KRTconfig_iface_desc_to_ra_wireguard, 6354, 15},
};

/* Set when a searched range had no slot left for an interface. */
bool g_range_full = false;

// Returns the slot that already holds this interface, otherwise the first empty one. The scan
// cannot stop at the first gap, because a cleared slot may lie before the matching record, and
// stopping there would list the interface twice.
int searched(const KRTconfig_iface_desc_t *desc, const zone_interfaces_t *o, int first, int last)
{
    const char *func = "KRTinfo_zone_interfaces_get_interface_idx";
    int empty = -1;
    for (int i = first; i <= last; ++i) {
        const zone_interface_t *e = element(o, static_cast<size_t>(i));
        if (!e) {
            if (empty < 0)
                empty = i;
            continue;
        }
        // The comparison ignores the active flag, so an inactive record that still carries this
        // descriptor gets its old slot back.
        if (KRTconfig_iface_desc_cmp(&e->iface_desc, desc) == 0)
            return i;
    }
    // Reached with no match and no gap. The flag lets fill() tell a full range from other
    // failures, which also come back as -1. For sub-interfaces the trace shows 2048 against a
    // highest offset of 2047.
    if (empty < 0) {
        g_range_full = true;
        krt::log_out_of_range_s(func, __LINE__, "idx - first", 0, last - first + 1, last - first);
    }
    return empty;
}

} // namespace

// Computes a slot without changing the container. For the searched kinds the answer depends on
// what is stored now, so an index for a new interface holds only until another one is put in that
// gap.
extern "C" int KRTinfo_zone_interfaces_get_interface_idx(const KRTconfig_iface_desc_t *desc,
                                                          const zone_interfaces_t *o) noexcept
{
    const char *func = __func__;
    KRT_ARG(desc, -1);
    KRT_ARG(o, -1);
    for (const FixedKind &k : kKinds) {
        if (!k.is(desc))
            continue;
        int idx;
        if (k.max == kSearchSub) {
            idx = searched(desc, o, kSubFirst, kSubLast);
        } else if (k.max == kSearchQinq) {
            idx = searched(desc, o, kQinqFirst, kQinqLast);
        } else {
            const int n = k.to(desc);
            if (k.max == kE1) {
                if (n == -1) {
                    krt::log_is_eq(func, __LINE__, "idx", n, -1);
                    return -1;
                }
                // E1 numbers are folded into 13 slots, 1004 to 1016: number 5 gives 1004 + 5 =
                // 1009.
                idx = k.first + n % 13;
            } else {
                // The limit is inclusive: vti 499 gives 1645 + 499 = 2144, the slot just before
                // the ports, while vti 500 would run into them and is refused.
                if (n < 0 || n > k.max) {
                    krt::log_out_of_range_s(func, __LINE__, "idx", 0, n, k.max);
                    return -1;
                }
                idx = k.first + n;
            }
        }
        // A last bound before the index is used on the array. A -1 from searched() passes through
        // without a second trace, since the full range was logged there.
        if (idx < 0 || idx > static_cast<int>(kCap) - 1) {
            if (idx >= 0)
                krt::log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(kCap) - 1);
            return -1;
        }
        return idx;
    }
    KRT_DBG("unsupported interface type '%d'", static_cast<int>(desc->b[0]));
    return -1;
}

/* ---- The container ------------------------------------------------------------------- */

namespace
{
// Shared by the clear and gc entry points, so both work with the same capacity, record size and
// initialiser.
const krt::ContainerSpec kSpec{.capacity = kCap,
                               .elem_size = sizeof(zone_interface_t),
                               .elem_init = KRTinfo_init_zone_interface,
                               .name_get = KRTinfo_zone_interface_name_get,
                               .elem_text = "*zone_interface"};
} // namespace

// Takes an interface name, not a zone name, and returns the slot used or -1. It leaves the zone
// name and id alone; the caller writes those afterwards, as fill() does.
KRT_EXPORT int KRTinfo_zone_interfaces_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(err, -1);
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    KRTconfig_iface_desc_t desc;
    KRTconfig_iface_desc_init(&desc);
    if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
        KRT_DBG("parse desc failed on dev '%s'", name);
        return -1;
    }
    const int idx = KRTinfo_zone_interfaces_get_interface_idx(&desc, static_cast<zone_interfaces_t *>(o));
    if (idx < 0) {
        KRT_DBG("cannot get zone interface idx for %s", name);
        return -1;
    }
    zone_interface_t *e = element(o, static_cast<size_t>(idx));
    // An occupied slot is reused, so listing the same interface again allocates nothing and keeps
    // pointers to the record valid.
    if (!e) {
        e = static_cast<zone_interface_t *>(calloc(1, sizeof *e));
        if (!e) {
            krt::log_ptr_null(__func__, __LINE__, "zone_interface");
            KRT_DBG("can't malloc memory");
            return -1;
        }
        // Initialisation has to come before the descriptor is stored, because the defaults set the
        // descriptor to empty. From slot_set on, the record is reached through the container.
        KRTinfo_init_zone_interface(e, o);
        krt::slot_set(o, static_cast<size_t>(idx), e);
    }
    krt::hdr_set_active(e, true);
    e->iface_desc = desc;
    return idx;
}

// Looks up by zone name and returns the lowest active slot in that zone, although several
// interfaces may share it.
KRT_EXPORT int KRTinfo_zone_interfaces_search(void *o, const char *name, void *root) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    for (size_t i = 0; i < kCap; ++i) {
        const zone_interface_t *e = element(o, i);
        // zone_name has 13 bytes, so a name of 13 or more characters can never be a match; the
        // length test rejects one that agrees with the field over all 13 bytes.
        if (e && krt::hdr_active(e) && strncmp(e->zone_name, name, sizeof e->zone_name) == 0 &&
            strlen(name) < sizeof e->zone_name)
            return static_cast<int>(i);
    }
    return -1;
}

// Two remote-access PPP descriptors count as the same when their text forms agree, even if they
// would get different slots. A descriptor that cannot be turned into text is reported as no
// duplicate.
KRT_EXPORT int KRTinfo_is_duplicate_ppp(const KRTconfig_iface_desc_t *desc, const void *zone_interfaces) noexcept
{
    KRT_ARG(desc, 0);
    KRT_ARG(zone_interfaces, 0);
    char want[48], have[48];
    if (KRTconfig_remote_access_desc_stringize(desc, want, sizeof want) != 0) {
        KRT_DBG("KRTconfig_remote_access_desc_stringize failed");
        return 0;
    }
    for (size_t i = 0; i < kCap; ++i) {
        const zone_interface_t *e = element(zone_interfaces, i);
        if (!e || !krt::hdr_active(e) || !KRTconfig_iface_desc_is_ra_ppp(&e->iface_desc))
            continue;
        if (KRTconfig_remote_access_desc_stringize(&e->iface_desc, have, sizeof have) != 0) {
            KRT_DBG("KRTconfig_remote_access_desc_stringize failed");
            continue;
        }
        if (strcmp(want, have) == 0)
            return 1;
    }
    return 0;
}

namespace krt::zones
{

/* The zones of the table into the container; false when a searched range
 * had no slot left for an interface (the answer is incomplete). */
bool fill(zone_interfaces_t *o, const nlapi_zones_t *zones, uint32_t count, KRTinfo_err_t *err) noexcept
{
    const char *func = "KRTinfo_zone_interfaces_prepare";
    // Clears what an earlier run left; otherwise one full range would make each later fill report
    // an incomplete answer.
    g_range_full = false;
    if (count > NLAPI_ZONES_MAX)
        count = NLAPI_ZONES_MAX;
    for (uint32_t z = 0; z < count; ++z) {
        const nlapi_zone_t &zone = zones->zone[z];
        // The count comes from the table and is cut twice: first to the container's capacity, with
        // a trace, then to the length of the record's name array.
        uint32_t n = zone.count;
        if (n > kCap) {
            trace(Trace::Debug, func, "if_range oversize nlapi ifaces = '%d' (max '%d')", static_cast<int>(n),
                  static_cast<int>(kCap));
            n = kCap;
        }
        /* Names are read only inside the zone record. */
        if (n > NLAPI_ZONE_IFACES_MAX)
            n = NLAPI_ZONE_IFACES_MAX;
        // Room for 12 characters and a terminator. strnlen stops at 12, so a zone name that fills
        // its field without a terminator is still read within bounds.
        char zone_name[13];
        const size_t zn = strnlen(zone.name, 12);
        memcpy(zone_name, zone.name, zn);
        zone_name[zn] = '\0';
        for (uint32_t k = 0; k < n; ++k) {
            char ifname[33];
            memcpy(ifname, zone.ifaces[k], 32);
            // The 32 bytes are copied whole and terminated here, because a name may use all of
            // them.
            ifname[32] = '\0';
            if (KRTconfig_ifname_is_valid(ifname) != 1)
                continue;
            KRTconfig_iface_desc_t desc;
            KRTconfig_iface_desc_init(&desc);
            if (KRTconfig_ifname_parse_desc_try(ifname, &desc) != 0) {
                trace(Trace::Debug, func, "parse desc failed on dev '%s'", ifname);
                continue;
            }
            // The first zone that lists such an interface keeps it. For other kinds a repeated
            // name finds its old slot, and the later zone overwrites the earlier one.
            if (KRTconfig_iface_desc_is_ra_ppp(&desc) && KRTinfo_is_duplicate_ppp(&desc, o) == 1)
                continue;
            // The container also serves as the root argument, which the create step requires to be
            // non-null but does not otherwise use.
            const int idx = KRTinfo_zone_interfaces_create(o, ifname, o, err);
            if (idx < 0) {
                trace(Trace::Debug, func, "KRTinfo_zones_create_zone failed on '%s'", zone_name);
                continue;
            }
            zone_interface_t *e = element(o, static_cast<size_t>(idx));
            packed_put<int32_t>(&e->id, static_cast<int32_t>(zone.id));
            str_store(e->zone_name, sizeof e->zone_name, zone_name);
        }
        // Sits in the outer loop, so it runs once per zone, even for a zone with no usable names.
        KRTinfo_wd_send_alive(50);
    }
    return !g_range_full;
}

} // namespace krt::zones

KRT_EXPORT int KRTinfo_zone_interfaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The owner releases the table on each way out, including the error returns. Zeroed memory
    // means that records the query does not write have a count of 0.
    krt::Malloced<nlapi_zones_t> zones(static_cast<nlapi_zones_t *>(calloc(1, sizeof(nlapi_zones_t))));
    if (!zones) {
        krt::log_ptr_null(__func__, __LINE__, "all_zones.nlapi_zones = calloc(1, sizeof(nlapi_zones_t))");
        return -1;
    }
    KRTinfo_nlapi_request_t req{0, 0, zones.get(), nullptr};
    if (KRTinfo_nlapi_get_info(&req, 0) != 0) {
        KRT_DBG("cannot get netlink infos");
        return -1;
    }
    // A negative count would turn into a huge unsigned number, so it is taken as 0 and the list
    // stays as it was.
    const uint32_t count = req.count > 0 ? static_cast<uint32_t>(req.count) : 0;
    if (!krt::zones::fill(static_cast<zone_interfaces_t *>(o), zones.get(), count, err)) {
        /* Some interfaces found no slot: what is listed is incomplete. */
        KRT_DBG("a range of zone interfaces is full");
        // A separate code from -1: the interfaces that did find a slot remain in the container.
        return -2;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_zone_interfaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    KRT_DBG("%s", "");
    return krt::std_ptr_clear(kSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_zone_interfaces_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    return krt::std_ptr_gc(kSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_zone_interfaces_filter_init(void *filter, char *str) noexcept
{
    return krt::std_all_filter_init(__func__, filter, str);
}

// Returns 1 when the record's zone differs from the filter text and 0 when it matches. An inactive
// filter, or one without text, gives 0 for every record.
KRT_EXPORT int KRTinfo_zone_interfaces_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_iface_filter_t f;
    // Copied into an aligned local, since the filter arrives as an untyped pointer.
    memcpy(&f, filter, sizeof f);
    if (!f.active || !f.str)
        return 0;
    char zone[14];
    krt::str_store(zone, sizeof zone, static_cast<const zone_interface_t *>(o)->zone_name);
    return strcmp(zone, f.str) != 0 ? 1 : 0;
}

namespace
{
// Create and search take different keys: create expects an interface name, search a zone name. A
// name passed to create is therefore not found again by search.
const krt::TypeDecl kZoneInterfacesDecl{
    .id = KRTinfo_type__zone_interfaces,
    .tag = "zone_interfaces",
    .kind = ANY_LIST,
    .capacity = kCap,
    .element = {KRTinfo_zone_interface_reflection_init, KRTinfo_init_zone_interface, sizeof(zone_interface_t),
                KRTinfo_zone_interface_name_get},
    .ops = {.search = KRTinfo_zone_interfaces_search,
            .create = KRTinfo_zone_interfaces_create,
            .container_gc = KRTinfo_zone_interfaces_gc,
            .container_prepare = KRTinfo_zone_interfaces_prepare,
            .clear = KRTinfo_zone_interfaces_clear,
            .filter_init = KRTinfo_zone_interfaces_filter_init,
            .filter_is_filtered_object = KRTinfo_zone_interfaces_filter_is_filtered_object},
};
} // namespace

KRT_DEFINE_TYPE(zone_interfaces, kZoneInterfacesDecl);
