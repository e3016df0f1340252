// The library exports exactly the names the catalogue and the host
// interface imply: nothing missing, misspelt or extra.
#include "KRTinfo_object.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::set<std::string> exported_functions(const char *path)
{
    std::set<std::string> out;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat st;
    fstat(fd, &st);
    void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return out;
    auto *base = static_cast<const unsigned char *>(map);
    auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
    auto *sh = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM)
            continue;
        const char *strtab = reinterpret_cast<const char *>(base + sh[sh[i].sh_link].sh_offset);
        auto *sym = reinterpret_cast<const Elf64_Sym *>(base + sh[i].sh_offset);
        size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < n; ++k) {
            if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_VISIBILITY(sym[k].st_other) != STV_DEFAULT)
                continue;
            int bind = ELF64_ST_BIND(sym[k].st_info);
            if (bind != STB_GLOBAL && bind != STB_WEAK)
                continue;
            out.insert(strtab + sym[k].st_name);
        }
    }
    munmap(map, static_cast<size_t>(st.st_size));
    return out;
}

// The host interface and the calls other families and the host make.
const std::set<std::string> kHostInterface = {
    "KRTinfo_callbacks_init",     "KRTinfo_init",          "KRTinfo_fini",
    "KRTinfo_init_root",          "KRTinfo_fini_root",     "KRTinfo_obj_not_found_answer",
    "KRTinfo_obj_supported_range", "KRTinfo_obj_filter_get", "KRTinfo_backup_config", "KRTinfo_restore_config",
    // host hooks and shared helpers
    "KRTinfo_set_reboot_var", "KRTinfo_set_reboot", "KRTinfo_wd_fn_set", "KRTinfo_wd_fn_call",
    "KRTinfo_wd_fn_call_nbus", "KRTinfo_wd_send_alive", "KRTinfo_log_dbg", "KRTinfo_log_inf",
    "KRTinfo_log_err", "KRTinfo_strtok_iface_to_filter", "KRTinfo_buffer_add",
    // transceivers and power supplies: the module read and the EEPROM decoders
    "KRTinfo_get_sfp_status", "ps_get_eeprom_map_type", "parse_board_io_ps_fru",
    "parse_board_io_ps_legacy", "parse_board_io_ps_gpio",
    // byte-order helpers of the interface counter and information blocks
    "KRTinfo_linux_counters_t_bswap", "KRTinfo_utilization_data_t_bswap", "KRTinfo_if_baseinfo_t_bswap",
    "KRTinfo_if_ethinfo_t_bswap", "KRTinfo_history_data_t_bswap",
    // kernel IP statistics: the counter block's byte order and the snmp6 reader
    "KRTinfo_ip_stats_data_convert_byteorder", "get_ipv6_stats_from_file",
    // DHCP server leases: the query splitter and the lease-file rewrite
    "parse_filter_str", "dhcp_db_parser",
    // IPC transports
    "KRTinfo_nbus_init", "KRTinfo_nbus_deinit", "KRTinfo_nbus_get_transport",
    "KRTinfo_zeph_init_interface", "KRTinfo_zeph_close_interface",
    "KRTinfo_zeph_start_ipchub_interface", "KRTinfo_zeph_stop_ipchub_interface",
    "KRTinfo_zeph_restart_ipchub_interface", "KRTinfo_zeph_get_socket_ipchub",
    "KRTinfo_zeph_get_transport_socket_to_server", "KRTinfo_zeph_get_socket_mutex",
    "KRTinfo_zeph_get_transport_socket_mutex", "KRTinfo_peer_is_active",
    // the wireless controller's request path and JSON readers
    "wlc_request_response", "wlc_check_json_status", "wlc_check_json_status_universal",
    "make_command_string", "extract_json_after_prefix", "extract_json_content_between_tags",
    "set_pagination_limit", "create_request_with_command", "get_param_from_json_str",
    "get_param_from_json_str_opt", "get_param_from_json_int32", "get_param_from_json_int32_opt",
    "get_param_from_json_uint32", "get_param_from_json_uint32_opt", "get_param_from_json_int16",
    "get_param_from_json_int16_opt", "get_param_from_json_int8", "get_param_from_json_int8_opt",
    "get_param_from_json_bool", "get_param_from_json_bool_opt", "get_uint64_param_from_json_str",
    "denull", "parse_bool", "convert_str_to_ip4",
    // the host hooks' data
    "is_reboot", "wd_fn", "wd_count",
    // the netlink query worker and the IPC clients' calls
    "KRTinfo_nlapi_get_info", "KRTinfo_send_zeph_msg_to_xxx", "KRTinfo_brasd_send", "KRTinfo_ipchub_send",
    "KRTinfo_cfgmgr_get_bridge", "KRTinfo_bras_get_sync", "KRTinfo_bras_get_services", "KRTinfo_bras_get_sessions",
    "KRTinfo_bras_get_sessions_count", "KRTinfo_bras_get_services_count", "KRTinfo_bras_get_radius_servers",
    "KRTinfo_bras_clear_session", "KRTinfo_bras_clear_sessions", "KRTinfo_envmgr_get_smart",
    "KRTinfo_if_mgr_get_data", "KRTinfo_if_mgr_get_ifstats", "KRTinfo_sla_get_test_results", "KRTinfo_tm_get_tracks",
    "KRTinfo_sla_mgr_get_is_active", "KRTinfo_ntp_get_is_active",
    // calls between the families
    "KRTinfo_nlapi_local_addrs_get", "KRTinfo_nlapi_neighbors_addrs_get", "KRTinfo_vrfs_get_vrfs",
    "KRTinfo_vrrps_short_info_get", "KRTinfo_ip_addresses_get_ifaddrs_from_namespace",
    "KRTinfo_ip_addresses_parse_prefix", "KRTinfo_ip_addresses_ip_address_is_valid",
    "KRTinfo_ip_addresses_create_ip_address", "KRTinfo_ip_addresses_get_dhcp_ifaces",
    "KRTinfo_ip_addresses_is_dhcp_iface", "KRTinfo_ip_addresses_get_deprecated_flag", "KRTinfo_deprecated_prepare",
    "KRTinfo_ip_address_is_deprecated", "deprecated_info_free", "KRTinfo_vrrp_copy_data_file",
    "KRTinfo_neighbors_ifname_is_valid", "KRTinfo_neighbors_state_is_valid",
    // the DNS recursor's control exchange
    "KRTinfo_pdns_get_dns_records", "KRTinfo_pdns_get_dns_negative_records",
    "KRTinfo_pdns_get_forward_zones_recurse", "KRTinfo_pdns_no_data",
    // the bridge communities' text helper
    "strlwr",
    // the spanning-tree daemon client
    "KRTinfo_get_stp_bridge_from_mstpd", "KRTinfo_get_stp_virtual_bridge_from_mstpd",
    "KRTinfo_get_stp_bridge_iface_from_mstpd", "KRTinfo_get_stp_virtual_bridge_iface_from_mstpd",
    // firewall chains: the verdict-to-action map
    "KRTinfo_parse_nft_chain_action",
    // zone interfaces: the remote-access PPP duplicate test
    "KRTinfo_is_duplicate_ppp",
    // security-screen counters: the rebase and the reset
    "update_counters", "firewall_attack_do_reset",
    // sessions: the conntrack delete's helpers
    "KRTinfo_fill_ct", "KRTinfo_fill_addrs", "KRTinfo_fill_l4ports",
};

