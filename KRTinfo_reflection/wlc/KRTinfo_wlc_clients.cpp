/*
 * The wireless clients the controller reports ("wlc-connected-ap-clients"),
 * from GET_CLIENTS: named "client-<position>", found by their MAC, each with
 * up to three MLO links embedded. The container's do deauthenticates a
 * client everywhere. 64-bit counters are read exactly.
 */
#include "KRTinfo_wlc_family.h"

#include "KRTinfo_packed.h"
#include "wlcbt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#pragma pack(push, 1)
// One MLO link as stored in place inside a client. The record is packed, so the multi-byte fields
// are unaligned: header 13, id 1 and MAC 7 bytes put band at offset 21. Write such fields through
// packed_put when taking their address.
struct mlo_link_t {
    KRTinfo_object_hdr_t hdr;
    uint8_t id;
    network_mac_address_t mac;
    uint32_t band;
    uint32_t bandwidth;
    char rssi_list[64];
    char snr_list[64];
    uint64_t tx_bytes;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t rx_packets;
    char tx_rate[32];
    char rx_rate[32];
};
// Sizes the embedded array, the descriptor's capacity and the search for a free slot, so the three
// cannot drift apart.
constexpr size_t kLinks = 3;
// The links' container holds its elements by value: 13 + 3 * 253 = 772 bytes, with no pointers to
// follow or free.
struct mlo_links_t {
    KRTinfo_object_hdr_t hdr;
    mlo_link_t element[kLinks];
};
// One client, with its links embedded at the end. Keep mlo_links last: client_defaults clears
// everything between the header and that field in one stretch, so a field placed after it would
// not be cleared.
struct client_t {
    KRTinfo_object_hdr_t hdr;
    char name[128];
    network_mac_address_t mac;
    network_mac_address_t ap_mac;
    network_ip_address_t ip_addr;
    char hostname[257];
    char ap_hostname[64];
    char ap_location[236];
    char ssid[65];
    uint32_t vlan_id;
    uint32_t band;
    char interface[256];
    char rssi_list[64];
    int32_t rssi;
    char snr_list[64];
    int32_t snr;
    char tx_rate[32];
    char tx_modulation[32];
    char tx_rate_numeric[32];
    char rx_rate[32];
    char rx_modulation[32];
    char rx_rate_numeric[32];
    uint32_t tx_bw;
    uint32_t rx_bw;
    uint32_t uptime;
    uint32_t frequency;
    uint32_t channel;
    uint32_t wireless_mode;
    uint8_t authorized;
    char username[257];
    char domain[256];
    uint8_t link_quality;
    uint8_t link_quality_common;
    uint64_t actual_tx_rate;
    uint64_t actual_rx_rate;
    uint64_t tx_bytes;
    uint64_t rx_bytes;
    uint64_t tx_packets;
    uint64_t rx_packets;
    int32_t index;
    char summary_info[257];
    uint32_t eap_method;
    uint32_t mac_auth_status;
    uint32_t portal_auth_status;
    uint32_t wlan_auth_method;
    uint32_t wlan_auth_status;
    uint32_t auth_algorithm;
    uint32_t mac_auth_uptime;
    uint32_t wlan_auth_uptime;
    uint32_t portal_auth_uptime;
    uint8_t mlo_enabled;
    char encryption_cipher[64];
    char encryption_group_cipher[64];
    uint32_t total_count;
    uint32_t total_2g_count;
    uint32_t total_5g_count;
    uint32_t total_6g_count;
    uint8_t just_created_cache;
    mlo_links_t mlo_links;
};
#pragma pack(pop)
// The sizes must match the shared constants, and the sampled offsets pin the fields between them.
// For example 157 = 13 + 1 + 7 + 4 + 4 + 64 + 64 for tx_bytes; a changed text size moves every
// offset after it.
static_assert(sizeof(mlo_link_t) == krt::size_wlc_connected_ap_client_mlo_link);
static_assert(offsetof(mlo_link_t, tx_bytes) == 157 && offsetof(mlo_link_t, rx_rate) == 221);
static_assert(sizeof(mlo_links_t) == krt::size_wlc_connected_ap_client_mlo_links);
static_assert(sizeof(client_t) == krt::size_wlc_connected_ap_client);
static_assert(offsetof(client_t, mac) == 141 && offsetof(client_t, ip_addr) == 155);
static_assert(offsetof(client_t, ssid) == 748 && offsetof(client_t, interface) == 821);
static_assert(offsetof(client_t, rssi) == 1141 && offsetof(client_t, snr) == 1209);
static_assert(offsetof(client_t, tx_bw) == 1405 && offsetof(client_t, authorized) == 1429);
static_assert(offsetof(client_t, link_quality) == 1943 && offsetof(client_t, actual_tx_rate) == 1945);
static_assert(offsetof(client_t, index) == 1993 && offsetof(client_t, eap_method) == 2254);
static_assert(offsetof(client_t, mlo_enabled) == 2290 && offsetof(client_t, total_count) == 2419);
static_assert(offsetof(client_t, just_created_cache) == 2435 && offsetof(client_t, mlo_links) == 2436);

