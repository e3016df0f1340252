/*
 * NetFlow statistics ("netflow"): the kernel flow exporter's counters from
 * its board device /dev/netflow, one read-direction ioctl per part:
 *   statistics      NAT event export, flow and hash tables, input queues
 *                   and three named traffic metrics
 *   statistics-cpu  export rate, totals and losses, one entry per processor
 * The device is opened, read and closed on every request.
 */
#include "KRTinfo_netflow.h"

#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "lh.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/ioctl.h>

// Requests to the exporter device are turned into reflection objects here, and the descriptors
// that expose those objects are declared below. A prepare function has device_read fill a zeroed
// driver record, then hands it to copy_stats or copy_cpu_stats, which writes the packed object
// fields and activates the metric entries it filled. The descriptor half runs from the innermost
// type outwards: metric element, metrics array, statistics map, then the netflow root, each naming
// the init functions of the level below. No state is kept between requests.
static_assert(kNetflowStatsIoctl == _IOR(0xF9, 0, netflow_stats_ioctl_t));
// These two asserts tie the literal request numbers in the header to the record sizes, because
// _IOR encodes sizeof the type. Resizing either driver record stops the build here.
static_assert(kNetflowCpuStatsIoctl == _IOR(0xF9, 1, netflow_cpu_stats_ioctl_t));

namespace {

// This is the path before lh_root_path has been applied; device_read opens the resulting path.
constexpr const char *kDevice = "/dev/netflow";

/* One request on the device: 0, or -1 traced under the reader's name. The
 * open and the request traces are the reader's; `ioctl_fmt` differs
 * between the two readers. */
int device_read(const char *func, unsigned long request, void *rec, const char *ioctl_fmt)
{
    // The caller's record holds device data only when this returns 0. The steps run in order,
    // resolve, open, request, and the first failure ends the call.
    char path[4096];
    if (!lh_root_path(kDevice, path, sizeof path)) {
        // No usable path exists at this point, so the trace shows the unresolved device name and
        // passes ENAMETOOLONG explicitly instead of reading errno.
        krt::trace(krt::Trace::Debug, func, "open '%s' failed: %s", kDevice, strerror(ENAMETOOLONG));
        return -1;
    }
    // OwnedFd holds the descriptor, so the return paths below need no explicit close.
    krt::OwnedFd dev(lh_open_ro(path, LH_OPEN_CHR));
    if (!dev.ok()) {
        krt::trace(krt::Trace::Debug, func, "open '%s' failed: %s", path, strerror(errno));
        return -1;
    }
    if (ioctl(dev.get(), request, rec) != 0) {
        krt::trace(krt::Trace::Debug, func, ioctl_fmt, strerror(errno));
        return -1;
    }
    return 0;
}

/* A driver's name field into an element's, cut to the element's size. */
template <size_t N, size_t M> void name_copy(char (&dst)[N], const char (&src)[M])
{
    // The driver's field may fill all M bytes without a terminator. The extra byte in tmp
    // guarantees one before str_store reads it as a string: a 16-byte driver name passes through a
    // 17-byte buffer and is then cut to the element's 15.
    char tmp[M + 1];
    std::memcpy(tmp, src, M);
    tmp[M] = '\0';
    krt::str_store(dst, N, tmp);
}

} // namespace

