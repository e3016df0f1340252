#include "wlcbt.h"

#include <cstring>

namespace {

#define N(a) (sizeof(a) / sizeof((a)[0]))

constexpr wlcbt_pair_t kApState[] = {{"offline", 1}, {"online", 2},    {"joining", 3}, {"upgrading", 4},
                                     {"rebooting", 5}, {"lost", 6}, {"failed", 7}};
constexpr wlcbt_pair_t kBinding[] = {{"none", 0}, {"ap-entry", 1}, {"ip-pool", 2}};
constexpr wlcbt_pair_t kNetconf[] = {{"disconnected", 1}, {"connecting", 2}, {"connected", 3}};
constexpr wlcbt_pair_t kPower[] = {{"dc", 1}, {"poe", 2}, {"poe+", 3}, {"poe++", 4}};
constexpr wlcbt_pair_t kDlStatus[] = {{"waiting", 1}, {"in-progress", 2}, {"completed", 3}, {"failed", 4}};
constexpr wlcbt_pair_t kDlType[] = {{"firmware", 1}, {"techsupport", 2}, {"traffic-dump", 3}};
constexpr wlcbt_pair_t kDlObject[] = {{"ap", 1}, {"wlc", 2}};

constexpr wlcbt_pair_t kBand[] = {{"2.4", 2}, {"5", 3}, {"6", 4}};
constexpr wlcbt_pair_t kBandwidth[] = {{"20", 1}, {"40", 2}, {"80", 3}, {"160", 4}, {"320", 5}};
constexpr wlcbt_pair_t kMode[] = {{"a", 1}, {"b", 2}, {"g", 3}, {"n", 4}, {"ac", 5}, {"ax", 6}, {"be", 7}};
constexpr wlcbt_pair_t kEap[] = {{"none", 0},      {"md5", 1},    {"tls", 2},   {"ttls", 3},  {"peap", 4},
                                 {"fast", 5},      {"leap", 6},   {"sim", 7},   {"aka", 8},   {"aka-prime", 9},
                                 {"pwd", 10},      {"gtc", 11},   {"mschapv2", 12}, {"otp", 13}, {"ikev2", 14},
                                 {"tnc", 15},      {"eke", 16},   {"psk", 17},  {"sake", 18}, {"gpsk", 19},
                                 {"noob", 20},     {"teap", 21}};
constexpr wlcbt_pair_t kMacAuth[] = {{"none", 0}, {"in-progress", 1}, {"success", 2}, {"failed", 3}};
constexpr wlcbt_pair_t kPortal[] = {{"none", 0}, {"redirected", 1}, {"in-progress", 2}, {"success", 3}, {"failed", 4}};
constexpr wlcbt_pair_t kWlanMethod[] = {{"open", 0},           {"wep", 1},
                                        {"wpa-psk", 2},        {"wpa2-psk", 3},
                                        {"wpa3-sae", 4},       {"wpa-enterprise", 5},
                                        {"wpa2-enterprise", 6}, {"wpa3-enterprise", 7}};
constexpr wlcbt_pair_t kWlanStatus[] = {{"not-authenticated", 0}, {"in-progress", 1}, {"authenticated", 2}};
constexpr wlcbt_pair_t kAlgorithm[] = {{"none", 0}, {"wep40", 1}, {"wep104", 2},  {"tkip", 3},
                                       {"ccmp", 4}, {"ccmp-256", 5}, {"gcmp", 6}, {"gcmp-256", 7}};
constexpr wlcbt_pair_t kRadio[] = {{"radio-1", 1}, {"radio-2", 2}, {"radio-3", 3}};
constexpr wlcbt_pair_t kOperstate[] = {{"up", 0},         {"down", 1},           {"testing", 2}, {"dormant", 3},
                                       {"notpresent", 4}, {"lowerlayerdown", 5}, {"unknown", 6}};
constexpr wlcbt_pair_t kDuplex[] = {{"half", 0}, {"full", 1}, {"auto", 2}};
constexpr wlcbt_pair_t kUpgrade[] = {{"pending", 0}, {"in-progress", 1}, {"done", 2}, {"failed", 3}, {"canceled", 4}};
constexpr wlcbt_pair_t kFilterType[] = {{"all", 0}, {"mac", 1}, {"location", 2}};
constexpr wlcbt_pair_t kSaStatus[] = {{"pending", 1}, {"approved", 2}, {"rejected", 3}};

constexpr wlcbt_board_type_t kBoards[] = {
    {"ap-indoor-1", 1}, {"ap-indoor-2", 2}, {"ap-outdoor-1", 3}, {"ap-wall-1", 4}, {"ap-indoor-6e", 5}};

bool find(const wlcbt_pair_t *p, size_t n, const char *text, uint32_t *out)
{
    if (!text)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (strcmp(p[i].text, text) == 0) {
            *out = p[i].value;
            return true;
        }
    return false;
}

const char *text_of(const wlcbt_pair_t *p, size_t n, uint32_t v)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i].value == v)
            return p[i].text;
    return nullptr;
}

uint32_t plain(const wlcbt_pair_t *p, size_t n, const char *text, uint32_t unknown)
{
    uint32_t v = unknown;
    return find(p, n, text, &v) ? v : unknown;
}

} // namespace

