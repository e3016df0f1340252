/*
 * KRTinfo_nbus.h - the process's nbus transport and the requests to the
 * SLA manager, the track manager and the service manager (library-internal;
 * the host and the other client libraries use the exported calls declared
 * in KRTinfo.h).
 */
#ifndef KRTINFO_CORE_NBUS_H
#define KRTINFO_CORE_NBUS_H

#include "KRTinfo.h"

#include <cstdint>

struct cJSON;

namespace krt {
/* nbus services and commands. */
constexpr uint32_t kNbusSlaManager = 39;
constexpr uint32_t kNbusTrackManager = 49;
constexpr uint32_t kSlaCmdLatest = 0x1490;
constexpr uint32_t kSlaCmdHistory = 0x1492;
constexpr uint32_t kTmCmdGetTracks = 0x8302;
/* One SLA result record in the SLA manager's reply. */
constexpr size_t kSlaResultSize = 121;
/* How often a request that was delivered but brought no reply is sent again. */
constexpr int kNbusNoReplyRetries = 3;
} // namespace krt

extern "C" {
/* The IPC clients' and the worker's calls are interfaces of the library. */
#pragma GCC visibility push(default)
/* results: a heap array of *count 121-byte records (not written when the
 * count is 0); test_name NULL asks for every test. 0 or -1. */
int KRTinfo_sla_get_test_results(void **results, int32_t *count, uint32_t cmd,
                                 const char *test_name, int timeout_s) noexcept;
/* *root_json: the track manager's document (the caller deletes it). 0 or -1. */
int KRTinfo_tm_get_tracks(cJSON **root_json) noexcept;
/* The service manager's state byte of "SLA_MGR" / "NTP" (0 = not running).
 * 0, or -1 with *is_active unchanged. */
int KRTinfo_sla_mgr_get_is_active(uint8_t *is_active) noexcept;
int KRTinfo_ntp_get_is_active(uint8_t *is_active) noexcept;
#pragma GCC visibility pop
}

#endif
