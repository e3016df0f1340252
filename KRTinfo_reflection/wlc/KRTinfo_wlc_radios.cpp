/*
 * The radios of the access points ("wlc-connected-ap-radios"), from
 * GET_AP_RADIO_PARAMS: one entry per AP with its radios in "params"; every
 * radio takes an element of its own (no key), named from its AP's MAC and
 * its radio name.
 */
#include "KRTinfo_wlc_family.h"

#include "KRTinfo_packed.h"
#include "wlcbt.h"

#include <cstdio>
#include <cstring>

namespace {

#pragma pack(push, 1)
// One radio as a packed record whose layout is fixed by the asserts below. Packing leaves the
// 32-bit fields unaligned (radio_name sits at offset 13), so they are read through packed_get
// rather than by pointer. A new or moved field also affects the attribute table, the row tables
// and the fill in radio_defaults.
struct radio_t {
    KRTinfo_object_hdr_t hdr;
    uint32_t radio_name;
    uint32_t band;
    // Comes from the access point's entry and is the same for all its radios; mac below is the
    // radio's own "hwaddr".
    network_mac_address_t ap_mac;
    network_mac_address_t mac;
    // Set to 1 only when the reply says the radio is up. While it is 0, the fields from channel on
    // hold their initial values.
    uint8_t status;
    uint32_t channel;
    uint32_t bandwidth;
    char tx_power[16];
    char eirp[16];
    uint32_t frequency;
    // Starts at 0, not -1: the 0xff fill in radio_defaults begins at the next field.
    int16_t noise_level;
    // This field and the eight after it, up to packet_error_rate, start at -1, so a figure that
    // was never reported differs from a real 0. They must stay together, with just_created_cache
    // right behind them, because one memset covers the run.
    int8_t utilization;
    int8_t average_utilization;
    int8_t max_utilization;
    int8_t rx_utilization;
    int8_t tx_utilization;
    int8_t non_wifi_interference;
    int8_t ap_interference_ratio;
    int8_t co_channel_interference;
    int8_t packet_error_rate;
    uint8_t just_created_cache;
};
#pragma pack(pop)
static_assert(sizeof(radio_t) == krt::size_wlc_connected_ap_radio);
// The offsets follow from the packing: 13 bytes of header plus two 32-bit fields put ap_mac at 21,
// and two 7-byte MAC records put status at 35.
static_assert(offsetof(radio_t, ap_mac) == 21 && offsetof(radio_t, status) == 35);
static_assert(offsetof(radio_t, tx_power) == 44 && offsetof(radio_t, frequency) == 76);
static_assert(offsetof(radio_t, noise_level) == 80 && offsetof(radio_t, packet_error_rate) == 90);

constexpr uint32_t kMaxRadios = 9000;
// The list object is its header plus one 8-byte slot per possible radio, 72000 bytes of slots for
// 9000 radios. Changing the capacity means changing the published size too.
static_assert(krt::size_wlc_connected_ap_radios == KRTINFO_HDR_SIZE + 8 * kMaxRadios);

uint8_t g_filter; /* neither written nor read */
const krt::FilterRegistrar reg_filter(KRTinfo_type__wlc_connected_ap_radios, &g_filter);

// Shared by create, clear and gc, so all three work with the same capacity and element size.
const krt::wlc::Family kRadios{
    .capacity = kMaxRadios,
    .elem_size = sizeof(radio_t),
    .elem_init = KRTinfo_init_wlc_connected_ap_radio,
    .key = krt::wlc::KeyKind::None,
    .create = krt::wlc::Create::InactiveElseEmpty,
    .limit_text = "reached the limit of the number of connected AP radios\n",
    .clear_expr = "*connected_ap_radio",
    .clear_text = "wlc connected ap radios element clear: no connected ap radio\n",
    .alloc_expr = "ready_iface",
};

#define R_ATTR(type, field, name) KRT_ATTR(type, radio_t, field, name)
// One row for each of the 21 fields after the header, tying the field to its attribute name. The
// names match the members of the reply except for "mac", which the reply calls "hwaddr".
constexpr krt::AttrDecl kAttrs[] = {
    R_ATTR(ATTR_ENUM, radio_name, "radio-name"),
    R_ATTR(ATTR_ENUM, band, "band"),
    R_ATTR(ATTR_MAC_ADDRESS, ap_mac, "ap-mac"),
    R_ATTR(ATTR_MAC_ADDRESS, mac, "mac"),
    R_ATTR(ATTR_BOOL, status, "status"),
    R_ATTR(ATTR_UINT, channel, "channel"),
    R_ATTR(ATTR_ENUM, bandwidth, "bandwidth"),
    R_ATTR(ATTR_TEXT, tx_power, "tx-power"),
    R_ATTR(ATTR_TEXT, eirp, "eirp"),
    R_ATTR(ATTR_UINT, frequency, "frequency"),
    R_ATTR(ATTR_INT, noise_level, "noise-level"),
    R_ATTR(ATTR_INT, utilization, "utilization"),
    R_ATTR(ATTR_INT, average_utilization, "average-utilization"),
    R_ATTR(ATTR_INT, max_utilization, "max-utilization"),
    R_ATTR(ATTR_INT, rx_utilization, "rx-utilization"),
    R_ATTR(ATTR_INT, tx_utilization, "tx-utilization"),
    R_ATTR(ATTR_INT, non_wifi_interference, "non-wifi-interference"),
    R_ATTR(ATTR_INT, ap_interference_ratio, "ap-interference-ratio"),
    R_ATTR(ATTR_INT, co_channel_interference, "co-channel-interference"),
    R_ATTR(ATTR_INT, packet_error_rate, "packet-error-rate"),
    R_ATTR(ATTR_BOOL, just_created_cache, "just-created-cache"),
};
#undef R_ATTR
// Catches a row that was added or dropped, but not a new struct field that has no row.
static_assert(sizeof kAttrs / sizeof kAttrs[0] == 21);

// Sets the state of a radio before anything is read. The fill functions count on it, since they
// skip what the reply lacks and leave these values standing.
void radio_defaults(void *o)
{
    auto *r = static_cast<radio_t *>(o);
    // Starts behind the header, so whatever the header already holds survives.
    std::memset(reinterpret_cast<char *>(r) + KRTINFO_HDR_SIZE, 0, sizeof *r - KRTINFO_HDR_SIZE);
    // The MAC records get their own initialiser after the zeroing; the name getter later looks at
    // is_set to tell whether an address was stored.
    network_mac_address_init(&r->ap_mac);
    network_mac_address_init(&r->mac);
    // Covers offsets 82 to 90, nine int8_t fields, and a byte of 0xff reads as -1 there. The
    // length comes from the offset of just_created_cache, which therefore stays 0.
    std::memset(&r->utilization, 0xff, offsetof(radio_t, just_created_cache) - offsetof(radio_t, utilization));
}

const krt::TypeDecl kRadio{
    .id = KRTinfo_type__wlc_connected_ap_radio,
    .tag = "wlc_connected_ap_radio",
    .kind = MAP,
    .attrs = kAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = radio_defaults,
};

using krt::wlc::Field;
using krt::wlc::kOpt;
using krt::wlc::Read;
// Takes offset and size from the same field, so a row cannot pair one field's place with another's
// width. The Read kind still has to be matched to the field by hand. The ## drops the comma when a
// row gives no flags.
#define RW(member, read, field, ...) Field{member, read, offsetof(radio_t, field), sizeof(radio_t::field), ##__VA_ARGS__}

/* The figures of a radio that is up. */
const Field kUpRows[] = {
    RW("channel", Read::U32, channel, kOpt),
    RW("frequency", Read::U32, frequency, kOpt),
    RW("bandwidth", Read::Enum, bandwidth, kOpt, nullptr, wlcbt_monitoring_bandwidth_str_to_enum),
    RW("tx-power", Read::Text, tx_power, kOpt),
    RW("eirp", Read::Text, eirp, kOpt),
    RW("noise-level", Read::I16, noise_level, kOpt),
    RW("utilization", Read::I8, utilization, kOpt),
    RW("average-utilization", Read::I8, average_utilization, kOpt),
    RW("max-utilization", Read::I8, max_utilization, kOpt),
    RW("rx-utilization", Read::I8, rx_utilization, kOpt),
    RW("tx-utilization", Read::I8, tx_utilization, kOpt),
    RW("non-wifi-interference", Read::I8, non_wifi_interference, kOpt),
    RW("ap-interference-ratio", Read::I8, ap_interference_ratio, kOpt),
    RW("co-channel-interference", Read::I8, co_channel_interference, kOpt),
    RW("packet-error-rate", Read::I8, packet_error_rate, kOpt),
    RW("just-created-cache", Read::Bool, just_created_cache),
};
// Kept apart from kBand so that the radio name is stored before the hardware address is parsed:
// the trace for a bad address names the radio from it.
const Field kIdentity[] = {
    RW("radio-name", Read::Enum, radio_name, 0, nullptr, wlcbt_radio_str_to_enum),
};
const Field kBand[] = {
    RW("band", Read::Enum, band, 0, nullptr, wlcbt_band_str_to_enum),
};

// Fills a freshly created radio from one element of "params". Name, addresses and band are read
// for each radio, the figures only for one that is up. It returns nothing: a member that can't be
// read leaves its initial value and the radio stays in the list.
void fill_connected_ap_radio(const cJSON *item, radio_t *r, const network_mac_address_t &ap_mac)
{
    static constexpr const char *kFn = "fill_connected_ap_radio";
    krt::packed_put(&r->ap_mac, ap_mac);
    krt::wlc::fill_fields(item, r, kIdentity, kFn);
    const char *hw = get_param_from_json_str(item, "hwaddr");
    network_mac_address_t mac;
    // A missing or malformed "hwaddr" costs only this field. A bad "ap-mac" in the caller, by
    // contrast, fails the whole reply.
    if (hw && network_mac_address_parse(hw, &mac) == 0) {
        krt::packed_put(&r->mac, mac);
    } else {
        krt::trace(krt::Trace::Debug, kFn, "parse mac failed for ap radio '%s'",
                   denull(wlcbt_radio_enum_to_str(krt::packed_get<uint32_t>(&r->radio_name))));
    }
    krt::wlc::fill_fields(item, r, kBand, kFn);
    // Preset to 0 because the reader leaves it alone on failure; a missing or non-boolean "status"
    // is thereby treated as down.
    uint8_t up = 0;
    if (!get_param_from_json_bool(item, "status", &up) || !up)
        return; // a radio that is down keeps its initial figures
    r->status = 1;
    krt::wlc::fill_fields(item, r, kUpRows, kFn);
}

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_radio, kRadio);

