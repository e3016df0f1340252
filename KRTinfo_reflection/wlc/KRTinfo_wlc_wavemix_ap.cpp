/*
 * The wavemix object ("wavemix") and the radio tree of one access point
 * ("wavemix ap"), from WAVEMIX_GET_AP_INFO: three bands, up to 100 SSIDs a
 * band, up to 3000 fast-transition links an SSID, all embedded at full
 * capacity (18 MB). Nothing is allocated; gc re-initialises the tree in
 * place. Also the wavemix request and reply rules shared by the wavemix
 * families (KRTinfo_wlc_wavemix.h).
 */
#include "KRTinfo_wlc_wavemix.h"

#include "KRTconfig.h"
#include "KRTinfo_packed.h"

#include <cstdio>
#include <cstring>

namespace {

#pragma pack(push, 1)
// A link is only an address: 13 bytes of header and 7 of address make 20. It has no name field, so
// its name is written from the address on demand.
struct fbt_link_t {
    KRTinfo_object_hdr_t hdr;
    network_mac_address_t mac;
};
// 3000 links of 20 bytes and the header make 60,013 bytes, and each SSID carries them even when it
// has no links.
constexpr size_t kLinks = 3000;
struct fbt_links_t {
    KRTinfo_object_hdr_t hdr;
    fbt_link_t element[kLinks];
};
// The name directly follows the header, as it does in band_t; the Embedded records below give the
// size of the name but no offset, so keep it there. The init clears from name up to fbt_links, so
// a plain field added between the two is cleared as well.
struct ssid_t {
    KRTinfo_object_hdr_t hdr;
    char name[236];
    network_mac_address_t vap_mac;
    uint8_t k80211k, k80211r, k80211v;
    fbt_links_t fbt_links;
};
// Each SSID takes 60,272 bytes with its links, so one band's list comes to 6,027,213 bytes.
constexpr size_t kSsids = 100;
struct ssids_t {
    KRTinfo_object_hdr_t hdr;
    ssid_t element[kSsids];
};
// Packed like the others, so its numbers can be unaligned and are stored through packed_put. The
// eirp fields are signed because -1 stands for a value that was not reported.
struct band_t {
    KRTinfo_object_hdr_t hdr;
    // Four characters and the terminator; the names given by the reply walk ("2g", "5g", "6g")
    // fit.
    char name[5];
    network_mac_address_t radio_mac;
    uint8_t status;
    uint32_t locked_tpc, locked_dca, locked_balancer, locked_80211v;
    uint32_t channel, power, min_power, max_power;
    int32_t eirp, eirp_min, eirp_max;
    uint32_t bandwidth;
    uint8_t available_channels[KRTCONFIG_BF_AP_CHANNELS_SIZE];
    ssids_t ssids;
};
// One slot for each band name that fill_wlc_wavemix_ap looks up; another name there needs a larger
// count here.
constexpr size_t kBands = 3;
struct bands_t {
    KRTinfo_object_hdr_t hdr;
    band_t element[kBands];
};
// 18,082,214 bytes in all, nearly all of it the three SSID lists. It is far too large for a local
// variable.
struct ap_t {
    KRTinfo_object_hdr_t hdr;
    network_mac_address_t mac;
    char location[236];
    bands_t bands;
};
#pragma pack(pop)
// These sizes are also used where the structs are not, as in wavemix_t below, which reserves plain
// bytes for the AP tree. A mismatch would shift whatever follows it.
static_assert(sizeof(fbt_link_t) == krt::size_wlc_wavemix_ap_band_ssid_fbt_link);
static_assert(sizeof(fbt_links_t) == krt::size_wlc_wavemix_ap_band_ssid_fbt_links);
static_assert(sizeof(ssid_t) == krt::size_wlc_wavemix_ap_band_ssid && offsetof(ssid_t, fbt_links) == 259);
static_assert(sizeof(ssids_t) == krt::size_wlc_wavemix_ap_band_ssids);
static_assert(sizeof(band_t) == krt::size_wlc_wavemix_ap_band && offsetof(band_t, ssids) == 102);
static_assert(offsetof(band_t, eirp) == 58 && offsetof(band_t, available_channels) == 74);
static_assert(sizeof(bands_t) == krt::size_wlc_wavemix_ap_bands);
static_assert(sizeof(ap_t) == krt::size_wlc_wavemix_ap && offsetof(ap_t, bands) == 256);

/* ---- Descriptors and inits ---------------------------------------------------------- */

const krt::TypeDecl kLink{
    .id = KRTinfo_type__wlc_wavemix_ap_band_ssid_fbt_link,
    .tag = "wlc_wavemix_ap_band_ssid_fbt_link",
    .kind = OBJECT,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = [](void *o) { network_mac_address_init(&static_cast<fbt_link_t *>(o)->mac); },
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap_band_ssid_fbt_link, kLink);

namespace {

/* A link's, an SSID's or a band's name; NULL (traced) for a MAC that does
 * not write as text. */
char *mac_name(const void *at)
{
    // One buffer serves all calls, so a name is good only until the next one; copy it to keep it.
    static char name[18];
    // Copied out first, because the address inside the packed record need not be aligned.
    const network_mac_address_t m = krt::packed_get<network_mac_address_t>(at);
    if (!network_mac_address_stringize(&m, name, sizeof name)) {
        krt::trace(krt::Trace::Debug, "KRTinfo_wlc_wavemix_ap_band_ssid_fbt_link_name_get",
                   "network_mac_address_stringize failed");
        return nullptr;
    }
    return name;
}

} // namespace

// The text is built from the stored address at each call, so it follows a change of the address
// without further work.
KRT_EXPORT char *KRTinfo_wlc_wavemix_ap_band_ssid_fbt_link_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return mac_name(&static_cast<fbt_link_t *>(o)->mac);
}