extern "C" {

#define VERDICT(fn, table)                                                                        \
    bool fn(const char *text, uint32_t *out)                                                      \
    {                                                                                             \
        uint32_t v;                                                                               \
        if (!out || !find(table, N(table), text, &v))                                             \
            return false;                                                                         \
        *out = v;                                                                                 \
        return true;                                                                              \
    }
VERDICT(wlcbt_ap_state_str_to_enum, kApState)
VERDICT(wlcbt_cfd_binding_type_str_to_enum, kBinding)
VERDICT(wlcbt_netconf_connection_state_str_to_enum, kNetconf)
VERDICT(wlcbt_power_supply_str_to_enum, kPower)
VERDICT(wlcbt_background_download_status_str_to_enum, kDlStatus)
VERDICT(wlcbt_background_download_type_str_to_enum, kDlType)
VERDICT(wlcbt_background_download_object_type_str_to_enum, kDlObject)
#undef VERDICT

#define PLAIN(fn, table, unknown)                                                                 \
    uint32_t fn(const char *text)                                                                 \
    {                                                                                             \
        return plain(table, N(table), text, unknown);                                             \
    }
PLAIN(wlcbt_band_str_to_enum, kBand, 0)
PLAIN(wlcbt_monitoring_bandwidth_str_to_enum, kBandwidth, 0)
PLAIN(wlcbt_wireless_mode_str_to_enum, kMode, 0)
PLAIN(wlcbt_eap_method_str_to_enum, kEap, 22)
PLAIN(wlcbt_mac_auth_status_str_to_enum, kMacAuth, 4)
PLAIN(wlcbt_portal_auth_status_str_to_enum, kPortal, 5)
PLAIN(wlcbt_wlan_auth_method_str_to_enum, kWlanMethod, 8)
PLAIN(wlcbt_wlan_auth_status_str_to_enum, kWlanStatus, 3)
PLAIN(wlcbt_auth_algorithm_str_to_enum, kAlgorithm, 8)
PLAIN(wlcbt_radio_str_to_enum, kRadio, 0)
PLAIN(wlcbt_operstate_str_to_enum, kOperstate, 7)
PLAIN(wlcbt_duplex_mode_str_to_enum, kDuplex, 3)
PLAIN(wlcbt_upgrade_ap_status_str_to_enum, kUpgrade, 5)
PLAIN(wlcbt_upgrade_ap_filter_type_str_to_enum, kFilterType, 3)
PLAIN(wlcbt_sa_status_str_to_enum, kSaStatus, 0)
#undef PLAIN

const char *wlcbt_radio_enum_to_str(uint32_t value)
{
    return text_of(kRadio, N(kRadio), value);
}

const char *wlcbt_upgrade_ap_filter_type_enum_to_str(uint32_t value)
{
    return text_of(kFilterType, N(kFilterType), value);
}

int wlcbt_get_id_by_board_type_name(const char *name)
{
    if (!name)
        return -2;
    for (const auto &b : kBoards)
        if (strcmp(b.name, name) == 0)
            return b.id;
    return -1;
}

const wlcbt_table_t *wlcbt_tables(size_t *count)
{
#define V(name, t, fn) {name, t, N(t), 0, fn, nullptr, nullptr}
#define P(name, t, unknown, fn, to) {name, t, N(t), unknown, nullptr, fn, to}
    static const wlcbt_table_t tables[] = {
        V("ap_state", kApState, wlcbt_ap_state_str_to_enum),
        V("cfd_binding_type", kBinding, wlcbt_cfd_binding_type_str_to_enum),
        V("netconf_connection_state", kNetconf, wlcbt_netconf_connection_state_str_to_enum),
        V("power_supply", kPower, wlcbt_power_supply_str_to_enum),
        V("background_download_status", kDlStatus, wlcbt_background_download_status_str_to_enum),
        V("background_download_type", kDlType, wlcbt_background_download_type_str_to_enum),
        V("background_download_object_type", kDlObject, wlcbt_background_download_object_type_str_to_enum),
        P("band", kBand, 0, wlcbt_band_str_to_enum, nullptr),
        P("monitoring_bandwidth", kBandwidth, 0, wlcbt_monitoring_bandwidth_str_to_enum, nullptr),
        P("wireless_mode", kMode, 0, wlcbt_wireless_mode_str_to_enum, nullptr),
        P("eap_method", kEap, 22, wlcbt_eap_method_str_to_enum, nullptr),
        P("mac_auth_status", kMacAuth, 4, wlcbt_mac_auth_status_str_to_enum, nullptr),
        P("portal_auth_status", kPortal, 5, wlcbt_portal_auth_status_str_to_enum, nullptr),
        P("wlan_auth_method", kWlanMethod, 8, wlcbt_wlan_auth_method_str_to_enum, nullptr),
        P("wlan_auth_status", kWlanStatus, 3, wlcbt_wlan_auth_status_str_to_enum, nullptr),
        P("auth_algorithm", kAlgorithm, 8, wlcbt_auth_algorithm_str_to_enum, nullptr),
        P("radio", kRadio, 0, wlcbt_radio_str_to_enum, wlcbt_radio_enum_to_str),
        P("operstate", kOperstate, 7, wlcbt_operstate_str_to_enum, nullptr),
        P("duplex_mode", kDuplex, 3, wlcbt_duplex_mode_str_to_enum, nullptr),
        P("upgrade_ap_status", kUpgrade, 5, wlcbt_upgrade_ap_status_str_to_enum, nullptr),
        P("upgrade_ap_filter_type", kFilterType, 3, wlcbt_upgrade_ap_filter_type_str_to_enum,
          wlcbt_upgrade_ap_filter_type_enum_to_str),
        P("sa_status", kSaStatus, 0, wlcbt_sa_status_str_to_enum, nullptr),
    };
#undef V
#undef P
    if (count)
        *count = N(tables);
    return tables;
}

const wlcbt_board_type_t *wlcbt_board_types(size_t *count)
{
    if (count)
        *count = N(kBoards);
    return kBoards;
}

} // extern "C"