KRT_EXPORT int KRTinfo_wlc_connected_ap_radios_create(void *o, const char *name, void *root,
                                                      KRTinfo_err_t *err) noexcept
{
    (void)root;
    // Returns the index of the new element, or a negative value on failure. The reply code turns
    // the index into an address with slot_get.
    return krt::wlc::create(kRadios, __func__, o, name, err);
}

namespace krt::wlc {
// A function can be defined by its qualified name outside its namespace only if it was declared
// inside first; without this the definition below would not compile.
int fill_connected_ap_radios(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}

// Walks the two levels of the reply, access points and then their radios, and creates and fills
// one element per radio. It returns whatever reply makes of the handler's 0 or kMalformed. Radios
// created before a failure are not taken back here.
int krt::wlc::fill_connected_ap_radios(const char *body, KRTinfo_err_t *err, void *o) noexcept
{
    static constexpr krt::wlc::ReplyForm kForm{.func = "fill_connected_ap_radios",
                                               .malformed = "fill connected ap radios: malformed answer\n"};
    static constexpr const char *kData = "fill_connected_ap_radios_data";
    return krt::wlc::reply(kForm, body, err, [&](const cJSON *data) -> int {
        // Single exit for a reply that can't be used. It appends text to the caller's error when
        // there is one, and always leaves the trace. NULL is for a case that has already been
        // traced and adds nothing to err.
        auto fail = [&](const char *text) {
            if (text)
                krt::err_append(err, kData, "%s", text);
            krt::trace(krt::Trace::Debug, kForm.func, "incorrect response from WLC");
            return krt::wlc::kMalformed;
        };
        if (!cJSON_IsArray(data))
            return fail("fill connected ap radios data: not in array\n");
        for (const cJSON *ap = data->child; ap; ap = ap->next) {
            const char *mac_text = get_param_from_json_str(ap, "ap-mac");
            network_mac_address_t ap_mac;
            // Checked before any radio of this entry is created, because each of them is stored
            // and named with this address.
            if (!mac_text || network_mac_address_parse(mac_text, &ap_mac) != 0) {
                krt::trace(krt::Trace::Debug, kData, "parse ap-mac failed");
                return fail(nullptr);
            }
            const cJSON *params_json = cJSON_GetObjectItem(ap, "params");
            if (!params_json) {
                krt::log_ptr_null(kData, __LINE__, "params_json");
                krt::trace(krt::Trace::Debug, kData, "fill connected ap radios data: didn't find params in data");
                return 0; // the entries after it are not read
            }
            if (!cJSON_IsArray(params_json))
                return fail("fill connected ap radios data: not in array\n");
            for (const cJSON *item = params_json->child; item; item = item->next) {
                // The element is created first and filled afterwards, so the fill works on a
                // record that already holds its initial values. A negative index ends the whole
                // reply, not just this radio.
                int idx = KRTinfo_wlc_connected_ap_radios_create(o, nullptr, nullptr, err);
                if (idx < 0) {
                    krt::trace(krt::Trace::Debug, "init_radio_from_json", "failed to add connected-ap-radio for ap %s",
                               mac_text);
                    return fail("fill connected ap radios data: can't init radio from json\n");
                }
                fill_connected_ap_radio(item, static_cast<radio_t *>(krt::slot_get(o, static_cast<size_t>(idx))),
                                        ap_mac);
            }
        }
        return 0;
    });
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_radios_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    // The limit in the request is the capacity of the list, taken from the same constant, so the
    // two can't drift apart.
    static constexpr krt::wlc::Request kReq{.command = "GET_AP_RADIO_PARAMS", .limit = kMaxRadios};
    // The parameter is a plain char pointer, so a NULL is replaced by a writable local buffer
    // instead of a literal. It only has to live until prepare returns.
    char empty[] = "";
    return krt::wlc::prepare(kReq, __func__, o, err, str ? str : empty, krt::wlc::fill_connected_ap_radios);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_radios_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::wlc::clear(kRadios, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_radios_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::wlc::gc(kRadios, __func__, o, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_radios_filter_init(void *filter, char *str) noexcept
{
    return krt::wlc::filter_init_none(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_radios_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::wlc::filter_none(filter, o);
}

KRT_EXPORT char *KRTinfo_wlc_connected_ap_radio_name_get(void *o) noexcept
{
    // The caller gets a pointer to this one buffer, and the next call overwrites it. Copy a name
    // before asking for another; it must not be freed.
    static char name[64];
    KRT_ARG(o, nullptr);
    const auto *r = static_cast<const radio_t *>(o);
    // Copied out of the packed record into an aligned local, whose address can then be given to
    // the formatter.
    const network_mac_address_t mac = krt::packed_get<network_mac_address_t>(&r->ap_mac);
    char mac_text[NETWORK_MAC_ADDRESS_STRLEN] = "";
    // An address that is not set, or can't be formatted, shows as an empty text, so the name
    // always has the same shape.
    if (mac.is_set && !network_mac_address_stringize(&mac, mac_text, sizeof mac_text))
        mac_text[0] = '\0';
    // Cut to 63 characters and the terminator if it is longer. denull covers a radio value that
    // has no text.
    snprintf(name, sizeof name, "ap %s radio %s", mac_text,
             denull(wlcbt_radio_enum_to_str(krt::packed_get<uint32_t>(&r->radio_name))));
    return name;
}

namespace {

// Joins the element type with the list operations above. Capacity and element size are the ones
// kRadios uses; the two descriptions have to agree, since create works from kRadios while the list
// itself is declared here.
const krt::TypeDecl kRadiosDecl{
    .id = KRTinfo_type__wlc_connected_ap_radios,
    .tag = "wlc_connected_ap_radios",
    .kind = ANY_LIST,
    .capacity = kMaxRadios,
    .element = {KRTinfo_wlc_connected_ap_radio_reflection_init, KRTinfo_init_wlc_connected_ap_radio, sizeof(radio_t),
                KRTinfo_wlc_connected_ap_radio_name_get},
    .ops = {.create = KRTinfo_wlc_connected_ap_radios_create,
            .container_gc = KRTinfo_wlc_connected_ap_radios_gc,
            .container_prepare = KRTinfo_wlc_connected_ap_radios_prepare,
            .clear = KRTinfo_wlc_connected_ap_radios_clear,
            .filter_init = KRTinfo_wlc_connected_ap_radios_filter_init,
            .filter_is_filtered_object = KRTinfo_wlc_connected_ap_radios_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_radios, kRadiosDecl);