namespace {

// The capacity is the same constant that bounds the slot search in the links create.
const krt::TypeDecl kLinksDecl{
    .id = KRTinfo_type__wlc_wavemix_ap_band_ssid_fbt_links,
    .tag = "wlc_wavemix_ap_band_ssid_fbt_links",
    .kind = ARRAY,
    .capacity = kLinks,
    .element = {KRTinfo_wlc_wavemix_ap_band_ssid_fbt_link_reflection_init, KRTinfo_init_wlc_wavemix_ap_band_ssid_fbt_link,
                sizeof(fbt_link_t), KRTinfo_wlc_wavemix_ap_band_ssid_fbt_link_name_get},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap_band_ssid_fbt_links, kLinksDecl);

namespace {

// The SSID's name is not an attribute; it is reached through the name getter that kSsidsDecl
// registers.
constexpr krt::AttrDecl kSsidAttrs[] = {
    KRT_ATTR(ATTR_MAC_ADDRESS, ssid_t, vap_mac, "vap-mac"),
    KRT_ATTR(ATTR_BOOL, ssid_t, k80211k, "80211k"),
    KRT_ATTR(ATTR_BOOL, ssid_t, k80211r, "80211r"),
    KRT_ATTR(ATTR_BOOL, ssid_t, k80211v, "80211v"),
};
// The offset tells the framework where the embedded list starts inside ssid_t, and the init next
// to it sets up that list.
const krt::MemberDecl kSsidMembers[] = {
    {"fbt-links", offsetof(ssid_t, fbt_links), KRTinfo_wlc_wavemix_ap_band_ssid_fbt_links_reflection_init,
     KRTinfo_init_wlc_wavemix_ap_band_ssid_fbt_links, KRTinfo_type__wlc_wavemix_ap_band_ssid_fbt_links},
};
const krt::TypeDecl kSsid{
    .id = KRTinfo_type__wlc_wavemix_ap_band_ssid,
    .tag = "wlc_wavemix_ap_band_ssid",
    .kind = MAP,
    .attrs = kSsidAttrs,
    .members = kSsidMembers,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init =
        [](void *o) {
            auto *s = static_cast<ssid_t *>(o);
            // Clears the name, the address and the three flags, 246 bytes in all, and stops before
            // fbt_links. That list has its own header and its own init in kSsidMembers, so wiping
            // it here would destroy what that init sets.
            std::memset(s->name, 0, offsetof(ssid_t, fbt_links) - offsetof(ssid_t, name));
            // Must follow the clearing, which would otherwise erase the address default.
            network_mac_address_init(&s->vap_mac);
        },
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap_band_ssid, kSsid);

// Returns the field itself and not a copy, so the pointer is good only while the object lives and
// its text changes when the slot is filled again.
KRT_EXPORT char *KRTinfo_wlc_wavemix_ap_band_ssid_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return static_cast<ssid_t *>(o)->name;
}

namespace {

const krt::TypeDecl kSsidsDecl{
    .id = KRTinfo_type__wlc_wavemix_ap_band_ssids,
    .tag = "wlc_wavemix_ap_band_ssids",
    .kind = ARRAY,
    .capacity = kSsids,
    .element = {KRTinfo_wlc_wavemix_ap_band_ssid_reflection_init, KRTinfo_init_wlc_wavemix_ap_band_ssid, sizeof(ssid_t),
                KRTinfo_wlc_wavemix_ap_band_ssid_name_get},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap_band_ssids, kSsidsDecl);

namespace {

#define B_ATTR(type, field, name, ...) KRT_ATTR(type, band_t, field, name, ##__VA_ARGS__)
// The channel set is the one attribute here that brings its own converters, since it is a bit
// field and not a plain number. The band's name is left out, as for an SSID, and comes from the
// name getter.
constexpr krt::AttrDecl kBandAttrs[] = {
    B_ATTR(ATTR_MAC_ADDRESS, radio_mac, "radio-mac"),
    B_ATTR(ATTR_BOOL, status, "status"),
    B_ATTR(ATTR_UINT, locked_tpc, "locked-tpc"),
    B_ATTR(ATTR_UINT, locked_dca, "locked-dca"),
    B_ATTR(ATTR_UINT, locked_balancer, "locked-balancer"),
    B_ATTR(ATTR_UINT, locked_80211v, "locked-80211v"),
    B_ATTR(ATTR_UINT, channel, "channel"),
    B_ATTR(ATTR_UINT, power, "power"),
    B_ATTR(ATTR_UINT, min_power, "min-power"),
    B_ATTR(ATTR_UINT, max_power, "max-power"),
    B_ATTR(ATTR_INT, eirp, "eirp"),
    B_ATTR(ATTR_INT, eirp_min, "eirp-min"),
    B_ATTR(ATTR_INT, eirp_max, "eirp-max"),
    B_ATTR(ATTR_UINT, bandwidth, "bandwidth"),
    B_ATTR(ATTR_BITFIELD, available_channels, "available-channels", KRTconfig_bf_ap_channels_serialize,
           KRTconfig_bf_ap_channels_deserialize, KRTconfig_bf_ap_channels_parse_refattr),
};
#undef B_ATTR
static_assert(sizeof kBandAttrs / sizeof kBandAttrs[0] == 15);
const krt::MemberDecl kBandMembers[] = {
    {"ssids", offsetof(band_t, ssids), KRTinfo_wlc_wavemix_ap_band_ssids_reflection_init,
     KRTinfo_init_wlc_wavemix_ap_band_ssids, KRTinfo_type__wlc_wavemix_ap_band_ssids},
};
void band_defaults(void *o)
{
    auto *b = static_cast<band_t *>(o);
    // Covers the 89 bytes from the name up to the SSID list, which is left to its own init.
    std::memset(b->name, 0, offsetof(band_t, ssids) - offsetof(band_t, name));
    network_mac_address_init(&b->radio_mac);
    // The reply may leave out the three eirp values; fill_band then does not touch them and -1
    // remains.
    b->eirp = b->eirp_min = b->eirp_max = -1;
    // fill_band only adds bits, so the set has to start empty.
    KRTconfig_bf_base_clear_all(b->available_channels, KRTCONFIG_BF_AP_CHANNELS_BITS);
}
const krt::TypeDecl kBand{
    .id = KRTinfo_type__wlc_wavemix_ap_band,
    .tag = "wlc_wavemix_ap_band",
    .kind = MAP,
    .attrs = kBandAttrs,
    .members = kBandMembers,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = band_defaults,
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap_band, kBand);

// Like the SSID's name, this points into the object and must not be freed.
KRT_EXPORT char *KRTinfo_wlc_wavemix_ap_band_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return static_cast<band_t *>(o)->name;
}

namespace {

const krt::TypeDecl kBandsDecl{
    .id = KRTinfo_type__wlc_wavemix_ap_bands,
    .tag = "wlc_wavemix_ap_bands",
    .kind = ARRAY,
    .capacity = kBands,
    .element = {KRTinfo_wlc_wavemix_ap_band_reflection_init, KRTinfo_init_wlc_wavemix_ap_band, sizeof(band_t),
                KRTinfo_wlc_wavemix_ap_band_name_get},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap_bands, kBandsDecl);

/* ---- Creates ----------------------------------------------------------------------- */

namespace {

// The last value is the text for a full list, with the capacity as its number. The SSID level
// below passes null there.
const krt::wlc::Embedded kBandLevel{kBands, sizeof(band_t), KRTinfo_init_wlc_wavemix_ap_band, sizeof(band_t::name),
                                    "Maximum number of ap bands: %d"};
const krt::wlc::Embedded kSsidLevel{kSsids, sizeof(ssid_t), KRTinfo_init_wlc_wavemix_ap_band_ssid,
                                    sizeof(ssid_t::name), nullptr};

} // namespace

// The result is the index of the slot taken, which fill_band uses directly on bands->element, or a
// negative value on failure.
KRT_EXPORT int KRTinfo_wlc_wavemix_ap_bands_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    (void)root;
    return krt::wlc::embedded_create(kBandLevel, __func__, o, name, err);
}

KRT_EXPORT int KRTinfo_wlc_wavemix_ap_band_ssids_create(void *o, const char *name, void *root,
                                                        KRTinfo_err_t *err) noexcept
{
    (void)root;
    return krt::wlc::embedded_create(kSsidLevel, __func__, o, name, err);
}

// Links do not go through embedded_create, because the name must be parsed into an address and not
// copied as text. Gives the index of the slot taken, or -1 for a bad address or a full list.
KRT_EXPORT int KRTinfo_wlc_wavemix_ap_band_ssid_fbt_links_create(void *o, const char *name, void *root,
                                                                 KRTinfo_err_t *err) noexcept
{
    (void)root;
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(err, -1);
    auto *l = static_cast<fbt_links_t *>(o);
    // The first inactive slot is taken and the addresses are not compared, so the same address
    // given twice fills two slots. Each call scans from the start: filling all 3000 slots passes
    // over about 4.5 million active ones.
    for (size_t i = 0; i < kLinks; ++i) {
        fbt_link_t *e = &l->element[i];
        if (krt::hdr_active(e))
            continue;
        // The init comes first because it sets the defaults and the parent; run later, it would
        // undo the address stored below.
        KRTinfo_init_wlc_wavemix_ap_band_ssid_fbt_link(e, o);
        network_mac_address_t m;
        if (network_mac_address_parse(name, &m) != 0) {
            KRT_DBG("mac parse failed for fbt link '%s'", name);
            return -1;
        }
        krt::packed_put(&e->mac, m);
        // Done last, so a name that does not parse leaves the slot free for the next create.
        krt::hdr_set_active(e, true);
        return static_cast<int>(i);
    }
    // All slots are in use. Nothing is added to err here; fill_ssid traces the failure.
    return -1;
}

/* ---- The AP tree --------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_wlc_wavemix_ap_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
// Declared ahead, together with prepare, because kAp takes the addresses of both before they are
// defined.
KRT_EXPORT int KRTinfo_wlc_wavemix_ap_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;

namespace {

// Only the location is an attribute. The address is the key of the query and is set by prepare.
constexpr krt::AttrDecl kApAttrs[] = {
    KRT_ATTR(ATTR_TEXT, ap_t, location, "location"),
};
const krt::MemberDecl kApMembers[] = {
    {"bands", offsetof(ap_t, bands), KRTinfo_wlc_wavemix_ap_bands_reflection_init, KRTinfo_init_wlc_wavemix_ap_bands,
     KRTinfo_type__wlc_wavemix_ap_bands},
};
const krt::TypeDecl kAp{
    .id = KRTinfo_type__wlc_wavemix_ap,
    .tag = "wlc_wavemix_ap",
    .kind = MAP,
    .attrs = kApAttrs,
    .members = kApMembers,
    .ops = {.gc = KRTinfo_wlc_wavemix_ap_gc, .prepare = KRTinfo_wlc_wavemix_ap_prepare},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init =
        [](void *o) {
            // Sets only the AP's own fields. The bands are a member with an init of their own,
            // listed in kApMembers.
            auto *a = static_cast<ap_t *>(o);
            network_mac_address_init(&a->mac);
            std::memset(a->location, 0, sizeof a->location);
        },
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix_ap, kAp);

namespace {

using krt::wlc::kMalformed;
// The helpers below trace under these fixed names, so a trace shows the level of the tree (AP,
// bands or SSIDs) and not the helper that wrote it.
constexpr const char *kFill = "fill_wlc_wavemix_ap";
constexpr const char *kBandsFn = "fill_wlc_wavemix_ap_bands";
constexpr const char *kSsidsFn = "fill_wlc_wavemix_ap_band_ssids";

// The text is used as a format with a single string argument, so it may hold at most one "%s". The
// result is always false, which lets callers write it as their return value.
bool fail_ssid(const char *fmt, const char *arg = "")
{
    krt::trace(krt::Trace::Debug, kSsidsFn, fmt, arg);
    return false;
}

/* The 802.11 flag members of an SSID: "Enable" gives 1. */
bool flag(const cJSON *item, const char *member, const char *ssid, uint8_t *out)
{
    const cJSON *f = cJSON_GetObjectItem(item, member);
    char missing[64];
    if (!f) {
        // The doubled percent sign survives this step as "%s": for "80211k" the buffer holds
        // "can't find 80211k in ssid %s", and fail_ssid then fills in the SSID.
        snprintf(missing, sizeof missing, "can't find %s in ssid %%s", member);
        return fail_ssid(missing, ssid);
    }
    if (!cJSON_IsString(f) || !f->valuestring) {
        snprintf(missing, sizeof missing, "%s is not a string", member);
        // This text is already complete, so it is passed as an argument and not as a format.
        return fail_ssid("%s", missing);
    }
    *out = strcmp(f->valuestring, "Enable") == 0;
    // Only the exact text "Enable" gives 1. Another string, "enable" included, gives 0 and is not
    // an error.
    return true;
}

bool fill_ssid(const cJSON *item, ssids_t *ssids, KRTinfo_err_t *err)
{
    const cJSON *name = cJSON_GetObjectItem(item, "ssid");
    if (!name)
        return fail_ssid("can't find ssid name");
    if (!cJSON_IsString(name) || !name->valuestring)
        return fail_ssid("ssid name is not a string");
    const char *ssid = name->valuestring;
    // The slot is taken before the other members are read, so an SSID that fails later stays in
    // the list as far as it was filled.
    int idx = KRTinfo_wlc_wavemix_ap_band_ssids_create(ssids, ssid, nullptr, err);
    if (idx < 0)
        return fail_ssid("can't create ssid %s", ssid);
    ssid_t *s = &ssids->element[idx];
    const cJSON *vap = cJSON_GetObjectItem(item, "vap-mac");
    if (!vap)
        return fail_ssid("can't find vap-mac in ssid %s", ssid);
    if (!cJSON_IsString(vap) || !vap->valuestring)
        return fail_ssid("vap-mac is not a string");
    // Parsed into a local first; the field in the packed record is written only with a good
    // address.
    network_mac_address_t m;
    if (network_mac_address_parse(vap->valuestring, &m) != 0)
        return fail_ssid("vap-mac parse failed '%s'", vap->valuestring);
    krt::packed_put(&s->vap_mac, m);
    if (!flag(item, "80211k", ssid, &s->k80211k) || !flag(item, "80211r", ssid, &s->k80211r) ||
        !flag(item, "80211v", ssid, &s->k80211v))
        return false;
    const cJSON *links = cJSON_GetObjectItem(item, "fbt-links");
    // cJSON_IsArray is also false for null, so a missing member and one of another type are
    // treated alike: the SSID is kept with no links.
    if (!cJSON_IsArray(links)) {
        krt::trace(krt::Trace::Debug, kSsidsFn, "No fbt-links for ssid %s", ssid);
        return true;
    }
    // Here the rule is stricter than for a missing list. One entry that is not a string, does not
    // parse or finds no free slot rejects the SSID, and with it the band and the whole reply.
    for (const cJSON *l = links->child; l; l = l->next) {
        if (!cJSON_IsString(l) || !l->valuestring)
            return fail_ssid("fbt-link mac is not a string");
        if (KRTinfo_wlc_wavemix_ap_band_ssid_fbt_links_create(&s->fbt_links, l->valuestring, nullptr, err) < 0)
            return fail_ssid("can't create fbt-link %s", l->valuestring);
    }
    return true;
}

// The band level's counterpart of fail_ssid, with the same limit of one "%s" in the text.
bool band_fail(const char *fmt, const char *arg = "")
{
    krt::trace(krt::Trace::Debug, kBandsFn, fmt, arg);
    return false;
}

// For required numbers: a missing member or one of another type stops the band.
bool band_number(const cJSON *b, const char *member, uint32_t *field)
{
    const cJSON *n = cJSON_GetObjectItem(b, member);
    if (!n)
        return band_fail("Process answer error: can't find %s", member);
    if (!cJSON_IsNumber(n))
        return band_fail("Process answer error: %s is not a number", member);
    // valueint is an int, so a fraction is cut off (3.9 gives 3) and a negative number wraps: -1
    // is stored as 4294967295.
    krt::packed_put<uint32_t>(field, static_cast<uint32_t>(n->valueint));
    return true;
}

bool fill_band(const char *band_name, const cJSON *b, bands_t *bands, KRTinfo_err_t *err)
{
    // As with an SSID, the slot is taken first, so a band that fails later remains partly filled.
    int idx = KRTinfo_wlc_wavemix_ap_bands_create(bands, band_name, nullptr, err);
    if (idx < 0)
        return band_fail("can't create %s band", band_name);
    band_t *e = &bands->element[idx];
    const cJSON *rm = cJSON_GetObjectItem(b, "radio-mac");
    if (!rm)
        return band_fail("Process answer error: can't find %s", "radio-mac");
    if (!cJSON_IsString(rm) || !rm->valuestring)
        return band_fail("Process answer error: %s is not a string", "radio-mac");
    network_mac_address_t m;
    if (network_mac_address_parse(rm->valuestring, &m) != 0)
        return band_fail("radio-mac parse failed '%s'", rm->valuestring);
    krt::packed_put(&e->radio_mac, m);
    const cJSON *st = cJSON_GetObjectItem(b, "status");
    if (!st)
        return band_fail("can't find band status");
    if (!cJSON_IsString(st) || !st->valuestring)
        return band_fail("band status is not a string");
    // Only the exact text "Up" gives 1; other strings count as down and do not fail the band.
    e->status = strcmp(st->valuestring, "Up") == 0;
    // Offsets are kept instead of member pointers so that one loop can fill all eight fields. The
    // loop writes four bytes at each offset, so only uint32_t fields belong here.
    static constexpr struct {
        const char *member;
        size_t offset;
    } kNumbers[] = {
        {"locked-tpc", offsetof(band_t, locked_tpc)}, {"locked-dca", offsetof(band_t, locked_dca)},
        {"locked-balancer", offsetof(band_t, locked_balancer)}, {"locked-80211v", offsetof(band_t, locked_80211v)},
        {"channel", offsetof(band_t, channel)}, {"power", offsetof(band_t, power)},
        {"max-power", offsetof(band_t, max_power)}, {"min-power", offsetof(band_t, min_power)},
    };
    // Stops at the first missing or wrong member, so the trace names just that one.
    for (const auto &n : kNumbers)
        if (!band_number(b, n.member, reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(e) + n.offset)))
            return false;
    int32_t v;
    // Optional, like the two after it: v is stored only when the getter found a value, and
    // otherwise the -1 from band_defaults stays.
    if (get_param_from_json_int32_opt(b, "eirp", &v))
        krt::packed_put(&e->eirp, v);
    if (get_param_from_json_int32_opt(b, "eirp-min", &v))
        krt::packed_put(&e->eirp_min, v);
    if (get_param_from_json_int32_opt(b, "eirp-max", &v))
        krt::packed_put(&e->eirp_max, v);
    if (!band_number(b, "bandwidth", &e->bandwidth))
        return false;
    const cJSON *ch = cJSON_GetObjectItem(b, "available-channels");
    if (!ch)
        return band_fail("Process answer error: can't find %s", "available-channels");
    // The member must be present and be an array, but it may be empty, which leaves no channel
    // set.
    if (!cJSON_IsArray(ch))
        return band_fail("Process answer error: %s is not an array", "available-channels");
    for (const cJSON *c = ch->child; c; c = c->next) {
        if (!cJSON_IsNumber(c))
            return band_fail("available-channel is not a number");
        /* A channel outside the set (0, or above 200: 6 GHz reaches 233) is
         * skipped; it never writes outside the set. */
        if (c->valueint < 1 || c->valueint > KRTCONFIG_BF_AP_CHANNELS_BITS) {
            krt::trace(krt::Trace::Debug, kBandsFn, "available-channel %d is out of range, skipped", c->valueint);
            continue;
        }
        // Channels count from 1 and bits from 0, so channel 1 sets bit 0 and channel 36 sets bit
        // 35. A channel listed twice sets the same bit again.
        KRTconfig_bf_base_set_bit(e->available_channels, static_cast<uint16_t>(c->valueint - 1));
    }
    const cJSON *ssids = cJSON_GetObjectItem(b, "ssids");
    // A missing list and one of another type both leave the band without SSIDs and still count as
    // success.
    if (!cJSON_IsArray(ssids)) {
        krt::trace(krt::Trace::Debug, kBandsFn, "No ssids for %s band", band_name);
        return true;
    }
    // The first SSID that cannot be filled ends the band; those before it stay in place.
    for (const cJSON *s = ssids->child; s; s = s->next)
        if (!fill_ssid(s, &e->ssids, err)) {
            krt::trace(krt::Trace::Debug, kSsidsFn, "fill_wlc_wavemix_ap_band_ssids failed");
            return false;
        }
    return true;
}

} // namespace

