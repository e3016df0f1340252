/*
 * CPU load, processes and the system summary. The host creates and fills
 * the elements with the exported functions below; the library lays the
 * records out, filters and names them, and fetches only the uptime.
 */
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sys/sysinfo.h>

#pragma pack(push, 1)

typedef struct cpu_utilization_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t cpu;
    double five_sec_smpl;
    double one_min_smpl;
    double five_min_smpl;
    uint8_t host41;
    uint8_t host42[60];
    uint8_t host102[60];
    uint8_t host162[60];
    uint8_t host222[144];
} cpu_utilization_t;
static_assert(sizeof(cpu_utilization_t) == krt::size_cpu_utilization);
static_assert(offsetof(cpu_utilization_t, cpu) == 13);
static_assert(offsetof(cpu_utilization_t, five_sec_smpl) == 17);
static_assert(offsetof(cpu_utilization_t, one_min_smpl) == 25);
static_assert(offsetof(cpu_utilization_t, five_min_smpl) == 33);
static_assert(offsetof(cpu_utilization_t, host41) == 41);
static_assert(offsetof(cpu_utilization_t, host42) == 42);
static_assert(offsetof(cpu_utilization_t, host102) == 102);
static_assert(offsetof(cpu_utilization_t, host162) == 162);
static_assert(offsetof(cpu_utilization_t, host222) == 222);

typedef struct process_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t idx;
    int32_t pid;
    char name[82];
    double five_sec_util;
    double one_min_util;
    double five_min_util;
    uint32_t host127;
    double memory_usage;
} process_t;
static_assert(sizeof(process_t) == krt::size_process);
static_assert(offsetof(process_t, idx) == 13);
static_assert(offsetof(process_t, pid) == 17);
static_assert(offsetof(process_t, name) == 21);
static_assert(offsetof(process_t, five_sec_util) == 103);
static_assert(offsetof(process_t, one_min_util) == 111);
static_assert(offsetof(process_t, five_min_util) == 119);
static_assert(offsetof(process_t, host127) == 127);
static_assert(offsetof(process_t, memory_usage) == 131);

typedef struct processes_s {
    KRTinfo_object_hdr_t hdr;
    process_t *element[300];
    uint32_t host2413;
    uint32_t *samples[300]; /* 60 values each; sample block i belongs to element i */
    uint64_t host4817;
} processes_t;
static_assert(sizeof(processes_t) == krt::size_processes);
static_assert(offsetof(processes_t, host2413) == 2413);
static_assert(offsetof(processes_t, samples) == 2417);
static_assert(offsetof(processes_t, host4817) == 4817);

typedef struct cpus_utilization_s {
    KRTinfo_object_hdr_t hdr;
    cpu_utilization_t *element[24];
} cpus_utilization_t;
static_assert(sizeof(cpus_utilization_t) == krt::size_cpus_utilization);

typedef struct cpu_s {
    KRTinfo_object_hdr_t hdr;
    cpus_utilization_t utilization;
    processes_t processes;
} cpu_t;
static_assert(sizeof(cpu_t) == krt::size_cpu);
static_assert(offsetof(cpu_t, utilization) == 13);
static_assert(offsetof(cpu_t, processes) == 218);

typedef struct sysinfo_s {
    KRTinfo_object_hdr_t hdr;
    uint8_t host13;
    uint8_t host14[8];
    uint8_t host22[7];
    float host29;
    float host33;
    uint8_t host37[4];
    float host41[4];
    uint8_t host57;
    uint32_t uptime;
} sysinfo_t;
static_assert(sizeof(sysinfo_t) == krt::size_sysinfo);
static_assert(offsetof(sysinfo_t, host14) == 14);
static_assert(offsetof(sysinfo_t, host22) == 22);
static_assert(offsetof(sysinfo_t, host29) == 29);
static_assert(offsetof(sysinfo_t, host33) == 33);
static_assert(offsetof(sysinfo_t, host37) == 37);
static_assert(offsetof(sysinfo_t, host41) == 41);
static_assert(offsetof(sysinfo_t, host57) == 57);
static_assert(offsetof(sysinfo_t, uptime) == 58);

