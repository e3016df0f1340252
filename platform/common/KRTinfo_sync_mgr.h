/*
 * KRTinfo_sync_mgr.h - the sync manager's status, one module at a time
 * (our stand-in of the common info library's sync-manager calls).
 *
 * The status file is $KRTINFO_ROOT/var/sync-mgr/sync_status, a JSON text:
 *
 *   {"modules": [
 *     {"name": "crypto",            module name (required, a string)
 *      "vrf": "1",                  its VRF; "1" (the default) names the default namespace
 *      "role": 1, "state": 2,       numbers passed through (0 to 2^32-1; default 0)
 *      "reason": "in sync",         reason text of the state (default "")
 *      "last_sync": 1700000000,     last successful sync, seconds (0 to 2^64-1; default 0)
 *      "neighbors": [               the partners (default none)
 *        {"ip": "10.0.0.2",         IPv4 address (required, dotted quad)
 *         "reason": "connected"}]}  (default "")
 *   ]}
 *
 * Modules keep the file's order. Texts longer than their field are cut and
 * terminated; a text of exactly the field's width fills it without a
 * terminator, as the record allows (readers bound their copies). The
 * neighbour count is the number listed; at most three entries are filled.
 * A file that is not such a text (bad JSON, a value of another JSON type, a
 * number out of range, an address that is no IPv4 address) is a failure.
 */
#ifndef KRT_PLATFORM_KRTINFO_SYNC_MGR_H
#define KRT_PLATFORM_KRTINFO_SYNC_MGR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KRTINFO_SYNC_MGR_STATUS_FILE "/var/sync-mgr/sync_status"
#define KRTINFO_SYNC_MGR_NEIGHBORS 3

#pragma pack(push, 1)
typedef struct sync_mgr_neighbor_entry_s {
    uint32_t ipv4; /* network byte order */
    char reason[128];
} sync_mgr_neighbor_entry_t;

typedef struct sync_mgr_module_s {
    char name[128];
    char vrf[64];
    uint32_t role;
    uint32_t state;
    char reason[128];
    uint64_t last_sync;
    uint32_t neighbors_count;
    uint8_t reserved340[4];
    sync_mgr_neighbor_entry_t neighbors[KRTINFO_SYNC_MGR_NEIGHBORS];
    uint8_t reserved740[4];
} sync_mgr_module_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(sync_mgr_module_t) == 744, "sync_mgr_module_t");
static_assert(offsetof(sync_mgr_module_t, vrf) == 128, "vrf");
static_assert(offsetof(sync_mgr_module_t, role) == 192, "role");
static_assert(offsetof(sync_mgr_module_t, state) == 196, "state");
static_assert(offsetof(sync_mgr_module_t, reason) == 200, "reason");
static_assert(offsetof(sync_mgr_module_t, last_sync) == 328, "last_sync");
static_assert(offsetof(sync_mgr_module_t, neighbors_count) == 336, "neighbors_count");
static_assert(offsetof(sync_mgr_module_t, neighbors) == 344, "neighbors");
#endif

typedef struct sync_mgr_iter_s sync_mgr_iter_t;

/* The module `name` (exact) into *out: 1 found; 0 nothing to show (no
 * status file, no such module); -1 failure (NULL argument, a file that
 * does not read or parse). */
int KRTinfo_sync_mgr_get_module(const char *name, sync_mgr_module_t *out);
/* An iterator over every module, on the first; NULL on failure (no file
 * included). */
sync_mgr_iter_t *KRTinfo_sync_mgr_module_iter_start(void);
/* Nonzero once past the last module (and for NULL). */
int KRTinfo_sync_mgr_iter_end(const sync_mgr_iter_t *it);
/* The current module, valid until the iterator moves or is freed; NULL at
 * the end. */
const sync_mgr_module_t *KRTinfo_sync_mgr_iter_get(const sync_mgr_iter_t *it);
void KRTinfo_sync_mgr_iter_next(sync_mgr_iter_t *it);
/* Frees *it and sets it to NULL. */
void KRTinfo_sync_mgr_free_iter(sync_mgr_iter_t **it);

/* The reader on its own: a status text into its modules. Returns the number
 * of modules written to out (at most max; *total gets the number in the
 * text), or -1 when the text is not a status. */
int KRTinfo_sync_mgr_parse(const char *text, size_t len, sync_mgr_module_t *out, size_t max, size_t *total);

#ifdef __cplusplus
}
#endif

#endif
