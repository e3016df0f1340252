/*
 * LACP ("lacp"): the link-aggregation state of the port channels, from
 * route-netlink link dumps of the bonding driver in every namespace; only
 * bonds whose kernel names begin with "po" count.
 *   interfaces trunks   per port channel: 802.3ad or not, its aggregators
 *                       and their member ports (two passes: masters, then
 *                       members)
 *   interfaces ports    per member port of an 802.3ad port channel: link
 *                       and LACP state
 *   parameters          per member of an 802.3ad port channel: its LACP
 *                       parameters
 * The ports and parameters passes dump the namespace's links once more for
 * every member to read its master's mode (a second handle open at once).
 */
#include "KRTinfo_lacp.h"

#include "KRTinfo_layer2.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "lh.h"
#include "libnetlink.h"

#include <cstdlib>
#include <cstring>
#include <net/if.h>

namespace {

using krt::l2::LinkKind;

constexpr uint8_t kModeLacp = 4; /* IFLA_BOND_MODE 802.3ad */

// Both cb_trunks and dump_links open their handles through this pointer, so a substitute put in
// with set_rtnl_open covers the outer and the inner dumps alike. It is a plain pointer without
// locking: change it only while no prepare runs.
krt::lacp::RtnlOpen g_rtnl_open = rtnl_open;

// Static storage starts these records zeroed, and filter_test takes a record whose active field is
// 0 as "no filter".
KRTinfo_iface_filter_t g_trunks_filter, g_ports_filter, g_params_filter;
krt::FilterRegistrar g_reg1(KRTinfo_type__lacp_interfaces_trunks, &g_trunks_filter);
krt::FilterRegistrar g_reg2(KRTinfo_type__lacp_interfaces_ports, &g_ports_filter);
krt::FilterRegistrar g_reg3(KRTinfo_type__lacp_parameters, &g_params_filter);

/* One link message, as every callback starts on it. */
struct Link {
    int index = 0;
    // Neither array has an initialiser, so their entries may be read only after link_start has
    // returned 1. On 0 or -1 some or all of them can still be indeterminate.
    rtattr *tb[IFLA_MAX + 1];
    rtattr *li[IFLA_INFO_MAX + 1];
    char name[IF_NAMESIZE] = "";
};

/* 1 go on, 0 pass the message over, -1 fail. */
int link_start(nlmsghdr *n, Link &l, const char *func)
{
    // Other message types are passed over with 0 and not treated as errors, because a negative
    // return from a libnetlink dump filter ends the whole dump.
    if (n->nlmsg_type != RTM_NEWLINK)
        return 0;
    if (!krt::l2::link_attrs(n, l.tb, func)) {
        krt::trace(krt::Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    ifinfomsg ifi;
    // Copied out instead of read through a cast pointer, so the code doesn't depend on the
    // alignment of the message buffer.
    std::memcpy(&ifi, NLMSG_DATA(n), sizeof ifi);
    l.index = ifi.ifi_index;
    // The name is looked up by index in the thread's current network namespace, so the callbacks
    // must run while the thread is still in the namespace being dumped. An index without a name
    // there, such as a link deleted since the dump began, fails the dump.
    if (!if_indextoname(static_cast<unsigned>(ifi.ifi_index), l.name) || !l.name[0]) {
        krt::trace(krt::Trace::Debug, func, "if_indextoname failed!");
        return -1;
    }
    // A link without link info can be neither a bond nor a bond member, so it is skipped quietly.
    // The name and index are already set at this point, but li is not.
    if (!l.tb[IFLA_LINKINFO])
        return 0;
    if (!krt::l2::link_info(l.tb[IFLA_LINKINFO], l.li))
        return 0;
    return 1;
}

// Resets the descriptor to the empty value before parsing, so nothing from an earlier use of the
// caller's variable carries over. The callers turn false into -1, which stops the dump at the
// first name that can't be parsed.
bool parse_desc(const char *name, KRTconfig_iface_desc_t *desc, const char *func)
{
    *desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(name, desc) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for %s", name);
        return false;
    }
    return true;
}

/* The member tests of every member pass: a "bond" member whose master's
 * kernel name begins with "po". The master's index and name on success. */
bool is_po_member(const Link &l, unsigned *master, char (&mname)[IF_NAMESIZE])
{
    // Both attributes are needed: the slave kind says that the link belongs to a bond, and
    // IFLA_MASTER says to which one. A bond master itself has no slave kind of "bond" and drops
    // out here.
    if (krt::l2::link_kind(l.li, IFLA_INFO_SLAVE_KIND) != LinkKind::Bond || !l.tb[IFLA_MASTER])
        return false;
    *master = rta_getattr_u32(l.tb[IFLA_MASTER]);
    // A master called "po5" passes and "bond0" does not. The index in *master is already written
    // when this test fails, so callers must go by the return value.
    return if_indextoname(*master, mname) && strncmp(mname, "po", 2) == 0;
}

/* A u16 attribute when present, with its payload checked. */
bool u16_of(rtattr *const *a, int type, uint16_t *v)
{
    // An absent attribute leaves *v untouched, so a caller can preset a default or skip the
    // assignment. The array must have been parsed far enough to include the requested type.
    if (!a[type])
        return false;
    *v = rta_getattr_u16(a[type]);
    return true;
}

/* A MAC attribute of exactly 6 bytes into a 7-byte field (set flag last). */
void mac_of(rtattr *const *a, int type, uint8_t (&dst)[7])
{
    // With any other payload length the field keeps its old content, flag included. An address
    // taken from an earlier member of the same aggregator therefore survives a later member that
    // has none.
    if (!a[type] || RTA_PAYLOAD(a[type]) != 6)
        return;
    std::memcpy(dst, RTA_DATA(a[type]), 6);
    dst[6] = 1;
}

// The cast is unchecked: E must be the element type of that list. An empty slot gives a null
// pointer, which fill_slot uses to decide whether to allocate.
template <class E> E *slot_elem(void *list, size_t i)
{
    return static_cast<E *>(krt::slot_get(list, i));
}

/* An element in its slot, allocated when the slot is empty, initialised
 * and marked active. NULL (traced) when no memory is left. */
template <class E>
E *fill_slot(void *list, size_t idx, KRTinfo_init_fn init, const char *func, const char *expr, const char *text)
{
    // An element from an earlier prepare is reused, so repeated prepares don't leak and the
    // element's address stays the same. The memory comes from calloc because gc_all releases it
    // with free.
    E *e = slot_elem<E>(list, idx);
    if (!e) {
        e = static_cast<E *>(calloc(1, sizeof(E)));
        if (!e) {
            krt::log_ptr_null(func, __LINE__, expr);
            krt::trace(krt::Trace::Debug, func, "%s", text);
            return nullptr;
        }
        // From here the list owns the element, and gc_all will find and free it even if a later
        // step of the fill fails.
        krt::slot_set(list, idx, e);
    }
    // Runs for reused elements as well, which wipes values left from the last prepare. The element
    // types are declared with init_active false, so the active mark has to be set after this call,
    // not before it.
    init(e, list);
    krt::hdr_set_active(e, true);
    return e;
}

} // namespace

extern "C" {
// Declared this early because the create functions below pass them to fill_slot as function
// pointers, ahead of the type definitions at the end.
void KRTinfo_init_lacp_interfaces_trunk(void *o, void *parent) noexcept;
void KRTinfo_init_lacp_interfaces_port(void *o, void *parent) noexcept;
void KRTinfo_init_lacp_parameter(void *o, void *parent) noexcept;
}

/* ---- Element fills -------------------------------------------------------------- */

namespace {

// Turns a port-channel descriptor into a list slot. The index stays -1 for a descriptor that is no
// trunk, so the single range check further down catches a wrong kind, a failed conversion and an
// index past the list's capacity.
lacp_interfaces_trunk_t *create_trunk(void *list, const KRTconfig_iface_desc_t &desc)
{
    const char *func = "KRTinfo_lacp_interfaces_trunks_create_trunk";
    int idx = -1;
    if (KRTconfig_iface_desc_is_trunk(&desc)) {
        idx = KRTconfig_iface_desc_to_per_unit_trunk_idx(&desc);
        if (idx == -1)
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_desc_to_trunk failed");
    }
    // The sign is tested first because a negative index cast to size_t would become a huge number;
    // the cast is reached only for values of 0 and up.
    if (idx < 0 || static_cast<size_t>(idx) >= kLacpTrunks) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_lacp_interfaces_trunks_create_trunk failed");
        return nullptr;
    }
    auto *t = fill_slot<lacp_interfaces_trunk_t>(list, static_cast<size_t>(idx), KRTinfo_init_lacp_interfaces_trunk,
                                                 func, "*trunk", "can't malloc memory for interfaces trunk");
    if (!t)
        return nullptr;
    t->desc = desc;
    // A preset that filter_trunks clears when the bond reports another mode. A bond that sends no
    // mode attribute therefore keeps 1 here.
    t->lacp_active = 1;
    // The first aggregator counts from the start, even before it has an id or a port.
    // filter_slaves raises the count only for further slots.
    t->count = 1;
    return t;
}

// Same scheme as create_trunk, indexed by the per-unit port number. Only the descriptor is set
// here; filter_ports fills the rest, and whatever the kernel doesn't send keeps the zero from
// elem_defaults.
lacp_interfaces_port_t *create_port(void *list, const KRTconfig_iface_desc_t &desc)
{
    const char *func = "KRTinfo_lacp_interfaces_ports_create_port";
    int idx = -1;
    if (KRTconfig_iface_desc_is_port(&desc)) {
        idx = KRTconfig_iface_desc_to_per_unit_port(&desc);
        if (idx == -1)
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_desc_to_per_unit_port failed");
    }
    if (idx < 0 || static_cast<size_t>(idx) >= kLacpPorts) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_lacp_interfaces_ports_create_port failed");
        return nullptr;
    }
    auto *p = fill_slot<lacp_interfaces_port_t>(list, static_cast<size_t>(idx), KRTinfo_init_lacp_interfaces_port,
                                                func, "*port", "can't malloc memory for interfaces port");
    if (p)
        p->desc = desc;
    return p;
}

