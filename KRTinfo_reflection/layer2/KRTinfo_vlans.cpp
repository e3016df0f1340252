/*
 * VLANs ("vlans"): the VLANs configured on the switch ports of the default
 * namespace's Linux bridges, from one AF_BRIDGE link dump of the ports'
 * VLAN tables, each with the ports on which it is tagged and untagged as
 * interface-range texts.
 */
#include "KRTinfo_layer2.h"

#include "KRTinfo_object.h"
#include "lh.h"
#include "libnetlink.h"

#include <cstdlib>
#include <cstring>
#include <linux/if_bridge.h>
#include <memory>
#include <net/if.h>
#include <vector>

namespace {

constexpr size_t kCap = 4094;

KRTinfo_iface_filter_t g_filter;
krt::FilterRegistrar g_filter_reg(KRTinfo_type__vlans, &g_filter);

struct PortVlan {
    uint32_t vid;
    KRTconfig_iface_desc_t desc;
    uint8_t untagged;
};

struct Dump {
    void *o;
    std::vector<PortVlan> entries; /* the port-VLAN list of one prepare */
};

vlan_t *element(void *o, size_t i)
{
    return static_cast<vlan_t *>(krt::slot_get(o, i));
}

void vlan_defaults(void *o)
{
    static_cast<vlan_t *>(o)->vid = 4095;
}

constexpr krt::AttrDecl kVlanAttrs[] = {
    KRT_ATTR(ATTR_STRING, vlan_t, tagged_ifaces, "tagged_ifaces"),
    KRT_ATTR(ATTR_STRING, vlan_t, untagged_ifaces, "untagged_ifaces"),
};

} // namespace

KRT_EXPORT int KRTinfo_vlan_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(vlan_t, vid), 4}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace {
const krt::TypeDecl kVlanDecl{
    .id = KRTinfo_type__vlan,
    .tag = "vlan",
    .kind = OBJECT,
    .attrs = kVlanAttrs,
    .ops = {.convert_byteorder = KRTinfo_vlan_convert_byteorder},
    .init_active = false,
    .payload_init = vlan_defaults,
};
} // namespace

KRT_DEFINE_TYPE(vlan, kVlanDecl);

KRT_EXPORT char *KRTinfo_vlan_name_get(void *o) noexcept
{
    static char buf[10];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "vlan %d", static_cast<int>(static_cast<const vlan_t *>(o)->vid));
    return buf;
}