// Used as the container's capacity in both families and the descriptor, and as the limit in the
// GET_CLIENTS request, so the two sides agree on the highest count.
constexpr uint32_t kMaxClients = 1000;
// The container is a header and one 8-byte slot per client, 13 + 8 * 1000 = 8013 bytes; the
// clients themselves live outside it and are reached through slot_get.
static_assert(krt::size_wlc_connected_ap_clients == KRTINFO_HDR_SIZE + 8 * kMaxClients);

uint8_t g_filter; /* neither written nor read */
const krt::FilterRegistrar reg_filter(KRTinfo_type__wlc_connected_ap_clients, &g_filter);

// Rules for creating, clearing and collecting clients. Here the key is the text name, such as
// "client-3", while searching goes through kClientsByMac; both must keep the same capacity because
// they work on the same container.
const krt::wlc::Family kClients{
    .capacity = kMaxClients,
    .elem_size = sizeof(client_t),
    .elem_init = KRTinfo_init_wlc_connected_ap_client,
    .key = krt::wlc::KeyKind::Text,
    .key_offset = offsetof(client_t, name),
    .key_size = sizeof(client_t::name),
    .limit_text = "reached the limit of the number of connected AP clients\n",
    .clear_expr = "*connected_ap_client",
    .clear_text = "wlc connected ap clients clear: no client\n",
};
/* The search reads its argument as a MAC and compares it with "mac". */
const krt::wlc::Family kClientsByMac{
    .capacity = kMaxClients,
    .key = krt::wlc::KeyKind::Mac,
    .key_offset = offsetof(client_t, mac),
};

/* ---- Descriptors ---------------------------------------------------------------- */

constexpr krt::AttrDecl kLinkAttrs[] = {
    KRT_ATTR(ATTR_UINT8, mlo_link_t, id, "id"),
    KRT_ATTR(ATTR_MAC_ADDRESS, mlo_link_t, mac, "mac"),
    KRT_ATTR(ATTR_ENUM, mlo_link_t, band, "band"),
    KRT_ATTR(ATTR_ENUM, mlo_link_t, bandwidth, "bandwidth"),
    KRT_ATTR(ATTR_TEXT, mlo_link_t, rssi_list, "rssi_list"),
    KRT_ATTR(ATTR_TEXT, mlo_link_t, snr_list, "snr_list"),
    KRT_ATTR(ATTR_UINT64, mlo_link_t, tx_bytes, "tx_bytes"),
    KRT_ATTR(ATTR_UINT64, mlo_link_t, rx_bytes, "rx_bytes"),
    KRT_ATTR(ATTR_UINT64, mlo_link_t, tx_packets, "tx_packets"),
    KRT_ATTR(ATTR_UINT64, mlo_link_t, rx_packets, "rx_packets"),
    KRT_ATTR(ATTR_TEXT, mlo_link_t, tx_rate, "tx_rate"),
    KRT_ATTR(ATTR_TEXT, mlo_link_t, rx_rate, "rx_rate"),
};
static_assert(sizeof kLinkAttrs / sizeof kLinkAttrs[0] == 12);

// `size` counts from the start of the object, header included, and the header is left alone. With
// size 2436 the bytes 13 to 2435 are cleared; a size below 13 would wrap around in the
// subtraction.
void zero_payload(void *o, size_t size)
{
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, size - KRTINFO_HDR_SIZE);
}

// A fresh link starts inactive with a zero payload. The create function relies on this: it marks
// the link active only once its id has been read.
const krt::TypeDecl kLink{
    .id = KRTinfo_type__wlc_connected_ap_client_mlo_link,
    .tag = "wlc_connected_ap_client_mlo_link",
    .kind = MAP,
    .attrs = kLinkAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = [](void *o) { zero_payload(o, sizeof(mlo_link_t)); },
};

