/*
 * Physical interfaces ("physical-interfaces"): the switch ports and port
 * channels in three views of 25 slots each, a port's slot fixed by its
 * number on the unit and a port channel's by its channel number:
 *   state          the Ethernet driver's view (SIOCETHTOOL), per port's VRF
 *   configuration  the port channels and their member ports (rtnetlink)
 *   vlans          the VLAN membership from the netlink API library
 */
#include "KRTinfo_layer2.h"

#include "KRTinfo_common.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "lh.h"
#include "libnetlink.h"
#include "nlapi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bound for every slot loop here and the capacity of all three containers, so valid indexes run
// from 0 to 24.
constexpr size_t kSlots = 25;
// Port channel N sits at slot N + 12: channel 1 takes slot 13, channel 12 takes slot 24, and
// channel 13 would give 25, which slot_of refuses.
constexpr int kTrunkSlotBase = 12;
// Limits both the append in phys_filter_slaves and the loop that swaps member descriptors, so the
// two must keep using the same value.
constexpr size_t kMembersMax = 8;

KRTinfo_iface_filter_t g_state_filter, g_cfg_filter, g_vlans_filter;
krt::FilterRegistrar g_reg1(KRTinfo_type__physical_interfaces_state, &g_state_filter);
krt::FilterRegistrar g_reg2(KRTinfo_type__physical_interfaces_configuration, &g_cfg_filter);
krt::FilterRegistrar g_reg3(KRTinfo_type__physical_interfaces_vlans, &g_vlans_filter);

/* Every element starts with the header and the port's descriptor. */
KRTconfig_iface_desc_t *desc_of(void *e)
{
    // The cast does not depend on which of the three element types e is, so the descriptor has to
    // stay directly behind the header in each of them.
    return reinterpret_cast<KRTconfig_iface_desc_t *>(static_cast<char *>(e) + KRTINFO_HDR_SIZE);
}

bool desc_is_empty(const KRTconfig_iface_desc_t *d)
{
    // The comparison is byte for byte over the whole descriptor. create_physical_interface takes a
    // match to mean that no port has claimed the element during this prepare.
    return std::memcmp(d, krt::kEmptyIfaceDesc, sizeof *d) == 0;
}

/* A prepare starts with no port placed, so that two ports of one slot are
 * told apart from an element left by an earlier request. */
void unplace_all(void *o)
{
    // Only the descriptor is blanked. The element stays allocated in its slot, and
    // create_physical_interface reuses that memory when a port lands there again.
    for (size_t i = 0; i < kSlots; ++i)
        if (void *e = krt::slot_get(o, i))
            krt::iface_desc_set_empty(desc_of(e));
}

// Maps a descriptor to its index in the container, or to -1 for an interface that is neither a
// port nor a port channel, or whose number falls outside the table. A port's per-unit number is
// used unchanged, so port 13 and channel 1 both map to slot 13; create_physical_interface settles
// such a clash.
int slot_of(const KRTconfig_iface_desc_t *desc, const char *func)
{
    int slot;
    if (KRTconfig_iface_desc_is_port(desc)) {
        slot = KRTconfig_iface_desc_to_per_unit_port(desc);
        if (slot < 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_desc_to_per_unit_port failed");
            return -1;
        }
    } else if (KRTconfig_iface_desc_is_port_channel(desc)) {
        uint16_t num;
        // The channel number is a 16-bit value at byte 7 of the descriptor, an odd offset, so it
        // is copied out instead of being read through a cast pointer. It is taken in host byte
        // order: a stored 3 gives slot 15.
        std::memcpy(&num, &desc->b[7], sizeof num);
        slot = num + kTrunkSlotBase;
    } else {
        return -1;
    }
    // The sign is tested before the cast, since a negative slot turned into size_t would become a
    // huge number. Callers can index with any result that is not negative.
    return slot >= 0 && static_cast<size_t>(slot) < kSlots ? slot : -1;
}

