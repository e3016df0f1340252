/*
 * The controller's object ("wlc"): every controller info object laid out
 * in place. It has no attributes and no operations of its own; its members
 * are initialised in a fixed order that differs from both the record's and
 * the descriptor's.
 */
#include "KRTinfo_object.h"

namespace {

#pragma pack(push, 1)
// The packed image of the controller object: a 13-byte header, then each member's whole object as
// a plain byte array, since only its size and offset matter here. The tables below turn these
// fields into offsets, so moving or resizing one shifts every later member. Packing matters
// because any padding between the odd-sized arrays would break the fixed offsets asserted below.
struct wlc_t {
    KRTinfo_object_hdr_t hdr;
    char connected_aps[krt::size_wlc_connected_aps];
    char ap_interfaces[krt::size_wlc_connected_ap_interfaces];
    char ap_ethernet_ports[krt::size_wlc_connected_ap_ethernet_ports];
    char ap_radios[krt::size_wlc_connected_ap_radios];
    char ap_clients[krt::size_wlc_connected_ap_clients];
    char ap_vaps[krt::size_wlc_connected_ap_vaps];
    char ap_neighbours[krt::size_wlc_connected_ap_neighbours];
    char ap_firmware_updates[krt::size_wlc_connected_ap_firmware_updates];
    char backgrounds[krt::size_wlc_backgrounds];
    char ap_firmwares[krt::size_wlc_ap_firmwares];
    char clients_auth_count[krt::size_wlc_clients_auth_count];
    char conf_warns[krt::size_wlc_conf_warns];
    char wavemix[krt::size_wlc_wavemix];
    char service_activator[krt::size_wlc_service_activator];
    char failovers[krt::size_wlc_failovers];
    char mac_suggests[krt::size_wlc_mac_suggests];
    char client_mac_suggests[krt::size_wlc_client_mac_suggests];
    char reserved[krt::size_wlc_wavemix]; /* never written: fixes the last two offsets */
    char global_counters[krt::size_wlc_global_counters];
    char bridge_request[krt::size_wlc_bridge_request];
};
#pragma pack(pop)
// Ties the layout to the size constant that other code uses for this object; the literal on the
// next line also catches a change that alters both sides together.
static_assert(sizeof(wlc_t) == krt::size_wlc);
static_assert(sizeof(wlc_t) == 42283065);
// Each offset is the previous one plus the previous member's size: the header ends at 13,
// connected_aps takes 8013 bytes, so ap_interfaces starts at 8026. A failing line here points at
// the member just before it.
static_assert(offsetof(wlc_t, connected_aps) == 13);
static_assert(offsetof(wlc_t, ap_interfaces) == 8026);
static_assert(offsetof(wlc_t, ap_ethernet_ports) == 9063);
static_assert(offsetof(wlc_t, ap_radios) == 11476);
static_assert(offsetof(wlc_t, ap_clients) == 83489);
static_assert(offsetof(wlc_t, ap_vaps) == 91502);
static_assert(offsetof(wlc_t, ap_neighbours) == 859515);
static_assert(offsetof(wlc_t, ap_firmware_updates) == 861928);
static_assert(offsetof(wlc_t, backgrounds) == 864341);
static_assert(offsetof(wlc_t, ap_firmwares) == 864687);
static_assert(offsetof(wlc_t, clients_auth_count) == 864940);
static_assert(offsetof(wlc_t, conf_warns) == 864997);
static_assert(offsetof(wlc_t, wavemix) == 866034);
static_assert(offsetof(wlc_t, service_activator) == 21044136);
static_assert(offsetof(wlc_t, failovers) == 21092162);
static_assert(offsetof(wlc_t, mac_suggests) == 21092439);
static_assert(offsetof(wlc_t, client_mac_suggests) == 21128452);
// The reserved block is exactly as large as wavemix: 42266567 - 22088465 = 20178102, the same as
// 21044136 - 866034. Without it global_counters would start at 22088465.
static_assert(offsetof(wlc_t, reserved) == 22088465);
static_assert(offsetof(wlc_t, global_counters) == 42266567);
static_assert(offsetof(wlc_t, bridge_request) == 42266668);

// Builds one member entry from a type name and a field, pasting the type into the reflection
// function and the type id. The init slot stays null because the members are initialised by
// init_members through kInitOrder instead.
#define WLC_MEMBER(mname, type, field)                                                           \
    krt::MemberDecl                                                                             \
    {                                                                                           \
        mname, offsetof(wlc_t, field), KRTinfo_##type##_reflection_init, nullptr,                \
            KRTinfo_type__##type                                                                \
    }

/* In the descriptor's fill order (the table is sorted by name when built). */
const krt::MemberDecl kMembers[] = {
    WLC_MEMBER("wlc-connected-aps", wlc_connected_aps, connected_aps),
    WLC_MEMBER("wlc-connected-ap-interfaces", wlc_connected_ap_interfaces, ap_interfaces),
    WLC_MEMBER("wlc-connected-ap-ethernet-ports", wlc_connected_ap_ethernet_ports, ap_ethernet_ports),
    WLC_MEMBER("wlc-connected-ap-radios", wlc_connected_ap_radios, ap_radios),
    WLC_MEMBER("wlc-connected-ap-clients", wlc_connected_ap_clients, ap_clients),
    WLC_MEMBER("wlc-connected-ap-vaps", wlc_connected_ap_vaps, ap_vaps),
    WLC_MEMBER("wlc-connected-ap-neighbours", wlc_connected_ap_neighbours, ap_neighbours),
    WLC_MEMBER("wlc-connected-ap-firmware-updates", wlc_connected_ap_firmware_updates, ap_firmware_updates),
    WLC_MEMBER("backgrounds", wlc_backgrounds, backgrounds),
    WLC_MEMBER("wlc-ap-firmwares", wlc_ap_firmwares, ap_firmwares),
    WLC_MEMBER("wlc-clients-auth-count", wlc_clients_auth_count, clients_auth_count),
    WLC_MEMBER("wlc-conf-warns", wlc_conf_warns, conf_warns),
    WLC_MEMBER("wavemix", wlc_wavemix, wavemix),
    WLC_MEMBER("service-activator", wlc_service_activator, service_activator),
    WLC_MEMBER("failovers", wlc_failovers, failovers),
    WLC_MEMBER("wlc-mac-suggests", wlc_mac_suggests, mac_suggests),
    WLC_MEMBER("wlc-client-mac-suggests", wlc_client_mac_suggests, client_mac_suggests),
    WLC_MEMBER("wlc-bridge-request", wlc_bridge_request, bridge_request),
    WLC_MEMBER("global-counters", wlc_global_counters, global_counters),
};
// The record holds 20 arrays after the header; all but reserved are members, hence 19. A new
// member needs a field, an entry here and a step in kInitOrder.
static_assert(sizeof kMembers / sizeof kMembers[0] == 19);

// One initialisation step: where the member lies within the object, and the function that sets it
// up.
struct InitStep {
    uint64_t offset;
    KRTinfo_init_fn init;
};
// Type and field must name the same member. Every field is a char array, so the compiler accepts a
// mismatched pair and the init function would then write over a neighbour.
#define WLC_INIT(type, field) InitStep{offsetof(wlc_t, field), KRTinfo_init_##type}

/* The members' initialisation order. */
const InitStep kInitOrder[] = {
    WLC_INIT(wlc_connected_aps, connected_aps),
    WLC_INIT(wlc_connected_ap_interfaces, ap_interfaces),
    WLC_INIT(wlc_connected_ap_ethernet_ports, ap_ethernet_ports),
    WLC_INIT(wlc_connected_ap_radios, ap_radios),
    WLC_INIT(wlc_connected_ap_clients, ap_clients),
    WLC_INIT(wlc_connected_ap_vaps, ap_vaps),
    WLC_INIT(wlc_connected_ap_neighbours, ap_neighbours),
    WLC_INIT(wlc_connected_ap_firmware_updates, ap_firmware_updates),
    WLC_INIT(wlc_backgrounds, backgrounds),
    WLC_INIT(wlc_ap_firmwares, ap_firmwares),
    WLC_INIT(wlc_mac_suggests, mac_suggests),
    WLC_INIT(wlc_client_mac_suggests, client_mac_suggests),
    WLC_INIT(wlc_clients_auth_count, clients_auth_count),
    WLC_INIT(wlc_conf_warns, conf_warns),
    WLC_INIT(wlc_wavemix, wavemix),
    WLC_INIT(wlc_service_activator, service_activator),
    WLC_INIT(wlc_failovers, failovers),
    WLC_INIT(wlc_global_counters, global_counters),
    WLC_INIT(wlc_bridge_request, bridge_request),
};
// Must equal the count of kMembers: a member without a step here would be described but not
// initialised, as its init slot is null.
static_assert(sizeof kInitOrder / sizeof kInitOrder[0] == 19);

// Runs as the descriptor's payload_init and walks kInitOrder from top to bottom, so the table's
// order is the order of execution.
void init_members(void *o)
{
    // The first argument is the member's address inside the object, the second the enclosing
    // object itself.
    for (const InitStep &s : kInitOrder)
        s.init(static_cast<char *>(o) + s.offset, o);
}

// Neither attributes nor operations are set, so the member table and init_members carry all that
// is specific to this type.
const krt::TypeDecl kDecl{
    .id = KRTinfo_type__wlc,
    .tag = "wlc",
    .kind = MAP,
    .members = kMembers,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = init_members,
};

} // namespace

KRT_DEFINE_TYPE(wlc, kDecl);
