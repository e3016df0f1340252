/*
 * Records of the NetFlow statistics family and the copies of the flow
 * exporter's device records, which tests and fuzzers call without the
 * device.
 */
#ifndef KRTINFO_NETFLOW_H
#define KRTINFO_NETFLOW_H

#include "KRTinfo.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Two families of packed layouts meet here: reflection objects, which start with a common header
// and nest by value, and the driver records that ioctl fills. The copy functions move data from
// the second family to the first, converting widths and name lengths where they differ. Packing
// removes all padding, so reserved fields in the driver records keep the 64-bit values on 8-byte
// offsets, while object fields often sit on odd ones. The size and offset asserts pin both
// families, and the request constants depend on the driver record sizes.
typedef struct {
    KRTinfo_object_hdr_t hdr;
    char name[15];    /* 13 */
    uint64_t bits;    /* 28 */
    uint64_t packets; /* 36 */
} netflow_statistics_metric_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    netflow_statistics_metric_t element[3];
} netflow_statistics_metrics_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    uint8_t natevents_enabled;         /* 13 */
    // Held as 64 bits here but delivered as 32 by the driver, so it is assigned separately from
    // the counters.
    uint64_t flows_peak_reached;       /* 14 */
    uint64_t natevents_count_start;    /* 22 */
    uint64_t natevents_count_stop;     /* 30 */
    uint64_t flows_active;             /* 38 */
    uint64_t flows_peak;               /* 46 */
    uint64_t flows_mem;                /* 54 */
    uint64_t hash_size;                /* 62 */
    uint64_t hash_mem;                 /* 70 */
    uint64_t inhash_pkts;              /* 78 */
    uint64_t inhash_mem;               /* 86 */
    uint64_t inpdu_pkts;               /* 94 */
    uint64_t inpdu_mem;                /* 102 */
    netflow_statistics_metrics_t metrics; /* 110 */
} netflow_statistics_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    // As long as the driver's name field, so a full name may occupy all 8 bytes of the source with
    // no terminator.
    char name[8];          /* 13 */
    uint32_t pps;          /* 21 */
    uint64_t traffic_pkts; /* 25 */
    uint64_t traffic_size; /* 33 */
    uint64_t drop_pkts;    /* 41 */
    uint64_t drop_size;    /* 49 */
} netflow_statistics_cpu_metric_t;

// The count passed to copy_cpu_stats is processors + 1, so this table serves machines with up to
// 24 processors.
constexpr size_t kNetflowCpuMetricsMax = 25;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    netflow_statistics_cpu_metric_t element[kNetflowCpuMetricsMax];
} netflow_statistics_cpu_metrics_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    uint32_t export_rate;        /* 13 */
    uint64_t total_pkts;         /* 17 */
    uint64_t total_size;         /* 25 */
    uint64_t total_flows;        /* 33 */
    uint64_t errors_pkts;        /* 41 */
    uint64_t traffic_lost_pkts;  /* 49 */
    uint64_t traffic_lost_size;  /* 57 */
    uint64_t traffic_lost_flows; /* 65 */
    netflow_statistics_cpu_metrics_t metrics; /* 73 */
} netflow_statistics_cpu_t;

/* The exporter driver's records, in the machine's own byte order. */
typedef struct {
    char name[16];
    uint64_t bits;
    uint64_t packets;
} netflow_stats_ioctl_metric_t;

typedef struct {
    // The single byte is followed by seven reserved ones so that counters starts at offset 8.
    uint8_t natevents_enabled;  /* 0 */
    uint8_t reserved0[7];
    // copy_stats pairs these with object fields by index, so their order is part of the contract.
    uint64_t counters[11];      /* 8: natevents-count-start .. inpdu-mem */
    // Follows the counters: 8 + 11 * 8 = 96.
    uint32_t flows_peak_reached; /* 96 */
    uint8_t reserved1[4];
    netflow_stats_ioctl_metric_t metrics[3]; /* 104 */
} netflow_stats_ioctl_t;

typedef struct {
    char name[8];
    uint32_t pps;
    uint8_t reserved[4];
    uint64_t traffic_pkts;
    uint64_t traffic_size;
    uint64_t drop_pkts;
    uint64_t drop_size;
} netflow_cpu_stats_ioctl_entry_t;

typedef struct {
    uint32_t export_rate; /* 0 */
    uint8_t reserved[4];
    uint64_t counters[7]; /* 8: total-pkts .. traffic-lost-flows */
    // Far more slots than an object can hold; only the first n, at most kNetflowCpuMetricsMax, are
    // copied.
    netflow_cpu_stats_ioctl_entry_t cpus[128]; /* 64 */
} netflow_cpu_stats_ioctl_t;
#pragma pack(pop)

static_assert(sizeof(netflow_statistics_metric_t) == 44 && offsetof(netflow_statistics_metric_t, bits) == 28 &&
              offsetof(netflow_statistics_metric_t, packets) == 36);
// The header plus three elements: 13 + 3 * 44 = 145.
static_assert(sizeof(netflow_statistics_metrics_t) == 145);
// The total is 110 + 145 = 255, which the root descriptor's literal member offset also relies on.
static_assert(sizeof(netflow_statistics_t) == 255 && offsetof(netflow_statistics_t, flows_peak_reached) == 14 &&
              offsetof(netflow_statistics_t, inpdu_mem) == 102 && offsetof(netflow_statistics_t, metrics) == 110);
static_assert(sizeof(netflow_statistics_cpu_metric_t) == 57 && offsetof(netflow_statistics_cpu_metric_t, pps) == 21 &&
              offsetof(netflow_statistics_cpu_metric_t, drop_size) == 49);
// 13 + 25 * 57 = 1438, so changing the table limit changes this number and the one for the
// enclosing record.
static_assert(sizeof(netflow_statistics_cpu_metrics_t) == 1438);
static_assert(sizeof(netflow_statistics_cpu_t) == 1511 && offsetof(netflow_statistics_cpu_t, traffic_lost_flows) == 65 &&
              offsetof(netflow_statistics_cpu_t, metrics) == 73);
static_assert(sizeof(netflow_stats_ioctl_t) == 200 && offsetof(netflow_stats_ioctl_t, flows_peak_reached) == 96 &&
              offsetof(netflow_stats_ioctl_t, metrics) == 104);
static_assert(sizeof(netflow_cpu_stats_ioctl_entry_t) == 48);
// 64 + 128 * 48 = 6208.
static_assert(sizeof(netflow_cpu_stats_ioctl_t) == 6208 && offsetof(netflow_cpu_stats_ioctl_t, cpus) == 64);

/* Read-direction requests of type 0xF9: number 0 / 1, the record's size. */
constexpr unsigned long kNetflowStatsIoctl = 0x80C8F900ul;
// The size sits in the bits above the low 16: 6208 is 0x1840, which together with the read bit
// gives the leading 0x9840. For the 200-byte record, 0xC8 gives 0x80C8.
constexpr unsigned long kNetflowCpuStatsIoctl = 0x9840F901ul;

namespace krt::netflow {

/* The global record into a netflow_statistics object. */
void copy_stats(void *o, const netflow_stats_ioctl_t &rec) noexcept;
/* The per-processor record into a netflow_statistics_cpu object, with
 * `n` entries (processors + 1): the totals always, the entries only when n
 * fits the table; 0, or -1 (traced) when it does not. */
int copy_cpu_stats(void *o, const netflow_cpu_stats_ioctl_t &rec, int n) noexcept;

} // namespace krt::netflow

#endif