// Claims the slot of a descriptor and returns its index, or -1 on a null argument, an unplaceable
// interface, a clash or lack of memory. The shared body serves all three views; size and init must
// belong to the element type of the container o. Marking the element active is left to the caller,
// once its data is in.
int create_physical_interface(void *o, const void *d, size_t size, KRTinfo_init_fn init, const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    const auto *desc = static_cast<const KRTconfig_iface_desc_t *>(d);
    KRT_ARG_CHECK(func, desc, -1);
    const int slot = slot_of(desc, func);
    if (slot < 0)
        return -1;
    void *e = krt::slot_get(o, static_cast<size_t>(slot));
    // The first port to claim a slot during a prepare keeps it, and a different one is refused.
    // The same descriptor arriving twice passes this test and simply initialises the element
    // again, dropping what was filled in before.
    if (e && !desc_is_empty(desc_of(e)) && KRTconfig_iface_desc_cmp(desc_of(e), desc) != 0) {
        char a[48], b[48];
        KRTconfig_iface_stringize_desc(desc_of(e), 0, a, sizeof a);
        KRTconfig_iface_stringize_desc(desc, 0, b, sizeof b);
        krt::trace(krt::Trace::Debug, func, "slot %d of '%s' is taken by '%s', skip", slot, b, a);
        return -1;
    }
    // An element left by an earlier request is reused, so memory is allocated just the first time
    // a slot is needed. From slot_set on, the container holds the element and gc_all frees it.
    if (!e) {
        e = calloc(1, size);
        if (!e) {
            krt::trace(krt::Trace::Debug, func, "can't malloc memory for physical interface");
            return -1;
        }
        krt::slot_set(o, static_cast<size_t>(slot), e);
    }
    // The descriptor is written after init, so nothing init puts into the element can overwrite
    // it.
    init(e, o);
    std::memcpy(desc_of(e), desc, sizeof *desc);
    return slot;
}

// Releases the elements with free, matching the calloc in create_physical_interface.
int gc_all(void *o)
{
    for (size_t i = 0; i < kSlots; ++i)
        if (void *e = krt::slot_get(o, i)) {
            free(e);
            // The slot is cleared along with the free; otherwise the next slot_get would hand out
            // a dangling pointer and a later prepare would write through it.
            krt::slot_set(o, i, nullptr);
        }
    return 0;
}

// Tests an element against the interface list in the filter by its descriptor alone, so one
// function serves all three views. A null filter or element gives 0.
int iface_filter_test(const char *func, void *filter, void *element)
{
    KRT_ARG_CHECK(func, filter, 0);
    void *o = element;
    KRT_ARG_CHECK(func, o, 0);
    KRTinfo_iface_filter_t rec;
    // The record arrives as an untyped pointer, so it is copied into a properly aligned local
    // before its string is used.
    std::memcpy(&rec, filter, sizeof rec);
    return krt::iface_list_test(func, rec.str, desc_of(o), 512);
}

/* ---- Element descriptors ----------------------------------------------------- */

#define PI_ATTRS(T)                                                                                        \
    KRT_ATTR(ATTR_ENUM, T, media, "media"), KRT_ATTR(ATTR_ENUM, T, speed, "speed"),              \
        KRT_ATTR(ATTR_ENUM, T, duplex, "duplex"), KRT_ATTR(ATTR_BOOL, T, negotiation, "negotiation"), \
        KRT_ATTR(ATTR_ENUM, T, flow_ctrl, "flow_ctrl"),                                              \
        KRT_ATTR(ATTR_BOOL, T, back_pressure, "back_pressure"), KRT_ATTR(ATTR_ENUM, T, mdi_state, "mdi_state")

// The state and configuration views share the seven attributes of PI_ATTRS and differ in the first
// one: oper_state here, admin_state in kCfgAttrs. Both structures therefore need fields with the
// same seven names.
constexpr krt::AttrDecl kStateAttrs[] = {KRT_ATTR(ATTR_BOOL, physical_interface_state_t, oper_state, "oper_state"),
                                         PI_ATTRS(physical_interface_state_t)};
constexpr krt::AttrDecl kCfgAttrs[] = {
    KRT_ATTR(ATTR_BOOL, physical_interface_configuration_t, admin_state, "admin_state"),
    PI_ATTRS(physical_interface_configuration_t)};
// The two VLAN sets are bit fields, so they also name their own functions for serializing,
// deserializing and parsing, which the plain enum and boolean attributes do without.
constexpr krt::AttrDecl kVlansAttrs[] = {
    KRT_ATTR(ATTR_ENUM, physical_interface_vlans_t, frame_types, "frame_types"),
    KRT_ATTR(ATTR_BOOL, physical_interface_vlans_t, ingress_filtering, "ingress_filtering"),
    KRT_ATTR(ATTR_ENUM, physical_interface_vlans_t, pvid, "pvid"),
    KRT_ATTR(ATTR_BITFIELD, physical_interface_vlans_t, taggeds, "taggeds", KRTconfig_bf_vlans_serialize,
     KRTconfig_bf_vlans_deserialize, KRTconfig_bf_vlans_parse_refattr),
    KRT_ATTR(ATTR_BITFIELD, physical_interface_vlans_t, untaggeds, "untaggeds", KRTconfig_bf_vlans_serialize,
     KRTconfig_bf_vlans_deserialize, KRTconfig_bf_vlans_parse_refattr),
};

