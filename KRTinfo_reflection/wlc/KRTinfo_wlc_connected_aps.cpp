/*
 * The access points the controller knows ("wlc-connected-aps"): filled
 * from the REPORT command, keyed by the AP's MAC, named "ap <slot>". The
 * container's do operation (the AP actions) is in KRTinfo_wlc_ap_actions.cpp.
 *
 * The AP's "password" is copied like the other texts for the host, and is
 * never written to a trace.
 */
#include "KRTinfo_wlc_family.h"

#include "KRTinfo_packed.h"
#include "wlcbt.h"

#include <cstdio>
#include <cstring>

namespace {

#pragma pack(push, 1)
// One access point, as a packed record whose layout is fixed by the assertions below. Values wider
// than a byte can lie at unaligned addresses (number starts at 13, mac at 17), so code that passes
// their addresses around goes through the packed helpers. The number is used for the element's
// display name and is the only field after the header that is not published as an attribute.
struct wlc_connected_ap_t {
    KRTinfo_object_hdr_t hdr;
    uint32_t number;
    network_mac_address_t mac;
    network_ip_address_t ip_addr;
    int32_t board_type_id;
    uint32_t state;
    uint32_t configured_as;
    uint32_t netconf_connection_state;
    char sw_version[33];
    char serial_number[16];
    char hw_revision[8];
    uint32_t power_supply;
    char state_description[256];
    uint32_t first_activity;
    uint32_t connected_at;
    uint32_t last_activity;
    uint32_t client_count;
    uint32_t client_count_2g;
    uint32_t client_count_5g;
    uint32_t client_count_6g;
    char config_name[256];
    char config_description[256];
    char password[256];
    char location[256];
    char hostname[64];
    uint32_t uptime;
    uint32_t active_uptime;
    char last_reboot_reason[64];
    uint8_t just_created_cache;
    uint32_t total_count;
};
#pragma pack(pop)
using ap_t = wlc_connected_ap_t;
// Pin the layout at points where a changed field would shift what follows. For example, sw_version
// starts at 76 because board_type_id at 60 and the three enums after it take 16 bytes.
static_assert(sizeof(ap_t) == krt::size_wlc_connected_ap);
static_assert(offsetof(ap_t, mac) == 17);
static_assert(offsetof(ap_t, ip_addr) == 24);
static_assert(offsetof(ap_t, board_type_id) == 60);
static_assert(offsetof(ap_t, sw_version) == 76);
static_assert(offsetof(ap_t, serial_number) == 109);
static_assert(offsetof(ap_t, power_supply) == 133);
static_assert(offsetof(ap_t, state_description) == 137);
static_assert(offsetof(ap_t, first_activity) == 393);
static_assert(offsetof(ap_t, config_name) == 421);
static_assert(offsetof(ap_t, password) == 933);
static_assert(offsetof(ap_t, hostname) == 1445);
static_assert(offsetof(ap_t, last_reboot_reason) == 1517);
static_assert(offsetof(ap_t, just_created_cache) == 1581);
static_assert(offsetof(ap_t, total_count) == 1582);

// Used in three places that must agree: the slots in the container (13 + 8 * 1000 = 8013 bytes),
// the capacity in both descriptions of the list, and the limit sent with the request.
constexpr uint32_t kMaxAps = 1000;
static_assert(krt::size_wlc_connected_aps == KRTINFO_HDR_SIZE + 8 * kMaxAps);

/* Neither written nor read: selection goes to the controller. */
uint8_t g_filter;
const krt::FilterRegistrar reg_filter(KRTinfo_type__wlc_connected_aps, &g_filter);

// Elements are matched by MAC address and not by their display name. number_offset points the
// shared helpers at the field that the "ap %u" name is made from.
const krt::wlc::Family kAps{
    .capacity = kMaxAps,
    .elem_size = sizeof(ap_t),
    .elem_init = KRTinfo_init_wlc_connected_ap,
    .key = krt::wlc::KeyKind::Mac,
    .key_offset = offsetof(ap_t, mac),
    .limit_text = "reached the limit of the number of connected APs",
    .clear_expr = "*connected_ap",
    .clear_text = "wlc connected aps element clear: no connected ap",
    .number_offset = offsetof(ap_t, number),
};

constexpr krt::AttrDecl kApAttrs[] = {
    KRT_ATTR(ATTR_MAC_ADDRESS, ap_t, mac, "mac"),
    KRT_ATTR(ATTR_IP_ADDRESS, ap_t, ip_addr, "ip-addr"),
    KRT_ATTR(ATTR_INT, ap_t, board_type_id, "board-type-id"),
    KRT_ATTR(ATTR_ENUM, ap_t, state, "state"),
    KRT_ATTR(ATTR_ENUM, ap_t, configured_as, "configured-as"),
    KRT_ATTR(ATTR_ENUM, ap_t, netconf_connection_state, "netconf-connection-state"),
    KRT_ATTR(ATTR_TEXT, ap_t, sw_version, "sw-version"),
    KRT_ATTR(ATTR_TEXT, ap_t, serial_number, "serial-number"),
    KRT_ATTR(ATTR_TEXT, ap_t, hw_revision, "hw-revision"),
    KRT_ATTR(ATTR_ENUM, ap_t, power_supply, "power-supply"),
    KRT_ATTR(ATTR_TEXT, ap_t, state_description, "state-description"),
    KRT_ATTR(ATTR_UINT, ap_t, first_activity, "first-activity"),
    KRT_ATTR(ATTR_UINT, ap_t, connected_at, "connected-at"),
    KRT_ATTR(ATTR_UINT, ap_t, last_activity, "last-activity"),
    KRT_ATTR(ATTR_UINT, ap_t, client_count, "client-count"),
    KRT_ATTR(ATTR_UINT, ap_t, client_count_2g, "client-count-2g"),
    KRT_ATTR(ATTR_UINT, ap_t, client_count_5g, "client-count-5g"),
    KRT_ATTR(ATTR_UINT, ap_t, client_count_6g, "client-count-6g"),
    KRT_ATTR(ATTR_TEXT, ap_t, config_name, "config-name"),
    KRT_ATTR(ATTR_TEXT, ap_t, config_description, "config-description"),
    KRT_ATTR(ATTR_TEXT, ap_t, password, "password"),
    KRT_ATTR(ATTR_TEXT, ap_t, location, "location"),
    KRT_ATTR(ATTR_TEXT, ap_t, hostname, "hostname"),
    KRT_ATTR(ATTR_UINT, ap_t, uptime, "uptime"),
    KRT_ATTR(ATTR_UINT, ap_t, active_uptime, "active-uptime"),
    KRT_ATTR(ATTR_TEXT, ap_t, last_reboot_reason, "last-reboot-reason"),
    KRT_ATTR(ATTR_BOOL, ap_t, just_created_cache, "just-created-cache"),
    KRT_ATTR(ATTR_UINT, ap_t, total_count, "total-count"),
};
// Matches the 28 fields that follow number in the struct, so an attribute dropped from or added to
// the table alone stops the build.
static_assert(sizeof kApAttrs / sizeof kApAttrs[0] == 28);

void ap_defaults(void *o)
{
    // The clearing has to come first, as it would otherwise wipe the -1 set below. Zero is left
    // free to be a board id, with -1 standing for no known board.
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(ap_t) - KRTINFO_HDR_SIZE);
    static_cast<ap_t *>(o)->board_type_id = -1;
}

