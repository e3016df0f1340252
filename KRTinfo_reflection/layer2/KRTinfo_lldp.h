/*
 * Records of the LLDP family (the daemon's per-port counters, its
 * neighbours and the local chassis) and the readers of the client's JSON
 * that tests and fuzzers call without the daemon.
 */
#ifndef KRTINFO_LLDP_H
#define KRTINFO_LLDP_H

#include "KRTconfig.h"
#include "KRTinfo.h"
#include "KRTinfo_object.h"
#include "KRTnetwork.h"

#include <cjson/cJSON.h>
#include <cstddef>
#include <cstdlib>
#include <cstdint>

#pragma pack(push, 1)
typedef struct {
    KRTinfo_object_hdr_t hdr;
    uint64_t tx;                  /* 13 */
    uint64_t rx;                  /* 21 */
    uint64_t rx_discarded_cnt;    /* 29 */
    uint64_t rx_unrecognized_cnt; /* 37 */
    uint64_t ageout_cnt;          /* 45 */
    uint64_t insert_cnt;          /* 53 */
    uint64_t delete_cnt;          /* 61 */
} lldp_iface_stat_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t interface; /* 13 */
    lldp_iface_stat_t stat;           /* 22 */
} lldp_iface_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    uint32_t ttl;        /* 13 */
    char id_type[64];    /* 17 */
    char id_value[128];  /* 81 */
    char port_desc[128]; /* 209 */
} lldp_neighbor_port_t;

/* The layout of both the neighbour's and the local chassis. */
typedef struct {
    KRTinfo_object_hdr_t hdr;
    network_ip_address_t mgmt_ipv4; /* 13 */
    network_ip_address_t mgmt_ipv6; /* 49 */
    char id_type[64];               /* 85 */
    char id_value[128];             /* 149 */
    char system_desc[256];          /* 277 */
    char system_name[128];          /* 533 */
    uint8_t capability_wlan_available; /* 661 */
    uint8_t capability_wlan;
    uint8_t capability_bridge_available;
    uint8_t capability_bridge;
    uint8_t capability_router_available;
    uint8_t capability_router;
    uint8_t capability_station_available;
    uint8_t capability_station;
    uint8_t capability_repeater_available;
    uint8_t capability_repeater;
    uint8_t capability_docsis_available;
    uint8_t capability_docsis; /* 672 */
} lldp_chassis_t;
typedef lldp_chassis_t lldp_neighbor_chassis_t;
typedef lldp_chassis_t lldp_local_chassis_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t interface; /* 13 */
    int32_t index;                    /* 22 */
    char ifname[16];                  /* 26 */
    lldp_neighbor_port_t port;        /* 42 */
    lldp_chassis_t chassis;           /* 379 */
} lldp_neighbor_t;

/* The filter record of both lists: the caller's text, not a copy. */
typedef struct {
    uint8_t active;
    char *str;
} KRTinfo_lldp_filter_t;
#pragma pack(pop)

static_assert(sizeof(lldp_iface_stat_t) == 69 && offsetof(lldp_iface_stat_t, delete_cnt) == 61);
static_assert(sizeof(lldp_iface_t) == 91 && offsetof(lldp_iface_t, stat) == 22);
static_assert(sizeof(lldp_neighbor_port_t) == 337 && offsetof(lldp_neighbor_port_t, id_type) == 17 &&
              offsetof(lldp_neighbor_port_t, id_value) == 81 && offsetof(lldp_neighbor_port_t, port_desc) == 209);
static_assert(sizeof(lldp_chassis_t) == 673 && offsetof(lldp_chassis_t, id_type) == 85 &&
              offsetof(lldp_chassis_t, system_desc) == 277 && offsetof(lldp_chassis_t, system_name) == 533 &&
              offsetof(lldp_chassis_t, capability_wlan_available) == 661 &&
              offsetof(lldp_chassis_t, capability_docsis) == 672);
static_assert(sizeof(lldp_neighbor_t) == 1052 && offsetof(lldp_neighbor_t, index) == 22 &&
              offsetof(lldp_neighbor_t, ifname) == 26 && offsetof(lldp_neighbor_t, port) == 42 &&
              offsetof(lldp_neighbor_t, chassis) == 379);
static_assert(sizeof(KRTinfo_lldp_filter_t) == 9);

constexpr size_t kLldpIfacesMax = 13;
constexpr size_t kLldpNeighborsMax = 300;

extern "C" {
int KRTinfo_lldp_prepare_json(const char *command, const char *path, cJSON **json) noexcept;
int KRTinfo_lldp_ifaces_prepare_stat(void *o, cJSON *json, KRTinfo_err_t *err) noexcept;
int KRTinfo_lldp_neighbor_prepare_json(void *o, cJSON *json, KRTinfo_err_t *err) noexcept;
int KRTinfo_lldp_ifaces_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
int KRTinfo_lldp_neighbors_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
}