// Accepts a port or a port-channel descriptor, each converted by its own index function. Any other
// kind leaves the index at -1 and fails the range check.
lacp_parameter_t *create_parameter(void *list, const KRTconfig_iface_desc_t &desc)
{
    const char *func = "KRTinfo_lacp_parameters_create_parameter";
    int idx = -1;
    if (KRTconfig_iface_desc_is_port(&desc)) {
        idx = KRTconfig_iface_desc_to_per_unit_port(&desc);
        if (idx == -1)
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_desc_to_per_unit_port failed");
    } else if (KRTconfig_iface_desc_is_port_channel(&desc)) {
        idx = KRTconfig_iface_desc_to_per_unit_trunk_idx(&desc);
        if (idx == -1)
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_desc_to_trunk failed");
    }
    if (idx < 0 || static_cast<size_t>(idx) >= kLacpParameters) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_lacp_parameters_create_parameter failed");
        return nullptr;
    }
    auto *p = fill_slot<lacp_parameter_t>(list, static_cast<size_t>(idx), KRTinfo_init_lacp_parameter, func,
                                          "*parameter", "can't malloc memory for lacp parameter");
    if (p)
        p->desc = desc;
    return p;
}

/* Whether aggregator i already counts among the trunk's aggregators in
 * use: the first from the master's pass on, the others once a member put
 * an id or a port into them. */
bool aggregator_in_use(const lacp_interfaces_trunk_t &t, size_t i)
{
    // filter_slaves asks this before it stores the id and the port, to see whether a slot is new.
    // With slot 0 alone in use, a member that lands in slot 1 finds id 0 and no ports there, so
    // the count goes from 1 to 2; the next member in slot 1 leaves it at 2.
    return i == 0 || t.aggregators[i].id != 0 || t.aggregators[i].nports != 0;
}

} // namespace

