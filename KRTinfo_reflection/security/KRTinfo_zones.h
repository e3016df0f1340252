/*
 * KRTinfo_zones.h - the firewall's zone interfaces and the state-sync
 * statistics: records, and the slot map the tests call (library-internal).
 */
#ifndef KRTINFO_SECURITY_ZONES_H
#define KRTINFO_SECURITY_ZONES_H

#include "KRTinfo.h"
#include "KRTconfig.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

#pragma pack(push, 1)
/* Defines packed records for zone interfaces and for firewall failover statistics. Each record
   begins with the common 13-byte object header, and the list types follow it with a fixed array of
   pointers to their elements. Packing leaves no padding, so many fields are unaligned and should
   be copied rather than accessed through ordinary pointers. The assertions after the records pin
   sizes and offsets, so adding, moving or resizing a field breaks the build until they are changed
   as well. */
typedef struct zone_interface_s {
    KRTinfo_object_hdr_t hdr;
    /* At most 12 characters and the terminator. */
    char zone_name[13];
    int32_t id;
    KRTconfig_iface_desc_t iface_desc;
} zone_interface_t;
typedef struct zone_interfaces_s {
    KRTinfo_object_hdr_t hdr;
    /* The length has to match the capacity used by the slot map; the index is the slot number. */
    zone_interface_t *element[6396];
} zone_interfaces_t;

typedef struct firewall_failover_cache_stats_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t type; /* 1 or 2 */
    /* A single byte without padding, which puts the counters after it at 18, 22, 26 and so on. */
    uint8_t cache_disabled;
    uint32_t active;
    uint32_t add_success;
    uint32_t del_success;
    uint32_t upd_success;
    uint32_t commit_success;
    uint32_t add_failed;
    uint32_t add_failed_no_memory;
    uint32_t add_failed_no_space;
    uint32_t del_failed;
    uint32_t del_failed_no_entry;
    uint32_t upd_failed;
    uint32_t upd_failed_no_entry;
    uint32_t commit_failed;
} firewall_failover_cache_stats_t;
typedef struct firewall_failover_caches_stats_s {
    KRTinfo_object_hdr_t hdr;
    firewall_failover_cache_stats_t *element[2];
} firewall_failover_caches_stats_t;
typedef struct firewall_failover_s {
    KRTinfo_object_hdr_t hdr;
    char vrf[32];
    KRTconfig_iface_desc_t iface;
    uint32_t status;
    /* Takes 56 bytes here, from 58 to 114; a platform with a different struct tm fails the size
       check below. */
    struct tm last_sync;
    uint64_t bytes_sent;
    uint64_t packets_sent;
    uint64_t bytes_recv;
    uint64_t packets_recv;
    uint64_t send_errors;
    uint64_t recv_errors;
    uint32_t resend_queue_active;
    uint32_t resend_queue_enospace;
    uint32_t hold_queue_active;
    uint32_t hold_queue_enospace;
    /* Held by value, unlike the list elements, so this inner list with its own header lives and
       dies with the failover record. */
    firewall_failover_caches_stats_t caches_stats;
} firewall_failover_t;
typedef struct firewall_failovers_s {
    KRTinfo_object_hdr_t hdr;
    firewall_failover_t *element[32];
} firewall_failovers_t;
#pragma pack(pop)

/* 13 header bytes, 13 for the name, 4 for the id and 9 for the descriptor. */
static_assert(sizeof(zone_interface_t) == 39);
static_assert(offsetof(zone_interface_t, id) == 26 && offsetof(zone_interface_t, iface_desc) == 30);
/* 13 + 6396 * 8 = 51181, which also fixes pointers at 8 bytes. */
static_assert(sizeof(zone_interfaces_t) == 51181);
static_assert(sizeof(firewall_failover_cache_stats_t) == 70);
static_assert(offsetof(firewall_failover_cache_stats_t, cache_disabled) == 17 &&
              offsetof(firewall_failover_cache_stats_t, active) == 18 &&
              offsetof(firewall_failover_cache_stats_t, commit_failed) == 66);
static_assert(sizeof(firewall_failover_caches_stats_t) == 29);
static_assert(sizeof(struct tm) == 56);
static_assert(offsetof(firewall_failover_t, iface) == 45 && offsetof(firewall_failover_t, status) == 54 &&
              offsetof(firewall_failover_t, last_sync) == 58 && offsetof(firewall_failover_t, bytes_sent) == 114 &&
              offsetof(firewall_failover_t, recv_errors) == 154 &&
              offsetof(firewall_failover_t, resend_queue_active) == 162 &&
              offsetof(firewall_failover_t, hold_queue_enospace) == 174 &&
              offsetof(firewall_failover_t, caches_stats) == 178);
static_assert(sizeof(firewall_failover_t) == 207);
static_assert(sizeof(firewall_failovers_t) == 269);

/* The static filter record of "failovers". */
typedef struct KRTinfo_firewall_failovers_filter_s {
    uint8_t set;
    uint8_t all;
    char vrf[32];
} KRTinfo_firewall_failovers_filter_t;
static_assert(sizeof(KRTinfo_firewall_failovers_filter_t) == 34);

/* The slot of an interface in "zone-interfaces", or -1 (traced). */
extern "C" int KRTinfo_zone_interfaces_get_interface_idx(const KRTconfig_iface_desc_t *desc,
                                                          const zone_interfaces_t *o) noexcept;

#endif