namespace krt::netflow {

// o must already be an initialised netflow_statistics object, since only values and the entries'
// active flags are written here, not the type headers.
void copy_stats(void *o, const netflow_stats_ioctl_t &rec) noexcept
{
    auto *s = static_cast<netflow_statistics_t *>(o);
    s->natevents_enabled = rec.natevents_enabled;
    // The driver supplies this value as 32 bits outside its counters array; the assignment widens
    // it to the 64-bit field, which is why it has no slot in the pointer table below.
    s->flows_peak_reached = rec.flows_peak_reached;
    // Order matters: dst[i] receives counters[i], so index 0 goes to natevents_count_start, index
    // 3 to flows_peak and index 10 to inpdu_mem. Reordering this list would silently swap values.
    uint64_t *dst[] = {&s->natevents_count_start, &s->natevents_count_stop, &s->flows_active, &s->flows_peak,
                       &s->flows_mem,             &s->hash_size,            &s->hash_mem,     &s->inhash_pkts,
                       &s->inhash_mem,            &s->inpdu_pkts,           &s->inpdu_mem};
    // A counter added to the driver record without a matching destination, or the reverse, fails
    // to compile.
    static_assert(std::size(dst) == std::size(netflow_stats_ioctl_t{}.counters));
    // The destinations are packed fields at offsets such as 22 and 30, so the pointers may be
    // misaligned for uint64_t. Copying bytes avoids dereferencing them directly.
    for (size_t i = 0; i < std::size(dst); ++i)
        std::memcpy(dst[i], &rec.counters[i], sizeof(uint64_t));
    // The metric count is fixed by both records, so all three entries are filled and activated on
    // every call.
    for (size_t k = 0; k < 3; ++k) {
        netflow_statistics_metric_t &e = s->metrics.element[k];
        e.bits = rec.metrics[k].bits;
        e.packets = rec.metrics[k].packets;
        name_copy(e.name, rec.metrics[k].name);
        // The element type is declared with init_active false, so an entry has to be switched on
        // once it has data.
        krt::hdr_set_active(&e, true);
    }
}

// Scalars are copied before n is checked, so a -1 return still leaves the export rate and the
// totals updated in the object.
int copy_cpu_stats(void *o, const netflow_cpu_stats_ioctl_t &rec, int n) noexcept
{
    auto *s = static_cast<netflow_statistics_cpu_t *>(o);
    s->export_rate = rec.export_rate;
    // The same index pairing as in copy_stats: counters[0] is total_pkts and counters[6] is
    // traffic_lost_flows.
    uint64_t *dst[] = {&s->total_pkts,        &s->total_size,        &s->total_flows,       &s->errors_pkts,
                       &s->traffic_lost_pkts, &s->traffic_lost_size, &s->traffic_lost_flows};
    for (size_t i = 0; i < std::size(dst); ++i)
        std::memcpy(dst[i], &rec.counters[i], sizeof(uint64_t));
    // The sign is tested first because a negative n cast to size_t would become huge. The object
    // table is the tighter limit: n = 25 is accepted and n = 26 is refused, although the driver
    // record has 128 slots.
    if (n < 0 || static_cast<size_t>(n) > kNetflowCpuMetricsMax) {
        krt::trace(krt::Trace::Debug, "KRTinfo_get_netflow_statistics_cpu",
                   "metrics count is bigger than table size (%d > %d)", n, static_cast<int>(kNetflowCpuMetricsMax));
        return -1;
    }
    // Entries from n upwards are not touched, so in a freshly initialised object they stay
    // inactive.
    for (int i = 0; i < n; ++i) {
        netflow_statistics_cpu_metric_t &e = s->metrics.element[i];
        const netflow_cpu_stats_ioctl_entry_t &c = rec.cpus[i];
        e.pps = c.pps;
        e.traffic_pkts = c.traffic_pkts;
        e.traffic_size = c.traffic_size;
        e.drop_pkts = c.drop_pkts;
        e.drop_size = c.drop_size;
        name_copy(e.name, c.name);
        krt::hdr_set_active(&e, true);
    }
    return 0;
}

} // namespace krt::netflow

// The copy runs only after a successful read, so a failed request leaves the object as it was.
KRT_EXPORT int KRTinfo_netflow_statistics_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    const char *reader = "KRTinfo_get_netflow_statistics";
    netflow_stats_ioctl_t rec{};
    if (device_read(reader, kNetflowStatsIoctl, &rec, "ioctl failed: %s\n") != 0) {
        krt::trace(krt::Trace::Debug, reader, "KRTinfo_get_netflow_statistics failed");
        return -1;
    }
    krt::netflow::copy_stats(o, rec);
    return 0;
}

// A -1 can come from the device or from the table check. In the first case the object is
// unchanged, in the second its totals have already been replaced.
KRT_EXPORT int KRTinfo_netflow_statistics_cpu_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The record is 6208 bytes, so it lives on the heap instead of the stack. make_unique
    // value-initialises it, which starts every field at zero.
    auto rec = std::make_unique<netflow_cpu_stats_ioctl_t>();
    int rc = device_read("KRTinfo_get_netflow_statistics_cpu", kNetflowCpuStatsIoctl, rec.get(), "ioctl failed: %s");
    // One entry more than the processor count is requested: 4 processors give n = 5, and 24 give
    // 25, the largest count that fits.
    if (rc == 0)
        rc = krt::netflow::copy_cpu_stats(o, *rec, lh_sysinfo_get_nprocs() + 1);
    if (rc != 0) {
        KRT_DBG("KRTinfo_get_netflow_statistics_cpu failed");
        return -1;
    }
    return 0;
}