typedef struct KRTinfo_cpus_utilization_filter_s {
    uint8_t active;
    uint32_t cpu;
} KRTinfo_cpus_utilization_filter_t;
static_assert(sizeof(KRTinfo_cpus_utilization_filter_t) == 5);

typedef struct KRTinfo_processes_filter_s {
    uint8_t active;
    uint32_t active_only;
    char name[82];
} KRTinfo_processes_filter_t;
static_assert(sizeof(KRTinfo_processes_filter_t) == 87);

#pragma pack(pop)

namespace {

constexpr uint64_t kCpus = 24;
constexpr uint64_t kProcesses = 300;
constexpr size_t kSamples = 60;
constexpr size_t kProcessFilterMax = 1024;

KRTinfo_cpus_utilization_filter_t g_cpu_filter;
KRTinfo_processes_filter_t g_process_filter;
const krt::FilterRegistrar reg_cpus(KRTinfo_type__cpus_utilization, &g_cpu_filter);
const krt::FilterRegistrar reg_processes(KRTinfo_type__processes, &g_process_filter);

using krt::packed_get;
using krt::packed_put;

} // namespace

/* ---- cpu_utilization -------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_cpu_utilization_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(cpu_utilization_t, cpu), 4}};
    return krt::std_convert_byteorder(o, order, kFields);
}

KRT_EXPORT char *KRTinfo_cpu_utilization_name_get(void *o) noexcept
{
    static char buf[31];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "cpu %d",
             static_cast<int>(packed_get<uint32_t>(static_cast<char *>(o) + offsetof(cpu_utilization_t, cpu))));
    return buf;
}

namespace {

constexpr krt::AttrDecl kCpuUtilAttrs[] = {
    KRT_ATTR(ATTR_DOUBLE, cpu_utilization_t, five_sec_smpl, "five-sec-smpl"),
    KRT_ATTR(ATTR_DOUBLE, cpu_utilization_t, one_min_smpl, "one-min-smpl"),
    KRT_ATTR(ATTR_DOUBLE, cpu_utilization_t, five_min_smpl, "five-min-smpl"),
};

void cpu_utilization_defaults(void *o)
{
    char *p = static_cast<char *>(o);
    std::memset(p + KRTINFO_HDR_SIZE, 0, sizeof(cpu_utilization_t) - KRTINFO_HDR_SIZE);
    packed_put<uint32_t>(p + offsetof(cpu_utilization_t, cpu), 0xFFFFFFFFu);
}

const krt::TypeDecl kCpuUtilization{.id = KRTinfo_type__cpu_utilization,
                                    .tag = "cpu_utilization",
                                    .kind = OBJECT,
                                    .attrs = kCpuUtilAttrs,
                                    .ops = {.convert_byteorder = KRTinfo_cpu_utilization_convert_byteorder},
                                    .payload_init = cpu_utilization_defaults};

} // namespace

KRT_DEFINE_TYPE(cpu_utilization, kCpuUtilization);

/* ---- cpus_utilization --------------------------------------------------------------- */

namespace {

const krt::ContainerSpec kCpusSpec{.capacity = kCpus,
                                   .elem_size = sizeof(cpu_utilization_t),
                                   .elem_init = KRTinfo_init_cpu_utilization,
                                   .name_get = KRTinfo_cpu_utilization_name_get,
                                   .elem_text = "*cpu",
                                   .malloc_expr = "*cpu",
                                   .clear_checks_err = false};

} // namespace

/* `slot` is the address of one (unaligned) pointer slot of the container. */
KRT_EXPORT int KRTinfo_cpus_utilization_create_cpu(void *slot, const void *ptr, size_t size,
                                                   void *parent) noexcept
{
    KRT_ARG(slot, -1);
    if (packed_get<void *>(slot))
        return -1;
    KRT_ARG(ptr, -1);
    if (size != 4) {
        krt::log_is_ne_u(__func__, __LINE__, "size", size, 4);
        return -1;
    }
    void *e = calloc(1, sizeof(cpu_utilization_t));
    if (!e) {
        krt::log_ptr_null(__func__, __LINE__, "*cpu");
        KRT_DBG("can't malloc memory");
        return -1;
    }
    KRTinfo_init_cpu_utilization(e, parent);
    std::memcpy(static_cast<char *>(e) + offsetof(cpu_utilization_t, cpu), ptr, 4);
    packed_put<void *>(slot, e);
    return 0;
}