// Shortens the rows below, which give each attribute the type, place and size of its field.
#define CL(type, field, name) KRT_ATTR(type, client_t, field, name)
constexpr krt::AttrDecl kClientAttrs[] = {
    CL(ATTR_MAC_ADDRESS, mac, "mac"),
    CL(ATTR_MAC_ADDRESS, ap_mac, "ap-mac"),
    CL(ATTR_IP_ADDRESS, ip_addr, "ip-addr"),
    CL(ATTR_TEXT, hostname, "hostname"),
    CL(ATTR_TEXT, ap_hostname, "ap-hostname"),
    CL(ATTR_TEXT, ap_location, "ap-location"),
    CL(ATTR_TEXT, ssid, "ssid"),
    CL(ATTR_UINT, vlan_id, "vlan-id"),
    CL(ATTR_ENUM, band, "band"),
    CL(ATTR_TEXT, interface, "interface"),
    CL(ATTR_TEXT, rssi_list, "rssi-list"),
    CL(ATTR_INT, rssi, "rssi"),
    CL(ATTR_TEXT, snr_list, "snr-list"),
    CL(ATTR_INT, snr, "snr"),
    CL(ATTR_TEXT, tx_rate, "tx-rate"),
    CL(ATTR_TEXT, tx_modulation, "tx-modulation"),
    CL(ATTR_TEXT, tx_rate_numeric, "tx-rate-numeric"),
    CL(ATTR_TEXT, rx_rate, "rx-rate"),
    CL(ATTR_TEXT, rx_modulation, "rx-modulation"),
    CL(ATTR_TEXT, rx_rate_numeric, "rx-rate-numeric"),
    CL(ATTR_ENUM, tx_bw, "tx-bw"),
    CL(ATTR_ENUM, rx_bw, "rx-bw"),
    CL(ATTR_UINT, uptime, "uptime"),
    CL(ATTR_UINT, frequency, "frequency"),
    CL(ATTR_UINT, channel, "channel"),
    CL(ATTR_ENUM, wireless_mode, "wireless-mode"),
    CL(ATTR_UINT8, authorized, "authorized"),
    CL(ATTR_TEXT, username, "username"),
    CL(ATTR_TEXT, domain, "domain"),
    CL(ATTR_UINT8, link_quality, "link-quality"),
    CL(ATTR_UINT8, link_quality_common, "link-quality-common"),
    CL(ATTR_UINT64, actual_tx_rate, "actual-tx-rate"),
    CL(ATTR_UINT64, actual_rx_rate, "actual-rx-rate"),
    CL(ATTR_UINT64, tx_bytes, "tx-bytes"),
    CL(ATTR_UINT64, rx_bytes, "rx-bytes"),
    CL(ATTR_UINT64, tx_packets, "tx-packets"),
    CL(ATTR_UINT64, rx_packets, "rx-packets"),
    CL(ATTR_INT, index, "index"),
    CL(ATTR_TEXT, summary_info, "summary-info"),
    CL(ATTR_ENUM, eap_method, "eap-method"),
    CL(ATTR_ENUM, mac_auth_status, "mac-auth-status"),
    CL(ATTR_ENUM, portal_auth_status, "portal-auth-status"),
    CL(ATTR_ENUM, wlan_auth_method, "wlan-auth-method"),
    CL(ATTR_ENUM, wlan_auth_status, "wlan-auth-status"),
    CL(ATTR_ENUM, auth_algorithm, "auth-algorithm"),
    CL(ATTR_UINT, mac_auth_uptime, "mac-auth-uptime"),
    CL(ATTR_UINT, wlan_auth_uptime, "wlan-auth-uptime"),
    CL(ATTR_UINT, portal_auth_uptime, "portal-auth-uptime"),
    CL(ATTR_BOOL, mlo_enabled, "mlo-enabled"),
    CL(ATTR_TEXT, encryption_cipher, "encryption-cipher"),
    CL(ATTR_TEXT, encryption_group_cipher, "encryption-group-cipher"),
    CL(ATTR_UINT, total_count, "total-count"),
    CL(ATTR_UINT, total_2g_count, "total-2g-count"),
    CL(ATTR_UINT, total_5g_count, "total-5g-count"),
    CL(ATTR_UINT, total_6g_count, "total-6g-count"),
    CL(ATTR_BOOL, just_created_cache, "just-created-cache"),
};
#undef CL
// One attribute for every field except the header, the name and the embedded links. The name is
// served by its own getter and the links as a member.
static_assert(sizeof kClientAttrs / sizeof kClientAttrs[0] == 56);

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_client_mlo_link, kLink);

KRT_EXPORT char *KRTinfo_wlc_connected_ap_client_mlo_link_name_get(void *o) noexcept
{
    // A single buffer shared by all calls: the next call overwrites the text, so a caller must use
    // or copy it first. Four bytes suffice because id is a uint8_t, at most "255" and the
    // terminator.
    static char name[4];
    KRT_ARG(o, nullptr);
    snprintf(name, sizeof name, "%u", static_cast<unsigned>(static_cast<mlo_link_t *>(o)->id));
    return name;
}

