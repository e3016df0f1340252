/*
 * The virtual access points ("wlc-connected-ap-vaps"), from GET_VAPS: a
 * fixed request from two words of the query text, a bare array reply
 * without a status, no key: every VAP takes the next free slot. The largest
 * controller list (96,000 slots): creates start at the template's
 * free-slot hint instead of rescanning the slots already taken.
 */
#include "KRTinfo_wlc_family.h"

#include "KRTinfo_packed.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

#pragma pack(push, 1)
// The record is packed, so its fields can lie at odd addresses (client_cnt is at offset 27); the
// multi-byte ones are read and written through packed_get and packed_put. The asserts below pin
// the layout, so a moved or resized field stops the build.
struct vap_t {
    KRTinfo_object_hdr_t hdr;
    network_mac_address_t mac;
    network_mac_address_t bssid;
    uint32_t client_cnt;
    uint32_t radio_id;
    uint32_t vap_id;
    uint32_t vlan_id;
    int8_t retry_rate;
    uint32_t band;
    char hostname[257];
    char location[256];
    char interface[256];
    char radio[256];
    char ssid[65];
    char auth_type[64];
};
#pragma pack(pop)
static_assert(sizeof(vap_t) == krt::size_wlc_connected_ap_vap);
static_assert(offsetof(vap_t, retry_rate) == 43 && offsetof(vap_t, band) == 44);
static_assert(offsetof(vap_t, hostname) == 48 && offsetof(vap_t, ssid) == 1073 && offsetof(vap_t, auth_type) == 1138);

constexpr uint32_t kMaxVaps = 96000;
// The container holds one 8-byte slot per VAP, 768,000 bytes beyond its header, while the
// 1202-byte records live outside it.
static_assert(krt::size_wlc_connected_ap_vaps == KRTINFO_HDR_SIZE + 8ull * kMaxVaps);
// With both values at full length the request takes about 300 characters, which leaves some room
// for JSON escapes. A request that still does not fit takes the error path in prepare.
constexpr size_t kRequestSize = 512;

uint8_t g_filter; /* neither written nor read */
const krt::FilterRegistrar reg_filter(KRTinfo_type__wlc_connected_ap_vaps, &g_filter);

// One hint serves the whole process: create, clear and gc all reach it through kVaps, whichever
// container they are given.
krt::wlc::Hint g_hint;
// The capacity, element size and element init here must agree with kVapsDecl at the end, which
// describes the same container to the framework.
const krt::wlc::Family kVaps{
    .capacity = kMaxVaps,
    .elem_size = sizeof(vap_t),
    .elem_init = KRTinfo_init_wlc_connected_ap_vap,
    .key = krt::wlc::KeyKind::None,
    .create = krt::wlc::Create::FirstEmpty,
    .limit_text = "reached the limit of the number of vaps\n",
    .clear_expr = "vap",
    .clear_text = "wlc vaps element clear: no vap",
    .alloc_expr = "new_vap",
    .alloc_trace = "can't allocate memory",
    .alloc_text = "system error\n",
    .hint = &g_hint,
};

} // namespace

// The results are string literals, so the caller must not free them. An unknown value gives an
// empty string and not null, which lets band_stringize print it with "%s".
KRT_EXPORT const char *KRTinfo_wlc_connected_ap_vap_band_stringize(uint32_t value) noexcept
{
    switch (value) {
    case 2:
        return "2.4";
    case 3:
        return "5";
    case 4:
        return "6";
    default:
        return "";
    }
}

// The match is exact: "5" gives 3, while "5GHz", an empty text and null all give 0. The return
// value is 0 in each case, so a caller learns of an unknown band only from *out.
KRT_EXPORT int KRTinfo_wlc_connected_ap_vap_band_parse(const char *text, uint32_t *out) noexcept
{
    KRT_ARG(out, 0);
    *out = !text                     ? 0
           : strcmp(text, "2.4") == 0 ? 2
           : strcmp(text, "5") == 0   ? 3
           : strcmp(text, "6") == 0   ? 4
                                      : 0;
    return 0;
}