// Installed as payload_init of kVlansElem. It empties both VLAN sets over their full width of
// KRTCONFIG_BF_VLANS_BITS.
void vlans_defaults(void *o)
{
    auto *v = static_cast<physical_interface_vlans_t *>(o);
    KRTconfig_bf_base_clear_all(v->taggeds, KRTCONFIG_BF_VLANS_BITS);
    KRTconfig_bf_base_clear_all(v->untaggeds, KRTCONFIG_BF_VLANS_BITS);
}

} // namespace

// Swaps the descriptor in place for any order other than native; the scalar fields are not touched
// here. A null object is accepted and also returns 0.
KRT_EXPORT int KRTinfo_physical_interface_state_convert_byteorder(void *o, int order) noexcept
{
    if (o && order != KRTINFO_BYTEORDER_NATIVE)
        KRTconfig_iface_desc_t_bswap(desc_of(o));
    return 0;
}
KRT_EXPORT int KRTinfo_physical_interface_vlans_convert_byteorder(void *o, int order) noexcept
{
    if (o && order != KRTINFO_BYTEORDER_NATIVE)
        KRTconfig_iface_desc_t_bswap(desc_of(o));
    return 0;
}
// Unlike the other two views, this element carries further descriptors in its member list, and
// they need the same swap as its own. A null object or native order leaves everything unchanged
// and returns 0.
KRT_EXPORT int KRTinfo_physical_interface_configuration_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    auto *c = static_cast<physical_interface_configuration_t *>(o);
    // The count is clamped before it drives the loop, so a value above 8 still swaps 8 entries and
    // stays inside the range that phys_filter_slaves fills. Entries beyond the count are left
    // alone.
    const size_t n = c->members_count < kMembersMax ? c->members_count : kMembersMax;
    for (size_t i = 0; i < n; ++i)
        KRTconfig_iface_desc_t_bswap(&c->members[i]);
    KRTconfig_iface_desc_t_bswap(&c->desc);
    return 0;
}

namespace {
// With init_active false in all three element types, an element does not count as active just by
// being created. The prepare functions call hdr_set_active once they have filled it.
const krt::TypeDecl kStateElem{.id = KRTinfo_type__physical_interface_state,
                               .tag = "physical_interface_state",
                               .kind = OBJECT,
                               .attrs = kStateAttrs,
                               .ops = {.convert_byteorder = KRTinfo_physical_interface_state_convert_byteorder},
                               .init_active = false};
const krt::TypeDecl kCfgElem{.id = KRTinfo_type__physical_interface_configuration,
                             .tag = "physical_interface_configuration",
                             .kind = OBJECT,
                             .attrs = kCfgAttrs,
                             .ops = {.convert_byteorder = KRTinfo_physical_interface_configuration_convert_byteorder},
                             .init_active = false};
const krt::TypeDecl kVlansElem{.id = KRTinfo_type__physical_interface_vlans,
                               .tag = "physical_interface_vlans",
                               .kind = OBJECT,
                               .attrs = kVlansAttrs,
                               .ops = {.convert_byteorder = KRTinfo_physical_interface_vlans_convert_byteorder},
                               .init_active = false,
                               .payload_init = vlans_defaults};
} // namespace

KRT_DEFINE_TYPE(physical_interface_state, kStateElem);
KRT_DEFINE_TYPE(physical_interface_configuration, kCfgElem);
KRT_DEFINE_TYPE(physical_interface_vlans, kVlansElem);

// Each expansion has a static 48-byte buffer of its own, so a second call for the same element
// type reuses the storage of the first. Copy the name if it must outlive the next call.
#define PI_NAME_GET(elem)                                                                       \
    KRT_EXPORT char *KRTinfo_##elem##_name_get(void *o) noexcept                                \
    {                                                                                           \
        static char buf[48];                                                                    \
        return krt::std_iface_name_get(__func__, o, KRTINFO_HDR_SIZE, buf, sizeof buf);         \
    }