namespace {

// The element size is the step from one embedded link to the next, so it must stay
// sizeof(mlo_link_t), the packed 253 bytes.
const krt::TypeDecl kLinksDecl{
    .id = KRTinfo_type__wlc_connected_ap_client_mlo_links,
    .tag = "wlc_connected_ap_client_mlo_links",
    .kind = ARRAY,
    .capacity = kLinks,
    .element = {KRTinfo_wlc_connected_ap_client_mlo_link_reflection_init,
                KRTinfo_init_wlc_connected_ap_client_mlo_link, sizeof(mlo_link_t),
                KRTinfo_wlc_connected_ap_client_mlo_link_name_get},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_client_mlo_links, kLinksDecl);

namespace {

// Unlike the members of the controller object, this one carries its init function, so the links
// are set up through the member table and client_defaults must leave them untouched.
const krt::MemberDecl kClientMembers[] = {
    {"mlo-links", offsetof(client_t, mlo_links), KRTinfo_wlc_connected_ap_client_mlo_links_reflection_init,
     KRTinfo_init_wlc_connected_ap_client_mlo_links, KRTinfo_type__wlc_connected_ap_client_mlo_links},
};

void client_defaults(void *o)
{
    auto *c = static_cast<client_t *>(o);
    /* Everything but the embedded links (their init ran just before). */
    zero_payload(o, offsetof(client_t, mlo_links));
    // These must follow the clearing, which would reset them to 0. They hold the values a client
    // has before any reply is read into it.
    c->eap_method = 22;
    c->mac_auth_status = 4;
    c->portal_auth_status = 5;
    c->wlan_auth_method = 8;
    c->wlan_auth_status = 3;
    c->auth_algorithm = 8;
}

// Clients also start inactive; payload_init supplies the non-zero defaults on top of the cleared
// fields.
const krt::TypeDecl kClient{
    .id = KRTinfo_type__wlc_connected_ap_client,
    .tag = "wlc_connected_ap_client",
    .kind = MAP,
    .attrs = kClientAttrs,
    .members = kClientMembers,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = client_defaults,
};

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_client, kClient);

KRT_EXPORT char *KRTinfo_wlc_connected_ap_client_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    // Points into the client itself, so the text is valid only as long as the client is.
    return static_cast<client_t *>(o)->name;
}

// Takes the first inactive slot and returns its index, or -1 when all three are in use or the name
// is no number. Ids are not compared, so two links with the same id get a slot each.
KRT_EXPORT int KRTinfo_wlc_connected_ap_client_mlo_links_create(void *links, const char *name, void *root,
                                                                 KRTinfo_err_t *err) noexcept
{
    (void)root;
    KRT_ARG(links, -1);
    KRT_ARG(name, -1);
    KRT_ARG(err, -1);
    auto *l = static_cast<mlo_links_t *>(links);
    size_t i = 0;
    // Stops at the first gap, so a slot whose creation failed halfway is found again by the next
    // call.
    while (i < kLinks && krt::hdr_active(&l->element[i]))
        ++i;
    if (i == kLinks) {
        krt::err_append(err, __func__, "Maximum number of client mlo links: %d", static_cast<int>(kLinks));
        return -1;
    }
    mlo_link_t *e = &l->element[i];
    // Resets whatever the slot held and leaves it inactive. If the name is then refused, the slot
    // therefore still counts as free.
    KRTinfo_init_wlc_connected_ap_client_mlo_link(e, links);
    char *end = nullptr;
    // strtoul sets errno only on failure, so an old value has to be cleared before it can be
    // tested for overflow.
    errno = 0;
    unsigned long id = strtoul(name, &end, 10);
    // strtoul alone is too lenient: it skips leading blanks and accepts signs, turning "-1" into a
    // huge number. Empty text, trailing characters as in "12x" and values out of range are refused
    // as well.
    if (!*name || *end || errno || name[0] == '-' || name[0] == '+' || name[0] == ' ') {
        krt::err_append(err, __func__, "Failed to parse client mlo link id: '%s'", name);
        return -1;
    }
    e->id = static_cast<uint8_t>(id & 0xff);
    // Set last, so a link becomes visible as active only with its id in place.
    krt::hdr_set_active(e, true);
    return static_cast<int>(i);
}

// Declared early because the reply filler below creates clients before the definition appears.
KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_create(void *o, const char *name, void *root,
                                                       KRTinfo_err_t *err) noexcept;

