/*
 * Firewall state-sync statistics ("failovers"): per VRF, the link counters,
 * resend and hold queues and the two state caches of the service that
 * copies connection state to the failover peer, read through the common
 * info library's client. Clearing an element resets that instance's
 * statistics in the service.
 */
#include "KRTinfo_zones.h"

#include "KRTinfo_common_failover.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "SYSLOG.h"
#include "lh.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

// Builds and resets a tree of statistics objects: a list of up to 32 instances, each embedding a
// container that points to two cache records. The list's prepare asks the client library for the
// instance names, creates an element for each one wanted and, depending on the filter string,
// loads its counters; the embedded container has a prepare of its own. Slots own what they point
// to, so an instance's cache records must be freed before the instance. The clear functions ask
// the service first and free the local object only once it has agreed, whereas the gc functions
// free local memory and leave the service alone.
static_assert(sizeof(firewall_failover_t) == krt::size_firewall_failover);
static_assert(sizeof(firewall_failovers_t) == krt::size_firewall_failovers);
static_assert(sizeof(firewall_failover_caches_stats_t) == krt::size_firewall_failover_caches_stats);
static_assert(sizeof(firewall_failover_cache_stats_t) == krt::size_firewall_failover_cache_stats);

namespace
{

constexpr size_t kCap = 32;
constexpr const char *kClearAllFailed = "KRTinfo_common_firewall_failover_clear_all_stats failed";

KRTinfo_firewall_failovers_filter_t g_filter;
const krt::FilterRegistrar g_filter_reg(KRTinfo_type__firewall_failovers, &g_filter);

/* The VRF field terminated. */
struct Vrf {
    // One byte more than the 32 of the field, so a name that fills the field completely is kept
    // whole and the element itself is not changed.
    char s[33];
    explicit Vrf(const firewall_failover_t *e)
    {
        memcpy(s, e->vrf, 32);
        s[32] = '\0';
    }
};

/* " for vrf %s" unless the default namespace, then " from service". */
int append_where(KRTinfo_err_t *err, const char *func, const char *vrf)
{
    // Continues a message already begun in err: "cannot get statistics" becomes "cannot get
    // statistics for vrf blue from service", or "cannot get statistics from service" in the
    // default namespace. If the VRF part cannot be appended, the rest is not tried.
    if (!lh_netns_is_default(vrf) && krt::err_append(err, func, " for vrf %s", vrf) != 0)
        return -1;
    return krt::err_append(err, func, " from service");
}

/* ---- cache stats ------------------------------------------------------------------- */

constexpr krt::AttrDecl kCacheAttrs[] = {
    KRT_ATTR(ATTR_BOOL, firewall_failover_cache_stats_t, cache_disabled, "cache-disabled"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, active, "active"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, add_success, "add-success"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, del_success, "del-success"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, upd_success, "upd-success"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, commit_success, "commit-success"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, add_failed, "add-failed"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, add_failed_no_memory, "add-failed-no-memory"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, add_failed_no_space, "add-failed-no-space"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, del_failed, "del-failed"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, del_failed_no_entry, "del-failed-no-entry"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, upd_failed, "upd-failed"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, upd_failed_no_entry, "upd-failed-no-entry"),
    KRT_ATTR(ATTR_UINT, firewall_failover_cache_stats_t, commit_failed, "commit-failed"),
};

} // namespace

