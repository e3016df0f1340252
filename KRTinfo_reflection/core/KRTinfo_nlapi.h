/*
 * KRTinfo_nlapi.h - the netlink query worker (library-internal).
 *
 * A netlink API query can block for long, so it runs in a worker thread
 * while the request thread waits in rounds of 3 seconds and feeds the
 * host's watchdog after each. The worker works on a context of its own (its
 * own result buffer, status and count); the caller copies the result into
 * the request only after a successful join, and a worker that was given up
 * frees its context when it ends, so it never writes into memory its caller
 * may already have freed.
 */
#ifndef KRTINFO_CORE_NLAPI_H
#define KRTINFO_CORE_NLAPI_H

#include "KRTinfo_owned.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>

extern "C" {
/* The IPC clients' and the worker's calls are interfaces of the library. */
#pragma GCC visibility push(default)

struct nlapi_ifaces_s;

typedef struct KRTinfo_nlapi_request_s {
    int32_t status;  /* -1 until the worker succeeds, then 0 */
    int32_t count;   /* objects delivered (0 on failure) */
    void *buffer;    /* the caller's result area for the kind */
    void *argument;  /* VRF name for kinds 1 and 3, NULL = every namespace */
} KRTinfo_nlapi_request_t;

static_assert(sizeof(KRTinfo_nlapi_request_t) == 24, "KRTinfo_nlapi_request_t");
static_assert(offsetof(KRTinfo_nlapi_request_t, buffer) == 8, "buffer");
static_assert(offsetof(KRTinfo_nlapi_request_t, argument) == 16, "argument");

/* Kinds: 0 zones, 1 interfaces, 2 QoS statistics, 3 neighbours, 4 ACL
 * statistics. 0 when the worker delivered (count in the request), else -1. */
int KRTinfo_nlapi_get_info(KRTinfo_nlapi_request_t *request, int kind) noexcept;
#pragma GCC visibility pop
}

namespace krt {

/* Sizes of each kind's buffer, record and limit. */
constexpr size_t kNlapiZonesSize = 33556488, kNlapiZoneRecord = 131080;
constexpr size_t kNlapiIfacesSize = 17825800, kNlapiIfaceRecord = 544;
constexpr size_t kNlapiQosSize = 262152, kNlapiAclSize = 262152;
constexpr size_t kNlapiArpRecord = 132, kNlapiArpsSize = 32768 * kNlapiArpRecord;
constexpr int kNlapiZonesMax = 128, kNlapiIfacesMax = 32768, kNlapiArpsMax = 32768;
constexpr size_t kNlapiCountOffset = 262148; /* u32 count of kinds 2 and 4 */

/* What the worker calls and how long the caller waits: the netlink API and
 * pthread_timedjoin_np, rounds of 3 seconds, at most 20. Tests script them. */
struct NlapiCalls {
    int (*zones)(void *buffer);
    int (*ifaces)(void *buffer, const char *vrf);
    int (*qos)(void *buffer);
    int (*arps)(void *buffer, const char *vrf);
    int (*acl)(void *buffer);
    int (*join)(pthread_t t, void **ret, const struct timespec *deadline);
    unsigned round_seconds;
    unsigned max_rounds;
};
NlapiCalls &nlapi_calls() noexcept;

void nlapi_calls_reset() noexcept;
/* Kinds 2 and 4: the request's buffer and every record it points to are
 * handed to the worker, which fills them in place. Until the join they are
 * the worker's; after a join (whatever the status) they are the caller's
 * again (0, or -1 when the query failed or no worker started); a caller
 * that gave up (-2, the host's reboot flag raised) must forget them: the
 * worker passes the buffer to `release` when it ends. */
int nlapi_get_info_handover(KRTinfo_nlapi_request_t *request, int kind, void (*release)(void *buffer)) noexcept;

/* The links of every namespace through the worker (kind 1), in a table of
 * the caller's; null when the table cannot be allocated or the worker
 * fails (traced as func's). n: the records it holds, at most the table's
 * capacity. */
Malloced<nlapi_ifaces_s> nlapi_ifaces_all(const char *func, uint32_t &n) noexcept;

} // namespace krt

#endif