namespace krt::wlc {
int fill_connected_ap_clients(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}

namespace {

using krt::wlc::Field;
using krt::wlc::kFail;
using krt::wlc::kOpt;
using krt::wlc::Read;

/* A JSON array of numbers as text ("-40 -42") in a 64-byte field: 1 for a
 * complete (or absent) array, 0 when an item that is no number ended it. */
int fill_str_from_json_int_array(const cJSON *json, const char *name, char *out, size_t size = 64)
{
    KRT_ARG(json, 0);
    // Ends the text before anything is looked up, so a missing member or one that is no array
    // leaves an empty string.
    out[0] = '\0';
    const cJSON *a = cJSON_GetObjectItem(json, name);
    if (!cJSON_IsArray(a))
        return 1;
    // Length so far without the terminator; it also decides whether a blank goes first. For [-40,
    // -42] it goes from 0 to 3 with "-40" and to 7 with " -42".
    size_t used = 0;
    for (const cJSON *it = a->child; it; it = it->next) {
        // The numbers before the bad item stay in the field. The callers below ignore the result,
        // so such a list is kept in its shortened form and does not fail the client.
        if (!cJSON_IsNumber(it))
            return 0;
        // The longest piece, " -2147483648", is 12 characters and a terminator, so it fits.
        char num[16];
        int n = snprintf(num, sizeof num, used ? " %d" : "%d", it->valueint);
        // Equal counts as full because the terminator needs a byte: with 60 characters used, "
        // -42" would make 64 and is left out, so the text ends at 60.
        if (n <= 0 || used + static_cast<size_t>(n) >= size)
            return 1; // the field is full: the text stays whole numbers, terminated
        // One more than n copies the terminator too, so the text is complete after every step.
        std::memcpy(out + used, num, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
    return 1;
}

// Takes offset and size from the field itself, so a row cannot disagree with the record. What
// follows the field is optional: flags, an error text and a converter from text to enum.
#define C_ROW(member, read, field, ...) Field{member, read, offsetof(client_t, field), sizeof(client_t::field), ##__VA_ARGS__}
#define L_ROW(member, read, field, ...) Field{member, read, offsetof(mlo_link_t, field), sizeof(mlo_link_t::field), ##__VA_ARGS__}

// First batch of a client's members. The reply's names are not always the attribute names:
// "tx-bandwidth" fills tx_bw and "tx-actual-rate" fills actual_tx_rate. Of these rows only ssid
// and interface are listed without kOpt.
const Field kClientRows[] = {
    C_ROW("ip-addr", Read::Ip, ip_addr, kOpt, "parse client ip failed '%s'"),
    C_ROW("hostname", Read::Text, hostname, kOpt),
    C_ROW("ap-hostname", Read::Text, ap_hostname, kOpt),
    C_ROW("ssid", Read::Text, ssid),
    C_ROW("interface", Read::Text, interface),
    C_ROW("tx-rate", Read::Text, tx_rate, kOpt),
    C_ROW("tx-modulation", Read::Text, tx_modulation, kOpt),
    C_ROW("tx-rate-numeric", Read::Text, tx_rate_numeric, kOpt),
    C_ROW("rx-rate", Read::Text, rx_rate, kOpt),
    C_ROW("rx-modulation", Read::Text, rx_modulation, kOpt),
    C_ROW("rx-rate-numeric", Read::Text, rx_rate_numeric, kOpt),
    C_ROW("username", Read::Text, username, kOpt),
    C_ROW("domain", Read::Text, domain, kOpt),
    C_ROW("ap-location", Read::Text, ap_location, kOpt),
    C_ROW("encryption-cipher", Read::Text, encryption_cipher, kOpt),
    C_ROW("encryption-group-cipher", Read::Text, encryption_group_cipher, kOpt),
    C_ROW("band", Read::Enum, band, kOpt, nullptr, wlcbt_band_str_to_enum),
    C_ROW("wireless-mode", Read::Enum, wireless_mode, kOpt, nullptr, wlcbt_wireless_mode_str_to_enum),
    C_ROW("tx-bandwidth", Read::Enum, tx_bw, kOpt, nullptr, wlcbt_monitoring_bandwidth_str_to_enum),
    C_ROW("rx-bandwidth", Read::Enum, rx_bw, kOpt, nullptr, wlcbt_monitoring_bandwidth_str_to_enum),
    C_ROW("vlan-id", Read::U32, vlan_id, kOpt),
    C_ROW("uptime", Read::U32, uptime, kOpt),
    C_ROW("link-quality", Read::U8, link_quality, kOpt),
    C_ROW("link-quality-common", Read::U8, link_quality_common, kOpt),
    C_ROW("tx-actual-rate", Read::U64, actual_tx_rate, kOpt),
    C_ROW("rx-actual-rate", Read::U64, actual_rx_rate, kOpt),
    C_ROW("tx-bytes", Read::U64, tx_bytes, kOpt),
    C_ROW("tx-packets", Read::U64, tx_packets, kOpt),
    C_ROW("rx-bytes", Read::U64, rx_bytes, kOpt),
    C_ROW("rx-packets", Read::U64, rx_packets, kOpt),
    C_ROW("frequency", Read::U32, frequency, kOpt),
    C_ROW("channel", Read::U32, channel, kOpt),
    C_ROW("authorized", Read::Bool, authorized, kOpt),
};
// Second batch, read after the signal lists. rssi and snr are the rows without kOpt here; the
// single values are separate members, not derived from the lists.
const Field kClientRows2[] = {
    C_ROW("rssi", Read::I32, rssi),
    C_ROW("snr", Read::I32, snr),
    C_ROW("summary-info", Read::Text, summary_info, kOpt),
    C_ROW("eap-method", Read::Enum, eap_method, kOpt, nullptr, wlcbt_eap_method_str_to_enum),
    C_ROW("mac-auth-status", Read::Enum, mac_auth_status, kOpt, nullptr, wlcbt_mac_auth_status_str_to_enum),
    C_ROW("portal-auth-status", Read::Enum, portal_auth_status, kOpt, nullptr, wlcbt_portal_auth_status_str_to_enum),
    C_ROW("wlan-auth-method", Read::Enum, wlan_auth_method, kOpt, nullptr, wlcbt_wlan_auth_method_str_to_enum),
    C_ROW("wlan-auth-status", Read::Enum, wlan_auth_status, kOpt, nullptr, wlcbt_wlan_auth_status_str_to_enum),
    C_ROW("auth-algorithm", Read::Enum, auth_algorithm, kOpt, nullptr, wlcbt_auth_algorithm_str_to_enum),
    C_ROW("mac-auth-uptime", Read::U32, mac_auth_uptime, kOpt),
    C_ROW("wlan-auth-uptime", Read::U32, wlan_auth_uptime, kOpt),
    C_ROW("portal-auth-uptime", Read::U32, portal_auth_uptime, kOpt),
};
// Read last, after the links; none of these rows carries kOpt.
const Field kClientTail[] = {
    C_ROW("just-created-cache", Read::Bool, just_created_cache),
    C_ROW("total-count", Read::U32, total_count),
    C_ROW("total-2g-count", Read::U32, total_2g_count),
    C_ROW("total-5g-count", Read::U32, total_5g_count),
    C_ROW("total-6g-count", Read::U32, total_6g_count),
};
// The "tx" and "rx" objects of a link use the same member names, so the table alone decides the
// direction. Passing the wrong table would swap the counters without any error.
const Field kLinkTx[] = {
    L_ROW("rate", Read::Text, tx_rate, kOpt),
    L_ROW("bytes", Read::U64, tx_bytes, kOpt),
    L_ROW("packets", Read::U64, tx_packets, kOpt),
};
const Field kLinkRx[] = {
    L_ROW("rate", Read::Text, rx_rate, kOpt),
    L_ROW("bytes", Read::U64, rx_bytes, kOpt),
    L_ROW("packets", Read::U64, rx_packets, kOpt),
};

// Both link functions trace under this one name.
constexpr const char *kLinkFn = "fill_mlo_links";

/* One link item into the client's links; false fails the client. */
bool fill_mlo_link(const cJSON *item, client_t *c, KRTinfo_err_t *err)
{
    // Everything is read first and judged afterwards; a band of 0 is refused further down,
    // together with a missing id.
    const uint32_t band = wlcbt_band_str_to_enum(get_param_from_json_str_opt(item, "band"));
    uint32_t id = 0;
    const bool has_id = get_param_from_json_uint32_opt(item, "id", &id) == 1;
    const char *mac_text = get_param_from_json_str_opt(item, "mac");
    network_mac_address_t mac;
    // The MAC is checked before a slot is taken, so a link without a usable one leaves the
    // client's links as they were.
    if (!mac_text) {
        krt::trace(krt::Trace::Debug, kLinkFn, "Process answer error: failed to parse to find mlo link mac");
        return false;
    }
    if (network_mac_address_parse(mac_text, &mac) != 0) {
        krt::trace(krt::Trace::Debug, kLinkFn, "Process answer error: failed to parse mlo link mac '%s'", mac_text);
        return false;
    }
    if (band == 0 || !has_id) {
        krt::trace(krt::Trace::Debug, kLinkFn, "Process answer error: failed to parse mlo link band or id");
        return false;
    }
    /* The id's text holds at most three digits; a longer id is refused, not
     * cut to another one. */
    char id_text[4];
    if (id > 999 || snprintf(id_text, sizeof id_text, "%u", id) <= 0) {
        krt::trace(krt::Trace::Debug, kLinkFn, "Process answer error: mlo link id %u is too long", id);
        return false;
    }
    // From here on the link is active, even if a later step fails; that is acceptable because the
    // caller then releases the whole client. A fourth link finds no free slot and fails the client
    // too.
    int idx = KRTinfo_wlc_connected_ap_client_mlo_links_create(&c->mlo_links, id_text, nullptr, err);
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, kLinkFn, "Process answer error: can't create %d mlo link", static_cast<int>(id));
        return false;
    }
    mlo_link_t *l = &c->mlo_links.element[idx];
    // band starts at offset 21 and bandwidth at 25, so the values go in through packed_put instead
    // of through ordinary typed pointers.
    krt::packed_put(&l->mac, mac);
    krt::packed_put<uint32_t>(&l->band, band);
    krt::packed_put<uint32_t>(&l->bandwidth,
                              wlcbt_monitoring_bandwidth_str_to_enum(get_param_from_json_str_opt(item, "bandwidth")));
    fill_str_from_json_int_array(item, "rssi-list", l->rssi_list);
    fill_str_from_json_int_array(item, "snr-list", l->snr_list);
    const cJSON *rx = cJSON_GetObjectItem(item, "rx");
    const cJSON *tx = cJSON_GetObjectItem(item, "tx");
    // Both directions are required as objects, though each member inside them is optional.
    if (!cJSON_IsObject(rx) || !cJSON_IsObject(tx)) {
        krt::trace(krt::Trace::Debug, kLinkFn,
                   "Process answer error: can't find 'rx' or 'tx' containers in mlo link %d", static_cast<int>(id));
        return false;
    }
    // The tx part is read first, and rx is not read at all if it fails.
    return krt::wlc::fill_fields(tx, l, kLinkTx, kLinkFn) && krt::wlc::fill_fields(rx, l, kLinkRx, kLinkFn);
}

bool fill_mlo_links(const cJSON *item, client_t *c, KRTinfo_err_t *err)
{
    const cJSON *mlo = cJSON_GetObjectItem(item, "mlo");
    const cJSON *links = cJSON_IsObject(mlo) ? cJSON_GetObjectItem(mlo, "links") : nullptr;
    // A client without an "mlo" object, without a "links" array or with an empty one is an
    // ordinary client: it succeeds, and mlo_enabled keeps the 0 from its defaults.
    if (!cJSON_IsArray(links) || !links->child)
        return true;
    // Set as soon as there is one item. A link that then fails makes the client fail, so the flag
    // does not outlive a refused list.
    c->mlo_enabled = 1;
    for (const cJSON *l = links->child; l; l = l->next)
        if (!fill_mlo_link(l, c, err))
            return false;
    return true;
}

bool fill_connected_ap_client(const cJSON *item, client_t *c, const network_mac_address_t &mac,
                              const network_mac_address_t &ap_mac, KRTinfo_err_t *err)
{
    static constexpr const char *kFn = "fill_connected_ap_client";
    // The caller has already parsed both addresses, as it refuses a bad entry before a client
    // exists. The remaining steps run in order, and the first one that fails ends the fill.
    krt::packed_put(&c->mac, mac);
    krt::packed_put(&c->ap_mac, ap_mac);
    if (!krt::wlc::fill_fields(item, c, kClientRows, kFn))
        return false;
    fill_str_from_json_int_array(item, "rssi-list", c->rssi_list);
    fill_str_from_json_int_array(item, "snr-list", c->snr_list);
    if (!krt::wlc::fill_fields(item, c, kClientRows2, kFn))
        return false;
    if (!fill_mlo_links(item, c, err))
        return false;
    return krt::wlc::fill_fields(item, c, kClientTail, kFn);
}

/* The entry's MAC member: false (traced) when missing or not a MAC. */
bool entry_mac(const cJSON *item, const char *member, const char *missing, const char *bad,
               network_mac_address_t *out)
{
    static constexpr const char *kFn = "fill_connected_ap_clients";
    const char *t = get_param_from_json_str(item, member);
    // A missing member and an unreadable one are traced with different texts; the caller adds the
    // same error for both.
    if (!t) {
        krt::trace(krt::Trace::Debug, kFn, "%s", missing);
        return false;
    }
    if (network_mac_address_parse(t, out) != 0) {
        // `bad` is itself the format string, so it must hold exactly one %s for the refused text;
        // `missing` is printed as plain text.
        krt::trace(krt::Trace::Debug, kFn, bad, t);
        return false;
    }
    return true;
}

} // namespace

int krt::wlc::fill_connected_ap_clients(const char *body, KRTinfo_err_t *err, void *o) noexcept
{
    // This text belongs to the reply as a whole, while kEntryMalformed below covers the data's
    // form and its single entries.
    static constexpr krt::wlc::ReplyForm kForm{.func = "fill_connected_ap_clients",
                                               .malformed = "fill all connected ap clients: malformed answer\n"};
    static constexpr const char kEntryMalformed[] = "fill connected ap clients: malformed answer\n";
    return krt::wlc::reply(kForm, body, err, [&](const cJSON *data) -> int {
        // An empty array passes this test and skips the loop, which gives success with no clients
        // added.
        if (!cJSON_IsArray(data)) {
            krt::err_append(err, kForm.func, "%s", kEntryMalformed);
            return -1;
        }
        // Positions count from 1 in the order of the reply, so the third entry becomes "client-3".
        // The name says nothing lasting about a client; the same one may get another number in the
        // next reply.
        int pos = 1;
        for (const cJSON *item = data->child; item; item = item->next, ++pos) {
            network_mac_address_t mac, ap_mac;
            // Both addresses are checked before the client is created, so a bad entry needs no
            // clean-up. Clients added from earlier entries are not taken back here, although the
            // call fails.
            if (!entry_mac(item, "hw-addr", "incorrect response from WLC: no client hw-addr",
                           "incorrect response from WLC: parse mac failed for ap client '%s'", &mac) ||
                !entry_mac(item, "hw-addr-ap", "incorrect response from WLC: no client ap-hw-addr",
                           "incorrect response from WLC: parse ap-mac failed for client '%s'", &ap_mac)) {
                krt::err_append(err, kForm.func, "%s", kEntryMalformed);
                return -1;
            }
            // Ample room: even the largest position gives "client-2147483647", 17 characters.
            char name[128];
            int n = snprintf(name, sizeof name, "client-%d", pos);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof name) {
                krt::trace(krt::Trace::Debug, kForm.func, "incorrect response from WLC: can`t form client name");
                krt::err_append(err, kForm.func, "%s", kEntryMalformed);
                return -1;
            }
            // Fails when the container is full, for instance at the 1001st entry. This branch only
            // traces and returns, without adding the entry error used in the other branches.
            int idx = KRTinfo_wlc_connected_ap_clients_create(o, name, nullptr, err);
            if (idx < 0) {
                krt::trace(krt::Trace::Debug, kForm.func,
                           "incorrect response from WLC: failed to add connected-ap-client %s",
                           get_param_from_json_str_opt(item, "hw-addr"));
                return -1;
            }
            auto *c = static_cast<client_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
            if (!fill_connected_ap_client(item, c, mac, ap_mac, err)) {
                krt::trace(krt::Trace::Debug, kForm.func, "can't init obj connected_ap_client");
                // Takes the half-filled client out again, together with the links embedded in it,
                // so that no partial entry stays in the container.
                krt::wlc::release(kClients, o, static_cast<uint64_t>(idx));
                krt::err_append(err, kForm.func, "%s", kEntryMalformed);
                return -1;
            }
        }
        return 0;
    });
}