const krt::TypeDecl kAp{
    .id = KRTinfo_type__wlc_connected_ap,
    .tag = "wlc_connected_ap",
    .kind = MAP,
    .attrs = kApAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = ap_defaults,
};

/* ---- One AP entry of the REPORT reply ----------------------------------------- */

using krt::wlc::Field;
using krt::wlc::kFail;
using krt::wlc::kOpt;
using krt::wlc::Read;

// Takes offset and size from the same field, so a text row always carries the bound of its own
// buffer. The ## before __VA_ARGS__ drops the comma when a row has no extra arguments, as with
// "sw-version".
#define AP_ROW(member, read, field, ...) Field{member, read, offsetof(ap_t, field), sizeof(ap_t::field), ##__VA_ARGS__}

// Kept apart from kRows so that the address is read first; its kFail flag lets an address that
// does not parse reject the entry.
const Field kIpRow[] = {
    AP_ROW("ip-addr", Read::Ip4, ip_addr, kFail, "failed to parse ipv4 str: str is '%s'"),
};

// Read for each AP whatever its binding. The Verdict rows pass the controller's word through a
// wlcbt converter and store the resulting number. Reply names and published names can differ:
// "factory-serial-number" lands in serial_number, published as "serial-number". The password row
// has no trace text, unlike the address row, whose text prints the value; keep it that way so the
// password stays out of traces.
const Field kRows[] = {
    AP_ROW("state", Read::Verdict, state, 0, "failed to convert ap state", nullptr, wlcbt_ap_state_str_to_enum),
    AP_ROW("configured-as", Read::Verdict, configured_as, 0, "failed to convert binding type", nullptr,
           wlcbt_cfd_binding_type_str_to_enum),
    AP_ROW("netconf-connection-state", Read::Verdict, netconf_connection_state, 0,
           "failed to convert netconf connection state", nullptr, wlcbt_netconf_connection_state_str_to_enum),
    AP_ROW("power-supply", Read::Verdict, power_supply, 0, "failed to convert power-supply", nullptr,
           wlcbt_power_supply_str_to_enum),
    AP_ROW("sw-version", Read::Text, sw_version),
    AP_ROW("factory-serial-number", Read::Text, serial_number),
    AP_ROW("hw-revision", Read::Text, hw_revision),
    AP_ROW("state-description", Read::Text, state_description, kOpt),
    AP_ROW("password", Read::Text, password),
    AP_ROW("location", Read::Text, location),
    AP_ROW("hostname", Read::Text, hostname),
    AP_ROW("last-reboot-reason", Read::Text, last_reboot_reason),
    AP_ROW("connected-at", Read::U32, connected_at),
    AP_ROW("first-activity", Read::U32, first_activity),
    AP_ROW("last-activity", Read::U32, last_activity),
    AP_ROW("client-count", Read::U32, client_count),
    AP_ROW("client-count-2g", Read::U32, client_count_2g),
    AP_ROW("client-count-5g", Read::U32, client_count_5g),
    AP_ROW("client-count-6g", Read::U32, client_count_6g),
    AP_ROW("uptime", Read::U32, uptime),
    AP_ROW("active-uptime", Read::U32, active_uptime),
};