KRT_EXPORT int KRTinfo_cpus_utilization_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kCpusSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_cpus_utilization_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    KRTinfo_cpus_utilization_filter_t rec{};
    std::memcpy(filter, &rec, sizeof rec);
    if (strcmp(str, "all") == 0)
        return 0;
    rec.active = 1;
    std::memcpy(filter, &rec, sizeof rec);
    /* The word is bounded; a longer one fails the two-item test (its tail
     * is not read as the number). */
    char word[32];
    int cpu = -1;
    int word_end = 0;
    int rc = sscanf(str, "%31s%n%d", word, &word_end, &cpu);
    if (rc >= 1 && str[word_end] != '\0' && !isspace(static_cast<unsigned char>(str[word_end])))
        rc = 1;
    if (rc != 2) {
        krt::log_is_ne_s(__func__, __LINE__, "rc", rc, 2);
        return -1;
    }
    if (cpu < 0 || cpu > static_cast<int>(kCpus) - 1) {
        krt::log_out_of_range_s(__func__, __LINE__, "cpu_filter->cpu_id", 0, cpu, kCpus - 1);
        return -1;
    }
    rec.cpu = static_cast<uint32_t>(cpu);
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_cpus_utilization_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const uint32_t want = packed_get<uint32_t>(static_cast<char *>(filter) + 1);
    if (packed_get<uint32_t>(static_cast<char *>(o) + offsetof(cpu_utilization_t, cpu)) == want)
        return 0;
    KRT_DBG("cpu id is not '%d'", static_cast<int>(want));
    return 1;
}

/* ---- process --------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_process_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(process_t, idx), 4},
                                                 {offsetof(process_t, host127), 4}};
    return krt::std_convert_byteorder(o, order, kFields);
}

KRT_EXPORT char *KRTinfo_process_name_get(void *o) noexcept
{
    static char buf[82];
    KRT_ARG(o, nullptr);
    krt::str_store(buf, sizeof buf, static_cast<const char *>(o) + offsetof(process_t, name));
    return buf;
}

namespace {

constexpr krt::AttrDecl kProcessAttrs[] = {
    KRT_ATTR(ATTR_INT, process_t, pid, "pid"),
    KRT_ATTR(ATTR_STRING, process_t, name, "name"),
    KRT_ATTR(ATTR_DOUBLE, process_t, memory_usage, "memory-usage"),
    KRT_ATTR(ATTR_DOUBLE, process_t, five_sec_util, "five-sec-util"),
    KRT_ATTR(ATTR_DOUBLE, process_t, one_min_util, "one-min-util"),
    KRT_ATTR(ATTR_DOUBLE, process_t, five_min_util, "five-min-util"),
};

void process_defaults(void *o)
{
    char *p = static_cast<char *>(o);
    std::memset(p + KRTINFO_HDR_SIZE, 0, sizeof(process_t) - KRTINFO_HDR_SIZE);
    packed_put<uint32_t>(p + offsetof(process_t, idx), 0xFFFFFFFFu);
}

const krt::TypeDecl kProcess{.id = KRTinfo_type__process,
                             .tag = "process",
                             .kind = OBJECT,
                             .attrs = kProcessAttrs,
                             .ops = {.convert_byteorder = KRTinfo_process_convert_byteorder},
                             .init_active = false,
                             .payload_init = process_defaults};

} // namespace

KRT_DEFINE_TYPE(process, kProcess);

/* ---- processes --------------------------------------------------------------------------- */