// Fetches the list and hands the reply to fill_connected_ap_clients, which adds the clients to
// `o`.
KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(str, -1);
    static constexpr krt::wlc::Request kReq{.command = "GET_CLIENTS", .limit = kMaxClients};
    return krt::wlc::prepare(kReq, __func__, o, err, str, krt::wlc::fill_connected_ap_clients);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_create(void *o, const char *name, void *root,
                                                       KRTinfo_err_t *err) noexcept
{
    (void)root;
    // Goes by the text name, unlike the search, and returns the slot index that the filler uses to
    // reach the new client.
    return krt::wlc::create(kClients, __func__, o, name, err);
}

// `name` must be a MAC here. A name such as "client-3", though valid for create, is not what this
// lookup compares.
KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_search(void *o, const char *name, void *root) noexcept
{
    (void)root;
    return krt::wlc::search(kClientsByMac, __func__, o, name);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    // Works with the same family as create, so a client is given up under the rules it was made
    // with.
    return krt::wlc::clear(kClients, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::wlc::gc(kClients, __func__, o, err);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_filter_init(void *filter, char *str) noexcept
{
    return krt::wlc::filter_init_none(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::wlc::filter_none(filter, o);
}

// Accepts just "clear" and a MAC, and sends one request to the controller. `o` is checked for null
// but not changed: the client stays listed in this container after a successful call.
KRT_EXPORT int KRTinfo_wlc_connected_ap_clients_do(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    KRT_DBG("%s", "");
    // The split below writes into the text, so it works on a copy and leaves the caller's string
    // unchanged.
    krt::Malloced<char> command_str_full(strdup(str));
    KRT_ARG(command_str_full, -1);
    char *save = nullptr;
    char *token = strtok_r(command_str_full.get(), " ", &save);
    KRT_ARG(token, -1);
    if (strcmp(token, "clear") != 0) {
        KRT_DBG("Wrong command '%s' given", token);
        krt::err_append(err, __func__, "internal error");
        return -1;
    }
    char *arg = strtok_r(nullptr, " ", &save);
    KRT_ARG(arg, -1);
    // The address is checked before any request is built; words after it are not read.
    if (!krt::wlc::is_mac(arg))
        return krt::wlc::wrong_arg(__func__, err, "connected ap client clear: wrong arg %s", arg);
    // Smaller than the access-point requests because it carries just the command and one MAC; its
    // size is passed along as the bound.
    char request[256];
    if (krt::wlc::fixed_request(__func__, "DEAUTH_CLIENT_EVERYWHERE", {{"client-mac-addr", arg}}, request,
                                sizeof request, err) != 0)
        return -1;
    KRT_DBG("bridge-req: %s\n", request);
    // Only a negative result counts as failure. The verdict needs no output object, hence the
    // null.
    if (wlc_request_response(request, krt::wlc::ok_response, nullptr, err) < 0) {
        KRT_DBG("Fail to connect to WLC");
        return -1;
    }
    return 0;
}

namespace {

// Ties the operations above to the container. Its capacity, element size and init function must
// match kClients, since create, clear and gc go by that family while this descriptor describes the
// same slots.
const krt::TypeDecl kClientsDecl{
    .id = KRTinfo_type__wlc_connected_ap_clients,
    .tag = "wlc_connected_ap_clients",
    .kind = ANY_LIST,
    .capacity = kMaxClients,
    .element = {KRTinfo_wlc_connected_ap_client_reflection_init, KRTinfo_init_wlc_connected_ap_client,
                sizeof(client_t), KRTinfo_wlc_connected_ap_client_name_get},
    .ops = {.search = KRTinfo_wlc_connected_ap_clients_search,
            .create = KRTinfo_wlc_connected_ap_clients_create,
            .container_gc = KRTinfo_wlc_connected_ap_clients_gc,
            .container_prepare = KRTinfo_wlc_connected_ap_clients_prepare,
            .clear = KRTinfo_wlc_connected_ap_clients_clear,
            .filter_init = KRTinfo_wlc_connected_ap_clients_filter_init,
            .filter_is_filtered_object = KRTinfo_wlc_connected_ap_clients_filter_is_filtered_object,
            .container_do = KRTinfo_wlc_connected_ap_clients_do},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_connected_ap_clients, kClientsDecl);