/* The configuration entry the AP is bound through, by "configured-as". */
const Field kApEntryRows[] = {
    AP_ROW("config-ap-entry", Read::Text, config_name),
    AP_ROW("config-ap-description", Read::Text, config_description),
};
// Writes to the same two fields as kApEntryRows, so only one of the two tables may be applied to
// an AP.
const Field kIpPoolRows[] = {
    AP_ROW("config-ip-pool", Read::Text, config_name),
    AP_ROW("config-ip-pool-description", Read::Text, config_description),
};

// Read last, after the fields that depend on the binding.
const Field kTailRows[] = {
    AP_ROW("just-created-cache", Read::Bool, just_created_cache),
    AP_ROW("total-count", Read::U32, total_count),
};

// Fills one element from its entry in the reply; false tells the caller to reject the entry. The
// MAC is not read here, because it is the key by which the element was added. Fields are written
// as they are read, so a rejected element may be partly filled.
bool fill_connected_ap(const cJSON *item, void *el)
{
    static constexpr const char *kFn = "fill_connected_ap";
    auto *ap = static_cast<ap_t *>(el);
    if (!krt::wlc::fill_fields(item, el, kIpRow, kFn))
        return false;
    // A board name can be absent from the entry, which is why the looked-up text goes through
    // denull before the conversion.
    const int board = wlcbt_get_id_by_board_type_name(denull(get_param_from_json_str(item, "board-type")));
    // Exactly -1 is let through and stored, the same value ap_defaults sets, so an AP with an
    // unrecognised board is still listed. Only results below that, such as -2, reject the entry.
    if (board < -1) {
        krt::trace(krt::Trace::Debug, kFn, "failed to get board type id from name");
        return false;
    }
    // The field sits in a packed struct, so a plain write through an int32_t pointer could be
    // misaligned.
    krt::packed_put<int32_t>(&ap->board_type_id, board);
    // Must run before the binding is looked at, since it is this call that stores configured_as.
    if (!krt::wlc::fill_fields(item, el, kRows, kFn))
        return false;
    // Chooses where the configuration name comes from: 1 reads the "config-ap-entry" pair, 2 the
    // "config-ip-pool" pair. For any other value both texts stay as they were, which is empty on a
    // fresh element.
    const uint32_t bound = krt::packed_get<uint32_t>(&ap->configured_as);
    if (bound == 1 && !krt::wlc::fill_fields(item, el, kApEntryRows, kFn))
        return false;
    if (bound == 2 && !krt::wlc::fill_fields(item, el, kIpPoolRows, kFn))
        return false;
    return krt::wlc::fill_fields(item, el, kTailRows, kFn);
}

} // namespace

/* The controller's reply read into the object (outside so fuzzers call it). */
namespace krt::wlc {
int fill_connected_aps(const char *body, KRTinfo_err_t *err, void *o);
}

