// The host's views of the packed records that the library hands over
// without attributes: one field table per record (name, offset, width,
// value type), shown as named JSON fields in place of "raw". Offsets count
// from the start of the record, header included, as in the record's layout.
//
// Adding a record: write its table below and add one line to kViews.
#include "views.h"

#include "KRTinfo.h"
#include "KRTobject_engine.h"

#include <iterator>

namespace {

using Field = KRTobject_view_field_t;

constexpr Field u(const char *name, uint32_t off, uint32_t width)
{
    return Field{name, off, width, ATTR_UINT64, 0, 0, nullptr, 0};
}
constexpr Field text(const char *name, uint32_t off, uint32_t width)
{
    return Field{name, off, width, ATTR_STRING, 0, 0, nullptr, 0};
}
constexpr Field typed(const char *name, uint32_t off, uint32_t width, uint8_t type, uint32_t count = 0)
{
    return Field{name, off, width, type, count, 0, nullptr, 0};
}
template <size_t N> constexpr Field group(uint32_t off, const Field (&fields)[N])
{
    return Field{"", off, 0, 0, 0, 0, fields, N};
}
template <size_t N> constexpr Field entries(const char *name, uint32_t off, uint32_t count, uint32_t stride,
                                            const Field (&fields)[N])
{
    return Field{name, off, 0, 0, count, stride, fields, N};
}

/* The IP counter block of the IPv4, IPv6 and per-interface records (its
 * first 13 bytes are unused). */
constexpr Field kIpCounters[] = {
    u("in_receives", 13, 8),        u("in_octets", 21, 8),          u("in_hdr_errors", 29, 4),
    u("in_no_routes", 33, 4),       u("in_addr_errors", 37, 4),     u("in_unknown_protos", 41, 4),
    u("in_truncated_pkts", 45, 4),  u("in_forw_datagrams", 49, 8),  u("reasm_reqds", 57, 4),
    u("reasm_oks", 61, 4),          u("reasm_fails", 65, 4),        u("in_discards", 69, 4),
    u("in_delivers", 73, 8),        u("out_requests", 81, 8),       u("out_no_routes", 89, 4),
    u("out_forw_datagrams", 93, 8), u("out_discards", 101, 4),      u("out_frag_reqds", 105, 4),
    u("out_frag_oks", 109, 4),      u("out_frag_fails", 113, 4),    u("out_frag_creates", 117, 4),
    u("out_transmits", 121, 8),     u("out_octets", 129, 8),        u("in_mcast_pkts", 137, 8),
    u("in_mcast_octets", 145, 8),   u("out_mcast_pkts", 153, 8),    u("out_mcast_octets", 161, 8),
    u("in_bcast_pkts", 169, 8),     u("out_bcast_pkts", 177, 8),
};

constexpr Field kIpStats[] = {
    u("forwarding", 13, 1),
    u("default_ttl", 14, 4),
    u("reasm_timeout", 18, 4),
    group(22, kIpCounters),
};

constexpr Field kIpv6Stats[] = {
    u("forwarding", 13, 1),
    u("hop_limit", 14, 4),
    group(18, kIpCounters),
};

constexpr Field kInterfaceStats[] = {
    typed("interface", 13, 9, ATTR_IFACE_DESC),
    group(22, kIpCounters),
};

constexpr Field kIcmpByType[] = {u("in", 13, 4), u("out", 17, 4)};

constexpr Field kIcmpStats[] = {
    u("in_msgs", 13, 4),
    u("in_errors", 17, 4),
    u("out_msgs", 21, 4),
    u("out_errors", 25, 4),
    entries("by_type", 29, 256, 21, kIcmpByType),
};

/* Bytes 13 to 57 are written by the host of the appliance; shown as they are. */
constexpr Field kSysinfo[] = {
    typed("host_data", 13, 45, 0),
    u("uptime", 58, 4),
};

constexpr Field kNeighborsCount[] = {
    text("vrf", 13, 32),
    u("ip_version", 45, 4),
    u("state", 49, 1),
    u("count", 50, 4),
};

/* The values other than the disk number and the attribute ids are the
 * environment manager's own: shown as numbers, not interpreted. */
constexpr Field kSmartAttr[] = {
    u("id", 8, 4),        u("value0", 0, 8),    u("value12", 12, 4),         u("value16", 16, 4),
    u("value20", 20, 4),  u("value24", 24, 4),  typed("bytes28", 28, 68, 0),
};

constexpr Field kSmart[] = {
    u("disk", 13, 4),
    u("value17", 17, 8),
    u("value25", 25, 4),
    entries("attributes", 29, 30, 96, kSmartAttr),
};

/* The LLDP daemon's counters of one port. */
constexpr Field kLldpIfaceStat[] = {
    u("tx", 13, 8),         u("rx", 21, 8),         u("rx_discarded_cnt", 29, 8), u("rx_unrecognized_cnt", 37, 8),
    u("ageout_cnt", 45, 8), u("insert_cnt", 53, 8), u("delete_cnt", 61, 8),
};

/* The VRF's namespace name (also the element's name). */
constexpr Field kVrf[] = {text("vrf", 13, 32)};

/* A connection (ipsec): its address entries and children. */
constexpr Field kIpsecAddr[] = {typed("address", 13, 36, ATTR_IP_ADDRESS)};
constexpr Field kIpsecChild[] = {text("name", 13, 81), u("mode", 94, 4)};
constexpr Field kIpsec[] = {
    u("ike_version", 64, 4),
    u("auth_method", 68, 4),
    u("eap", 72, 4),
    text("xauth_id", 76, 32),
    entries("local_addrs", 121, 8, 49, kIpsecAddr),
    u("remote_any", 526, 1),
    entries("remote_addrs", 527, 8, 49, kIpsecAddr),
    entries("children", 932, 8, 98, kIpsecChild),
};

/* The local port of an LLDP counter element and of a neighbour. */
constexpr Field kLldpIface[] = {typed("interface", 13, 9, ATTR_IFACE_DESC)};
constexpr Field kLldpNeighbor[] = {
    typed("interface", 13, 9, ATTR_IFACE_DESC),
    typed("index", 22, 4, ATTR_INT),
    text("interface_name", 26, 16),
};

/* A DHCP server lease (dhcp_lease). */
constexpr Field kDhcpLease[] = {
    typed("address", 13, 36, ATTR_IP_ADDRESS), typed("mac", 49, 7, ATTR_MAC_ADDRESS),
    typed("gre", 56, 36, ATTR_IP_ADDRESS),     typed("ends", 92, 56, ATTR_DATE_TIME),
    u("never", 148, 1),                        text("vrf", 162, 32),
    text("uid", 194, 64),
};

/* The QoS tree's traffic-control counters (beside the handles): bytes,
 * packets, drops, bit/s and packets/s, as the netlink API fills them. */
constexpr Field kQosBaseShape[] = {u("bytes", 21, 8), u("packets", 29, 8), u("drops", 37, 8)};
template <uint32_t At> constexpr Field kQosCounters5[] = {
    u("bytes", At, 8), u("packets", At + 8, 8), u("drops", At + 16, 8), u("bps", At + 24, 8), u("pps", At + 32, 8)};
constexpr Field kQosPolice[] = {
    u("conform_bytes", 45, 8),  u("conform_packets", 53, 8),  u("conform_bps", 61, 8),  u("conform_pps", 69, 8),
    u("exceed_bytes", 77, 8),   u("exceed_packets", 85, 8),   u("exceed_bps", 93, 8),   u("exceed_pps", 101, 8),
    u("violate_bytes", 109, 8), u("violate_packets", 117, 8), u("violate_bps", 125, 8), u("violate_pps", 133, 8),
};

/* The WAN balancer's health test and rule outbound, as its dump gives them
 * (the fields past the address are the balancer's own). */
constexpr Field kWanTest[] = {
    typed("address", 13, 36, ATTR_IP_ADDRESS), u("value49", 49, 4), u("value53", 53, 4), u("byte57", 57, 1),
    u("byte58", 58, 1), u("byte59", 59, 1), u("word60", 60, 4), u("word64", 64, 4), u("word68", 68, 4),
    u("word72", 72, 4), u("word76", 76, 4), u("word80", 80, 4),
};
constexpr Field kWanRuleOutbound[] = {typed("interface", 13, 9, ATTR_IFACE_DESC), u("byte22", 22, 1)};

struct ViewEntry {
    uint32_t type;
    const Field *fields;
    size_t n;
};

template <size_t N> constexpr ViewEntry view(uint32_t type, const Field (&fields)[N])
{
    return ViewEntry{type, fields, N};
}

/* Bridges and their communities (the communities file's records). */
constexpr Field kBridge[] = {typed("interface", 13, 9, ATTR_IFACE_DESC), text("location", 22, 33)};
constexpr Field kBridgeCommunity[] = {text("domain", 13, 246), u("vlan", 259, 4)};
constexpr Field kBridgeCommunityMember[] = {typed("interface", 13, 9, ATTR_IFACE_DESC)};

/* The security-screen counters: the family (1 IPv4, 2 IPv6), the 26
 * counter slots since the last reset and the baseline the reset took. */
constexpr Field kFirewallAttack[] = {
    u("family", 13, 4),
    Field{"counters", 17, 8, ATTR_UINT64, 26, 8, nullptr, 0},
    Field{"baseline", 225, 8, ATTR_UINT64, 26, 8, nullptr, 0},
};

/* A wavemix SSID's fast-transition neighbour: its MAC. */
constexpr Field kWavemixFbtLink[] = {typed("mac", 13, 7, ATTR_MAC_ADDRESS)};

constexpr ViewEntry kViews[] = {
    view(KRTinfo_type__netinfo_ip_stats, kIpStats),
    view(KRTinfo_type__netinfo_ip_ipv6_stats, kIpv6Stats),
    view(KRTinfo_type__netinfo_interface_stats, kInterfaceStats),
    view(KRTinfo_type__netinfo_icmp_stats, kIcmpStats),
    view(KRTinfo_type__netinfo_icmp_ipv6_stats, kIcmpStats),
    view(KRTinfo_type__sysinfo, kSysinfo),
    view(KRTinfo_type__neighbors_count, kNeighborsCount),
    view(KRTinfo_type__hdd_smart_data, kSmart),
    view(KRTinfo_type__wan_test, kWanTest),
    view(KRTinfo_type__ipv6_wan_test, kWanTest),
    view(KRTinfo_type__wan_rule_outbound, kWanRuleOutbound),
    view(KRTinfo_type__ipv6_wan_rule_outbound, kWanRuleOutbound),
    view(KRTinfo_type__qos_base_iface_queue_shape, kQosBaseShape),
    view(KRTinfo_type__qos_base_iface_shape, kQosBaseShape),
    view(KRTinfo_type__qos_base_iface_rate_limit, kQosBaseShape),
    view(KRTinfo_type__qos_iface_policy_shape, kQosCounters5<21>),
    view(KRTinfo_type__qos_iface_policy_class_shape, kQosCounters5<22>),
    view(KRTinfo_type__qos_iface_policy_police, kQosPolice),
    view(KRTinfo_type__qos_iface_policy_class_match_acl, kQosCounters5<45>),
    view(KRTinfo_type__qos_iface_policy_class_match_dscp, kQosCounters5<33>),
    view(KRTinfo_type__qos_iface_policy_class_match_mpls_exp, kQosCounters5<33>),
    view(KRTinfo_type__qos_iface_policy_class_match_apps, kQosCounters5<29>),
    view(KRTinfo_type__qos_iface_policy_class_match_protocol_nhrp, kQosCounters5<29>),
    view(KRTinfo_type__lldp_iface_stat, kLldpIfaceStat),
    view(KRTinfo_type__lldp_iface, kLldpIface),
    view(KRTinfo_type__lldp_neighbor, kLldpNeighbor),
    view(KRTinfo_type__vrf, kVrf),
    view(KRTinfo_type__ipsec, kIpsec),
    view(KRTinfo_type__bridge, kBridge),
    view(KRTinfo_type__bridge_community, kBridgeCommunity),
    view(KRTinfo_type__bridge_community_member, kBridgeCommunityMember),
    view(KRTinfo_type__dhcp_lease, kDhcpLease),
    view(KRTinfo_type__firewall_attack, kFirewallAttack),
    view(KRTinfo_type__wlc_wavemix_ap_band_ssid_fbt_link, kWavemixFbtLink),
};

} // namespace

int krtinfo_views_register()
{
    for (const ViewEntry &v : kViews)
        if (KRTobject_view_register(v.type, v.fields, v.n) != 0)
            return -1;
    return 0;
}
