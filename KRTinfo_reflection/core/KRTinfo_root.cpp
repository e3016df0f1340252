/*
 * The root object: one contiguous record owned by the host, holding every
 * top-level object in place at full capacity; and the library's start and
 * end (KRTinfo_init, KRTinfo_fini).
 */
#include "KRTinfo_object.h"

#include "KRTobject.h"

namespace {

using krt::MemberDecl;

/* Members in declaration order (the member fill cases 1..58). */
constexpr MemberDecl kRootMembers[] = {
    {"ip-neighbors", 10297836, KRTinfo_ip_neighbors_reflection_init, KRTinfo_init_ip_neighbors, KRTinfo_type__ip_neighbors},
    {"bridge-interfaces", 9977218, KRTinfo_bridge_interfaces_reflection_init, KRTinfo_init_bridge_interfaces, KRTinfo_type__bridge_interfaces},
    {"bridges", 10223231, KRTinfo_bridges_reflection_init, KRTinfo_init_bridges, KRTinfo_type__bridges},
    {"cpu", 10227244, KRTinfo_cpu_reflection_init, KRTinfo_init_cpu, KRTinfo_type__cpu},
    {"nhrp-peers", 10232287, KRTinfo_nhrp_peers_reflection_init, KRTinfo_init_nhrp_peers, KRTinfo_type__nhrp_peers},
    {"sysinfo", 15182586, KRTinfo_sysinfo_reflection_init, KRTinfo_init_sysinfo, KRTinfo_type__sysinfo},
    {"netinfo", 15182648, KRTinfo_netinfo_reflection_init, KRTinfo_init_netinfo, KRTinfo_type__netinfo},
    {"firewall", 4459108, KRTinfo_firewall_reflection_init, KRTinfo_init_firewall, KRTinfo_type__firewall},
    {"interfaces", 139222, KRTinfo_interfaces_reflection_init, KRTinfo_init_interfaces, KRTinfo_type__interfaces},
    {"interfaces_stats", 176675, KRTinfo_interfaces_stats_reflection_init, KRTinfo_init_interfaces_stats, KRTinfo_type__interfaces_stats},
    {"ip-addresses", 214128, KRTinfo_ip_addresses_reflection_init, KRTinfo_init_ip_addresses, KRTinfo_type__ip_addresses},
    {"ipv6_wan", 33389153, KRTinfo_ipv6_wan_reflection_init, KRTinfo_init_ipv6_wan, KRTinfo_type__ipv6_wan},
    {"iuvs", 13, KRTinfo_iuvs_reflection_init, KRTinfo_init_iuvs, KRTinfo_type__iuvs},
    {"remote-accesses", 3921495, KRTinfo_remote_accesses_reflection_init, KRTinfo_init_remote_accesses, KRTinfo_type__remote_accesses},
    {"qos", 14657865, KRTinfo_qos_reflection_init, KRTinfo_init_qos, KRTinfo_type__qos},
    {"tunnels", 3478141, KRTinfo_tunnels_reflection_init, KRTinfo_init_tunnels, KRTinfo_type__tunnels},
    {"tunnels_stats", 3699818, KRTinfo_tunnels_stats_reflection_init, KRTinfo_init_tunnels_stats, KRTinfo_type__tunnels_stats},
    {"vrrps", 9794880, KRTinfo_vrrps_reflection_init, KRTinfo_init_vrrps, KRTinfo_type__vrrps},
    {"sfps", 15176112, KRTinfo_sfps_reflection_init, KRTinfo_init_sfps, KRTinfo_type__sfps},
    {"pss", 15182557, KRTinfo_pss_reflection_init, KRTinfo_init_pss, KRTinfo_type__pss},
    {"physical-interfaces", 15452998, KRTinfo_physical_interfaces_reflection_init, KRTinfo_init_physical_interfaces, KRTinfo_type__physical_interfaces},
    {"mac_addresses", 35109852, KRTinfo_mac_addresses_reflection_init, KRTinfo_init_mac_addresses, KRTinfo_type__mac_addresses},
    {"ipsecs", 15453650, KRTinfo_ipsecs_reflection_init, KRTinfo_init_ipsecs, KRTinfo_type__ipsecs},
    {"ipsec_sas", 15457663, KRTinfo_ipsec_sas_reflection_init, KRTinfo_init_ipsec_sas, KRTinfo_type__ipsec_sas},
    {"lacp", 33478005, KRTinfo_lacp_reflection_init, KRTinfo_init_lacp, KRTinfo_type__lacp},
    {"vrfs", 33478470, KRTinfo_vrfs_reflection_init, KRTinfo_init_vrfs, KRTinfo_type__vrfs},
    {"smart-hdds-data", 33480013, KRTinfo_hdds_smart_data_reflection_init, KRTinfo_init_hdds_smart_data, KRTinfo_type__hdds_smart_data},
    {"dns-records", 33480034, KRTinfo_dns_records_reflection_init, KRTinfo_init_dns_records, KRTinfo_type__dns_records},
    {"dns-negative-records", 33488239, KRTinfo_dns_negative_records_reflection_init, KRTinfo_init_dns_negative_records, KRTinfo_type__dns_negative_records},
    {"dns-servers", 33496444, KRTinfo_dns_servers_reflection_init, KRTinfo_init_dns_servers, KRTinfo_type__dns_servers},
    {"bras", 33497849, KRTinfo_bras_reflection_init, KRTinfo_init_bras, KRTinfo_type__bras},
    {"radius", 35106290, KRTinfo_radius_reflection_init, KRTinfo_init_radius, KRTinfo_type__radius},
    {"vlans", 16481676, KRTinfo_vlans_reflection_init, KRTinfo_init_vlans, KRTinfo_type__vlans},
    {"dhcp", 16514441, KRTinfo_dhcp_reflection_init, KRTinfo_init_dhcp, KRTinfo_type__dhcp},
    {"wan", 33300301, KRTinfo_wan_reflection_init, KRTinfo_init_wan, KRTinfo_type__wan},
    {"lldp", 35106636, KRTinfo_lldp_reflection_init, KRTinfo_init_lldp, KRTinfo_type__lldp},
    {"sla_tests", 35125958, KRTinfo_sla_tests_reflection_init, KRTinfo_init_sla_tests, KRTinfo_type__sla_tests},
    {"ntp-peers", 36725971, KRTinfo_ntp_peers_reflection_init, KRTinfo_init_ntp_peers, KRTinfo_type__ntp_peers},
    {"modems", 35125865, KRTinfo_modems_reflection_init, KRTinfo_init_modems, KRTinfo_type__modems},
    {"ips-counters", 36728565, KRTinfo_ips_counters_reflection_init, KRTinfo_init_ips_counters, KRTinfo_type__ips_counters},
    {"ips-loaded-rules", 36729043, KRTinfo_ips_loaded_rules_reflection_init, KRTinfo_init_ips_loaded_rules, KRTinfo_type__ips_loaded_rules},
    {"ips-servers", 36729088, KRTinfo_ips_servers_reflection_init, KRTinfo_init_ips_servers, KRTinfo_type__ips_servers},
    {"mdns", 36729365, KRTinfo_mdns_reflection_init, KRTinfo_init_mdns, KRTinfo_type__mdns},
    {"tracks", 37646882, KRTinfo_tracks_reflection_init, KRTinfo_init_tracks, KRTinfo_type__tracks},
    {"ips-vendors", 37647695, KRTinfo_ips_vendors_reflection_init, KRTinfo_init_ips_vendors, KRTinfo_type__ips_vendors},
    {"ips-cf-cache-entries", 37649567, KRTinfo_ips_cf_cache_entries_reflection_init, KRTinfo_init_ips_cf_cache_entries, KRTinfo_type__ips_cf_cache_entries},
    {"netflow", 37647788, KRTinfo_netflow_reflection_init, KRTinfo_init_netflow, KRTinfo_type__netflow},
    {"crypto", 36726240, KRTinfo_crypto_reflection_init, KRTinfo_init_crypto, KRTinfo_type__crypto},
    {"stp", 37911724, KRTinfo_stp_reflection_init, KRTinfo_init_stp, KRTinfo_type__stp},
    {"wlc", 37947779, KRTinfo_wlc_reflection_init, KRTinfo_init_wlc, KRTinfo_type__wlc},
    {"wlc-database", 80230844, KRTinfo_wlc_database_reflection_init, KRTinfo_init_wlc_database, KRTinfo_type__wlc_database},
    {"crypto-keys", 36728504, KRTinfo_crypto_keys_reflection_init, KRTinfo_init_crypto_keys, KRTinfo_type__crypto_keys},
    {"crypto-sync", 80230869, KRTinfo_crypto_sync_reflection_init, KRTinfo_init_crypto_sync, KRTinfo_type__crypto_sync},
    {"web-sync", 80231063, KRTinfo_web_sync_reflection_init, KRTinfo_init_web_sync, KRTinfo_type__web_sync},
    {"softgre-controller", 80781722, KRTinfo_softgre_controller_reflection_init, KRTinfo_init_softgre_controller, KRTinfo_type__softgre_controller},
    {"multilinks", 80231088, KRTinfo_multilinks_reflection_init, KRTinfo_init_multilinks, KRTinfo_type__multilinks},
    {"auth-guard", 80231133, KRTinfo_auth_guard_reflection_init, KRTinfo_init_auth_guard, KRTinfo_type__auth_guard},
    {"acl", 80263985, KRTinfo_acl_reflection_init, KRTinfo_init_acl, KRTinfo_type__acl},
};
constexpr size_t kRootMemberCount = sizeof kRootMembers / sizeof kRootMembers[0];
static_assert(kRootMemberCount == 58);

/* The order in which KRTinfo_init_root initialises the members. */
constexpr uint8_t kRootInitOrder[] = {12, 8, 9, 15, 16, 13, 7, 17, 1, 2, 3, 27, 28, 29, 4, 0, 14, 26, 19, 49, 50, 18, 10, 5, 6, 20, 21, 22, 23, 32, 33, 34, 11, 24, 35, 25, 30, 31, 38, 42, 36, 37, 39, 40, 44, 41, 45, 47, 51, 48, 46, 43, 52, 55, 53, 54, 56, 57};
static_assert(sizeof kRootInitOrder == kRootMemberCount);

constexpr uint64_t member_size(const MemberDecl &m)
{
    return krt::catalogue_size(m.type);
}

/* The members tile the record: sorted by offset, each ends where the next
 * begins and the last at the end of the root. */
constexpr bool root_layout_ok()
{
    uint64_t off[kRootMemberCount], size[kRootMemberCount];
    for (size_t i = 0; i < kRootMemberCount; ++i) {
        off[i] = kRootMembers[i].offset;
        size[i] = member_size(kRootMembers[i]);
    }
    for (size_t i = 1; i < kRootMemberCount; ++i) // insertion sort by offset
        for (size_t j = i; j > 0 && off[j - 1] > off[j]; --j) {
            uint64_t t = off[j];
            off[j] = off[j - 1];
            off[j - 1] = t;
            t = size[j];
            size[j] = size[j - 1];
            size[j - 1] = t;
        }
    uint64_t at = KRTINFO_HDR_SIZE;
    for (size_t i = 0; i < kRootMemberCount; ++i) {
        if (off[i] != at || size[i] == 0)
            return false;
        at += size[i];
    }
    return at == krt::size_root;
}
static_assert(krt::size_root == 80781892);
static_assert(root_layout_ok());

const krt::TypeDecl kRootDecl{
    .id = KRTinfo_type__root,
    .tag = "root",
    .kind = MAP,
    .members = kRootMembers,
    .member_base = 1,
};

} // namespace