// Three layers work on the answer: reply parses the body and hands over its data, walk_keyed goes
// through the entries and adds an element for each MAC, and fill_connected_ap fills that element.
int krt::wlc::fill_connected_aps(const char *body, KRTinfo_err_t *err, void *o)
{
    static constexpr krt::wlc::ReplyForm kForm{.func = "fill_connected_aps",
                                               .malformed = "fill connected aps: malformed answer\n"};
    // An entry is identified by its "mac" member, so that is what the "%s" of the add failure
    // trace prints.
    static constexpr krt::wlc::EntryForm kEntry{.func = "fill_connected_aps",
                                                .key_member = "mac",
                                                .no_key_trace = "incorrect response from WLC: no ap mac",
                                                .add_fail_trace = "failed to add connected-ap %s",
                                                .reject_trace = "can't init obj connected_ap"};
    return krt::wlc::reply(kForm, body, err, [&](const cJSON *data) {
        // The wrapper lambda only drops the third argument that walk_keyed passes, which is not
        // needed for an AP.
        return krt::wlc::walk_keyed(kAps, kEntry, o, data, err,
                                    [](const cJSON *item, void *el, int) { return fill_connected_ap(item, el); });
    });
}

KRT_DEFINE_TYPE(wlc_connected_ap, kAp);

KRT_EXPORT char *KRTinfo_wlc_connected_ap_name_get(void *o) noexcept
{
    // One buffer serves all APs, so the returned name holds only until the next call and must be
    // copied to be kept. The longest result, "ap 4294967295", takes 14 bytes with its terminator.
    static char name[32];
    return krt::wlc::name_number(kAps, __func__, o, "ap %u", name, sizeof name);
}

KRT_EXPORT int KRTinfo_wlc_connected_aps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    // The selection for the controller travels in str, so a null one is refused before any request
    // is made.
    KRT_ARG(str, -1);
    // The limit asks for no more APs than the list has slots.
    static constexpr krt::wlc::Request kReq{.command = "REPORT", .limit = kMaxAps};
    return krt::wlc::prepare(kReq, __func__, o, err, str, krt::wlc::fill_connected_aps);
}

// The key is the MAC, so the "ap 5" style name handed out by name_get is not what an element is
// created or searched by.
KRT_EXPORT int KRTinfo_wlc_connected_aps_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    (void)root;
    return krt::wlc::create(kAps, __func__, o, name, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_aps_search(void *o, const char *name, void *root) noexcept
{
    (void)root;
    return krt::wlc::search(kAps, __func__, o, name);
}

KRT_EXPORT int KRTinfo_wlc_connected_aps_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::wlc::clear(kAps, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_aps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::wlc::gc(kAps, __func__, o, err);
}

// Keeps no criteria, since the controller has already applied the selection when it answers.
KRT_EXPORT int KRTinfo_wlc_connected_aps_filter_init(void *filter, char *str) noexcept
{
    return krt::wlc::filter_init_none(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_wlc_connected_aps_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::wlc::filter_none(filter, o);
}

// Declared here because kApsDecl needs its address.
KRT_EXPORT int KRTinfo_wlc_connected_aps_do(void *o, KRTinfo_err_t *err, char *str) noexcept;

namespace {

// Describes to the reflection layer the same list that kAps describes to the helpers, so capacity,
// element size and element init must be changed in both. The name getter appears only here.
const krt::TypeDecl kApsDecl{
    .id = KRTinfo_type__wlc_connected_aps,
    .tag = "wlc_connected_aps",
    .kind = ANY_LIST,
    .capacity = kMaxAps,
    .element = {KRTinfo_wlc_connected_ap_reflection_init, KRTinfo_init_wlc_connected_ap, sizeof(ap_t),
                KRTinfo_wlc_connected_ap_name_get},
    .ops = {.search = KRTinfo_wlc_connected_aps_search,
            .create = KRTinfo_wlc_connected_aps_create,
            .container_gc = KRTinfo_wlc_connected_aps_gc,
            .container_prepare = KRTinfo_wlc_connected_aps_prepare,
            .clear = KRTinfo_wlc_connected_aps_clear,
            .filter_init = KRTinfo_wlc_connected_aps_filter_init,
            .filter_is_filtered_object = KRTinfo_wlc_connected_aps_filter_is_filtered_object,
            .container_do = KRTinfo_wlc_connected_aps_do},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_connected_aps, kApsDecl);