/* ---- Names, byte order -------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_netflow_statistics_metric_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return static_cast<netflow_statistics_metric_t *>(o)->name;
}

// The returned pointer refers to the name inside the element, so it is valid only as long as the
// object. The array descriptor uses this function as its element name getter.
KRT_EXPORT char *KRTinfo_netflow_statistics_cpu_metric_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return static_cast<netflow_statistics_cpu_metric_t *>(o)->name;
}

// An empty name is accepted but ignored: the old name stays and the result is 0. The literal 15
// must equal the size of the element's name field.
KRT_EXPORT int KRTinfo_netflow_statistics_metric_name_set(void *o, const char *name) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    if (*name)
        krt::str_store(static_cast<netflow_statistics_metric_t *>(o)->name, 15, name);
    return 0;
}

// The table gives offset and width from the start of the whole statistics object. Element 0 begins
// at 110 + 13 = 123, so its bits are at 123 + 28 = 151 and its packets at 159. Each further
// element adds 44, giving 195 and 239 for bits.
KRT_EXPORT int KRTinfo_netflow_statistics_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {
        {151, 8}, {159, 8}, {195, 8}, {203, 8}, {239, 8}, {247, 8},
    };
    // Only the first offset is checked; a change to the element size would also move the later
    // ones, which must then be recomputed by hand.
    static_assert(offsetof(netflow_statistics_t, metrics) + offsetof(netflow_statistics_metrics_t, element) +
                      offsetof(netflow_statistics_metric_t, bits) ==
                  151);
    return krt::std_convert_byteorder(o, order, kFields);
}

/* ---- Descriptors -------------------------------------------------------------- */

namespace {

using M = netflow_statistics_metric_t;
using CM = netflow_statistics_cpu_metric_t;
using S = netflow_statistics_t;
using C = netflow_statistics_cpu_t;

// The attribute type has to match the width of the field it describes: ATTR_UINT for uint32_t,
// ATTR_UINT64 for uint64_t.
constexpr krt::AttrDecl kMetricAttrs[] = {
    KRT_ATTR(ATTR_UINT64, M, bits, "bits"),
    KRT_ATTR(ATTR_UINT64, M, packets, "packets"),
};
constexpr krt::AttrDecl kCpuMetricAttrs[] = {
    KRT_ATTR(ATTR_UINT, CM, pps, "pps"),
    KRT_ATTR(ATTR_UINT64, CM, traffic_pkts, "traffic-pkts"),
    KRT_ATTR(ATTR_UINT64, CM, traffic_size, "traffic-size"),
    KRT_ATTR(ATTR_UINT64, CM, drop_pkts, "drop-pkts"),
    KRT_ATTR(ATTR_UINT64, CM, drop_size, "drop-size"),
};
constexpr krt::AttrDecl kStatsAttrs[] = {
    KRT_ATTR(ATTR_BOOL, S, natevents_enabled, "natevents-enabled"),
    KRT_ATTR(ATTR_UINT64, S, flows_peak_reached, "flows-peak-reached"),
    KRT_ATTR(ATTR_UINT64, S, natevents_count_start, "natevents-count-start"),
    KRT_ATTR(ATTR_UINT64, S, natevents_count_stop, "natevents-count-stop"),
    KRT_ATTR(ATTR_UINT64, S, flows_active, "flows-active"),
    KRT_ATTR(ATTR_UINT64, S, flows_peak, "flows-peak"),
    KRT_ATTR(ATTR_UINT64, S, flows_mem, "flows-mem"),
    KRT_ATTR(ATTR_UINT64, S, hash_size, "hash-size"),
    KRT_ATTR(ATTR_UINT64, S, hash_mem, "hash-mem"),
    KRT_ATTR(ATTR_UINT64, S, inhash_pkts, "inhash-pkts"),
    KRT_ATTR(ATTR_UINT64, S, inhash_mem, "inhash-mem"),
    KRT_ATTR(ATTR_UINT64, S, inpdu_pkts, "inpdu-pkts"),
    KRT_ATTR(ATTR_UINT64, S, inpdu_mem, "inpdu-mem"),
};
// export_rate is the one 32-bit value here; the rest are the seven 64-bit counters.
constexpr krt::AttrDecl kCpuAttrs[] = {
    KRT_ATTR(ATTR_UINT, C, export_rate, "export-rate"),
    KRT_ATTR(ATTR_UINT64, C, total_pkts, "total-pkts"),
    KRT_ATTR(ATTR_UINT64, C, total_size, "total-size"),
    KRT_ATTR(ATTR_UINT64, C, total_flows, "total-flows"),
    KRT_ATTR(ATTR_UINT64, C, errors_pkts, "errors-pkts"),
    KRT_ATTR(ATTR_UINT64, C, traffic_lost_pkts, "traffic-lost-pkts"),
    KRT_ATTR(ATTR_UINT64, C, traffic_lost_size, "traffic-lost-size"),
    KRT_ATTR(ATTR_UINT64, C, traffic_lost_flows, "traffic-lost-flows"),
};

/* Every value of these records starts at 0: the payload from the header up
 * to End (the record's size, or where its member containers begin). */
template <size_t End> void zero_payload(void *o)
{
    // The header is skipped so that its contents survive. For netflow_statistics, End is 110, so
    // bytes 13 to 109 are cleared and the nested metrics container is left alone.
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, End - KRTINFO_HDR_SIZE);
}