KRT_EXPORT KRTobject_reflection_t *KRTinfo_root_reflection_init(void) noexcept
{
    static krt::Descriptor d;
    return krt::build_descriptor(d, kRootDecl);
}

KRT_EXPORT void KRTinfo_init_root(void *o, void *parent) noexcept
{
    KRT_ARG_VOID(o);
    krt::hdr_write(o, KRTinfo_type__root, parent);
    KRTinfo_root_reflection_init();
    krt::hdr_set_active(o, true);
    char *base = static_cast<char *>(o);
    for (uint8_t i : kRootInitOrder)
        kRootMembers[i].init(base + kRootMembers[i].offset, o);
    krt::trace_plain(krt::Trace::Memory, "RU-ROV root = %.3f Kbytes",
                     static_cast<double>(krt::size_root) / 1024.0);
    KRTobject_print_size_objects(0, o);
}

KRT_EXPORT int KRTinfo_init(void *info) noexcept
{
    KRT_ARG(info, -1);
    KRTinfo_init_root(info, nullptr);
    return 0;
}

KRT_EXPORT void KRTinfo_fini_root(void *root) noexcept
{
    KRT_ARG_VOID(root);
    krt::release_tree(root);
    KRTobject_clear(root);
}

KRT_EXPORT int KRTinfo_fini(void *info) noexcept
{
    KRT_ARG(info, -1);
    const KRTinfo_type_entry_t *cat = KRTobject_clbks.catalogue;
    if (!cat) {
        /* The callbacks were never handed over: nothing to walk. */
        krt::log_ptr_null(__func__, __LINE__, "KRTobject_clbks.catalogue");
        return -1;
    }
    KRTinfo_fini_root(info);
    for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN && id < KRTobject_clbks.catalogue_len; ++id) {
        const KRTinfo_type_entry_t &e = cat[id];
        if (!e.reflection_init) {
            krt::log_ptr_null(__func__, __LINE__, "_ref");
            continue;
        }
        KRTobject_reflection_t *ref = e.reflection_init();
        if (!ref) {
            krt::log_ptr_null(__func__, __LINE__, "ref");
            krt::log_ptr_null(__func__, __LINE__, "_ref");
            continue;
        }
        KRTobject_reflection_clear(ref);
    }
    return 0;
}