namespace krt::wlc {
// Needed so that the definition below can use the qualified name.
int fill_wlc_wavemix_ap(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}

// Runs as the reply callback with the AP as its context. It relies on ap->mac already holding the
// address that was asked for, which prepare stores before sending.
int krt::wlc::fill_wlc_wavemix_ap(const char *body, KRTinfo_err_t *err, void *o) noexcept
{
    auto *ap = static_cast<ap_t *>(o);
    krt::trace(krt::Trace::Debug, kFill, "%s", body ? body : "");
    // wavemix_reply parses the body, checks the status and finds "data". The walk only has to
    // return nonzero for the malformed-answer text to be added to err.
    return krt::wlc::wavemix_reply(kFill, body, err, [&](const cJSON *data) -> int {
        const char *loc = nullptr;
        if (!krt::wlc::wavemix_string(kFill, data, "ap-location", &loc))
            return kMalformed;
        // The text belongs to the JSON tree, which wavemix_reply frees when it returns, so it has
        // to be copied.
        krt::str_store(ap->location, sizeof ap->location, loc);
        const char *mac_text = nullptr;
        if (!krt::wlc::wavemix_string(kFill, data, "ap-mac", &mac_text))
            return kMalformed;
        network_mac_address_t m;
        if (network_mac_address_parse(mac_text, &m) != 0) {
            krt::trace(krt::Trace::Debug, kFill, "ap-mac parse failed '%s'", mac_text);
            return kMalformed;
        }
        const network_mac_address_t mine = krt::packed_get<network_mac_address_t>(&ap->mac);
        // An answer about another access point is refused before a band is touched. The location
        // has already been replaced by then.
        if (network_mac_addresses_cmp(&m, &mine) != 0) {
            krt::trace(krt::Trace::Debug, kFill, "ap mac is different '%s'", mac_text);
            return kMalformed;
        }
        // The bands are created in this order. A reply with only "2g" and "5g" succeeds with two
        // bands, while one without "5g" fails after "2g" has been filled.
        for (const char *band : {"2g", "5g", "6g"}) {
            const cJSON *b = cJSON_GetObjectItem(data, band);
            if (!cJSON_IsObject(b)) {
                // Only the 6g band may be absent. A member that is not an object counts as absent
                // too, since cJSON_IsObject is false for it and for null.
                if (strcmp(band, "6g") == 0) {
                    krt::trace(krt::Trace::Debug, kBandsFn, "6g band not found, skipping it");
                    continue;
                }
                krt::trace(krt::Trace::Debug, kBandsFn, "can't find %s band", band);
                krt::trace(krt::Trace::Debug, kFill, "fill_wlc_wavemix_ap_bands failed");
                return kMalformed;
            }
            if (!fill_band(band, b, &ap->bands, err)) {
                krt::trace(krt::Trace::Debug, kFill, "fill_wlc_wavemix_ap_bands failed");
                return kMalformed;
            }
        }
        return 0;
    });
}

KRT_EXPORT int KRTinfo_wlc_wavemix_ap_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(str, -1);
    network_mac_address_t m;
    // The text is checked before anything is sent or changed, so a bad address leaves the object
    // as it was.
    if (network_mac_address_parse(str, &m) != 0) {
        KRT_DBG("parse mac failed for client '%s'", str);
        return -1;
    }
    char request[krt::wlc::kWavemixRequestSize];
    // The request carries the address as the caller wrote it; the parsed form is kept for the
    // comparison with the reply.
    if (krt::wlc::wavemix_request(__func__, "WAVEMIX_GET_AP_INFO", {{"ap-mac-addr", str}}, request,
                                  "wlc wavemix ap prepare: internal error\n", err) != 0)
        return -1;
    KRT_DBG("%s", request);
    // Has to come before the send: the callback compares the address in the reply with this field
    // and would reject the answer if it still held the old one.
    krt::packed_put(&static_cast<ap_t *>(o)->mac, m);
    return krt::wlc::wavemix_send(__func__, request, krt::wlc::fill_wlc_wavemix_ap, o, err, "Fail to connect to WLC");
}

