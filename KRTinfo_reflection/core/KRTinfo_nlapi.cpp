/*
 * The netlink query worker: one thread per query, waited for in rounds that
 * feed the host's watchdog.
 */
#include "KRTinfo_nlapi.h"

#include "KRTinfo_object.h"
#include "lh.h"
#include "nlapi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(sizeof(nlapi_ifaces_t) == krt::kNlapiIfacesSize, "kind 1 buffer");
static_assert(sizeof(nlapi_iface_t) == krt::kNlapiIfaceRecord, "kind 1 record");
static_assert(sizeof(nlapi_arp_t) == krt::kNlapiArpRecord, "kind 3 record");

namespace krt {

namespace {

int call_ifaces(void *b, const char *vrf)
{
    return nlapi_get_interfaces_composition(static_cast<nlapi_ifaces_t *>(b), vrf);
}
int call_arps(void *b, const char *vrf)
{
    return nlapi_get_arps_composition(static_cast<nlapi_arp_t *>(b), vrf);
}

const NlapiCalls kDefaultCalls = {
    nlapi_get_zones_composition_from_all_namespaces,
    call_ifaces,
    nlapi_get_qos_statistic_from_all_namespaces,
    call_arps,
    nlapi_get_acl_statistics_from_all_namespaces,
    pthread_timedjoin_np,
    3,
    20,
};
NlapiCalls g_calls = kDefaultCalls;

/* A VRF name is short; anything longer than this is no VRF. */
constexpr size_t kArgMax = 64;

/* The worker's own copy of the request. Two owners: the caller, until it
 * joined or gave up, and the worker, until it ended. The last frees it. */
struct Context {
    int kind;
    KRTinfo_nlapi_request_t req;
    char arg[kArgMax];
    NlapiCalls calls;
    std::atomic<int> owners{2};
    /* Kinds 2 and 4: the caller's records themselves, handed over until
     * the join; a caller that gave up leaves them to `release_buf`. */
    bool handed = false;
    void (*release_buf)(void *buffer) = nullptr;
};

void release(Context *c) noexcept
{
    if (c->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (!c->handed)
            free(c->req.buffer);
        else if (c->req.buffer && c->release_buf)
            c->release_buf(c->req.buffer);
        delete c;
    }
}

/* Sets status -1 and count 0 together. */
void request_fail(KRTinfo_nlapi_request_t *r) noexcept
{
    const int32_t pair[2] = {-1, 0};
    memcpy(r, pair, sizeof pair);
}

/* ---- Worker bodies --------------------------------------------------------- */

void get_zones_thread(KRTinfo_nlapi_request_t *arg, const NlapiCalls &c) noexcept
{
    KRT_ARG_VOID(arg);
    request_fail(arg);
    void *nlapi_zones = arg->buffer;
    KRT_ARG_VOID(nlapi_zones);
    int r = c.zones(nlapi_zones);
    if (r < 0) {
        KRT_DBG("Failed to get security zones info");
        arg->count = 0;
    } else if (r == 0) {
        KRT_DBG("no security zones");
        arg->status = 0;
    } else if (r > kNlapiZonesMax) {
        KRT_DBG("nlapi zones count = '%d' (max '%d')", r, kNlapiZonesMax);
        arg->count = 0;
    } else {
        arg->status = 0;
        arg->count = r;
    }
}

void get_ifaces_thread(KRTinfo_nlapi_request_t *arg, const NlapiCalls &c) noexcept
{
    KRT_ARG_VOID(arg);
    request_fail(arg);
    void *nlapi_ifaces = arg->buffer;
    KRT_ARG_VOID(nlapi_ifaces);
    int r = c.ifaces(nlapi_ifaces, static_cast<const char *>(arg->argument));
    if (r < 0) {
        KRT_DBG("cannot get nl interfeces");
        arg->count = 0;
    } else if (r == 0) {
        KRT_DBG("nlapi ifaces count = '%d'. Interfaces not found", r); // no interface: a failure
    } else if (r > kNlapiIfacesMax) {
        KRT_DBG("nlapi ifaces count = '%d' (max '%d')", r, kNlapiIfacesMax);
        arg->count = 0;
    } else {
        arg->status = 0;
        arg->count = r;
    }
}

uint32_t count_at(const void *buffer) noexcept
{
    uint32_t v;
    memcpy(&v, static_cast<const char *>(buffer) + kNlapiCountOffset, sizeof v);
    return v;
}

void get_qos_all_thread(KRTinfo_nlapi_request_t *arg, const NlapiCalls &c) noexcept
{
    KRT_ARG_VOID(arg);
    request_fail(arg);
    void *qos_all = arg->buffer;
    KRT_ARG_VOID(qos_all);
    if (c.qos(qos_all) == 0) {
        arg->status = 0;
        arg->count = static_cast<int32_t>(count_at(qos_all));
    } else {
        KRT_DBG("can't get qos statistic");
    }
}

void get_arps_thread(KRTinfo_nlapi_request_t *arg, const NlapiCalls &c) noexcept
{
    KRT_ARG_VOID(arg);
    request_fail(arg);
    void *nlapi_arps = arg->buffer;
    KRT_ARG_VOID(nlapi_arps);
    int r = c.arps(nlapi_arps, static_cast<const char *>(arg->argument));
    if (r < 0) {
        KRT_DBG("cannot get arps");
        arg->count = 0;
    } else if (r == 0) {
        KRT_DBG("nlapi arps count = '%d'. Arps not found", r);
        arg->status = 0;
    } else if (r > kNlapiArpsMax) {
        KRT_DBG("nlapi arps count = '%d' (max '%d')", r, kNlapiArpsMax);
        arg->count = 0;
    } else {
        arg->status = 0;
        arg->count = r;
    }
}

void get_acl_all_thread(KRTinfo_nlapi_request_t *arg, const NlapiCalls &c) noexcept
{
    KRT_ARG_VOID(arg);
    request_fail(arg);
    void *acl_all = arg->buffer;
    KRT_ARG_VOID(acl_all);
    if (c.acl(acl_all) == 0) {
        arg->status = 0;
        arg->count = static_cast<int32_t>(count_at(acl_all));
    } else {
        KRT_DBG("can't get acl statistics");
    }
}

using Body = void (*)(KRTinfo_nlapi_request_t *, const NlapiCalls &) noexcept;
constexpr Body kBodies[5] = {get_zones_thread, get_ifaces_thread, get_qos_all_thread, get_arps_thread,
                             get_acl_all_thread};

void *worker(void *p)
{
    auto *c = static_cast<Context *>(p);
    kBodies[c->kind](&c->req, c->calls);
    release(c);
    return nullptr;
}

/* ---- Buffers ---------------------------------------------------------------- */

size_t buffer_size(int kind) noexcept
{
    switch (kind) {
    case 0:
        return kNlapiZonesSize;
    case 1:
        return kNlapiIfacesSize;
    case 2:
        return kNlapiQosSize;
    case 3:
        return kNlapiArpsSize;
    default:
        return kNlapiAclSize;
    }
}

/* The worker's buffer of the flat kinds: zeroed (the callers hand in
 * zeroed tables). */
void *buffer_make(int kind) noexcept
{
    return calloc(1, buffer_size(kind));
}

/* After a successful join: the records the worker filled (and, for the
 * interface table, its 8 trailing bytes). */
void buffer_copy_out(int kind, void *theirs, const void *ours, int32_t count) noexcept
{
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    switch (kind) {
    case 0:
        memcpy(theirs, ours, n * kNlapiZoneRecord);
        break;
    case 1:
        memcpy(theirs, ours, n * kNlapiIfaceRecord);
        memcpy(static_cast<char *>(theirs) + kNlapiIfacesSize - 8,
               static_cast<const char *>(ours) + kNlapiIfacesSize - 8, 8);
        break;
    default:
        memcpy(theirs, ours, n * kNlapiArpRecord);
        break;
    }
}

bool handed_kind(int kind) noexcept
{
    return kind == 2 || kind == 4;
}

} // namespace

NlapiCalls &nlapi_calls() noexcept
{
    return g_calls;
}

void nlapi_calls_reset() noexcept
{
    g_calls = kDefaultCalls;
}

} // namespace krt

