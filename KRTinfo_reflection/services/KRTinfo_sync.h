/*
 * KRTinfo_sync.h - the HA sync state objects (library-internal
 * declarations of the exported calls, for tests).
 */
#ifndef KRTINFO_SERVICES_SYNC_H
#define KRTINFO_SERVICES_SYNC_H

#include "KRTinfo.h"

#include <cstdint>

extern "C" {
int KRTinfo_crypto_sync_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_crypto_sync_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_softgre_controller_failover_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_softgre_controller_failover_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_web_sync_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_web_sync_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_sync_mgr_neighbors_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_sync_mgr_neighbors_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_sync_mgr_neighbors_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_sync_mgr_neighbors_filter_init(void *filter, char *str) noexcept;
int KRTinfo_sync_mgr_neighbors_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_sync_mgr_neighbor_name_get(void *o) noexcept;
}

namespace krt {
/* Where crypto_sync holds its neighbours, and the neighbour's reason text. */
inline constexpr uint64_t kCryptoSyncNeighbors = 157;
inline constexpr uint64_t kSyncNeighborReason = 49;
} // namespace krt

#endif
