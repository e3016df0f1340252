/*
 * Records of the layer-2 families (MAC table, VLANs, physical interfaces)
 * and the parsers that tests and fuzzers call without the system.
 */
#ifndef KRTINFO_LAYER2_H
#define KRTINFO_LAYER2_H

#include "KRTconfig.h"
#include "KRTinfo.h"
#include "KRTnetwork.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"

#include <atomic>
#include <cstring>

#include <cstddef>
#include <cstdint>

struct nlmsghdr;
struct ifinfomsg;
struct rtattr;

#pragma pack(push, 1)
typedef struct {
    KRTinfo_object_hdr_t hdr;
    network_mac_address_t mac;   /* 13 */
    uint32_t vid;                /* 20: 4095 = none */
    KRTconfig_iface_desc_t desc; /* 24 */
    uint32_t type;               /* 33: 0 dynamic, 1 static */
} mac_address_t;

typedef struct {
    uint32_t table;   /* 0 vlan, 1 bridge, 2 l2vpn */
    char bridge[48];  /* Linux name of the bridge */
    char netns[32];   /* "1" = default */
    int32_t type;     /* -1 all, 0 dynamic, 1 static */
    uint32_t mode;    /* 0 all, 1 interface, 2 vlan, 3 mac, 4 tunnel, 5 pseudowire */
    char value[256];
} KRTinfo_mac_addresses_query_t;

typedef struct {
    uint8_t set;
    uint32_t mode; /* 0 descriptors, 1 type, 2 VLANs, 3 MAC, 4 MAC+mask, 5 all */
    uint8_t iface_type;
    KRTconfig_iface_desc_list_t list;
    network_mac_address_t mac;
    network_mac_address_t mask;
    int32_t type;
} KRTinfo_mac_addresses_filter_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    uint32_t vid;                 /* 13 */
    char tagged_ifaces[4096];     /* 17 */
    char untagged_ifaces[4096];   /* 4113 */
} vlan_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc; /* 13 */
    uint8_t oper_state;          /* 22 */
    uint32_t media;              /* 23 */
    uint32_t speed;              /* 27 */
    uint32_t duplex;             /* 31 */
    uint8_t negotiation;         /* 35 */
    uint32_t flow_ctrl;          /* 36 */
    uint8_t back_pressure;       /* 40 */
    uint32_t mdi_state;          /* 41 */
} physical_interface_state_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc; /* 13 */
    uint8_t admin_state;         /* 22 */
    uint32_t media;
    uint32_t speed;
    uint32_t duplex;
    uint8_t negotiation;
    uint32_t flow_ctrl;
    uint8_t back_pressure;
    uint32_t mdi_state;          /* 41 */
    uint8_t members_count;       /* 45 */
    KRTconfig_iface_desc_t members[8]; /* 46 */
} physical_interface_configuration_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc; /* 13 */
    uint32_t frame_types;        /* 22 */
    uint8_t ingress_filtering;   /* 26 */
    uint32_t pvid;               /* 27 */
    uint8_t taggeds[514];        /* 31 */
    uint8_t untaggeds[514];      /* 545 */
} physical_interface_vlans_t;
#pragma pack(pop)

static_assert(sizeof(mac_address_t) == 37 && offsetof(mac_address_t, vid) == 20 &&
              offsetof(mac_address_t, desc) == 24 && offsetof(mac_address_t, type) == 33);
static_assert(sizeof(vlan_t) == 8209 && offsetof(vlan_t, untagged_ifaces) == 4113);
static_assert(sizeof(physical_interface_state_t) == 45 && offsetof(physical_interface_state_t, flow_ctrl) == 36 &&
              offsetof(physical_interface_state_t, mdi_state) == 41);
static_assert(sizeof(physical_interface_configuration_t) == 118 &&
              offsetof(physical_interface_configuration_t, members_count) == 45 &&
              offsetof(physical_interface_configuration_t, mdi_state) == 41);
static_assert(sizeof(physical_interface_vlans_t) == 1059 && offsetof(physical_interface_vlans_t, pvid) == 27 &&
              offsetof(physical_interface_vlans_t, untaggeds) == 545);