namespace krt {
namespace {

int get_info(const char *func, KRTinfo_nlapi_request_t *request, int kind, void (*release_buf)(void *)) noexcept
{
    KRT_ARG_CHECK(func, request, -1);
    if (kind < 0 || kind > 4) {
        trace(Trace::Debug, func, "unknow action %d", kind);
        return -1;
    }
    request_fail(request);

    auto *c = new (std::nothrow) Context;
    if (!c) {
        log_ptr_null(func, __LINE__, "ctx");
        return -1;
    }
    c->kind = kind;
    c->calls = g_calls;
    c->req = {-1, 0, nullptr, nullptr};
    c->arg[0] = '\0';
    if (request->argument && (kind == 1 || kind == 3)) {
        if (strlcpy(c->arg, static_cast<const char *>(request->argument), sizeof c->arg) >= sizeof c->arg) {
            trace(Trace::Debug, func, "argument too long for a VRF name");
            delete c;
            return -1;
        }
        c->req.argument = c->arg;
    }
    if (handed_kind(kind)) {
        c->handed = true;
        c->release_buf = release_buf;
        c->req.buffer = request->buffer; // filled in place: the records point to the caller's
    } else if (request->buffer) { // a NULL buffer is the worker's to report
        c->req.buffer = buffer_make(kind);
        if (!c->req.buffer) {
            log_ptr_null(func, __LINE__, "ctx->req.buffer");
            delete c;
            return -1;
        }
    }

    pthread_t t;
    if (pthread_create(&t, nullptr, worker, c) != 0) {
        trace(Trace::Debug, func, "cannot get create thread");
        if (!c->handed)
            free(c->req.buffer);
        delete c; // a buffer handed over is still the caller's
        return -1;
    }
    const NlapiCalls &calls = c->calls;
    for (unsigned round = 1;; ++round) {
        // A whole round from now: time(NULL) with nanoseconds 0 makes rounds of
        // 2 to 3 seconds (less when the coarse clock lags), and miscounts them.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(calls.round_seconds);
        int e = calls.join(t, nullptr, &deadline);
        KRTinfo_wd_send_alive(1);
        if (e == 0) {
            int32_t status = c->req.status;
            int32_t count = c->req.count;
            if (status == 0) {
                if (!c->handed)
                    buffer_copy_out(kind, request->buffer, c->req.buffer, count);
                request->count = count;
                request->status = 0;
                trace(Trace::Debug, func, "get %d objects for %d attempts", count, static_cast<int>(round));
            } else {
                trace(Trace::Debug, func, "error %d after %d attempts. See the debug to knows", status,
                      static_cast<int>(round));
            }
            if (c->handed)
                c->req.buffer = nullptr; // joined: the records are the caller's again
            release(c); // the worker has released its share
            return status == 0 ? 0 : -1;
        }
        trace(Trace::Debug, func, "try %d failed", static_cast<int>(round));
        bool timed_out = e == ETIMEDOUT || e == EBUSY;
        if (timed_out && round < calls.max_rounds)
            continue;
        if (timed_out)
            trace(Trace::Debug, func, "worker lost after %d attempts", static_cast<int>(round));
        else
            trace(Trace::Debug, func, "ru-rov crushed");
        // Given up: the worker frees its own context (and what was handed
        // over) when it ends.
        pthread_detach(t);
        KRTinfo_set_reboot();
        const bool handed = c->handed;
        release(c);
        return handed ? -2 : -1;
    }
}

} // namespace

int nlapi_get_info_handover(KRTinfo_nlapi_request_t *request, int kind, void (*release_buf)(void *buffer)) noexcept
{
    if (!handed_kind(kind)) {
        trace(Trace::Debug, __func__, "unknow action %d", kind);
        return -1;
    }
    return get_info(__func__, request, kind, release_buf);
}

} // namespace krt

/* Kinds 2 and 4 through this call hand the caller's buffer over without a
 * release: a caller given up on must leave it (and what it points to) to
 * the worker, which never frees it. */
extern "C" KRTINFO_EXPORT int KRTinfo_nlapi_get_info(KRTinfo_nlapi_request_t *request, int kind) noexcept
{
    return krt::get_info(__func__, request, kind, nullptr) == 0 ? 0 : -1;
}

namespace krt {

Malloced<nlapi_ifaces_s> nlapi_ifaces_all(const char *func, uint32_t &n) noexcept
{
    n = 0;
    Malloced<nlapi_ifaces_t> table(static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t))));
    nlapi_ifaces_t *ifaces = table.get();
    KRT_ARG_CHECK(func, ifaces, nullptr);
    KRTinfo_nlapi_request_t req{-1, 0, ifaces, nullptr};
    if (KRTinfo_nlapi_get_info(&req, 1) != 0) {
        trace(Trace::Debug, func, "cannot get netlink infos");
        return nullptr;
    }
    n = req.count < 0 ? 0u : std::min<uint32_t>(static_cast<uint32_t>(req.count), NLAPI_IFACES_MAX);
    return table;
}

} // namespace krt