PI_NAME_GET(physical_interface_state)
PI_NAME_GET(physical_interface_configuration)
PI_NAME_GET(physical_interface_vlans)

/* ---- Create, search ----------------------------------------------------------- */

KRT_EXPORT int KRTinfo_physical_interfaces_state_create_physical_interface(void *o, const void *desc) noexcept
{
    // The size and the init function must name the same element type: the size decides how much is
    // allocated, and init then writes into that memory.
    return create_physical_interface(o, desc, sizeof(physical_interface_state_t), KRTinfo_init_physical_interface_state,
                                     __func__);
}
KRT_EXPORT int KRTinfo_physical_interfaces_configuration_create_physical_interface(void *o, const void *desc) noexcept
{
    return create_physical_interface(o, desc, sizeof(physical_interface_configuration_t),
                                     KRTinfo_init_physical_interface_configuration, __func__);
}
KRT_EXPORT int KRTinfo_physical_interfaces_vlans_create_physical_interface(void *o, const void *desc) noexcept
{
    return create_physical_interface(o, desc, sizeof(physical_interface_vlans_t), KRTinfo_init_physical_interface_vlans,
                                     __func__);
}

// Scans all slots and returns the index of the active element with this descriptor, or -1.
// phys_filter_slaves uses it to find the port channel that a member belongs to.
KRT_EXPORT int KRTinfo_physical_interfaces_configuration_search_by_desc(void *o, const void *desc) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(desc, -1);
    for (size_t i = 0; i < kSlots; ++i) {
        void *e = krt::slot_get(o, i);
        // Inactive elements are passed over, so a port channel can be found only after
        // phys_filter_trunks has marked it active.
        if (e && krt::hdr_active(e) &&
            KRTconfig_iface_desc_cmp(desc_of(e), static_cast<const KRTconfig_iface_desc_t *>(desc)) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

/* ---- State: the driver of each port -------------------------------------------- */

namespace {

/* A datagram socket of the VRF's namespace, opened on a worker in it (the
 * request thread never leaves the default); -1 with errno on failure. */
int socket_in_ns(const char *vrf)
{
    // A missing or empty VRF name counts as the default namespace, where the calling thread can
    // open the socket itself.
    if (!vrf || !*vrf || lh_netns_is_default(vrf))
        return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // errno belongs to a thread, so the worker's value has to travel back together with the
    // descriptor.
    struct Opened {
        krt::OwnedFd fd;
        int err = 0;
    };
    // A socket stays tied to the namespace it was created in. The worker therefore needs to enter
    // the VRF only for this one call, and the ioctls can later run on the request thread.
    auto got = krt::vrf_run("copy_data_from_ethtool_to_physical_interface_state", vrf, krt::NsEnter::Net, [] {
        Opened o{krt::OwnedFd{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)}, 0};
        o.err = errno;
        return o;
    });
    if (!got)
        return -1;
    // The worker's errno is restored for the caller's trace; on success its value has no meaning.
    // release hands the descriptor over, so the caller must close it.
    errno = got->err;
    return got->fd.release();
}

// Runs one ethtool request. The cmd field at the start of the structure selects the operation, and
// the driver writes its answer into the same structure. Returns the ioctl result, so failure is -1
// with errno set.
int ethtool(int fd, const char *ifname, void *cmd)
{
    // Zeroing the request and using strlcpy keep the name terminated; a name longer than ifr_name
    // would be cut.
    ifreq ifr{};
    strlcpy(ifr.ifr_name, ifname, sizeof ifr.ifr_name);
    ifr.ifr_data = static_cast<char *>(cmd);
    return ioctl(fd, SIOCETHTOOL, &ifr);
}

// Fills one state element from the driver. Returns -1 without touching s if the socket, the link
// query or the settings query fails, so the caller can leave the element inactive.
int copy_data_from_ethtool_to_physical_interface_state(physical_interface_state_t *s, const char *ifname,
                                                       const char *vrf)
{
    const char *func = __func__;
    int fd = socket_in_ns(vrf);
    if (fd < 0) {
        krt::trace(krt::Trace::Debug, func, "can't create socket: %s(%d)", strerror(errno), errno);
        return -1;
    }
    const krt::OwnedFd guard{fd}; /* free_all */
    ethtool_value link{};
    link.cmd = ETHTOOL_GLINK;
    ethtool_cmd set{};
    set.cmd = ETHTOOL_GSET;
    // Both answers are required, and the second request is skipped when the first fails. Nothing
    // is written to s before this point, so a failure cannot leave a half-filled element.
    if (ethtool(fd, ifname, &link) != 0 || ethtool(fd, ifname, &set) != 0) {
        krt::trace(krt::Trace::Debug, func, "ioctl failed (SIOCETHTOOL) (%s)", strerror(errno));
        return -1;
    }
    const bool trunk = KRTconfig_iface_desc_is_trunk(&s->desc);
    uint32_t flow = 0;
    if (!trunk) {
        ethtool_pauseparam pp{};
        pp.cmd = ETHTOOL_GPAUSEPARAM;
        // The value is 2 when the driver does not answer the pause query, 1 when pause is on in
        // both directions and 0 otherwise; receive pause alone gives 0. A failed query is not an
        // error for the port, and a trunk is not asked and keeps 0.
        flow = ethtool(fd, ifname, &pp) != 0 ? 2 : (pp.rx_pause && pp.tx_pause ? 1 : 0);
    }
    s->flow_ctrl = flow;
    s->negotiation = set.autoneg == AUTONEG_ENABLE ? 1 : 0;
    /* The full 32-bit speed: the low 16 bits alone cannot hold 100 Gb/s. */
    s->speed = KRTinfo_interfaces_ethtool_speed_parse(ethtool_cmd_speed(&set));
    s->duplex = KRTinfo_interfaces_ethtool_duplex_parse(set.duplex);
    // A port channel has no connector of its own, so its media is fixed and the port field
    // reported by the driver is ignored.
    s->media = KRTconfig_iface_desc_is_port_channel(&s->desc) ? uint32_t{KRTINFO_ETH_MEDIA_AGGREGATE}
                                                               : KRTinfo_interfaces_ethtool_media_parse(set.port);
    s->back_pressure = 0;
    // This reads s->media, so it must follow the assignment above. Only copper ports use the
    // reported crossover state; other ports get the not-applicable value, and a port channel keeps
    // what its element already held.
    if (KRTconfig_iface_desc_is_port(&s->desc))
        s->mdi_state = s->media == KRTINFO_ETH_MEDIA_COPPER ? KRTinfo_interfaces_ethtool_mdi_parse(set.eth_tp_mdix)
                                                            : uint32_t{KRTINFO_ETH_MDI_NOT_APPLICABLE};
    // ETHTOOL_GLINK reports a non-zero value when the link is up, which is reduced to 0 or 1.
    s->oper_state = link.data ? 1 : 0;
    return 0;
}

} // namespace

// Takes the interface list from nlapi, places each port and port channel in its slot and asks the
// driver about it. An interface that cannot be parsed, placed or queried is skipped and the result
// is still 0; -1 means that the list itself could not be used.
KRT_EXPORT int KRTinfo_physical_interfaces_state_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRT_ARG(o, -1);
    auto *table = static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t)));
    KRT_ARG(table, -1);
    const int count = nlapi_get_interfaces_composition(table, nullptr);
    if (count == -1) {
        krt::log_is_eq(__func__, __LINE__, "count_ifaces", count, -1);
        free(table);
        return -1;
    }
    // A count beyond the table is refused, not shortened, because the loop below would read past
    // the end of ifaces.
    if (count > NLAPI_IFACES_MAX) {
        KRT_DBG("nlapi ifaces count = '%d' (max '%d')", count, NLAPI_IFACES_MAX);
        free(table);
        return -1;
    }
    // An empty list is only traced. The code goes on to unplace_all, so ports placed by an earlier
    // request lose their descriptors.
    if (count == 0)
        KRT_DBG("nlapi ifaces count = '%d'. interfaces not found", count);
    // This runs after the checks on the list, so a failed query leaves the elements of the
    // previous request as they were.
    unplace_all(o);
    for (int i = 0; i < count; ++i) {
        // Sent for every interface because each pass may open a socket, possibly through a worker,
        // and wait for several driver calls.
        KRTinfo_wd_send_alive(50);
        const nlapi_iface_t &rec = table->ifaces[i];
        // One byte more than the record's field length leaves room for a terminator after a name
        // that fills the whole field.
        char name[NLAPI_IFNAME_LEN + 1], vrf[NLAPI_VRF_LEN + 1];
        krt::str_store(name, sizeof name, rec.name);
        krt::str_store(vrf, sizeof vrf, rec.vrf);
        if (KRTconfig_ifname_is_valid(name) != 1)
            continue;
        KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
            KRT_DBG("KRTconfig_iface_parse_desc failed on '%s'", name);
            continue;
        }
        // Names of other interface kinds can parse correctly too, but they have no slot in this
        // table.
        if (!KRTconfig_iface_desc_is_port(&desc) && !KRTconfig_iface_desc_is_port_channel(&desc))
            continue;
        const int idx = KRTinfo_physical_interfaces_state_create_physical_interface(o, &desc);
        if (idx < 0) {
            KRT_DBG("create_physical_interface failed for '%s'", name);
            continue;
        }
        auto *s = static_cast<physical_interface_state_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
        // A port whose driver does not answer keeps its slot and descriptor but is not marked
        // active.
        if (copy_data_from_ethtool_to_physical_interface_state(s, name, vrf) == 0)
            krt::hdr_set_active(s, true);
    }
    free(table);
    return 0;
}