namespace {

void *sample_get(const void *processes, size_t i)
{
    return packed_get<void *>(static_cast<const char *>(processes) + offsetof(processes_t, samples) + 8 * i);
}
void sample_set(void *processes, size_t i, void *p)
{
    packed_put<void *>(static_cast<char *>(processes) + offsetof(processes_t, samples) + 8 * i, p);
}

/* The sample block lives beside the element: freed with it. */
void free_samples(void *o, size_t idx, void *)
{
    free(sample_get(o, idx));
    sample_set(o, idx, nullptr);
}

const krt::ContainerSpec kProcessesSpec{.capacity = kProcesses,
                                        .elem_size = sizeof(process_t),
                                        .elem_init = KRTinfo_init_process,
                                        .name_get = KRTinfo_process_name_get,
                                        .elem_text = "*process",
                                        .limit_text = "reached the limit of the number of process",
                                        .malloc_expr = "new_process",
                                        .clear_checks_err = true,
                                        .on_free = free_samples};

void processes_defaults(void *o)
{
    char *p = static_cast<char *>(o);
    packed_put<uint32_t>(p + offsetof(processes_t, host2413), 0);
    std::memset(p + offsetof(processes_t, samples), 0, 8 * kProcesses);
    packed_put<uint64_t>(p + offsetof(processes_t, host4817), 0);
}

} // namespace

namespace {
/* At shut-down and reset: the sample blocks of the processes still held. */
void release_samples(void *o)
{
    for (size_t i = 0; i < kProcesses; ++i)
        free_samples(o, i, nullptr);
}
const krt::ReleaseRegistrar release_processes(KRTinfo_type__processes, release_samples);
} // namespace

KRT_EXPORT int KRTinfo_processes_create_process(void *processes, const void *ptr, size_t size,
                                                KRTinfo_err_t *err) noexcept
{
    KRT_ARG(processes, -1);
    KRT_ARG(ptr, -1);
    KRT_ARG(err, -1);
    if (size != 4) {
        krt::log_is_ne_u(__func__, __LINE__, "size", size, 4);
        return -1;
    }
    const int idx = krt::std_first_free_create(kProcessesSpec, __func__, processes, nullptr, nullptr, err);
    if (idx < 0)
        return -1;
    void *e = krt::slot_get(processes, static_cast<size_t>(idx));
    packed_put<uint32_t>(static_cast<char *>(e) + offsetof(process_t, idx), static_cast<uint32_t>(idx));
    void *samples = malloc(kSamples * sizeof(uint32_t));
    if (!samples) {
        KRT_DBG("can't malloc memory");
        free(e);
        krt::slot_set(processes, static_cast<size_t>(idx), nullptr);
        return -1;
    }
    std::memset(samples, 0xFF, kSamples * sizeof(uint32_t));
    sample_set(processes, static_cast<size_t>(idx), samples);
    return idx;
}

KRT_EXPORT int KRTinfo_processes_search_process_by_pid(void *processes, int pid) noexcept
{
    KRT_ARG(processes, -1);
    for (size_t i = 0; i < kProcesses; ++i) {
        const char *e = static_cast<const char *>(krt::slot_get(processes, i));
        if (e && packed_get<int32_t>(e + offsetof(process_t, pid)) == pid)
            return static_cast<int>(i);
    }
    return -1;
}

KRT_EXPORT int KRTinfo_processes_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kProcessesSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_processes_filter_init(void *filter, char *str) noexcept
{
    KRT_DBG("filter string '%s'", str ? str : "(null)");
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRTinfo_processes_filter_t rec{};
    rec.active = 1;
    std::memcpy(filter, &rec, sizeof rec);
    const size_t len = strnlen(str, kProcessFilterMax);
    if (len >= kProcessFilterMax) {
        KRT_DBG("buffer oversize");
        return -1;
    }
    char copy[kProcessFilterMax];
    std::memcpy(copy, str, len + 1);
    char *save = nullptr;
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        if (strcmp(w, "active") == 0) {
            rec.active_only = 1;
        } else if (strcmp(w, "name") == 0) {
            /* The name is the whole rest of the original text. */
            const char *rest = str + (w - copy) + 4;
            while (*rest == ' ')
                ++rest;
            /* A process name holds at most 81 characters: a longer one can
             * match no process, and a cut one would match the wrong one. */
            if (strlen(rest) >= sizeof rec.name) {
                KRT_DBG("name oversize");
                return -1;
            }
            krt::str_store(rec.name, sizeof rec.name, rest);
        }
    }
    if (rec.active_only)
        KRT_DBG("Filter dump: active");
    if (rec.name[0])
        KRT_DBG("Filter dump: name '%s'", rec.name);
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_processes_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_processes_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    const char *e = static_cast<const char *>(o);
    if (rec.active_only && packed_get<double>(e + offsetof(process_t, five_sec_util)) == 0.0 &&
        packed_get<double>(e + offsetof(process_t, one_min_util)) == 0.0 &&
        packed_get<double>(e + offsetof(process_t, five_min_util)) == 0.0) {
        KRT_DBG("process is not active");
        return 1;
    }
    if (rec.name[0] && strncmp(e + offsetof(process_t, name), rec.name, sizeof rec.name) != 0) {
        KRT_DBG("process name is not '%s'", rec.name);
        return 1;
    }
    return 0;
}