KRT_EXPORT int KRTinfo_firewall_failover_cache_stats_convert_byteorder(void *o, int order) noexcept
{
    // The type is not among kCacheAttrs, so it has to be named here to be swapped. A null object
    // gives 0.
    static constexpr krt::SwapField kFields[] = {{offsetof(firewall_failover_cache_stats_t, type), 4}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace
{
void cache_stats_defaults(void *o)
{
    // Zero is neither of the two cache types, which are 1 and 2; the container's prepare writes
    // the real one after this default.
    krt::packed_put<uint32_t>(&static_cast<firewall_failover_cache_stats_t *>(o)->type, 0);
}
const krt::TypeDecl kCacheStatsDecl{
    .id = KRTinfo_type__firewall_failover_cache_stats,
    .tag = "firewall_failover_cache_stats",
    .kind = OBJECT,
    .attrs = kCacheAttrs,
    .ops = {.convert_byteorder = KRTinfo_firewall_failover_cache_stats_convert_byteorder},
    .payload_init = cache_stats_defaults,
};
} // namespace

KRT_DEFINE_TYPE(firewall_failover_cache_stats, kCacheStatsDecl);

// The name is derived from the type and not stored in the record. The const_cast only fits the
// return type: the text is constant, so callers must neither write to it nor free it.
KRT_EXPORT char *KRTinfo_firewall_failover_cache_stats_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return const_cast<char *>(KRTinfo_firewall_failover_cache_type_stringize(
        krt::packed_get<uint32_t>(&static_cast<const firewall_failover_cache_stats_t *>(o)->type)));
}

/* ---- caches stats -------------------------------------------------------------------- */

namespace
{

/* The failover element above a caches container, or NULL (logged). */
firewall_failover_t *failover_of_caches(void *o)
{
    // The parent's type is checked before the cast, because the callers go on to read the vrf
    // field, which exists only in a failover element.
    const uint32_t found = KRTobject_parent_type_get(o);
    if (found != KRTinfo_type__firewall_failover) {
        SYSLOG_message(LOG_ERR, "Invalid path to expected type! Argument %d has type [%d] but found [%d]\n", 0,
                       static_cast<int>(KRTinfo_type__firewall_failover), static_cast<int>(found));
        return nullptr;
    }
    return static_cast<firewall_failover_t *>(krt::hdr_parent(o));
}

} // namespace

KRT_EXPORT int KRTinfo_firewall_failover_caches_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *c = static_cast<firewall_failover_caches_stats_t *>(o);
    for (uint32_t idx = 0; idx < 2; ++idx) {
        // Both slots must be empty on entry. Overwriting an occupied one would lose the only
        // pointer to its record, so a second prepare needs a gc first.
        if (krt::slot_get(o, idx)) {
            krt::log_ptr_not_null(__func__, __LINE__, "caches_stats->element[idx]");
            return -1;
        }
        auto *stats = static_cast<firewall_failover_cache_stats_t *>(calloc(1, sizeof(firewall_failover_cache_stats_t)));
        KRT_ARG(stats, -1);
        // Initialise first, then set the type: the init applies cache_stats_defaults, which would
        // put the type back to 0. Slot 0 gets type 1 and slot 1 gets type 2.
        KRTinfo_init_firewall_failover_cache_stats(stats, o);
        krt::packed_put<uint32_t>(&stats->type, idx + 1);
        // The container takes ownership before the query, so a failing query can return at once
        // and the record is still freed by the gc. The query receives nothing but the record, so
        // its type and parent must be in place by now.
        krt::slot_set(o, idx, stats);
        if (KRTinfo_common_firewall_failover_get_cache_stats(stats) == -1) {
            KRT_DBG("<%s:%d> KRTinfo_common_firewall_failover_get_cache_stats failed", __func__, __LINE__);
            const void *parent = krt::hdr_parent(c);
            const char *vrf = "";
            char buf[33] = "";
            // Only the error text depends on this. If the parent is not a failover element, the
            // VRF name stays empty and the message is still written.
            if (parent && krt::hdr_type(parent) == KRTinfo_type__firewall_failover) {
                memcpy(buf, static_cast<const firewall_failover_t *>(parent)->vrf, 32);
                vrf = buf;
            }
            if (krt::err_append(err, __func__, "can't get statistics of %s cache",
                                KRTinfo_firewall_failover_cache_type_stringize(idx + 1)) != 0)
                return -1;
            append_where(err, __func__, vrf);
            return -1;
        }
    }
    return 0;
}