KRT_EXPORT int KRTinfo_wlc_wavemix_ap_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRT_ARG(o, -1);
    // Everything is embedded, so there is nothing to free and running the init again empties the
    // tree. The parent is read from the header and handed back in, so the object keeps its place
    // in the tree above it.
    KRTinfo_init_wlc_wavemix_ap(o, krt::hdr_parent(o));
    return 0;
}

/* ---- The wavemix object ------------------------------------------------------------------- */

namespace {

#pragma pack(push, 1)
// The members are reserved as plain bytes of the declared sizes, so this layout does not need
// their structs. Their real types are reached through the init functions in kWavemixMembers.
struct wavemix_t {
    KRTinfo_object_hdr_t hdr;
    char locations[krt::size_wlc_wavemix_locations];
    char ap[krt::size_wlc_wavemix_ap];
    char sessions[krt::size_wlc_wavemix_sessions];
    char rrm[krt::size_wlc_wavemix_rrm];
    char roaming[krt::size_wlc_wavemix_roaming];
};
#pragma pack(pop)
static_assert(sizeof(wavemix_t) == krt::size_wlc_wavemix);
// The two offsets differ by exactly the size of the AP tree: 19,226 + 18,082,214 = 18,101,440. A
// change of a capacity above moves each member after it.
static_assert(offsetof(wavemix_t, ap) == 19226 && offsetof(wavemix_t, sessions) == 18101440);
static_assert(offsetof(wavemix_t, rrm) == 18125453 && offsetof(wavemix_t, roaming) == 19025970);

// The type word is pasted into three names: wlc_wavemix_ap gives its reflection init, its init and
// its type id. The entry thus cannot mix the functions of two types.
#define WM(name, type, field)                                                                              \
    krt::MemberDecl                                                                                        \
    {                                                                                                      \
        name, offsetof(wavemix_t, field), KRTinfo_##type##_reflection_init, KRTinfo_init_##type, KRTinfo_type__##type \
    }
// Listed in the order of the struct; each offset is taken from the field, so an entry names its
// field explicitly.
const krt::MemberDecl kWavemixMembers[] = {
    WM("locations", wlc_wavemix_locations, locations), WM("ap", wlc_wavemix_ap, ap),
    WM("sessions", wlc_wavemix_sessions, sessions),    WM("rrm", wlc_wavemix_rrm, rrm),
    WM("roaming", wlc_wavemix_roaming, roaming),
};
#undef WM
// No attributes and no payload init are given, because the object holds nothing but its header and
// the five members, each with its own init.
const krt::TypeDecl kWavemix{
    .id = KRTinfo_type__wlc_wavemix,
    .tag = "wlc_wavemix",
    .kind = MAP,
    .members = kWavemixMembers,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_wavemix, kWavemix);