// Elements start inactive and zeroed; copy_stats activates them.
const krt::TypeDecl kMetricDecl{
    .id = KRTinfo_type__netflow_statistics_metric,
    .tag = "netflow_statistics_metric",
    .kind = OBJECT,
    .attrs = kMetricAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = zero_payload<sizeof(M)>,
};
const krt::TypeDecl kCpuMetricDecl{
    .id = KRTinfo_type__netflow_statistics_cpu_metric,
    .tag = "netflow_statistics_cpu_metric",
    .kind = OBJECT,
    .attrs = kCpuMetricAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = zero_payload<sizeof(CM)>,
};

} // namespace

KRT_DEFINE_TYPE(netflow_statistics_metric, kMetricDecl);
KRT_DEFINE_TYPE(netflow_statistics_cpu_metric, kCpuMetricDecl);

namespace {
// Capacity must agree with element[3] in the record and with the loop bound in copy_stats.
const krt::TypeDecl kMetricsDecl{
    .id = KRTinfo_type__netflow_statistics_metrics,
    .tag = "netflow_statistics_metrics",
    .kind = ARRAY,
    .capacity = 3,
    .element = {KRTinfo_netflow_statistics_metric_reflection_init, KRTinfo_init_netflow_statistics_metric, sizeof(M),
                KRTinfo_netflow_statistics_metric_name_get},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
// Capacity shares its constant with the record's array and the check in copy_cpu_stats, so the
// three change together.
const krt::TypeDecl kCpuMetricsDecl{
    .id = KRTinfo_type__netflow_statistics_cpu_metrics,
    .tag = "netflow_statistics_cpu_metrics",
    .kind = ARRAY,
    .capacity = kNetflowCpuMetricsMax,
    .element = {KRTinfo_netflow_statistics_cpu_metric_reflection_init, KRTinfo_init_netflow_statistics_cpu_metric,
                sizeof(CM), KRTinfo_netflow_statistics_cpu_metric_name_get},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(netflow_statistics_metrics, kMetricsDecl);
KRT_DEFINE_TYPE(netflow_statistics_cpu_metrics, kCpuMetricsDecl);

namespace {
constexpr krt::MemberDecl kStatsMembers[] = {
    {"metrics", offsetof(S, metrics), KRTinfo_netflow_statistics_metrics_reflection_init,
     KRTinfo_init_netflow_statistics_metrics, KRTinfo_type__netflow_statistics_metrics},
};
constexpr krt::MemberDecl kCpuMembers[] = {
    {"metrics", offsetof(C, metrics), KRTinfo_netflow_statistics_cpu_metrics_reflection_init,
     KRTinfo_init_netflow_statistics_cpu_metrics, KRTinfo_type__netflow_statistics_cpu_metrics},
};
// The prepare hook is what connects this object to the device read. payload_init stops where
// metrics begins, because that member has its own init function.
const krt::TypeDecl kStatsDecl{
    .id = KRTinfo_type__netflow_statistics,
    .tag = "netflow_statistics",
    .kind = MAP,
    .attrs = kStatsAttrs,
    .members = kStatsMembers,
    .ops = {.prepare = KRTinfo_netflow_statistics_prepare,
            .convert_byteorder = KRTinfo_netflow_statistics_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = zero_payload<offsetof(S, metrics)>,
};
const krt::TypeDecl kCpuDecl{
    .id = KRTinfo_type__netflow_statistics_cpu,
    .tag = "netflow_statistics_cpu",
    .kind = MAP,
    .attrs = kCpuAttrs,
    .members = kCpuMembers,
    .ops = {.prepare = KRTinfo_netflow_statistics_cpu_prepare},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = zero_payload<offsetof(C, metrics)>,
};
} // namespace

KRT_DEFINE_TYPE(netflow_statistics, kStatsDecl);
KRT_DEFINE_TYPE(netflow_statistics_cpu, kCpuDecl);

namespace {
// These offsets are literals: the first member follows the 13-byte header, and the second follows
// the 255-byte statistics record, 13 + 255 = 268. Growing netflow_statistics_t moves the second.
constexpr krt::MemberDecl kNetflowMembers[] = {
    {"statistics", 13, KRTinfo_netflow_statistics_reflection_init, KRTinfo_init_netflow_statistics,
     KRTinfo_type__netflow_statistics},
    {"statistics-cpu", 268, KRTinfo_netflow_statistics_cpu_reflection_init, KRTinfo_init_netflow_statistics_cpu,
     KRTinfo_type__netflow_statistics_cpu},
};
// The root has no attributes or prepare hook of its own; its two members each issue their own
// device request.
const krt::TypeDecl kNetflowDecl{
    .id = KRTinfo_type__netflow,
    .tag = "netflow",
    .kind = MAP,
    .members = kNetflowMembers,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(netflow, kNetflowDecl);