TEST(Symbols, ExportsMatchTheCatalogue)
{
    std::set<std::string> syms = exported_functions(KRT_LIBRARY_PATH);
    ASSERT_FALSE(syms.empty());
    std::set<std::string> implied = kHostInterface;
    std::set<std::string> type_names;
    for (uint32_t id = 0; id < KRTINFO_CATALOGUE_LEN; ++id) {
        const KRTinfo_type_entry_t &e = krt::catalogue()[id];
        if (!e.name)
            continue;
        type_names.insert(e.name);
        implied.insert(std::string("KRTinfo_") + e.name + "_reflection_init");
        implied.insert(std::string("KRTinfo_init_") + e.name);
        if (e.default_fn)
            implied.insert(std::string("KRTinfo_") + e.name + "_default");
    }
    for (const auto &n : implied)
        EXPECT_TRUE(syms.count(n)) << "missing export " << n;
    for (const auto &s : syms) {
        if (implied.count(s))
            continue;
        // A type's own operations: KRTinfo_<type>_<operation>.
        bool ok = false;
        for (const auto &t : type_names)
            if (s.rfind("KRTinfo_" + t + "_", 0) == 0) {
                ok = true;
                break;
            }
        EXPECT_TRUE(ok) << "unexpected export " << s;
    }
}

} // namespace