namespace krt::l2 {

/* The MAC table's query text; 0 or -1 (traced). */
int mac_parse_filter_str(const char *str, KRTinfo_mac_addresses_query_t *q) noexcept;

/* The dump state of one bridge read (print_fdb's argument). */
struct FdbDump;
/* Runs print_fdb on one message with `members` as the bridge's ports. */
int mac_print_fdb_test(void *o, const nlmsghdr *n, const unsigned *members, size_t nmembers,
                       int *prev_idx) noexcept;

/* The VLAN dump callback with its own port-VLAN list, then the texts:
 * messages in, the container's elements out; 0 or -1. */
int vlans_from_messages(void *o, const nlmsghdr *const *msgs, size_t n) noexcept;

/* A link message's header into ifi; false for a message shorter than it
 * (IS_LT "len" logged under func). */
bool link_header(const nlmsghdr *n, ifinfomsg &ifi, const char *func) noexcept;
/* A link message's attributes into tb[0..IFLA_MAX]; false for a message
 * shorter than its link header (IS_LT "len" logged under func) or a
 * malformed attribute list. */
bool link_attrs(nlmsghdr *n, rtattr **tb, const char *func) noexcept;
/* IFLA_LINKINFO's attributes into li[0..IFLA_INFO_MAX]; false when absent
 * or malformed. */
bool link_info(rtattr *linkinfo, rtattr **li) noexcept;
/* The kind that li[which] (IFLA_INFO_KIND or IFLA_INFO_SLAVE_KIND) names. */
enum class LinkKind { Absent, Bond, Other };
LinkKind link_kind(rtattr *const *li, int which) noexcept;

/* The configuration dump callbacks on one message. */
int phys_filter_trunks(nlmsghdr *n, void *o) noexcept;
int phys_filter_slaves(nlmsghdr *n, void *o) noexcept;
/* Set by phys_filter_slaves when a port channel has more members than its
 * element holds; the configuration prepare clears it first and answers -2
 * when it is set afterwards. */
extern std::atomic<bool> g_phys_members_cut;

/* Runs fn in the VRF `ns`, in its network namespace and with its /sys: in
 * the calling thread for the default one, else on a worker with the
 * bounded wait. fn owns what it works on (see KRTinfo_netns.h): its int
 * result, or -1 when it could not run or was given up. */
template <class F> int run_in_ns(const char *ns, F fn)
{
    return krt::vrf_run("run_in_ns", ns, krt::NsEnter::NetAndMount, std::move(fn)).value_or(-1);
}

/* The 16-byte record of the filters that keep the caller's query text: u8
 * active at 0, the text pointer at 8. "all" leaves it inactive. */
#pragma pack(push, 1)
struct TextFilterRecord {
    uint8_t active;
    uint8_t pad[7];
    char *str;
};
#pragma pack(pop)
static_assert(sizeof(TextFilterRecord) == 16);
inline int text_filter_init(const char *func, void *filter, char *str) noexcept
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    krt::trace(krt::Trace::Debug, func, "filter string = '%s'", str);
    TextFilterRecord rec{};
    if (strcmp(str, "all") != 0) {
        rec.active = 1;
        rec.str = str;
    }
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

/* Walks an interface list (a bounded copy of `text`, cut where `cut`
 * says): fn(desc) gives 0 (shown), 1 (hidden) or -1 (go on). 1 at the end
 * of the list, for an item the iterator gives as NULL (logged as
 * `null_text`) and for a failing step (traced). */
template <class F>
int iface_list_walk(const char *func, const char *text, const char *null_text, F fn,
                    void (*cut)(char *copy) = nullptr) noexcept
{
    char copy[512];
    krt::str_store(copy, sizeof copy, text);
    if (cut)
        cut(copy);
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(copy);
    while (!KRTconfig_iface_it_is_end(&it)) {
        const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
        if (!d) {
            krt::log_ptr_null(func, __LINE__, null_text);
            return 1;
        }
        const int r = fn(d);
        if (r >= 0)
            return r;
        if (KRTconfig_iface_it_next(&it) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_it_next failed");
            return 1;
        }
    }
    return 1;
}

} // namespace krt::l2

#endif