KRT_EXPORT int KRTinfo_firewall_failover_caches_stats_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The container has exactly two slots, so 0 and 1 are the valid indexes. A valid index whose
    // slot is empty fails at the next check.
    if (index < 0 || index > 1) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, index, 1);
        return -1;
    }
    auto *stats = static_cast<firewall_failover_cache_stats_t *>(krt::slot_get(o, static_cast<size_t>(index)));
    KRT_ARG(stats, -1);
    firewall_failover_t *f = failover_of_caches(o);
    if (!f)
        return -1;
    const Vrf vrf(f);
    const uint32_t type = krt::packed_get<uint32_t>(&stats->type);
    // The service is asked before anything local changes, so a refusal leaves the record in its
    // slot and the clear can be repeated.
    if (KRTinfo_common_firewall_failover_clear_cache_stats(vrf.s, type) != 0) {
        KRT_DBG("<%s:%d> KRTinfo_common_firewall_failover_clear_cache_stats failed", __func__, __LINE__);
        if (krt::err_append(err, __func__, "can't clear statistics of %s cache",
                            KRTinfo_firewall_failover_cache_type_stringize(type)) == 0)
            append_where(err, __func__, vrf.s);
        return -1;
    }
    free(stats);
    // Emptying the slot keeps a later gc from freeing the record twice and lets a later prepare
    // fill it again.
    krt::slot_set(o, static_cast<size_t>(index), nullptr);
    return 0;
}

KRT_EXPORT int KRTinfo_firewall_failover_caches_stats_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    (void)err;
    KRT_ARG(o, -1);
    for (size_t i = 0; i < 2; ++i) {
        // free accepts a null pointer, so empty slots need no test, and resetting the slot makes a
        // repeated call harmless. free_element passes a null err, so this function must not come
        // to depend on it.
        free(krt::slot_get(o, i));
        krt::slot_set(o, i, nullptr);
    }
    return 0;
}

namespace
{
// The capacity of 2 is repeated as a literal in the loops of prepare and gc and in the range check
// of the clear; all of them have to change together.
const krt::TypeDecl kCachesStatsDecl{
    .id = KRTinfo_type__firewall_failover_caches_stats,
    .tag = "firewall_failover_caches_stats",
    .kind = ANY_LIST,
    .capacity = 2,
    .element = {KRTinfo_firewall_failover_cache_stats_reflection_init, KRTinfo_init_firewall_failover_cache_stats,
                sizeof(firewall_failover_cache_stats_t), KRTinfo_firewall_failover_cache_stats_name_get},
    .ops = {.container_gc = KRTinfo_firewall_failover_caches_stats_gc,
            .container_prepare = KRTinfo_firewall_failover_caches_stats_prepare,
            .clear = KRTinfo_firewall_failover_caches_stats_clear},
};
} // namespace

KRT_DEFINE_TYPE(firewall_failover_caches_stats, kCachesStatsDecl);