/* ---- Dump callbacks ---------------------------------------------------------------- */

namespace krt::lacp {

int filter_trunks(nlmsghdr *n, void *list) noexcept
{
    const char *func = "filter_trunks";
    Link l;
    const int go = link_start(n, l, func);
    if (go <= 0)
        return go;
    // Links of other kinds and other names are normal in a dump, so they are passed over. Once a
    // link has passed these tests, an unreadable attribute or name is an error and ends the dump.
    if (l2::link_kind(l.li, IFLA_INFO_KIND) == LinkKind::Other || strncmp(l.name, "po", 2) != 0 ||
        !l.li[IFLA_INFO_DATA])
        return 0;
    rtattr *bond[IFLA_BOND_MAX + 1];
    if (parse_rtattr_nested(bond, IFLA_BOND_MAX, l.li[IFLA_INFO_DATA]) != 0) {
        trace(Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    KRTconfig_iface_desc_t desc;
    if (!parse_desc(l.name, &desc, func))
        return -1;
    // Created before the mode is examined, so that a port channel in another bonding mode is
    // listed too, with lacp_active at 0 and its aggregators empty until filter_slaves adds the
    // members.
    lacp_interfaces_trunk_t *t = create_trunk(list, desc);
    if (!t)
        return -1;
    if (bond[IFLA_BOND_MODE] && rta_getattr_u8(bond[IFLA_BOND_MODE]) != kModeLacp) {
        t->lacp_active = 0;
        return 0;
    }
    uint16_t prio = 0;
    // For a bond treated as 802.3ad this attribute is mandatory, while the aggregator info below
    // may be absent. In that case the trunk stays listed with the priority alone and an active
    // aggregator of 0.
    if (!u16_of(bond, IFLA_BOND_AD_ACTOR_SYS_PRIO, &prio)) {
        trace(Trace::Debug, func, "Can't find actor_sys_prio!");
        return -1;
    }
    t->aggregators[0].actor_sys_prio = prio;
    if (!bond[IFLA_BOND_AD_INFO])
        return 0;
    rtattr *ad[IFLA_BOND_AD_INFO_MAX + 1];
    uint16_t agg = 0;
    if (parse_rtattr_nested(ad, IFLA_BOND_AD_INFO_MAX, bond[IFLA_BOND_AD_INFO]) != 0 ||
        !u16_of(ad, IFLA_BOND_AD_INFO_AGGREGATOR, &agg)) {
        trace(Trace::Debug, func, "Can't find active aggregator id!");
        return -1;
    }
    t->active_aggregator = agg;
    // Placing the active id in slot 0 lets filter_slaves match against it. If the active id is 3,
    // members reporting 3 join slot 0, and the first member reporting 5 takes slot 1.
    t->aggregators[0].id = agg;
    t->count = 1;
    return 0;
}

int filter_slaves(nlmsghdr *n, void *list) noexcept
{
    const char *func = "filter_slaves";
    Link l;
    const int go = link_start(n, l, func);
    if (go <= 0)
        return go;
    unsigned master = 0;
    char mname[IF_NAMESIZE] = "";
    if (!is_po_member(l, &master, mname) || !l.li[IFLA_INFO_SLAVE_DATA])
        return 0;
    KRTconfig_iface_desc_t mdesc, own;
    if (!parse_desc(mname, &mdesc, func))
        return -1;
    // The same index function as in create_trunk, so the member arrives at the slot that
    // filter_trunks filled for its master.
    const int idx = KRTconfig_iface_desc_to_per_unit_trunk_idx(&mdesc);
    if (idx < 0 || static_cast<size_t>(idx) >= kLacpTrunks) {
        trace(Trace::Debug, func, "KRTinfo_lacp_interfaces_trunks_create_trunk failed");
        return -1;
    }
    rtattr *sa[KRT_BOND_SLAVE_ATTR_MAX + 1];
    if (parse_rtattr_nested(sa, KRT_BOND_SLAVE_ATTR_MAX, l.li[IFLA_INFO_SLAVE_DATA]) != 0) {
        trace(Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    // Looks the trunk up and never creates it, which is why the masters' pass must have run
    // before. A member whose trunk is absent or inactive is passed over without an error.
    auto *t = slot_elem<lacp_interfaces_trunk_t>(list, static_cast<size_t>(idx));
    if (!t || !hdr_active(t))
        return 0;

    // Slot 0 is the default and is kept by members that report no aggregator id.
    size_t a = 0;
    uint16_t agg_id = 0;
    const bool has_id = u16_of(sa, IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, &agg_id);
    if (has_id) {
        // The array size serves as "not found yet". Both loops stop as soon as the value changes,
        // so a match on the id wins over a free slot.
        a = kLacpAggregators;
        // Id 0 marks a free slot, so it can't be searched for as a real id. A member reporting 0
        // goes straight to the first slot whose id is 0.
        if (agg_id != 0)
            for (size_t i = 0; i < kLacpAggregators && a == kLacpAggregators; ++i)
                if (t->aggregators[i].id == agg_id)
                    a = i;
        for (size_t i = 0; i < kLacpAggregators && a == kLacpAggregators; ++i)
            if (t->aggregators[i].id == 0)
                a = i;
        // Every slot holds a different nonzero id. The callback fails instead of dropping the
        // member, and that ends the pass for this namespace.
        if (a == kLacpAggregators) {
            trace(Trace::Debug, func, "Not enough aggregators");
            return -1;
        }
        /* Counted once, when first used: members without an id share one. */
        if (!aggregator_in_use(*t, a) && t->count < kLacpAggregators)
            ++t->count;
        // Must follow the count test above, because a nonzero id makes aggregator_in_use true and
        // the new slot would then never be counted.
        t->aggregators[a].id = agg_id;
    } else {
        // Members without an aggregator id gather in slot 0, and its id becomes 1 whatever it was
        // before. The count stays as it is, since slot 0 is already included.
        t->aggregators[0].id = 1;
    }
    if (!parse_desc(l.name, &own, func))
        return -1;
    lacp_aggregator_t &g = t->aggregators[a];
    // Members past the array's end are dropped, but the dump goes on. The flag lets the trunks
    // prepare report the shortened list with -2.
    if (g.nports < kLacpAggregatorPorts)
        g.ports[g.nports++] = own;
    else
        g_aggregator_ports_cut = true;
    // These values describe the aggregator, not the single member, so each member overwrites what
    // the one before it stored and the last in dump order wins. An attribute that a member doesn't
    // send leaves the stored value alone.
    if (has_id) {
        mac_of(sa, KRT_BOND_SLAVE_MAC9, g.mac9);
        mac_of(sa, KRT_BOND_SLAVE_MAC13, g.mac13);
        uint16_t v = 0;
        if (u16_of(sa, KRT_BOND_SLAVE_ATTR14, &v))
            g.attr14 = v;
        // Replaces the priority that filter_trunks took from the master when this is slot 0. For
        // the other slots it is the only source.
        if (u16_of(sa, KRT_BOND_SLAVE_AD_ACTOR_SYS_PRIO, &v))
            g.actor_sys_prio = v;
        if (u16_of(sa, KRT_BOND_SLAVE_ATTR15, &v))
            g.attr15 = v;
        if (u16_of(sa, KRT_BOND_SLAVE_ATTR11, &v))
            g.attr11 = v;
    }
    return 0;
}

} // namespace krt::lacp

namespace {

/* What the inner dump of one member looks for: its master's message. */
struct MasterQuery {
    // Carries the request into the inner dump and the answer back out. The pointers are borrowed
    // from the outer callback's stack and message, which works because dump_links returns only
    // after the inner dump has ended.
    int master = 0;
    // Stays false when the master isn't found or runs another mode, so both cases read as "not
    // 802.3ad".
    bool lacp = false;
    /* The parameters pass fills from the inner callback itself. */
    void *list = nullptr;
    // Used together with sa, and only when list is set. The ports pass leaves all of these null
    // and reads just the lacp flag.
    const KRTconfig_iface_desc_t *member = nullptr;
    rtattr *const *sa = nullptr;
    int rc = 0;
};

// Runs inside the inner dump but writes the data of the outer member: q.sa holds the member's
// attributes, not those of the master whose message is being handled.
void fill_parameter(MasterQuery &q)
{
    lacp_parameter_t *p = create_parameter(q.list, *q.member);
    if (!p) {
        // The failure is kept in rc because inner_filter_trunks returns 0 all the same. The inner
        // dump then runs to its end, and filter_parameters hands the -1 on.
        q.rc = -1;
        return;
    }
    uint16_t prio = 0;
    if (u16_of(q.sa, KRT_BOND_SLAVE_AD_ACTOR_PORT_PRIO, &prio))
        p->port_prio = prio;
    if (q.sa[IFLA_BOND_SLAVE_AD_ACTOR_OPER_PORT_STATE]) {
        // Bit 0 of the LACP port state is the activity bit and bit 1 the timeout bit, set for the
        // short timeout. A state of 0x3d gives active 1 and fast timeout 0, while 0x3f gives 1 for
        // both.
        const uint8_t st = rta_getattr_u8(q.sa[IFLA_BOND_SLAVE_AD_ACTOR_OPER_PORT_STATE]);
        p->port_active = st & 1;
        p->port_fast_timeout = (st >> 1) & 1;
    }
}

/* The inner callback: marks the master when it runs 802.3ad. */
int inner_filter_trunks(nlmsghdr *n, void *arg)
{
    const char *func = "filter_trunks";
    auto &q = *static_cast<MasterQuery *>(arg);
    if (n->nlmsg_type != RTM_NEWLINK)
        return 0;
    ifinfomsg ifi;
    // Reads only the header, so that the index can be compared before link_start does its name
    // lookup and attribute parsing. Otherwise a problem with some unrelated link could fail the
    // query.
    if (!krt::l2::link_header(n, ifi, func)) {
        krt::trace(krt::Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    if (ifi.ifi_index != q.master)
        return 0;
    Link l;
    const int go = link_start(n, l, func);
    if (go <= 0 || !l.li[IFLA_INFO_DATA])
        return go;
    rtattr *bond[IFLA_BOND_MAX + 1];
    // Attributes that can't be parsed leave q.lacp false, so the member counts as having no
    // 802.3ad master and the dump continues.
    if (parse_rtattr_nested(bond, IFLA_BOND_MAX, l.li[IFLA_INFO_DATA]) != 0)
        return 0;
    // The mode attribute has to be present here, unlike in filter_trunks, where its absence keeps
    // the lacp_active preset of 1.
    if (bond[IFLA_BOND_MODE] && rta_getattr_u8(bond[IFLA_BOND_MODE]) == kModeLacp) {
        q.lacp = true;
        if (q.list)
            fill_parameter(q);
    }
    return 0;
}

/* One dump of every link of the current namespace on its own handle. */
int dump_links(const char *func, rtnl_filter_t filter, void *arg)
{
    // The handle is local because the outer dump may still have unread replies on its own socket;
    // a second request on that one would mix the two answers. The socket belongs to the namespace
    // the thread is in when it is opened.
    rtnl_handle rth{};
    if (g_rtnl_open(&rth, 0) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_open failed");
        return -1;
    }
    int rc = 0;
    if (rtnl_wilddump_request(&rth, AF_UNSPEC, RTM_GETLINK) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_wilddump_req_filter failed");
        rc = -1;
    } else if (rtnl_dump_filter_nc(&rth, filter, arg, 0) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_dump_filter failed");
        rc = -1;
    }
    // Reached after a failed request or dump as well as after success, so each handle that was
    // opened is closed exactly once.
    rtnl_close(&rth);
    return rc;
}

/* The master's and the member's descriptors of a member pass; false
 * (traced) when one does not parse or the master is no port channel. */
bool member_descs(const Link &l, unsigned master, KRTconfig_iface_desc_t *own, const char *func)
{
    char mname[IF_NAMESIZE] = "";
    KRTconfig_iface_desc_t mdesc;
    // The master's descriptor serves only for the checks and is then discarded. The member's own
    // name is parsed last, so *own is meaningful only when the function returns true.
    if (!if_indextoname(master, mname) || !parse_desc(mname, &mdesc, func))
        return false;
    if (KRTconfig_iface_desc_to_trunk(&mdesc) == -1) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_lacp_interfaces_trunks_create_trunk failed");
        return false;
    }
    return parse_desc(l.name, own, func);
}

/* The common head of the ports and parameters passes: the member tests.
 * 1 go on, 0 pass over, -1. */
int member_start(nlmsghdr *n, Link &l, unsigned *master, const char *func)
{
    const int go = link_start(n, l, func);
    if (go <= 0)
        return go;
    // The name is needed only for the prefix test inside is_po_member. Callers get the index, and
    // member_descs looks the name up again from it.
    char mname[IF_NAMESIZE] = "";
    return is_po_member(l, master, mname) ? 1 : 0;
}

} // namespace

namespace krt::lacp {

int filter_ports(nlmsghdr *n, void *list) noexcept
{
    const char *func = "filter_ports";
    Link l;
    unsigned master = 0;
    const int go = member_start(n, l, &master, func);
    if (go <= 0)
        return go;
    MasterQuery q;
    q.master = static_cast<int>(master);
    // The dump can't be asked for one link only, so each member costs a full pass: 8 members among
    // 60 links mean 480 inner messages for one namespace.
    if (dump_links(func, inner_filter_trunks, &q) != 0)
        return -1;
    // Checked before any descriptor is parsed, so a member of a port channel in another mode is
    // passed over even if its name would not parse.
    if (!q.lacp || !l.li[IFLA_INFO_SLAVE_DATA])
        return 0;
    KRTconfig_iface_desc_t own;
    if (!member_descs(l, master, &own, func))
        return -1;
    rtattr *sa[KRT_BOND_SLAVE_ATTR_MAX + 1];
    if (parse_rtattr_nested(sa, KRT_BOND_SLAVE_ATTR_MAX, l.li[IFLA_INFO_SLAVE_DATA]) != 0) {
        trace(Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    lacp_interfaces_port_t *p = create_port(list, own);
    if (!p)
        return -1;
    if (sa[KRT_BOND_SLAVE_DUPLEX])
        p->duplex = rta_getattr_u8(sa[KRT_BOND_SLAVE_DUPLEX]);
    if (sa[KRT_BOND_SLAVE_SPEED])
        p->speed = rta_getattr_u8(sa[KRT_BOND_SLAVE_SPEED]);
    // The bonding driver reports MII status 0 for a link that is up, so the comparison turns 0
    // into 1. Without the attribute the field keeps its default of 0, which reads as down.
    if (sa[IFLA_BOND_SLAVE_MII_STATUS])
        p->oper_state = rta_getattr_u8(sa[IFLA_BOND_SLAVE_MII_STATUS]) == 0;
    // Inverted for the same reason: state 0 is the active slave and 1 the backup.
    if (sa[IFLA_BOND_SLAVE_STATE])
        p->port_active = rta_getattr_u8(sa[IFLA_BOND_SLAVE_STATE]) == 0;
    uint16_t v = 0;
    if (u16_of(sa, KRT_BOND_SLAVE_AD_ACTOR_PORT_PRIO, &v))
        p->actor_port_prio = v;
    if (u16_of(sa, KRT_BOND_SLAVE_AD_PARTNER_PORT_PRIO, &v))
        p->partner_port_prio = v;
    // Only the activity bit of the actor's state is kept here; the timeout bit is stored by the
    // parameters pass.
    if (sa[IFLA_BOND_SLAVE_AD_ACTOR_OPER_PORT_STATE])
        p->actor_active = rta_getattr_u8(sa[IFLA_BOND_SLAVE_AD_ACTOR_OPER_PORT_STATE]) & 1;
    if (sa[IFLA_BOND_SLAVE_AD_PARTNER_OPER_PORT_STATE])
        p->partner_active = rta_getattr_u8(sa[IFLA_BOND_SLAVE_AD_PARTNER_OPER_PORT_STATE]) & 1;
    return 0;
}

int filter_parameters(nlmsghdr *n, void *list) noexcept
{
    const char *func = "filter_ports";
    Link l;
    unsigned master = 0;
    const int go = member_start(n, l, &master, func);
    if (go <= 0)
        return go;
    // Parsed before the inner dump, because fill_parameter needs the member's descriptor while
    // that dump is running. As a result, a name that can't be parsed fails this pass whatever mode
    // the master runs.
    KRTconfig_iface_desc_t own;
    if (!member_descs(l, master, &own, func))
        return -1;
    // Zeroed because the slave data may be absent, in which case nothing is parsed and
    // fill_parameter still tests the entries. The parameter is then created with its default
    // values.
    rtattr *sa[KRT_BOND_SLAVE_ATTR_MAX + 1] = {};
    if (l.li[IFLA_INFO_SLAVE_DATA] &&
        parse_rtattr_nested(sa, KRT_BOND_SLAVE_ATTR_MAX, l.li[IFLA_INFO_SLAVE_DATA]) != 0) {
        trace(Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    MasterQuery q;
    q.master = static_cast<int>(master);
    q.list = list;
    q.member = &own;
    q.sa = sa;
    if (dump_links(func, inner_filter_trunks, &q) != 0)
        return -1;
    // The dump can succeed although the fill failed, so the result stored by fill_parameter has to
    // be returned separately.
    return q.rc;
}

// Set by filter_slaves deep inside the namespace walk, where no err argument is at hand, and read
// by the trunks prepare once the walk is over.
std::atomic<bool> g_aggregator_ports_cut{false};

void set_rtnl_open(RtnlOpen fn) noexcept
{
    // Passing null puts the real rtnl_open back, so the pointer never becomes null and the callers
    // needn't test it.
    g_rtnl_open = fn ? fn : rtnl_open;
}

} // namespace krt::lacp

/* ---- Prepares ------------------------------------------------------------------------ */

namespace {

// Called once for each namespace, with the thread inside it. Both passes share one handle, which
// works because the first dump is read to its end before the second request goes out.
int cb_trunks(void *list)
{
    const char *func = "cb_netns_rtnl_dump";
    rtnl_handle rth{};
    if (g_rtnl_open(&rth, 0) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_open failed");
        return -1;
    }
    int rc = 0;
    // The order matters: filter_slaves only looks up trunks that filter_trunks has created. A
    // single combined pass would lose the members that the kernel lists ahead of their master. If
    // the first pass fails, the second is not started.
    for (rtnl_filter_t f : {krt::lacp::filter_trunks, krt::lacp::filter_slaves}) {
        if (rtnl_wilddump_request(&rth, AF_UNSPEC, RTM_GETLINK) < 0) {
            krt::trace(krt::Trace::Debug, func, "rtnl_wilddump_req_filter failed");
            rc = -1;
            break;
        }
        if (rtnl_dump_filter_nc(&rth, f, list, 0) < 0) {
            krt::trace(krt::Trace::Debug, func, "rtnl_dump_filter failed");
            rc = -1;
            break;
        }
    }
    rtnl_close(&rth);
    return rc;
}
int cb_ports(void *list)
{
    return dump_links("cb_netns_rtnl_dump", krt::lacp::filter_ports, list);
}
int cb_parameters(void *list)
{
    return dump_links("cb_netns_rtnl_dump", krt::lacp::filter_parameters, list);
}

/* The walk over every namespace, and then the thread surely back in the
 * default one: a failed return raises the host's reboot flag. */
int walk(const char *func, int (*cb)(void *), void *list, bool report_walk)
{
    // The result is kept until the thread is back in the default namespace, since the walk can
    // fail while the thread is still inside another one.
    const int rc = KRTconfig_foreach_namespace(cb, list);
    if (lh_netns_set_default() != 0) {
        krt::trace(krt::Trace::Debug, func, "cannot return to the default namespace");
        KRTinfo_set_reboot();
        return -1;
    }
    // With report_walk false, a failed walk still gives 0 and the list holds what was gathered;
    // the trunks prepare works this way. The ports and parameters prepares pass true and return
    // -1.
    if (rc != 0 && report_walk) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_foreach_namespace failed");
        return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_lacp_interfaces_trunks_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept
{
    (void)text;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // Cleared before the walk, since a value left from an earlier run would turn a complete result
    // into -2.
    krt::lacp::g_aggregator_ports_cut = false;
    const int rc = walk(__func__, cb_trunks, o, false);
    if (rc == 0 && krt::lacp::g_aggregator_ports_cut) {
        /* The trunks are listed, one or more aggregators with their first ports only. */
        krt::err_write_start(err, __func__, "reached the limit of %zu aggregator ports", kLacpAggregatorPorts);
        // Differs from -1 in that the list is usable and only the aggregators' port arrays were
        // cut short.
        return -2;
    }
    return rc;
}

KRT_EXPORT int KRTinfo_lacp_interfaces_ports_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept
{
    (void)text;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    return walk(__func__, cb_ports, o, true);
}

KRT_EXPORT int KRTinfo_lacp_parameters_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept
{
    (void)text;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    return walk(__func__, cb_parameters, o, true);
}

/* ---- List operations, names, byte order -------------------------------------------------- */

namespace {

int filter_init(const char *func, void *filter, char *str)
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    krt::trace(krt::Trace::Debug, func, "filter string = '%s'", str);
    KRTinfo_iface_filter_t rec{};
    // Compares three characters only, so any string that begins with "all" leaves the record
    // inactive and lets every element through.
    if (strncmp(str, "all", 3) != 0) {
        rec.active = 1;
        // Stores the pointer and makes no copy, so the string must outlive each later filter_test
        // on this record.
        rec.str = str;
    }
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

// A result of 0 means that the element is not filtered out. Null arguments and an inactive record
// give 0 as well, so the list is shown in full when no usable filter is set.
int filter_test(const char *func, void *filter, void *element)
{
    KRT_ARG_CHECK(func, filter, 0);
    void *o = element;
    KRT_ARG_CHECK(func, o, 0);
    KRTinfo_iface_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    if (!rec.active)
        return 0;
    // Hands over the bytes right after the header, which is where the element's interface
    // descriptor has to start for the comparison to work.
    return krt::iface_list_test(func, rec.str, static_cast<char *>(o) + KRTINFO_HDR_SIZE, 512);
}

// Walks every slot up to the capacity, because the elements are placed by interface index and
// leave gaps. One free per element is enough, as the trunks' aggregators and ports are arrays
// inside the element.
int gc_all(const char *func, void *o, KRTinfo_err_t *err, size_t cap)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    for (size_t i = 0; i < cap; ++i)
        if (void *e = krt::slot_get(o, i)) {
            free(e);
            // An emptied slot makes a second call harmless and tells the next fill_slot to
            // allocate again.
            krt::slot_set(o, i, nullptr);
        }
    return 0;
}

// Shared by the three element types through an untyped pointer, so each of them must keep its
// descriptor at byte 13. Returns the caller's buffer, or null when the descriptor has no printable
// name.
char *name_of(const char *func, void *o, char (&buf)[48])
{
    KRT_ARG_CHECK(func, o, nullptr);
    if (KRTconfig_iface_stringize_desc(reinterpret_cast<const KRTconfig_iface_desc_t *>(static_cast<char *>(o) + 13),
                                       KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_stringize_desc failed");
        return nullptr;
    }
    return buf;
}

} // namespace

// Generates the list calls that differ only in name and capacity. The capacity reaches gc_all, so
// it must equal the bound that the matching create function checks; a smaller one would leave
// elements unfreed. The clear call checks its arguments and leaves the elements untouched.
#define LACP_LIST_OPS(list, cap)                                                                    \
    KRT_EXPORT int KRTinfo_##list##_gc(void *o, KRTinfo_err_t *err, char *) noexcept                \
    {                                                                                               \
        return gc_all(__func__, o, err, cap);                                                       \
    }                                                                                               \
    KRT_EXPORT int KRTinfo_##list##_clear(void *o, int idx, KRTinfo_err_t *err) noexcept            \
    {                                                                                               \
        (void)idx;                                                                                  \
        KRT_ARG(o, -1);                                                                             \
        KRT_ARG(err, -1);                                                                           \
        return 0;                                                                                   \
    }                                                                                               \
    KRT_EXPORT int KRTinfo_##list##_filter_init(void *filter, char *str) noexcept                   \
    {                                                                                               \
        return filter_init(__func__, filter, str);                                                  \
    }                                                                                               \
    KRT_EXPORT int KRTinfo_##list##_filter_is_filtered_object(void *filter, void *element) noexcept \
    {                                                                                               \
        return filter_test(__func__, filter, element);                                              \
    }

LACP_LIST_OPS(lacp_interfaces_trunks, kLacpTrunks)
LACP_LIST_OPS(lacp_interfaces_ports, kLacpPorts)
LACP_LIST_OPS(lacp_parameters, kLacpParameters)

KRT_EXPORT char *KRTinfo_lacp_interfaces_trunk_name_get(void *o) noexcept
{
    // The returned name lives here until the next call of this same getter overwrites it. The port
    // and parameter getters have buffers of their own, so one name from each can be held at a
    // time, but threads calling the same getter share its buffer.
    static char buf[48];
    return name_of(__func__, o, buf);
}
KRT_EXPORT char *KRTinfo_lacp_interfaces_port_name_get(void *o) noexcept
{
    static char buf[48];
    return name_of(__func__, o, buf);
}
KRT_EXPORT char *KRTinfo_lacp_parameter_name_get(void *o) noexcept
{
    static char buf[48];
    return name_of(__func__, o, buf);
}

KRT_EXPORT int KRTinfo_lacp_interfaces_trunk_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    auto *t = static_cast<lacp_interfaces_trunk_t *>(o);
    krt::swap_field(t, offsetof(lacp_interfaces_trunk_t, count), 4);
    KRTconfig_iface_desc_t_bswap(&t->desc);
    // Walks the full arrays and not just the entries in use: after a swap, a count of 2 reads as
    // 0x02000000 and would be useless as a loop bound. Unused entries are swapped too, so swapping
    // twice restores them.
    for (lacp_aggregator_t &a : t->aggregators) {
        for (KRTconfig_iface_desc_t &d : a.ports)
            KRTconfig_iface_desc_t_bswap(&d);
        for (size_t off : {offsetof(lacp_aggregator_t, id), offsetof(lacp_aggregator_t, nports),
                           offsetof(lacp_aggregator_t, actor_sys_prio), offsetof(lacp_aggregator_t, attr14)})
            krt::swap_field(&a, off, 4);
        // These fields are 2 bytes wide, unlike the 4-byte ones in the loop above. The widths must
        // follow the struct, since a wrong one would scramble the neighbouring field.
        krt::swap_field(&a, offsetof(lacp_aggregator_t, attr11), 2);
        krt::swap_field(&a, offsetof(lacp_aggregator_t, attr15), 2);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_lacp_parameter_convert_byteorder(void *o, int order) noexcept
{
    if (o && order != KRTINFO_BYTEORDER_NATIVE)
        KRTconfig_iface_desc_t_bswap(&static_cast<lacp_parameter_t *>(o)->desc);
    return 0;
}

/* ---- Descriptors --------------------------------------------------------------------------- */

namespace {

using T = lacp_interfaces_trunk_t;
using P = lacp_interfaces_port_t;
using Q = lacp_parameter_t;

// Only these two fields are listed as attributes. The descriptor, the count and the aggregators
// are reached through the struct itself.
constexpr krt::AttrDecl kTrunkAttrs[] = {
    KRT_ATTR(ATTR_BOOL, T, lacp_active, "lacp-active"),
    KRT_ATTR(ATTR_UINT16, T, active_aggregator, "active-aggregator"),
};
// Some of the names use hyphens and others underscores. They are plain strings that the compiler
// can't check, so code asking for an attribute must use the exact spelling given here.
constexpr krt::AttrDecl kPortAttrs[] = {
    KRT_ATTR(ATTR_IFACE_DESC, P, desc, "desc"),
    KRT_ATTR(ATTR_ENUM, P, duplex, "duplex"),
    KRT_ATTR(ATTR_ENUM, P, speed, "speed"),
    KRT_ATTR(ATTR_BOOL, P, oper_state, "oper_state"),
    KRT_ATTR(ATTR_BOOL, P, port_active, "port_active"),
    KRT_ATTR(ATTR_UINT, P, actor_port_prio, "actor-port-prio"),
    KRT_ATTR(ATTR_UINT, P, partner_port_prio, "partner-port-prio"),
    KRT_ATTR(ATTR_BOOL, P, actor_active, "actor-active"),
    KRT_ATTR(ATTR_BOOL, P, partner_active, "partner-active"),
};
constexpr krt::AttrDecl kParamAttrs[] = {
    KRT_ATTR(ATTR_UINT, Q, port_prio, "port_prio"),
    KRT_ATTR(ATTR_BOOL, Q, port_fast_timeout, "port_fast_timeout"),
    KRT_ATTR(ATTR_BOOL, Q, port_active, "port_active"),
};

// Run for each trunk as it is initialised, including a reused one, so members from the last
// prepare vanish. The count isn't touched here; create_trunk sets it to 1 afterwards.
void trunk_defaults(void *o)
{
    auto *t = static_cast<T *>(o);
    krt::iface_desc_set_empty(&t->desc);
    t->lacp_active = 0;
    t->active_aggregator = 0;
    // Has to come before the loop, which writes the empty descriptor into each port entry;
    // clearing afterwards would overwrite those values with zeros.
    std::memset(t->aggregators, 0, sizeof t->aggregators);
    for (lacp_aggregator_t &a : t->aggregators)
        for (KRTconfig_iface_desc_t &d : a.ports)
            krt::iface_desc_set_empty(&d);
}
template <class E> void elem_defaults(void *o)
{
    // Starts after the header, which the initialisation manages itself. The descriptor is the
    // first field of the payload, so its empty value goes to the same address once the memory is
    // cleared.
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(E) - KRTINFO_HDR_SIZE);
    krt::iface_desc_set_empty(static_cast<char *>(o) + KRTINFO_HDR_SIZE);
}

// With init_active false an initialised trunk isn't yet a listed one. fill_slot activates it, and
// filter_slaves relies on that mark when it decides whether a member's master is known.
const krt::TypeDecl kTrunkDecl{
    .id = KRTinfo_type__lacp_interfaces_trunk,
    .tag = "lacp_interfaces_trunk",
    .kind = OBJECT,
    .attrs = kTrunkAttrs,
    .ops = {.convert_byteorder = KRTinfo_lacp_interfaces_trunk_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = trunk_defaults,
};
const krt::TypeDecl kPortDecl{
    .id = KRTinfo_type__lacp_interfaces_port,
    .tag = "lacp_interfaces_port",
    .kind = OBJECT,
    .attrs = kPortAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = elem_defaults<P>,
};
const krt::TypeDecl kParamDecl{
    .id = KRTinfo_type__lacp_parameter,
    .tag = "lacp_parameter",
    .kind = OBJECT,
    .attrs = kParamAttrs,
    .ops = {.convert_byteorder = KRTinfo_lacp_parameter_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = elem_defaults<Q>,
};

} // namespace

KRT_DEFINE_TYPE(lacp_interfaces_trunk, kTrunkDecl);
KRT_DEFINE_TYPE(lacp_interfaces_port, kPortDecl);
KRT_DEFINE_TYPE(lacp_parameter, kParamDecl);

// Builds a list's descriptor from the names that LACP_LIST_OPS and the element's own type
// definition provide, so both must exist for the same list and element. The capacity has to be the
// constant used there as well.
#define LACP_LIST_DECL(list, elem, cap)                                                              \
    namespace {                                                                                      \
    const krt::TypeDecl k_##list{                                                                    \
        .id = KRTinfo_type__##list,                                                                  \
        .tag = #list,                                                                                \
        .kind = ANY_LIST,                                                                            \
        .capacity = cap,                                                                             \
        .element = {KRTinfo_##elem##_reflection_init, KRTinfo_init_##elem, sizeof(elem##_t),         \
                    KRTinfo_##elem##_name_get},                                                      \
        .ops = {.container_gc = KRTinfo_##list##_gc,                                                 \
                .container_prepare = KRTinfo_##list##_prepare,                                       \
                .clear = KRTinfo_##list##_clear,                                                     \
                .filter_init = KRTinfo_##list##_filter_init,                                         \
                .filter_is_filtered_object = KRTinfo_##list##_filter_is_filtered_object},            \
        .unsupported_trace = krt::Trace::Debug,                                                      \
        .short_unsupported_text = true,                                                              \
    };                                                                                               \
    }                                                                                                \
    KRT_DEFINE_TYPE(list, k_##list)

LACP_LIST_DECL(lacp_interfaces_trunks, lacp_interfaces_trunk, kLacpTrunks);
LACP_LIST_DECL(lacp_interfaces_ports, lacp_interfaces_port, kLacpPorts);
LACP_LIST_DECL(lacp_parameters, lacp_parameter, kLacpParameters);

namespace {
// Each entry names its list three times, through the reflection init, the plain init and the type
// id. All of them must refer to the same list, which the compiler does not check.
constexpr krt::MemberDecl kInterfacesMembers[] = {
    {"ports", 13, KRTinfo_lacp_interfaces_ports_reflection_init, KRTinfo_init_lacp_interfaces_ports,
     KRTinfo_type__lacp_interfaces_ports},
    {"trunks", 130, KRTinfo_lacp_interfaces_trunks_reflection_init, KRTinfo_init_lacp_interfaces_trunks,
     KRTinfo_type__lacp_interfaces_trunks},
};
const krt::TypeDecl kInterfacesDecl{
    .id = KRTinfo_type__lacp_interfaces,
    .tag = "lacp_interfaces",
    .kind = MAP,
    .members = kInterfacesMembers,
    .member_base = 1,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(lacp_interfaces, kInterfacesDecl);

namespace {
// Together with kInterfacesMembers this forms the tree from the head comment: parameters directly
// below lacp, ports and trunks one level deeper below interfaces.
constexpr krt::MemberDecl kLacpMembers[] = {
    {"parameters", 13, KRTinfo_lacp_parameters_reflection_init, KRTinfo_init_lacp_parameters,
     KRTinfo_type__lacp_parameters},
    {"interfaces", 226, KRTinfo_lacp_interfaces_reflection_init, KRTinfo_init_lacp_interfaces,
     KRTinfo_type__lacp_interfaces},
};
const krt::TypeDecl kLacpDecl{
    .id = KRTinfo_type__lacp,
    .tag = "lacp",
    .kind = MAP,
    .members = kLacpMembers,
    .member_base = 1,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(lacp, kLacpDecl);