namespace {

/* The attribute record's converters, in the framework's shape, over the two
 * exported band converters. */
char *band_stringize(const void *value, size_t size, char *buf, size_t buf_size)
{
    // A zero-sized buffer is refused because snprintf could not even write the terminator there,
    // and the caller would get back an unterminated text.
    if (!value || !buf || size < 4 || buf_size == 0)
        return nullptr;
    snprintf(buf, buf_size, "%s", KRTinfo_wlc_connected_ap_vap_band_stringize(krt::packed_get<uint32_t>(value)));
    return buf;
}
// Unknown text is stored as 0 and still counts as success; the failures are a null destination and
// one shorter than the four bytes written.
int band_parse(const char *text, void *value, size_t size)
{
    if (!value || size < 4)
        return -1;
    uint32_t v = 0;
    // A null text needs no check here, since the parser turns it into 0.
    KRTinfo_wlc_connected_ap_vap_band_parse(text, &v);
    krt::packed_put(value, v);
    return 0;
}

// The ## before __VA_ARGS__ drops the comma when no converters are given, so plain attributes and
// the band entry share one macro.
#define V_ATTR(type, field, name, ...) KRT_ATTR(type, vap_t, field, name, ##__VA_ARGS__)
// These are the attribute names, not the reply's member names. In fill_vap "radio-id" is filled
// from "rfid", "vap-id" from "wid" and "vlan-id" from "vlanid", so renaming one side does not
// rename the other.
constexpr krt::AttrDecl kAttrs[] = {
    V_ATTR(ATTR_MAC_ADDRESS, mac, "mac"),
    V_ATTR(ATTR_MAC_ADDRESS, bssid, "bssid"),
    V_ATTR(ATTR_UINT, client_cnt, "client-cnt"),
    V_ATTR(ATTR_UINT, radio_id, "radio-id"),
    V_ATTR(ATTR_UINT, vap_id, "vap-id"),
    V_ATTR(ATTR_UINT, vlan_id, "vlan-id"),
    V_ATTR(ATTR_INT, retry_rate, "retry-rate"),
    V_ATTR(ATTR_ENUM, band, "band", band_stringize, band_parse),
    V_ATTR(ATTR_TEXT, hostname, "hostname"),
    V_ATTR(ATTR_TEXT, location, "location"),
    V_ATTR(ATTR_TEXT, interface, "interface"),
    V_ATTR(ATTR_TEXT, radio, "radio"),
    V_ATTR(ATTR_TEXT, ssid, "ssid"),
    V_ATTR(ATTR_TEXT, auth_type, "auth_type"),
};
#undef V_ATTR
static_assert(sizeof kAttrs / sizeof kAttrs[0] == 14);

void vap_defaults(void *o)
{
    auto *v = static_cast<vap_t *>(o);
    // Clearing starts behind the header, so what the header already holds survives. It has to come
    // before the lines below, which set values that are not zero bytes.
    std::memset(reinterpret_cast<char *>(v) + KRTINFO_HDR_SIZE, 0, sizeof *v - KRTINFO_HDR_SIZE);
    network_mac_address_init(&v->mac);
    network_mac_address_init(&v->bssid);
    // The reply may omit the retry rate, and -1 keeps "not reported" apart from a real rate of 0.
    v->retry_rate = -1;
}

const krt::TypeDecl kVap{
    .id = KRTinfo_type__wlc_connected_ap_vap,
    .tag = "wlc_connected_ap_vap",
    .kind = MAP,
    .attrs = kAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = vap_defaults,
};

/* One VAP item; false (traced) at the first member missing or unreadable.
 * The element stays as far as it was filled. */
bool fill_vap(const cJSON *item, vap_t *v)
{
    static constexpr const char *kFn = "fill_vap";
    // Returns false itself, so the readers below can trace and fail in one return statement.
    auto missing = [](const char *member) {
        krt::trace(krt::Trace::Debug, kFn, "incorrect response from WLC: no %s", member);
        return false;
    };
    // The text belongs to the parsed reply, so it is copied into the record, bounded by the size
    // of the field.
    auto text = [&](const char *member, char *field, size_t size) {
        const char *t = get_param_from_json_str(item, member);
        if (!t)
            return missing(member);
        krt::str_store(field, size, t);
        return true;
    };
    auto mac = [&](const char *member, network_mac_address_t *field, const char *bad) {
        const char *t = get_param_from_json_str(item, member);
        if (!t)
            return missing(member);
        // The address is parsed into a local and stored only when it is good, so a bad text leaves
        // the field at its default.
        network_mac_address_t m;
        if (network_mac_address_parse(t, &m) != 0) {
            krt::trace(krt::Trace::Debug, kFn, "%s", bad);
            return false;
        }
        krt::packed_put(field, m);
        return true;
    };
    auto number = [&](const char *member, uint32_t *field) {
        // Left without a value on purpose: it is read only after the getter has reported success.
        uint32_t n;
        if (!get_param_from_json_uint32(item, member, &n))
            return missing(member);
        krt::packed_put(field, n);
        return true;
    };
    // The || chain stops at the first failure, so the trace names the first bad member in this
    // order and the members after it are not read.
    if (!mac("ap-mac", &v->mac, "parse mac failed") || !text("ap-hostname", v->hostname, sizeof v->hostname) ||
        !text("ap-location", v->location, sizeof v->location) ||
        !text("interface", v->interface, sizeof v->interface) || !text("radio", v->radio, sizeof v->radio) ||
        !number("rfid", &v->radio_id))
        return false;
    const char *band = get_param_from_json_str(item, "band");
    if (!band)
        return missing("band");
    uint32_t b = 0;
    // A band text the parser does not know is no error: it is stored as 0, which prints as an
    // empty string. Only a missing "band" rejects the item.
    KRTinfo_wlc_connected_ap_vap_band_parse(band, &b);
    krt::packed_put(&v->band, b);
    if (!number("wid", &v->vap_id) || !number("vlanid", &v->vlan_id) || !number("client-count", &v->client_cnt) ||
        !text("ssid", v->ssid, sizeof v->ssid) || !mac("bssid", &v->bssid, "parse bssid failed") ||
        !text("auth-type", v->auth_type, sizeof v->auth_type))
        return false;
    int8_t retry;
    // The only optional member; without it the -1 from vap_defaults stays.
    if (get_param_from_json_int8_opt(item, "retry-rate", &retry))
        v->retry_rate = retry;
    return true;
}

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_vap, kVap);