/* ---- Configuration: port channels and members ----------------------------------- */

namespace krt::l2 {

namespace {
// Tells whether a link is a bond or a bond member, depending on which: IFLA_INFO_KIND looks at the
// link's own kind, IFLA_INFO_SLAVE_KIND at its kind as a member. Link info that cannot be parsed
// counts as no.
bool kind_is_bond(rtattr *linkinfo, int which)
{
    rtattr *li[IFLA_INFO_MAX + 1];
    return link_info(linkinfo, li) && link_kind(li, which) != LinkKind::Other;
}
} // namespace

// First pass of the dump: creates an active element for each bond whose name starts with "po".
// Returning 0 skips a message and lets the dump go on, while a negative result makes
// cb_netns_rtnl_dump fail.
int phys_filter_trunks(nlmsghdr *n, void *o) noexcept
{
    const char *func = "filter_trunks";
    if (n->nlmsg_type != RTM_NEWLINK)
        return 0;
    rtattr *tb[IFLA_MAX + 1];
    if (!link_attrs(n, tb, func))
        return -1;
    if (!tb[IFLA_LINKINFO] || !tb[IFLA_IFNAME])
        return 0;
    const char *name = rta_getattr_str(tb[IFLA_IFNAME]);
    // Both tests are needed: another kind of link may carry a "po" name, and a bond may be called
    // something else.
    if (strncmp(name, "po", 2) != 0 || !kind_is_bond(tb[IFLA_LINKINFO], IFLA_INFO_KIND))
        return 0;
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
        trace(Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for %s", name);
        return -1;
    }
    const int idx = KRTinfo_physical_interfaces_configuration_create_physical_interface(o, &desc);
    if (idx < 0)
        return -1;
    void *e = slot_get(o, static_cast<size_t>(idx));
    // The second pass finds its port channels through search_by_desc, which sees active elements
    // only.
    hdr_set_active(e, true);
    return 0;
}

// Second pass: adds each bond member to the element of its port channel. The path runs from the
// IFLA_MASTER index to the master's name, its descriptor and then its slot, so phys_filter_trunks
// must have completed for this namespace.
int phys_filter_slaves(nlmsghdr *n, void *o) noexcept
{
    const char *func = "filter_slaves";
    if (n->nlmsg_type != RTM_NEWLINK)
        return 0;
    rtattr *tb[IFLA_MAX + 1];
    if (!link_attrs(n, tb, func))
        return -1;
    if (!tb[IFLA_MASTER] || !tb[IFLA_LINKINFO] || !tb[IFLA_IFNAME] ||
        !kind_is_bond(tb[IFLA_LINKINFO], IFLA_INFO_SLAVE_KIND))
        return 0;
    char master[IF_NAMESIZE];
    // The kernel resolves the index in the thread's current network namespace, so this filter has
    // to run inside the namespace being dumped. A master that has vanished, or whose name lacks
    // the "po" prefix, is skipped without an error.
    if (!if_indextoname(rta_getattr_u32(tb[IFLA_MASTER]), master) || strncmp(master, "po", 2) != 0)
        return 0;
    KRTconfig_iface_desc_t mdesc = KRTCONFIG_IFACE_DESC_EMPTY, own = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(master, &mdesc) != 0)
        return -1;
    const int idx = KRTinfo_physical_interfaces_configuration_search_by_desc(o, &mdesc);
    if (idx < 0) {
        trace(Trace::Debug, func, "%s not found", master);
        return -1;
    }
    const char *name = rta_getattr_str(tb[IFLA_IFNAME]);
    if (KRTconfig_ifname_parse_desc_try(name, &own) != 0) {
        trace(Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for %s", name);
        return -1;
    }
    auto *c = static_cast<physical_interface_configuration_t *>(slot_get(o, static_cast<size_t>(idx)));
    // Members are appended in dump order. With 8 stored, the ninth sets the flag and is dropped,
    // and the result is still 0 so that the remaining links are processed.
    if (c->members_count < kMembersMax)
        c->members[c->members_count++] = own;
    else
        g_phys_members_cut = true;
    return 0;
}

// Carries the cut from the netlink callback to the prepare function, since the callback's argument
// is just the container. One flag covers all namespaces and port channels of a request.
std::atomic<bool> g_phys_members_cut{false};

} // namespace krt::l2