namespace krt::lldp {

/* A JSON item printed for a trace (freed with the guard). */
struct Printed {
    char *text;
    explicit Printed(const cJSON *item) : text(item ? cJSON_Print(item) : nullptr) {}
    ~Printed() { std::free(text); }
    Printed(const Printed &) = delete;
    Printed &operator=(const Printed &) = delete;
    const char *c_str() const { return text ? text : "(null)"; }
};

/* cJSON's type code without its flag bits. */
int json_type(const cJSON *item) noexcept;
/* The exact form: 0 when `item` is NULL (logged) or of `type`, else 1. */
int check_type(const cJSON *item, int type) noexcept;
/* The either form: `type` or object. */
int check_type_either(const cJSON *item, int type) noexcept;
/* The two-type form: `a` or `b` (traced in that order); a = b is exact. */
int check_type2(const cJSON *item, int a, int b) noexcept;

/* The answer {"lldp": {"interface": ...}} of the daemon's client: `one`
 * takes the one interface entry or each of the array's, which must be
 * objects (another item is logged as func's). No "lldp" or "interface"
 * is an empty answer. The answer's either checks name the object second
 * (the counters) or first (`object_first`, the neighbours). */
template <class One>
int each_interface(const char *func, void *o, KRTinfo_err_t *err, const cJSON *json, bool object_first,
                   One &&one) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, json, -1);
    auto either = [object_first](const cJSON *item, int type) {
        return object_first ? check_type2(item, cJSON_Object, type) : check_type2(item, type, cJSON_Object);
    };
    if (either(json, cJSON_Object))
        return -1;
    const cJSON *lldp = cJSON_GetObjectItemCaseSensitive(json, "lldp");
    if (!lldp)
        return 0;
    if (either(lldp, cJSON_Object))
        return -1;
    const cJSON *interface = cJSON_GetObjectItemCaseSensitive(lldp, "interface");
    if (!interface)
        return 0;
    if (either(interface, cJSON_Array))
        return -1;
    if (json_type(interface) != cJSON_Array)
        return one(interface);
    for (const cJSON *item_json = interface->child; item_json; item_json = item_json->next) {
        KRTinfo_wd_send_alive(50);
        if (json_type(item_json) != cJSON_Object) {
            log_is_ne_u(func, __LINE__, "item_json->type", static_cast<unsigned long>(json_type(item_json)),
                        cJSON_Object);
            return -1;
        }
        if (one(item_json) != 0)
            return -1;
    }
    return 0;
}

/* One interface entry {"<name>": {...}} of an answer: its body in `*body`,
 * its port in `*desc`. 1 for an Ethernet port, 0 for another interface
 * (skipped), -1 for a malformed entry (logged as func's). */
int interface_entry(const char *func, void *o, KRTinfo_err_t *err, const cJSON *item, const cJSON **body,
                    KRTconfig_iface_desc_t *desc) noexcept;

/* A new element of `size` bytes for the first empty one of the `capacity`
 * slots of `o`, started by `init` and active; its slot in `*idx`. NULL
 * when every slot is taken (`*idx` == capacity: the caller reports its
 * limit) or on allocation failure (logged as func's `expr`). */
void *slot_new(const char *func, void *o, size_t capacity, size_t size, void (*init)(void *, void *),
               const char *expr, size_t *idx) noexcept;

/* A prepare from the client's answer to `command`: `fill` reads it into
 * `o` (traced as `fill_failed` when it fails). Nothing is filled while the
 * daemon is not running. Arguments are checked and traces named as func's. */
int prepare_from(const char *func, void *o, KRTinfo_err_t *err, const char *command, const char *path,
                 int (*fill)(void *o, cJSON *json, KRTinfo_err_t *err), const char *fill_failed) noexcept;

/* The lists' gc: every element through the list's `clear`. */
int gc_slots(const char *func, void *o, KRTinfo_err_t *err, size_t capacity,
             int (*clear)(void *o, int idx, KRTinfo_err_t *err)) noexcept;

/* The lists' filter: the "all" record of the text; the test of the
 * element's interface descriptor at `desc_offset` against the list. */
int filter_init(const char *func, void *filter, char *str) noexcept;
int filter_test(const char *func, void *filter, void *element, size_t desc_offset) noexcept;

/* The local chassis answer into `o` (an lldp_local_chassis); 0 or -1. */
int local_chassis_fill(void *o, const cJSON *json) noexcept;

/* Whether the daemon's pid file exists. */
bool daemon_running() noexcept;

/* Time-out of one client run in milliseconds (tests shorten it). */
int client_timeout_ms() noexcept;
void set_client_timeout_ms(int ms) noexcept;

} // namespace krt::lldp

#endif