namespace {

int create_vlan(void *o, uint32_t vid)
{
    if (vid == 0 || vid == 4095)
        return 0;
    if (vid > 4094) {
        krt::log_out_of_range_u("create_vlan", __LINE__, "vid", 1, vid, 4094);
        return -1;
    }
    size_t i = 0;
    for (; i < kCap && element(o, i); ++i)
        if (element(o, i)->vid == vid)
            return 0;
    if (i == kCap) {
        krt::trace(krt::Trace::Debug, "KRTinfo_vlans_create_vlan", "reached the limit of the number of vlans");
        krt::trace(krt::Trace::Debug, "KRTinfo_vlans_create_vlan", "KRTinfo_vlans_create_vlan failed");
        krt::trace(krt::Trace::Debug, "create_vlan", "create_vlan failed");
        return -1;
    }
    void *e = calloc(1, sizeof(vlan_t));
    if (!e) {
        krt::trace(krt::Trace::Debug, "KRTinfo_vlans_create_vlan", "can't malloc memory");
        return -1;
    }
    KRTinfo_init_vlan(e, o);
    static_cast<vlan_t *>(e)->vid = vid;
    krt::hdr_set_active(e, true);
    krt::slot_set(o, i, e);
    return 0;
}

int insert_entry(Dump &d, uint32_t vid, const KRTconfig_iface_desc_t &desc, uint16_t flags)
{
    try {
        d.entries.push_back({vid, desc, static_cast<uint8_t>((flags & BRIDGE_VLAN_INFO_UNTAGGED) ? 1 : 0)});
    } catch (...) {
        krt::trace(krt::Trace::Debug, "insert_entry", "malloc failed!");
        return -1;
    }
    return create_vlan(d.o, vid);
}

bool is_switch_port(const char *n)
{
    static constexpr const char *kPrefixes[] = {"gi", "te", "twe", "fo", "fi", "hu"};
    for (const char *p : kPrefixes)
        if (strncmp(n, p, strlen(p)) == 0)
            return true;
    return strncmp(n, "po", 2) == 0 && !strstr(n, "vlan");
}

int filter_msg(nlmsghdr *n, void *arg)
{
    const char *func = "filter_msg";
    auto &d = *static_cast<Dump *>(arg);
    if (n->nlmsg_type != RTM_NEWLINK)
        return 0;
    ifinfomsg ifi;
    if (!krt::l2::link_header(n, ifi, func)) {
        krt::trace(krt::Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    if (ifi.ifi_family != AF_BRIDGE)
        return 0;
    rtattr *tb[IFLA_MAX + 1];
    if (!krt::l2::link_attrs(n, tb, func)) {
        krt::trace(krt::Trace::Debug, func, "NLMSG_LENGTH error");
        return -1;
    }
    char name[IF_NAMESIZE];
    if (!if_indextoname(static_cast<unsigned>(ifi.ifi_index), name)) {
        /* Crafted messages name the port themselves. */
        if (!tb[IFLA_IFNAME] || !*rta_getattr_str(tb[IFLA_IFNAME])) {
            krt::trace(krt::Trace::Debug, func, "if_indextoname failed!");
            return -1;
        }
        strlcpy(name, rta_getattr_str(tb[IFLA_IFNAME]), sizeof name);
    }
    if (!tb[IFLA_AF_SPEC] || !is_switch_port(name))
        return 0;
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for %s", name);
        return -1;
    }
    rtattr *spec = tb[IFLA_AF_SPEC];
    int rem = static_cast<int>(RTA_PAYLOAD(spec));
    int range_start = 0;
    for (rtattr *a = static_cast<rtattr *>(RTA_DATA(spec)); RTA_OK(a, rem); a = RTA_NEXT(a, rem)) {
        if ((a->rta_type & ~NLA_F_NESTED) != IFLA_BRIDGE_VLAN_INFO || RTA_PAYLOAD(a) < sizeof(bridge_vlan_info))
            continue;
        bridge_vlan_info vi;
        std::memcpy(&vi, RTA_DATA(a), sizeof vi);
        if (vi.flags & BRIDGE_VLAN_INFO_RANGE_BEGIN) {
            range_start = vi.vid;
            continue;
        }
        /* A range end without its beginning names one VLAN, not 1..end. */
        if ((vi.flags & BRIDGE_VLAN_INFO_RANGE_END) && range_start > 0)
            for (int v = range_start; v < vi.vid; ++v)
                if (insert_entry(d, static_cast<uint32_t>(v), desc, vi.flags) != 0)
                    return -1;
        range_start = 0;
        if (insert_entry(d, vi.vid, desc, vi.flags) != 0)
            return -1;
    }
    return 0;
}

int write_texts(void *o, const Dump &d)
{
    auto tagged = std::make_unique<KRTconfig_iface_desc_list_t>();
    auto untagged = std::make_unique<KRTconfig_iface_desc_list_t>();
    for (size_t i = 0; i < kCap && element(o, i); ++i) {
        vlan_t *v = element(o, i);
        tagged->count = untagged->count = 0;
        for (const PortVlan &e : d.entries) {
            if (e.vid != v->vid)
                continue;
            auto &l = e.untagged ? *untagged : *tagged;
            if (l.count < KRTCONFIG_IFACE_DESC_LIST_MAX)
                l.desc[l.count++] = e.desc;
        }
        if (KRTconfig_iface_desc_range_stringize(tagged.get(), 1, 1, v->tagged_ifaces, sizeof v->tagged_ifaces) != 0 ||
            KRTconfig_iface_desc_range_stringize(untagged.get(), 1, 1, v->untagged_ifaces,
                                                 sizeof v->untagged_ifaces) != 0) {
            krt::trace(krt::Trace::Debug, "KRTinfo_vlans_prepare", "KRTconfig_iface_desc_range_stringize failed");
            return -1;
        }
    }
    return 0;
}

int get_bridge_vlans(Dump &d)
{
    const char *func = "KRTinfo_get_bridge_vlans";
    rtnl_handle rth{};
    if (rtnl_open(&rth, 0) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_open failed");
        return -1;
    }
    int rc = 0;
    if (rtnl_wilddump_req_filter(&rth, AF_BRIDGE, RTM_GETLINK, RTEXT_FILTER_BRVLAN) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_wilddump_req_filter failed");
        rc = -1;
    } else if (rtnl_dump_filter_nc(&rth, filter_msg, &d, 0) < 0) {
        krt::trace(krt::Trace::Debug, func, "rtnl_dump_filter failed");
        rc = -1;
    }
    rtnl_close(&rth);
    return rc;
}

} // namespace

KRT_EXPORT int KRTinfo_vlans_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRT_ARG(o, -1);
    try {
        Dump d{o, {}};
        if (get_bridge_vlans(d) != 0) {
            KRT_DBG("KRTinfo_get_bridge_vlans failed");
            return -1;
        }
        return d.entries.empty() ? 0 : write_texts(o, d);
    } catch (...) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

namespace krt::l2 {
int vlans_from_messages(void *o, const nlmsghdr *const *msgs, size_t n) noexcept
{
    try {
        Dump d{o, {}};
        for (size_t i = 0; i < n; ++i)
            if (filter_msg(const_cast<nlmsghdr *>(msgs[i]), &d) != 0)
                return -1;
        return d.entries.empty() ? 0 : write_texts(o, d);
    } catch (...) {
        return -1;
    }
}
} // namespace krt::l2

namespace {
const krt::ContainerSpec kVlansSpec{.capacity = kCap,
                                    .elem_size = sizeof(vlan_t),
                                    .elem_init = KRTinfo_init_vlan,
                                    .name_get = KRTinfo_vlan_name_get,
                                    .elem_text = "*vlan"};
} // namespace

KRT_EXPORT int KRTinfo_vlans_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    for (size_t i = 0; i < kCap; ++i)
        if (void *e = krt::slot_get(o, i)) {
            free(e);
            krt::slot_set(o, i, nullptr);
        }
    return 0;
}