namespace {
// Reads the links of one namespace over a netlink socket of its own, in two passes. Returns 0, or
// -1 if the socket, a request or a filter fails.
int cb_netns_rtnl_dump(void *o)
{
    const char *func = "cb_netns_rtnl_dump";
    rtnl_handle rth{};
    if (rtnl_open(&rth, 0) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_open failed");
        return -1;
    }
    int rc = 0;
    // The order matters: a dump may list a member before its port channel, so all channels are
    // recorded first and the members are matched in a second dump.
    rtnl_filter_t filters[] = {krt::l2::phys_filter_trunks, krt::l2::phys_filter_slaves};
    for (rtnl_filter_t f : filters) {
        // The answer to a dump request is consumed by one filter run, so each pass has to send a
        // new request.
        if (rtnl_wilddump_request(&rth, AF_UNSPEC, RTM_GETLINK) < 0) {
            krt::trace(krt::Trace::Debug, func, "rtnl_wilddump_request failed");
            rc = -1;
            break;
        }
        if (rtnl_dump_filter_nc(&rth, f, o, 0) < 0) {
            krt::trace(krt::Trace::Debug, func, "rtnl_dump_filter failed");
            rc = -1;
            break;
        }
    }
    // Errors inside the loop break out instead of returning, so the socket is closed on every path
    // after a successful open.
    rtnl_close(&rth);
    return rc;
}
} // namespace

