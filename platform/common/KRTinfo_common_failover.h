/*
 * KRTinfo_common_failover.h - the common info library's client of the
 * firewall state-synchronisation service (our stand-in).
 *
 * The service is nbus service KRTINFO_FW_SYNC_SERVICE (platform/nbus/nbus.h:
 * one request frame, one reply frame per connection). Commands and payloads
 * (integers in host order, names NUL-padded):
 *
 *   0x6101 instances    req: none                 rep: N x char[32] VRF names
 *                                                      (N <= 32; none: nothing to show)
 *   0x6102 stats        req: char[32] VRF          rep: fw_sync_stats_t (92 bytes)
 *   0x6103 resend queue req: char[32] VRF          rep: u32 active, u32 enospace
 *   0x6104 hold queue   req: char[32] VRF          rep: u32 active, u32 enospace
 *   0x6105 cache stats  req: char[32] VRF, u32 type rep: fw_sync_cache_t (53 bytes)
 *   0x6106 clear all    req: char[32] VRF          rep: none
 *   0x6107 clear cache  req: char[32] VRF, u32 type rep: none
 *
 * A reply with a non-zero status, of another length or shape, or no reply
 * within the time-out fails the call (-1).
 *
 * The fill calls write the library's records in place: a firewall_failover
 * element (VRF at 13, the link's interface descriptor at 45, status u32 at
 * 54, last sync struct tm at 58, six u64 counters from 114, the queues' four
 * u32 from 162) and a firewall_failover_cache_stats element (cache type u32
 * at 13, disabled u8 at 17, thirteen u32 from 18), whose header's parent
 * (at 5) is the caches container, whose parent is the failover element.
 */
#ifndef KRT_PLATFORM_KRTINFO_COMMON_FAILOVER_H
#define KRT_PLATFORM_KRTINFO_COMMON_FAILOVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KRTINFO_FW_SYNC_SERVICE 61u
enum {
    KRTINFO_FW_SYNC_CMD_INSTANCES = 0x6101,
    KRTINFO_FW_SYNC_CMD_STATS = 0x6102,
    KRTINFO_FW_SYNC_CMD_RESEND_QUEUE = 0x6103,
    KRTINFO_FW_SYNC_CMD_HOLD_QUEUE = 0x6104,
    KRTINFO_FW_SYNC_CMD_CACHE = 0x6105,
    KRTINFO_FW_SYNC_CMD_CLEAR_ALL = 0x6106,
    KRTINFO_FW_SYNC_CMD_CLEAR_CACHE = 0x6107,
};
#define KRTINFO_FW_SYNC_INSTANCES_MAX 32

#pragma pack(push, 1)
typedef struct fw_sync_stats_s {
    char iface[32];     /* the sync link's Linux interface name ("" none) */
    uint32_t status;
    int64_t last_sync;  /* seconds since the epoch, 0: never */
    uint64_t bytes_sent, packets_sent, bytes_recv, packets_recv, send_errors, recv_errors;
} fw_sync_stats_t;
typedef struct fw_sync_queue_s {
    uint32_t active, enospace;
} fw_sync_queue_t;
typedef struct fw_sync_cache_s {
    uint8_t disabled;
    uint32_t value[13]; /* active, add/del/upd/commit success, add failed (all, no memory,
                           no space), del failed (all, no entry), upd failed (all, no entry),
                           commit failed */
} fw_sync_cache_t;
#pragma pack(pop)

/* *list: a malloc'd array of *count 32-byte VRF names (the caller frees
 * it). 0; -2 when the service has no instance; -1 on failure. */
int KRTinfo_common_firewall_failover_get_instances_list(char (**list)[32], uint32_t *count);
/* Fill the failover element `o` for its VRF; 0 or -1. (err, str: unused.) */
int KRTinfo_common_firewall_failover_get_stats(void *o, void *err, char *str);
int KRTinfo_common_firewall_failover_get_resend_queue_stats(void *o);
int KRTinfo_common_firewall_failover_get_hold_queue_stats(void *o);
/* Fills the cache element for its type and its failover's VRF; 0 or -1. */
int KRTinfo_common_firewall_failover_get_cache_stats(void *o);
int KRTinfo_common_firewall_failover_clear_all_stats(const char *vrf);
int KRTinfo_common_firewall_failover_clear_cache_stats(const char *vrf, uint32_t type);
/* The reply readers the calls above use (for tests and fuzzers): the
 * instances reply into a list as above; a stats reply into a failover
 * element. -1 for a reply of another length or shape. */
int KRTinfo_common_firewall_failover_read_instances(const void *reply, size_t len, char (**list)[32],
                                                    uint32_t *count);
int KRTinfo_common_firewall_failover_read_stats(const void *reply, size_t len, void *o);
/* 1 "internal", 2 "external", else "unknown". */
const char *KRTinfo_firewall_failover_cache_type_stringize(uint32_t type);

#ifdef __cplusplus
}
static_assert(sizeof(fw_sync_stats_t) == 92, "fw_sync_stats_t");
static_assert(sizeof(fw_sync_cache_t) == 53, "fw_sync_cache_t");
#endif

#endif