KRT_EXPORT int KRTinfo_vlans_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kVlansSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_vlans_filter_init(void *filter, char *str) noexcept
{
    return krt::std_all_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_vlans_filter_is_filtered_object(void *filter, void *element) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG_NAMED(element, "o", 0);
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_iface_vlan_to_desc(static_cast<int>(static_cast<const vlan_t *>(element)->vid), &desc) != 0) {
        KRT_DBG("KRTconfig_iface_vlan_to_desc failed");
        return 0;
    }
    KRTinfo_iface_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    return krt::iface_list_test(__func__, rec.str, &desc, 512);
}

namespace {
const krt::TypeDecl kVlansDecl{
    .id = KRTinfo_type__vlans,
    .tag = "vlans",
    .kind = ANY_LIST,
    .capacity = kCap,
    .element = {KRTinfo_vlan_reflection_init, KRTinfo_init_vlan, sizeof(vlan_t), KRTinfo_vlan_name_get},
    .ops = {.container_gc = KRTinfo_vlans_gc,
            .container_prepare = KRTinfo_vlans_prepare,
            .clear = KRTinfo_vlans_clear,
            .filter_init = KRTinfo_vlans_filter_init,
            .filter_is_filtered_object = KRTinfo_vlans_filter_is_filtered_object},
};
} // namespace

KRT_DEFINE_TYPE(vlans, kVlansDecl);