/* ---- failover ---------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_firewall_failover_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // Names the first query that failed. The three run in order and each only if the one before
    // succeeded, so after a failure the element may hold the results of the earlier ones.
    const char *failed = nullptr;
    if (KRTinfo_common_firewall_failover_get_stats(o, err, str) == -1)
        failed = "KRTinfo_common_firewall_failover_get_stats failed";
    else if (KRTinfo_common_firewall_failover_get_resend_queue_stats(o) == -1)
        failed = "KRTinfo_common_firewall_failover_get_resend_queue_stats failed";
    else if (KRTinfo_common_firewall_failover_get_hold_queue_stats(o) == -1)
        failed = "KRTinfo_common_firewall_failover_get_hold_queue_stats failed";
    if (!failed)
        return 0;
    KRT_DBG("%s", failed);
    const Vrf vrf(static_cast<firewall_failover_t *>(o));
    // The VRF and service part is added only if the start of the message was stored, so err never
    // holds a tail without its beginning.
    if (krt::err_append(err, __func__, "cannot get statistics") == 0)
        append_where(err, __func__, vrf.s);
    return -1;
}

// Resets the instance in the service but keeps the element and the values already read into it,
// unlike clear_one, which also frees the element.
KRT_EXPORT int KRTinfo_firewall_failover_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    (void)root;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The object arrives untyped, so its type is checked before its vrf field is read.
    if (krt::hdr_type(o) != KRTinfo_type__firewall_failover)
        return -1;
    const Vrf vrf(static_cast<firewall_failover_t *>(o));
    if (KRTinfo_common_firewall_failover_clear_all_stats(vrf.s) != 0) {
        KRT_DBG("%s", kClearAllFailed);
        return -1;
    }
    return 0;
}

namespace
{

// The VRF is not listed as an attribute: it serves as the element's name and is given out by
// KRTinfo_firewall_failover_name_get.
constexpr krt::AttrDecl kFailoverAttrs[] = {
    KRT_ATTR(ATTR_IFACE_DESC, firewall_failover_t, iface, "iface"),
    KRT_ATTR(ATTR_ENUM, firewall_failover_t, status, "status"),
    KRT_ATTR(ATTR_DATE_TIME, firewall_failover_t, last_sync, "last_sync"),
    KRT_ATTR(ATTR_UINT64, firewall_failover_t, bytes_sent, "bytes_sent"),
    KRT_ATTR(ATTR_UINT64, firewall_failover_t, packets_sent, "packets_sent"),
    KRT_ATTR(ATTR_UINT64, firewall_failover_t, bytes_recv, "bytes_recv"),
    KRT_ATTR(ATTR_UINT64, firewall_failover_t, packets_recv, "packets_recv"),
    KRT_ATTR(ATTR_UINT64, firewall_failover_t, send_errors, "send_errors"),
    KRT_ATTR(ATTR_UINT64, firewall_failover_t, recv_errors, "recv_errors"),
    KRT_ATTR(ATTR_UINT, firewall_failover_t, resend_queue_active, "resend_queue_active"),
    KRT_ATTR(ATTR_UINT, firewall_failover_t, resend_queue_enospace, "resend_queue_enospace"),
    KRT_ATTR(ATTR_UINT, firewall_failover_t, hold_queue_active, "hold_queue_active"),
    KRT_ATTR(ATTR_UINT, firewall_failover_t, hold_queue_enospace, "hold_queue_enospace"),
};

// The container is embedded in firewall_failover_t at this offset, not pointed to, so it comes and
// goes with the element's own memory.
constexpr krt::MemberDecl kFailoverMembers[] = {
    {"caches-stats", offsetof(firewall_failover_t, caches_stats), KRTinfo_firewall_failover_caches_stats_reflection_init,
     KRTinfo_init_firewall_failover_caches_stats, KRTinfo_type__firewall_failover_caches_stats},
};

void failover_defaults(void *o)
{
    auto *e = static_cast<firewall_failover_t *>(o);
    memset(e->vrf, 0, sizeof e->vrf);
    krt::iface_desc_set_empty(&e->iface);
    krt::packed_put<uint32_t>(&e->status, 0);
    // The date is built in an aligned local and copied as bytes, so the store does not depend on
    // the alignment of last_sync in the element.
    struct tm t;
    KRTconfig_date_init(&t);
    memcpy(&e->last_sync, &t, sizeof t);
}

// The prepare given here loads only the link and queue counters; the cache records below are
// loaded by the prepare of their own container.
const krt::TypeDecl kFailoverDecl{
    .id = KRTinfo_type__firewall_failover,
    .tag = "firewall_failover",
    .kind = MAP,
    .attrs = kFailoverAttrs,
    .members = kFailoverMembers,
    .ops = {.prepare = KRTinfo_firewall_failover_prepare},
    .payload_init = failover_defaults,
};

} // namespace

KRT_DEFINE_TYPE(firewall_failover, kFailoverDecl);

KRT_EXPORT char *KRTinfo_firewall_failover_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    auto *e = static_cast<firewall_failover_t *>(o);
    // The terminator is written into the element itself, so a name has at most 31 characters here.
    // The returned pointer leads into the element and is valid only until that is freed.
    e->vrf[sizeof e->vrf - 1] = '\0';
    return e->vrf;
}

/* ---- failovers ------------------------------------------------------------------------------ */