/* ---- cpu -------------------------------------------------------------------------------- */

namespace {
constexpr krt::MemberDecl kCpuMembers[] = {
    {"utilization", offsetof(cpu_t, utilization), KRTinfo_cpus_utilization_reflection_init,
     KRTinfo_init_cpus_utilization, KRTinfo_type__cpus_utilization},
    {"processes", offsetof(cpu_t, processes), KRTinfo_processes_reflection_init, KRTinfo_init_processes,
     KRTinfo_type__processes},
};
const krt::TypeDecl kCpu{
    .id = KRTinfo_type__cpu, .tag = "cpu", .kind = MAP, .members = kCpuMembers, .member_base = 1};
} // namespace

KRT_DEFINE_TYPE(cpu, kCpu);

/* ---- sysinfo ---------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_sysinfo_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    struct sysinfo si {};
    if (sysinfo(&si) != 0) {
        KRT_DBG("sysinfo failed");
        return -1;
    }
    packed_put<uint32_t>(static_cast<char *>(o) + offsetof(sysinfo_t, uptime), static_cast<uint32_t>(si.uptime));
    return 0;
}

KRT_EXPORT int KRTinfo_sysinfo_convert_byteorder(void *o, int order) noexcept
{
    /* The bytes at 14 to 21 are single bytes: nothing to reverse. */
    static constexpr krt::SwapField kFields[] = {
        {offsetof(sysinfo_t, uptime), 4},  {offsetof(sysinfo_t, host29), 4},
        {offsetof(sysinfo_t, host33), 4},  {offsetof(sysinfo_t, host41), 4, 4},
    };
    return krt::std_convert_byteorder(o, order, kFields);
}

namespace {
void sysinfo_defaults(void *o)
{
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(sysinfo_t) - KRTINFO_HDR_SIZE);
}
const krt::TypeDecl kSysinfo{.id = KRTinfo_type__sysinfo,
                             .tag = "sysinfo",
                             .kind = MAP,
                             .ops = {.prepare = KRTinfo_sysinfo_prepare,
                                     .convert_byteorder = KRTinfo_sysinfo_convert_byteorder},
                             .payload_init = sysinfo_defaults};
} // namespace

KRT_DEFINE_TYPE(sysinfo, kSysinfo);

namespace {
const krt::TypeDecl kCpusUtilization{
    .id = KRTinfo_type__cpus_utilization,
    .tag = "cpus_utilization",
    .kind = ANY_LIST,
    .capacity = kCpus,
    .element = {KRTinfo_cpu_utilization_reflection_init, KRTinfo_init_cpu_utilization,
                sizeof(cpu_utilization_t), KRTinfo_cpu_utilization_name_get},
    .ops = {.clear = KRTinfo_cpus_utilization_clear,
            .filter_init = KRTinfo_cpus_utilization_filter_init,
            .filter_is_filtered_object = KRTinfo_cpus_utilization_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(cpus_utilization, kCpusUtilization);

namespace {
const krt::TypeDecl kProcesses_{
    .id = KRTinfo_type__processes,
    .tag = "processes",
    .kind = ANY_LIST,
    .capacity = kProcesses,
    .element = {KRTinfo_process_reflection_init, KRTinfo_init_process, sizeof(process_t),
                KRTinfo_process_name_get},
    .ops = {.clear = KRTinfo_processes_clear,
            .filter_init = KRTinfo_processes_filter_init,
            .filter_is_filtered_object = KRTinfo_processes_filter_is_filtered_object},
    .payload_init = processes_defaults};
} // namespace

KRT_DEFINE_TYPE(processes, kProcesses_);