KRT_EXPORT int KRTinfo_wlc_connected_ap_vaps_create(void *o, const char *name, void *root,
                                                    KRTinfo_err_t *err) noexcept
{
    (void)root;
    return krt::wlc::create(kVaps, __func__, o, name, err);
}

namespace krt::wlc {
// A function defined by its qualified name must already be declared in that namespace, hence this
// declaration just before the definition.
int fill_vaps(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}

int krt::wlc::fill_vaps(const char *body, KRTinfo_err_t *err, void *o) noexcept
{
    /* The reply is a bare array (an object's members are walked alike). */
    static constexpr krt::wlc::ReplyForm kForm{
        .func = "fill_vaps", .malformed = "fill connected aps: malformed answer\n", .status = false};
    return krt::wlc::reply(kForm, body, err, [&](const cJSON *list) -> int {
        // An empty list skips the loop and returns 0, leaving the container as it was.
        for (const cJSON *item = list->child; item; item = item->next) {
            // The name may be null because this family has no key. Two equal items in the reply
            // therefore take two slots.
            int idx = KRTinfo_wlc_connected_ap_vaps_create(o, nullptr, nullptr, err);
            if (idx < 0) {
                krt::trace(krt::Trace::Debug, kForm.func, "failed to add vap");
                // Differs from kMalformed, so a VAP that could not be added is told apart from a
                // bad reply.
                return -2;
            }
            // On failure the walk ends, but neither this element nor the earlier ones are removed
            // here.
            if (!fill_vap(item, static_cast<vap_t *>(krt::slot_get(o, static_cast<size_t>(idx))))) {
                krt::trace(krt::Trace::Debug, kForm.func, "can't init obj vap");
                return krt::wlc::kMalformed;
            }
        }
        return 0;
    });
}

namespace {

/* The words "mac" and "location" of the query text; false when no copy
 * could be made. */
bool extract_from_filter(const char *str, char (&mac)[18], char (&location)[236])
{
    static constexpr const char *kFn = "extract_from_filter";
    // Both start empty, so a word that is absent from the query is sent as an empty string.
    mac[0] = location[0] = '\0';
    const size_t n = strlen(str) + 1;
    // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
    // string stays whole. The nothrow form matters because prepare is noexcept, where an exception
    // would end the process.
    std::unique_ptr<char[]> filter_str_full(new (std::nothrow) char[n]);
    if (!filter_str_full) {
        krt::log_ptr_null(kFn, __LINE__, "filter_str_full");
        return false;
    }
    std::memcpy(filter_str_full.get(), str, n);
    char *save = nullptr;
    // "mac 00:11:22:33:44:55 location hall" fills both values. Words are split at spaces, so
    // "location hall 2" keeps "hall" and then skips "2" as an unknown word. A repeated keyword
    // overwrites the earlier value.
    for (char *w = strtok_r(filter_str_full.get(), " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        const bool is_mac = strcmp(w, "mac") == 0;
        if (!is_mac && strcmp(w, "location") != 0)
            continue;
        // The next word is taken as the value whatever it says: "mac location x" stores "location"
        // as the mac, and x is then skipped.
        char *token = strtok_r(nullptr, " ", &save);
        KRT_ARG_CHECK(kFn, token, true);
        if (is_mac)
            krt::str_store(mac, sizeof mac, token);
        else
            krt::str_store(location, sizeof location, token);
    }
    return true;
}

} // namespace

KRT_EXPORT int KRTinfo_wlc_connected_ap_vaps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(str, -1);
    KRT_DBG("%s", "");
    char mac[18], location[236];
    if (!extract_from_filter(str, mac, location))
        return -1;
    // The owner frees the JSON tree on each way out; the request text is printed into the local
    // buffer and does not depend on it.
    krt::wlc::Json req(cJSON_CreateObject());
    char request[kRequestSize];
    if (!req || !cJSON_AddStringToObject(req.get(), "command", "GET_VAPS") ||
        !cJSON_AddStringToObject(req.get(), "filter", mac) ||
        !cJSON_AddStringToObject(req.get(), "ap-location", location) ||
        !krt::wlc::print_into(req.get(), request, sizeof request)) {
        KRT_DBG("can`t create request");
        krt::err_append(err, __func__, "wlc vaps prepare: internal error\n");
        return -1;
    }
    // fill_vaps gets o as its context and does the filling. Each negative result becomes -1 here,
    // so callers see one failure code and find the details in err.
    if (wlc_request_response(request, krt::wlc::fill_vaps, o, err) < 0) {
        KRT_DBG("Fail to connect to WLC");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_vaps_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::wlc::clear(kVaps, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_vaps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::wlc::gc(kVaps, __func__, o, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_vaps_filter_init(void *filter, char *str) noexcept
{
    return krt::wlc::filter_init_none(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_vaps_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::wlc::filter_none(filter, o);
}

KRT_EXPORT char *KRTinfo_wlc_connected_ap_vap_name_get(void *o) noexcept
{
    // The name lives in a static buffer that the next call overwrites, so a caller that needs two
    // names at once must copy the first.
    static char name[128];
    KRT_ARG(o, nullptr);
    const auto *v = static_cast<const vap_t *>(o);
    const network_mac_address_t mac = krt::packed_get<network_mac_address_t>(&v->mac);
    char mac_text[18];
    if (!network_mac_address_stringize(&mac, mac_text, sizeof mac_text)) {
        KRT_DBG("network_mac_address_stringize failed");
        return nullptr;
    }
    // Id 7 prints as "vap 7 (...)" with the address in the brackets. The id goes through int, so
    // one above 2147483647 shows as negative.
    snprintf(name, sizeof name, "vap %d (%s)", static_cast<int>(krt::packed_get<uint32_t>(&v->vap_id)), mac_text);
    return name;
}

namespace {

// The element init, the element size and the capacity repeat those of kVaps; change them together.
const krt::TypeDecl kVapsDecl{
    .id = KRTinfo_type__wlc_connected_ap_vaps,
    .tag = "wlc_connected_ap_vaps",
    .kind = ANY_LIST,
    .capacity = kMaxVaps,
    .element = {KRTinfo_wlc_connected_ap_vap_reflection_init, KRTinfo_init_wlc_connected_ap_vap, sizeof(vap_t),
                KRTinfo_wlc_connected_ap_vap_name_get},
    .ops = {.create = KRTinfo_wlc_connected_ap_vaps_create,
            .container_gc = KRTinfo_wlc_connected_ap_vaps_gc,
            .container_prepare = KRTinfo_wlc_connected_ap_vaps_prepare,
            .clear = KRTinfo_wlc_connected_ap_vaps_clear,
            .filter_init = KRTinfo_wlc_connected_ap_vaps_filter_init,
            .filter_is_filtered_object = KRTinfo_wlc_connected_ap_vaps_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_vaps, kVapsDecl);