namespace
{

// Gives a null pointer for an empty slot, which callers use as the test for occupancy.
firewall_failover_t *element(const void *o, size_t i)
{
    return static_cast<firewall_failover_t *>(krt::slot_get(o, i));
}

/* Frees an element with its cache elements. */
void free_element(void *o, size_t i)
{
    // The slot must be occupied, since the element is used without a check; the callers test it
    // first.
    firewall_failover_t *e = element(o, i);
    // Must come before the free: the container lies inside the element, but its two records are
    // separate allocations that could no longer be reached afterwards.
    KRTinfo_firewall_failover_caches_stats_gc(&e->caches_stats, nullptr, nullptr);
    free(e);
    krt::slot_set(o, i, nullptr);
}

// Takes the whole string as one value, with no splitting into words. An empty string leaves every
// field zero, "all" sets the all flag, and other text such as "blue" is stored as the VRF name.
int parse_filter(KRTinfo_firewall_failovers_filter_t &rec, const char *str)
{
    rec = KRTinfo_firewall_failovers_filter_t{};
    if (!str[0])
        return 0;
    rec.set = 1;
    if (strcmp(str, "all") == 0)
        rec.all = 1;
    else
        krt::str_store(rec.vrf, sizeof rec.vrf, str);
    return 0;
}

// Returns null if the slot is already in use or memory runs out. On success the list owns the
// element and the returned pointer is only borrowed.
firewall_failover_t *create_element(size_t index, const char *vrf, void *failovers)
{
    if (krt::slot_get(failovers, index)) {
        krt::log_ptr_not_null("create_element", __LINE__, "failovers->element[idx]");
        return nullptr;
    }
    auto *e = static_cast<firewall_failover_t *>(calloc(1, sizeof(firewall_failover_t)));
    if (!e)
        return nullptr;
    // The name has to be stored after the init, because failover_defaults clears the vrf field.
    KRTinfo_init_firewall_failover(e, failovers);
    krt::str_store(e->vrf, sizeof e->vrf, vrf);
    krt::slot_set(failovers, index, e);
    return e;
}

/* Resets an element's statistics in the service and frees it; a refused
 * reset keeps the element and fails. */
int clear_one(void *o, size_t idx, const char *func)
{
    firewall_failover_t *e = element(o, idx);
    // The caller must have checked that the slot is occupied, because the name is read from the
    // element straight away.
    const Vrf vrf(e);
    if (KRTinfo_common_firewall_failover_clear_all_stats(vrf.s) != 0) {
        krt::trace(krt::Trace::Debug, func, "%s", kClearAllFailed);
        return -1;
    }
    free_element(o, idx);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_firewall_failovers_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    // A null string is refused, while an empty one is valid and gives a filter with no field set.
    KRT_ARG(str, -1);
    KRTinfo_firewall_failovers_filter_t rec;
    parse_filter(rec, str);
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_firewall_failovers_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_firewall_failovers_filter_t f;
    memcpy(&f, filter, sizeof f);
    f.vrf[sizeof f.vrf - 1] = '\0';
    // With "all" each instance is kept whatever its name.
    if (f.all)
        return 0;
    const Vrf vrf(static_cast<firewall_failover_t *>(o));
    // Without "all" the names are always compared, also when the filter holds an empty name. The
    // result is 0 to keep the element and 1 to hide it.
    return lh_netns_eq(vrf.s, f.vrf) ? 0 : 1;
}

KRT_EXPORT int KRTinfo_firewall_failovers_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    char(*raw)[32] = nullptr;
    uint32_t count = 0;
    const int rc = KRTinfo_common_firewall_failover_get_instances_list(&raw, &count);
    // Takes ownership before the result code is looked at, so the list is released on each of the
    // returns below, the failing ones included.
    krt::Malloced<char[32]> list(raw);
    // This code is not treated as an error: the container simply stays empty.
    if (rc == -2)
        return 0;
    if (rc != 0) {
        KRT_DBG("<%s:%d> KRTinfo_common_firewall_failover_get_instances_list failed", __func__, __LINE__);
        return -1;
    }
    KRTinfo_firewall_failovers_filter_t f;
    parse_filter(f, str ? str : "");
    // A named VRF yields at most one element, and that one has its statistics loaded at once.
    if (f.vrf[0]) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!lh_netns_eq(list.get()[i], f.vrf))
                continue;
            // The element goes into slot 0 whatever its place in the list: with the names red,
            // green and blue and the filter "blue", the match at i = 2 still fills slot 0.
            firewall_failover_t *e = create_element(0, list.get()[i], o);
            if (!e) {
                krt::log_ptr_null(__func__, __LINE__, "failover");
                return -1;
            }
            // On failure the element stays in its slot, where the gc finds and frees it.
            if (KRTinfo_firewall_failover_prepare(e, err, str) != 0) {
                KRT_DBG("<%s:%d> KRTinfo_firewall_failover_prepare failed", __func__, __LINE__);
                return -1;
            }
            return 0;
        }
        // Reached only when no instance matched, so an instance that really has this name is found
        // above. For this one value a missing VRF gives an empty list instead of an error.
        if (strcmp(f.vrf, "1") == 0)
            return 0;
        krt::err_append(err, __func__, "VRF '%s' does not exist!", f.vrf);
        return -1;
    }
    // Stops at the number of slots, so instances after the 32nd are not listed and the result is
    // still 0.
    for (uint32_t i = 0; i < count && i < kCap; ++i) {
        firewall_failover_t *e = create_element(i, list.get()[i], o);
        if (!e) {
            krt::log_ptr_null(__func__, __LINE__, "failover");
            return -1;
        }
        // Statistics are loaded here only for "all". With an empty string the elements carry just
        // their names and initial values, and the service is not asked about each instance.
        if (f.all && KRTinfo_firewall_failover_prepare(e, err, str) != 0) {
            KRT_DBG("<%s:%d> KRTinfo_firewall_failover_prepare failed", __func__, __LINE__);
            return -1;
        }
    }
    return 0;
}

