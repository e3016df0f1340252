/*
 * Records of the LLDP family (the daemon's per-port counters, its
 * neighbours and the local chassis) and the readers of the client's JSON
 * that tests and fuzzers call without the daemon.
 */
#ifndef KRTINFO_LLDP_H
#define KRTINFO_LLDP_H

#include "KRTconfig.h"
#include "KRTinfo.h"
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

/* The local chassis answer into `o` (an lldp_local_chassis); 0 or -1. */
int local_chassis_fill(void *o, const cJSON *json) noexcept;

/* Whether the daemon's pid file exists. */
bool daemon_running() noexcept;

/* Time-out of one client run in milliseconds (tests shorten it). */
int client_timeout_ms() noexcept;
void set_client_timeout_ms(int ms) noexcept;

} // namespace krt::lldp

#endif
