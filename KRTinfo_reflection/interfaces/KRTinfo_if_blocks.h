/*
 * KRTinfo_if_blocks.h - the counter and information blocks that the
 * interface, tunnel and statistics records (and later families) embed.
 *
 * The host defines and writes the values; the library lays the blocks out
 * and reverses their multi-byte values for a peer of the other byte order.
 * Field names are positional where only the host knows the meaning.
 */
#ifndef KRTINFO_INTERFACES_IF_BLOCKS_H
#define KRTINFO_INTERFACES_IF_BLOCKS_H

#include "KRTinfo_object.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

/* 23 kernel counters of an interface. */
typedef struct linux_counters_s {
    uint64_t counter[23];
} linux_counters_t;
static_assert(sizeof(linux_counters_t) == 184);

/* 4 utilisation values. */
typedef struct utilization_data_s {
    uint64_t value[4];
} utilization_data_t;
static_assert(sizeof(utilization_data_t) == 32);

/* Ethernet part of the base information. */
typedef struct if_ethinfo_s {
    uint32_t value0;
    uint32_t value4;
    uint8_t bytes8[5];
    uint32_t value13;
    uint8_t bytes17[6];
    uint32_t value23;
    uint8_t bytes27[4];
} if_ethinfo_t;
static_assert(sizeof(if_ethinfo_t) == 31);
static_assert(offsetof(if_ethinfo_t, value4) == 4);
static_assert(offsetof(if_ethinfo_t, value13) == 13);
static_assert(offsetof(if_ethinfo_t, value23) == 23);

/* Base information of an interface or tunnel. */
typedef struct if_baseinfo_s {
    uint8_t bytes0[4];
    uint32_t value4;
    uint32_t value8;
    uint8_t bytes12[59];
    if_ethinfo_t eth;
    uint32_t value102;
} if_baseinfo_t;
static_assert(sizeof(if_baseinfo_t) == 106);
static_assert(offsetof(if_baseinfo_t, value4) == 4);
static_assert(offsetof(if_baseinfo_t, value8) == 8);
static_assert(offsetof(if_baseinfo_t, eth) == 71);
static_assert(offsetof(if_baseinfo_t, value102) == 102);

/* One sample of the traffic history. */
typedef struct history_entry_s {
    uint64_t value[5];
} history_entry_t;
static_assert(sizeof(history_entry_t) == 40);

/* Three rings of samples, each a position byte and its entries. */
typedef struct history_data_s {
    uint8_t pos1;
    history_entry_t ring1[12];
    uint8_t pos2;
    history_entry_t ring2[60];
    uint8_t pos3;
    history_entry_t ring3[72];
} history_data_t;
static_assert(sizeof(history_data_t) == 5763);
static_assert(offsetof(history_data_t, pos2) == 481);
static_assert(offsetof(history_data_t, pos3) == 2882);

#pragma pack(pop)

/* Byte-order helpers: each reverses the multi-byte values of its block in
 * place (two calls restore the block). */
KRT_EXPORT void KRTinfo_linux_counters_t_bswap(linux_counters_t *block) noexcept;
KRT_EXPORT void KRTinfo_utilization_data_t_bswap(utilization_data_t *block) noexcept;
KRT_EXPORT void KRTinfo_if_baseinfo_t_bswap(if_baseinfo_t *block) noexcept;
KRT_EXPORT void KRTinfo_if_ethinfo_t_bswap(if_ethinfo_t *block) noexcept;
KRT_EXPORT void KRTinfo_history_data_t_bswap(history_data_t *block) noexcept;

namespace krt {
/* The tunnel filter (24-byte record), shared by "tunnels" and
 * "tunnels_stats"; the test reads the element's descriptor at 13. */
int tunnel_filter_init(const char *func, void *filter, char *str) noexcept;
int tunnel_filter_test(const char *func, void *filter, void *o) noexcept;

/* The IPC families' reply readers (bytes in -> elements out), apart from
 * the exchange so that tests and fuzzers reach them without a hub. Each
 * fills the container `o` from `len` bytes (SMART: `count` records). */
int interfaces_stats_fill(void *o, const void *data, size_t len, KRTinfo_err_t *err) noexcept;
int tunnels_stats_fill(void *o, const void *data, size_t len, KRTinfo_err_t *err) noexcept;
int multilinks_fill(void *o, const void *data, size_t len, KRTinfo_err_t *err) noexcept;
int hdds_smart_data_fill(void *o, const void *records, size_t count, KRTinfo_err_t *err) noexcept;
} // namespace krt

#endif