KRT_EXPORT int KRTinfo_firewall_failovers_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The order matters: the index is checked for sign and range before it is converted and used
    // to look up the slot, and an empty slot fails too.
    if (index < 0 || static_cast<size_t>(index) >= kCap || !element(o, static_cast<size_t>(index)))
        return -1;
    return clear_one(o, static_cast<size_t>(index), __func__);
}

KRT_EXPORT int KRTinfo_firewall_failovers_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    (void)str;
    (void)err;
    KRT_ARG(o, -1);
    int rc = 0;
    // A refusal does not stop the loop. If the second of three instances is refused, the first and
    // third are reset and freed, the second stays in its slot, and the result is -1.
    for (size_t i = 0; i < kCap; ++i)
        if (element(o, i) && clear_one(o, i, __func__) != 0)
            rc = -1;
    return rc;
}

KRT_EXPORT int KRTinfo_firewall_failovers_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    (void)err;
    KRT_ARG(o, -1);
    // Frees local memory only, so the service keeps its counters and a later prepare reads them
    // again. Empty slots are skipped because free_element needs an element.
    for (size_t i = 0; i < kCap; ++i)
        if (element(o, i))
            free_element(o, i);
    return 0;
}

namespace
{
// The two clear entries differ in scope: one handles the element at an index, the other goes
// through all the slots. Both end in clear_one and so behave alike when the service refuses.
const krt::TypeDecl kFailoversDecl{
    .id = KRTinfo_type__firewall_failovers,
    .tag = "firewall_failovers",
    .kind = ANY_LIST,
    .capacity = kCap,
    .element = {KRTinfo_firewall_failover_reflection_init, KRTinfo_init_firewall_failover, sizeof(firewall_failover_t),
                KRTinfo_firewall_failover_name_get},
    .ops = {.container_gc = KRTinfo_firewall_failovers_gc,
            .container_prepare = KRTinfo_firewall_failovers_prepare,
            .elements_clear = KRTinfo_firewall_failovers_elements_clear,
            .clear = KRTinfo_firewall_failovers_clear,
            .filter_init = KRTinfo_firewall_failovers_filter_init,
            .filter_is_filtered_object = KRTinfo_firewall_failovers_filter_is_filtered_object},
};
} // namespace

KRT_DEFINE_TYPE(firewall_failovers, kFailoversDecl);