// Collects port channels and members from all namespaces into one container, so channels of
// different VRFs share the same slots. Returns 0 when complete, -1 when a dump failed and -2 when
// the result is usable but a member list was cut.
KRT_EXPORT int KRTinfo_physical_interfaces_configuration_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    // Done once, before the walk over the namespaces. Inside the callback it would wipe the
    // channels found in the previous namespace.
    unplace_all(o);
    // The flag outlives a request, so without this reset one cut list would make every later
    // prepare return -2.
    krt::l2::g_phys_members_cut = false;
    if (KRTconfig_foreach_namespace(cb_netns_rtnl_dump, o) != 0) {
        KRT_DBG("KRTconfig_foreach_namespace failed");
        return -1;
    }
    if (krt::l2::g_phys_members_cut) {
        /* The port channels are listed, one or more with its first members only. */
        krt::err_write_start(err, __func__, "reached the limit of %zu port-channel members", kMembersMax);
        return -2;
    }
    return 0;
}

/* ---- VLANs ----------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_physical_interfaces_vlans_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRT_ARG(o, -1);
    auto *switchports = static_cast<nlapi_switchports_t *>(calloc(1, sizeof(nlapi_switchports_t)));
    KRT_ARG(switchports, -1);
    // The configuration is fetched before unplace_all, so a failure here leaves the previous
    // elements in place.
    if (nlapi_switchport_get_cfg(switchports) != 0) {
        KRT_DBG("nlapi_switchport_get_cfg failed");
        free(switchports);
        return -1;
    }
    unplace_all(o);
    // A count above the table size is clamped and the first entries are used, whereas the state
    // view refuses such a list altogether.
    const uint32_t n = switchports->count < NLAPI_SWITCHPORTS_MAX ? switchports->count : NLAPI_SWITCHPORTS_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const nlapi_switchport_t &r = switchports->ports[i];
        const int idx = KRTinfo_physical_interfaces_vlans_create_physical_interface(o, r.desc);
        // A port that has no slot or clashes with another is left out, and the remaining ports are
        // still processed.
        if (idx < 0) {
            krt::trace(krt::Trace::Debug, "physical_interfaces_vlans_prepare", "create_physical_interface failed");
            continue;
        }
        auto *v = static_cast<physical_interface_vlans_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
        v->frame_types = r.frame_types;
        v->ingress_filtering = r.ingress_filtering;
        v->pvid = r.pvid;
        // The lengths come from the destination arrays, so the source arrays in the nlapi record
        // must be at least as large.
        std::memcpy(v->taggeds, r.taggeds, sizeof v->taggeds);
        std::memcpy(v->untaggeds, r.untaggeds, sizeof v->untaggeds);
        // Set last, so an element becomes active only with all its VLAN fields filled.
        krt::hdr_set_active(v, true);
    }
    free(switchports);
    return 0;
}

/* ---- Container operations and descriptors -------------------------------------------- */

#define PI_CONTAINER(cont, elem)                                                                        \
    KRT_EXPORT int KRTinfo_##cont##_gc(void *o, KRTinfo_err_t *err, char *) noexcept                    \
    {                                                                                                   \
        KRT_ARG(o, -1);                                                                                 \
        KRT_ARG(err, -1);                                                                               \
        return gc_all(o);                                                                               \
    }                                                                                                   \
    KRT_EXPORT int KRTinfo_##cont##_clear(void *o, int idx, KRTinfo_err_t *err) noexcept                \
    {                                                                                                   \
        static const krt::ContainerSpec spec{.capacity = kSlots,                                        \
                                             .elem_size = sizeof(elem##_t),                             \
                                             .elem_init = KRTinfo_init_##elem,                          \
                                             .elem_text = "*physical_interface",                       \
                                             .clear_checks_err = false};                                \
        return krt::std_ptr_clear(spec, __func__, o, idx, err);                                         \
    }                                                                                                   \
    KRT_EXPORT int KRTinfo_##cont##_filter_init(void *filter, char *str) noexcept                       \
    {                                                                                                   \
        return krt::std_all_filter_init(__func__, filter, str);                                         \
    }                                                                                                   \
    KRT_EXPORT int KRTinfo_##cont##_filter_is_filtered_object(void *filter, void *element) noexcept     \
    {                                                                                                   \
        return iface_filter_test(__func__, filter, element);                                            \
    }                                                                                                   \
    namespace {                                                                                         \
    const krt::TypeDecl k_##cont{                                                                       \
        .id = KRTinfo_type__##cont,                                                                     \
        .tag = #cont,                                                                                   \
        .kind = ANY_LIST,                                                                               \
        .capacity = kSlots,                                                                             \
        .element = {KRTinfo_##elem##_reflection_init, KRTinfo_init_##elem, sizeof(elem##_t),            \
                    KRTinfo_##elem##_name_get},                                                         \
        .ops = {.container_gc = KRTinfo_##cont##_gc,                                                    \
                .container_prepare = KRTinfo_##cont##_prepare,                                          \
                .clear = KRTinfo_##cont##_clear,                                                        \
                .filter_init = KRTinfo_##cont##_filter_init,                                            \
                .filter_is_filtered_object = KRTinfo_##cont##_filter_is_filtered_object}};              \
    }                                                                                                   \
    KRT_DEFINE_TYPE(cont, k_##cont);

// Each line generates the gc, clear and filter functions and the type descriptor of one view, and
// expects a matching prepare function to exist. The generated gc returns -1 for a null err as well
// as for a null object.
PI_CONTAINER(physical_interfaces_state, physical_interface_state)
PI_CONTAINER(physical_interfaces_configuration, physical_interface_configuration)
PI_CONTAINER(physical_interfaces_vlans, physical_interface_vlans)

namespace {
// Each row ties a name and number to the reflection function, init function and type id of one
// container; all of them must refer to the same view.
constexpr krt::MemberDecl kMembers[] = {
    {"state", 13, KRTinfo_physical_interfaces_state_reflection_init, KRTinfo_init_physical_interfaces_state,
     KRTinfo_type__physical_interfaces_state},
    {"vlans", 439, KRTinfo_physical_interfaces_vlans_reflection_init, KRTinfo_init_physical_interfaces_vlans,
     KRTinfo_type__physical_interfaces_vlans},
    {"configuration", 226, KRTinfo_physical_interfaces_configuration_reflection_init,
     KRTinfo_init_physical_interfaces_configuration, KRTinfo_type__physical_interfaces_configuration},
};
const krt::TypeDecl kPhysicalInterfaces{.id = KRTinfo_type__physical_interfaces,
                                        .tag = "physical_interfaces",
                                        .kind = MAP,
                                        .members = kMembers,
                                        .member_base = 1};
} // namespace

KRT_DEFINE_TYPE(physical_interfaces, kPhysicalInterfaces);
