/*
 * The high-availability sync state of services, as the sync manager hands
 * it out one module at a time: "crypto-sync" (module "crypto", with its
 * partner neighbours), "web-sync" (the module whose name begins with
 * "web"), "softgre-controller failover" (module "softgre-controller"), and
 * the neighbour list that the DHCP failover elements hold too.
 */
#include "KRTinfo_sync.h"

#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_sync_mgr.h"
#include "KRTnetwork.h"
#include "KRTobject.h"
#include "lh.h"

#include <climits>
#include <cstdlib>

#pragma pack(push, 1)
// Copies high-availability sync state from the sync manager's module records into packed objects
// with fixed byte offsets, and describes those objects to the reflection framework through type
// tables. crypto_sync and the softgre-controller failover ask for one module by name through
// copy_module, while web_sync and the neighbour list walk the modules with an Iter, provided the
// manager's status file exists. The neighbour list picks its module from the type of its parent
// object, so the parent must be set before prepare. Its entries are heap objects held by pointer,
// to be freed before an init clears the slots.
typedef struct sync_mgr_neighbor_s {
    KRTinfo_object_hdr_t hdr;
    network_ip_address_t ip_addr;
    char reason[128];
} sync_mgr_neighbor_t;

// The slots hold pointers to separately allocated entries, and a null slot is a free one. There is
// no count field: create_neighbor finds the end by looking for the first null.
typedef struct sync_mgr_neighbors_s {
    KRTinfo_object_hdr_t hdr;
    sync_mgr_neighbor_t *element[3];
} sync_mgr_neighbors_t;

/* The sync state fields that crypto_sync and softgre_controller_failover
 * share from offset 13. */
typedef struct sync_state_s {
    // Offsets inside this struct are relative to the end of the object header, so reason sits at
    // 13 in the full object, state at 13 + 128 = 141, role at 145 and last_sync at 149.
    char reason[128];
    uint32_t state;
    uint32_t role;
    uint64_t last_sync;
} sync_state_t;

// The neighbour list is embedded by value, with a header of its own, directly after the shared
// fields. Its prepare finds this object as its parent and from that type reads the "crypto"
// module.
typedef struct crypto_sync_s {
    KRTinfo_object_hdr_t hdr;
    sync_state_t sync;
    sync_mgr_neighbors_t neighbors;
} crypto_sync_t;

typedef struct softgre_controller_failover_s {
    KRTinfo_object_hdr_t hdr;
    sync_state_t sync;
} softgre_controller_failover_t;

// A wrapper with no payload of its own: the sync state lives in the embedded failover object,
// which has its own header, prepare and gc.
typedef struct softgre_controller_s {
    KRTinfo_object_hdr_t hdr;
    softgre_controller_failover_t failover;
} softgre_controller_t;

typedef struct web_sync_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t local_state;
    uint64_t last_sync;
} web_sync_t;

typedef struct KRTinfo_sync_mgr_neighbors_filter_s {
    uint8_t active;
} KRTinfo_sync_mgr_neighbors_filter_t;
#pragma pack(pop)

// These checks pin the byte layout that the attribute tables and the offset-based copies rely on.
// With a 13-byte header and a 36-byte address, the reason text starts at 13 + 36 = 49. A field
// added or resized above stops the build here.
static_assert(sizeof(sync_mgr_neighbor_t) == krt::size_sync_mgr_neighbor);
static_assert(offsetof(sync_mgr_neighbor_t, ip_addr) == 13);
static_assert(offsetof(sync_mgr_neighbor_t, reason) == 49);
// The size includes three raw pointers, so it depends on the pointer width: with 8-byte pointers
// it is 13 + 3 * 8 = 37.
static_assert(sizeof(sync_mgr_neighbors_t) == krt::size_sync_mgr_neighbors);
static_assert(sizeof(crypto_sync_t) == krt::size_crypto_sync);
static_assert(offsetof(crypto_sync_t, sync.reason) == 13);
static_assert(offsetof(crypto_sync_t, sync.state) == 141);
static_assert(offsetof(crypto_sync_t, sync.role) == 145);
static_assert(offsetof(crypto_sync_t, sync.last_sync) == 149);
// The header's constant and the struct must agree: 13 bytes of header plus 144 of sync_state_t
// (128 + 4 + 4 + 8) give 157.
static_assert(offsetof(crypto_sync_t, neighbors) == krt::kCryptoSyncNeighbors);
static_assert(sizeof(softgre_controller_failover_t) == krt::size_softgre_controller_failover);
static_assert(sizeof(softgre_controller_t) == krt::size_softgre_controller);
static_assert(offsetof(softgre_controller_t, failover) == 13);
static_assert(sizeof(web_sync_t) == krt::size_web_sync);
static_assert(offsetof(web_sync_t, local_state) == 13);
static_assert(offsetof(web_sync_t, last_sync) == 17);
// The module record belongs to the sync manager's interface, not to this library's objects. A
// change of its size stops the build, so that the copies below get looked at again.
static_assert(sizeof(sync_mgr_module_t) == 744);

namespace
{

// Must equal the length of the element array in sync_mgr_neighbors_s, because the slot search and
// the container tables use this number and not the array itself.
constexpr size_t kNeighbors = 3;
constexpr uint32_t kDhcpFailoverType = 240;
constexpr size_t kDhcpFailoverVrf = 32; /* the failover element's VRF text at 13 */

KRTinfo_sync_mgr_neighbors_filter_t g_neighbors_filter;
const krt::FilterRegistrar reg_neighbors(KRTinfo_type__sync_mgr_neighbors, &g_neighbors_filter);

/* The iterator, freed once on every path. */
struct Iter {
    sync_mgr_iter_t *it = KRTinfo_sync_mgr_module_iter_start();
    // The destructor frees whatever iterator the member holds, so an Iter has to stay a single
    // local: a copy would free the same iterator a second time.
    ~Iter() { KRTinfo_sync_mgr_free_iter(&it); }
};

// The result is false both when the rooted path cannot be built and when the file is absent. The
// callers treat either case as "no sync data" and return success with their object unchanged.
bool status_file_exists()
{
    char path[PATH_MAX];
    return lh_root_path(KRTINFO_SYNC_MGR_STATUS_FILE, path, sizeof path) && lh_file_is_exist(path);
}

/* A module's state into the shared fields; texts bounded by their field,
 * which the manager may fill without a terminator. */
void sync_state_copy(void *at, const sync_mgr_module_t &m)
{
    // The pointer passed in is the first byte after an object header, not the object itself. The
    // fields there are unaligned, so the numbers go through packed_put instead of a plain
    // assignment.
    char *p = static_cast<char *>(at);
    krt::str_store(p + offsetof(sync_state_t, reason), sizeof m.reason, m.reason);
    krt::packed_put<uint32_t>(p + offsetof(sync_state_t, role), m.role);
    krt::packed_put<uint32_t>(p + offsetof(sync_state_t, state), m.state);
    krt::packed_put<uint64_t>(p + offsetof(sync_state_t, last_sync), m.last_sync);
}

/* The prepare of a single-module object: "name" into the fields at 13. */
int copy_module(void *o, const char *name, const char *func)
{
    sync_mgr_module_t m;
    // The lookup has three outcomes here: 1 means m was filled, 0 means there is no such module,
    // and other values are errors. m is uninitialised before the call, so it may be read only
    // after a 1.
    const int rc = KRTinfo_sync_mgr_get_module(name, &m);
    // An absent module is no error: the object keeps the values it had before, which after an init
    // are the zeros of sync_state_defaults.
    if (rc == 0)
        return 0;
    if (rc != 1) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_sync_mgr_get_module failed");
        return -1;
    }
    sync_state_copy(static_cast<char *>(o) + KRTINFO_HDR_SIZE, m);
    return 0;
}

void sync_state_defaults(void *o)
{
    // Clears 144 bytes from offset 13, so it stops exactly at 157. In crypto_sync that is where
    // the embedded neighbour list begins, and its header and slots must not be touched from here.
    // The same function therefore serves both types that start with sync_state_t.
    memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(sync_state_t));
}

void web_sync_defaults(void *o)
{
    // Covers the 12 payload bytes (4 of state, 8 of time) and leaves the header as it is.
    memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(web_sync_t) - KRTINFO_HDR_SIZE);
}

} // namespace

/* ---- sync_mgr_neighbor ------------------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_sync_mgr_neighbor_name_get(void *o) noexcept
{
    // The buffer is static, so the returned name lasts until the next call and must not be freed.
    // Its 46 bytes hold the longest textual IPv6 address, 45 characters, and the terminator.
    static char buf[46];
    KRT_ARG(o, nullptr);
    network_ip_address_t a;
    // The address lies at the odd offset 13, so it is copied into an aligned local before its
    // pointer is handed on.
    memcpy(&a, static_cast<char *>(o) + offsetof(sync_mgr_neighbor_t, ip_addr), sizeof a);
    if (!network_ip_address_stringize(&a, buf, sizeof buf)) {
        KRT_DBG("network_ip_address_stringize failed");
        return nullptr;
    }
    return buf;
}

namespace
{
constexpr krt::AttrDecl kNeighborAttrs[] = {
    KRT_ATTR(ATTR_IP_ADDRESS, sync_mgr_neighbor_t, ip_addr, "ip-addr"),
    KRT_ATTR(ATTR_TEXT, sync_mgr_neighbor_t, reason, "neighbor-state-reason"),
};
const krt::TypeDecl kNeighbor{.id = KRTinfo_type__sync_mgr_neighbor,
                              .tag = "sync_mgr_neighbor",
                              .kind = OBJECT,
                              .attrs = kNeighborAttrs,
                              .init_active = false};
} // namespace

KRT_DEFINE_TYPE(sync_mgr_neighbor, kNeighbor);

/* ---- sync_mgr_neighbors ------------------------------------------------------------------- */

namespace
{
// Shared by the list's gc, its clear and KRTinfo_crypto_sync_gc, so all three treat the slots by
// the same capacity, element size and element init.
const krt::ContainerSpec kNeighborsSpec{.capacity = kNeighbors,
                                        .elem_size = sizeof(sync_mgr_neighbor_t),
                                        .elem_init = KRTinfo_init_sync_mgr_neighbor,
                                        .name_get = KRTinfo_sync_mgr_neighbor_name_get,
                                        .elem_text = "*neighbor_ptr",
                                        .gc_trace = false};

/* The module whose neighbours the list shows, from the type of the object
 * that holds it: a DHCP failover of the default VRF "1" reads "dhcp", one
 * of VRF v "dhcp-v"; crypto_sync reads "crypto". */
bool module_name_get(void *o, char *buf, size_t size)
{
    const char *func = "module_name_get";
    // The decision rests on the parent recorded in the object header. A list standing alone, or
    // held by a type other than these two, gets no module name and its prepare fails.
    const uint32_t holder = KRTobject_parent_type_get(o);
    char *end = nullptr;
    if (holder == kDhcpFailoverType) {
        // The failover element is read by raw offset: its VRF text is taken to begin right after
        // the header. The local buffer has one byte more than the 32-byte field, leaving room for
        // a terminator when the field is full.
        const char *p = static_cast<const char *>(krt::hdr_parent(o)) + KRTINFO_HDR_SIZE;
        char vrf[kDhcpFailoverVrf + 1];
        krt::str_store(vrf, sizeof vrf, p);
        const bool dflt = strcmp(vrf, "1") == 0;
        // VRF "1" gives "dhcp", and VRF "red" gives "dhcp-red". The dash and the VRF are dropped
        // together, since the later comparison needs the exact module name.
        end = KRTconfig_snprintf(buf, size, buf, "dhcp%s%s", dflt ? "" : "-", dflt ? "" : vrf);
    } else if (holder == KRTinfo_type__crypto_sync) {
        end = KRTconfig_snprintf(buf, size, buf, "%s", "crypto");
    } else {
        krt::trace(krt::Trace::Debug, func, "unsupported module type");
        return false;
    }
    if (!end) {
        krt::trace(krt::Trace::Debug, "module_name_get", "KRTconfig_snprintf failed");
        return false;
    }
    return true;
}

/* One neighbour entry of a module into the first free slot. */
int create_neighbor(void *o, const sync_mgr_module_t &m, uint32_t k, KRTinfo_err_t *err)
{
    const char *func = "KRTinfo_sync_mgr_neighbors_create_neighbor";
    size_t idx = 0;
    // Prepare appends after the entries already present. Running it again without a gc in between
    // would therefore add to the old entries until the three slots are used up.
    while (idx < kNeighbors && krt::slot_get(o, idx))
        ++idx;
    /* A full list, or an entry past the record's three (a count above 3
     * is never read past them): the limit. */
    if (idx == kNeighbors || k >= KRTINFO_SYNC_MGR_NEIGHBORS) {
        krt::err_write_start(err, func, "reached the limit of the number of sync-mgr neighbors");
        return -2;
    }
    auto *e = static_cast<char *>(calloc(1, sizeof(sync_mgr_neighbor_t)));
    if (!e) {
        krt::log_ptr_null(func, __LINE__, "neighbor");
        KRT_DBG("can't malloc memory");
        return -2;
    }
    // The entry is initialised with the list as its parent before it is stored, and marked active
    // afterwards. Once in the slot it belongs to the list, so the failure return further down does
    // not free it.
    KRTinfo_init_sync_mgr_neighbor(e, o);
    krt::slot_set(o, idx, e);
    krt::hdr_set_active(e, true);
    const sync_mgr_neighbor_entry_t &n = m.neighbors[k];
    krt::str_store(e + offsetof(sync_mgr_neighbor_t, reason), sizeof n.reason, n.reason);
    network_ip_address_t a;
    network_ip_address_init(&a);
    // A local copy gives the converter the address of an aligned integer, whatever the alignment
    // of the field within the record.
    const uint32_t ipv4 = n.ipv4;
    if (network_ip_address_from_uint32_ptr(&a, NETWORK_IP_VERSION_4, &ipv4) != 0)
        return -1;
    memcpy(e + offsetof(sync_mgr_neighbor_t, ip_addr), &a, sizeof a);
    return 0;
}

int get_sync_mgr_neighbors_info(void *o, KRTinfo_err_t *err)
{
    const char *func = "get_sync_mgr_neighbors_info";
    char module[288];
    if (!module_name_get(o, module, sizeof module))
        return -1;
    // Declared after the name lookup, so a list with an unsupported parent returns before an
    // iterator is opened. From here on each return frees it through the destructor.
    Iter iter;
    if (!iter.it) {
        krt::log_ptr_null(func, __LINE__, "iter");
        return -1;
    }
    for (; !KRTinfo_sync_mgr_iter_end(iter.it); KRTinfo_sync_mgr_iter_next(iter.it)) {
        const sync_mgr_module_t *m = KRTinfo_sync_mgr_iter_get(iter.it);
        /* Exactly this module: the default VRF's "dhcp" is not a prefix of
         * every other VRF's "dhcp-<vrf>". */
        if (!m || strnlen(m->name, sizeof m->name) != strlen(module) ||
            strncmp(m->name, module, sizeof m->name) != 0)
            continue;
        for (uint32_t k = 0; k < m->neighbors_count; ++k) {
            // Both failure codes end the whole prepare with -1, and entries added before remain in
            // the list. The code -2 marks the limit and allocation failures and gets an extra
            // trace line; -1 is a failed address conversion.
            const int rc = create_neighbor(o, *m, k, err);
            if (rc == -2)
                krt::trace(krt::Trace::Debug, func, "KRTinfo_sync_mgr_neighbors_create_neighbor failed");
            if (rc != 0)
                return -1;
        }
    }
    return 0;
}

} // namespace

// Without a status file the list stays as it is and the call succeeds, so a system that does not
// run the sync manager shows no neighbours instead of an error.
KRT_EXPORT int KRTinfo_sync_mgr_neighbors_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (!status_file_exists())
        return 0;
    if (get_sync_mgr_neighbors_info(o, err) != 0) {
        KRT_DBG("get_sync_mgr_neighbors_info failed");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_sync_mgr_neighbors_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kNeighborsSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_sync_mgr_neighbors_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kNeighborsSpec, __func__, o, idx, err);
}

// Accepts any text and stores nothing in the filter record, as the list has no criteria to parse.
KRT_EXPORT int KRTinfo_sync_mgr_neighbors_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    return 0;
}

KRT_EXPORT int KRTinfo_sync_mgr_neighbors_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    return 1;
}

namespace
{
const krt::TypeDecl kNeighbors_{
    .id = KRTinfo_type__sync_mgr_neighbors,
    .tag = "sync_mgr_neighbors",
    .kind = ANY_LIST,
    .capacity = kNeighbors,
    .element = {KRTinfo_sync_mgr_neighbor_reflection_init, KRTinfo_init_sync_mgr_neighbor,
                sizeof(sync_mgr_neighbor_t), KRTinfo_sync_mgr_neighbor_name_get},
    .ops = {.container_gc = KRTinfo_sync_mgr_neighbors_gc,
            .container_prepare = KRTinfo_sync_mgr_neighbors_prepare,
            .clear = KRTinfo_sync_mgr_neighbors_clear,
            .filter_init = KRTinfo_sync_mgr_neighbors_filter_init,
            .filter_is_filtered_object = KRTinfo_sync_mgr_neighbors_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(sync_mgr_neighbors, kNeighbors_);

/* ---- crypto_sync ------------------------------------------------------------------------------ */

KRT_EXPORT int KRTinfo_crypto_sync_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // Fills the shared state fields alone. The neighbours are filled by
    // KRTinfo_sync_mgr_neighbors_prepare, which belongs to the embedded list's own type.
    return copy_module(o, "crypto", __func__);
}

/* The member's elements are freed first: the init below sets its slots to
 * NULL, whatever order the framework runs the two gcs in. */
KRT_EXPORT int KRTinfo_crypto_sync_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    // A stand-by error record for callers that pass none, so that std_ptr_gc still receives a
    // valid one.
    KRTinfo_err_t scratch;
    krt::err_reset(&scratch);
    if (o)
        krt::std_ptr_gc(kNeighborsSpec, "KRTinfo_sync_mgr_neighbors_gc",
                        static_cast<char *>(o) + offsetof(crypto_sync_t, neighbors), err ? err : &scratch);
    // The init starts the object afresh, so the parent is read from the old header and passed back
    // in. Without it the object would lose its link to its holder.
    KRTinfo_init_crypto_sync(o, o ? krt::hdr_parent(o) : nullptr);
    return 0;
}

namespace
{
constexpr krt::AttrDecl kCryptoSyncAttrs[] = {
    KRT_ATTR(ATTR_TEXT, crypto_sync_t, sync.reason, "sync_state_reason"),
    KRT_ATTR(ATTR_ENUM, crypto_sync_t, sync.state, "sync_state"),
    KRT_ATTR(ATTR_ENUM, crypto_sync_t, sync.role, "sync_role"),
    KRT_ATTR(ATTR_UINT, crypto_sync_t, sync.last_sync, "last-success-sync-time"),
};
constexpr krt::MemberDecl kCryptoSyncMembers[] = {
    {"sync-mgr-neighbors", offsetof(crypto_sync_t, neighbors), KRTinfo_sync_mgr_neighbors_reflection_init,
     KRTinfo_init_sync_mgr_neighbors, KRTinfo_type__sync_mgr_neighbors},
};
const krt::TypeDecl kCryptoSync{.id = KRTinfo_type__crypto_sync,
                                .tag = "crypto_sync",
                                .kind = MAP,
                                .attrs = kCryptoSyncAttrs,
                                .members = kCryptoSyncMembers,
                                .ops = {.gc = KRTinfo_crypto_sync_gc, .prepare = KRTinfo_crypto_sync_prepare},
                                .payload_init = sync_state_defaults};
} // namespace

KRT_DEFINE_TYPE(crypto_sync, kCryptoSync);

/* ---- softgre_controller ------------------------------------------------------------------------ */

KRT_EXPORT int KRTinfo_softgre_controller_failover_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    krt::trace_plain(krt::Trace::Debug, "%s", __func__);
    return copy_module(o, "softgre-controller", __func__);
}

KRT_EXPORT int KRTinfo_softgre_controller_failover_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRTinfo_init_softgre_controller_failover(o, o ? krt::hdr_parent(o) : nullptr);
    return 0;
}

namespace
{
// The time attribute is spelled with underscores here but with hyphens in kCryptoSyncAttrs. The
// two tables describe the same fields under different names and cannot be merged without changing
// one of those names.
constexpr krt::AttrDecl kSoftgreFailoverAttrs[] = {
    KRT_ATTR(ATTR_TEXT, softgre_controller_failover_t, sync.reason, "sync_state_reason"),
    KRT_ATTR(ATTR_ENUM, softgre_controller_failover_t, sync.state, "sync_state"),
    KRT_ATTR(ATTR_ENUM, softgre_controller_failover_t, sync.role, "sync_role"),
    KRT_ATTR(ATTR_UINT, softgre_controller_failover_t, sync.last_sync, "last_success_sync_time"),
};
const krt::TypeDecl kSoftgreFailover{
    .id = KRTinfo_type__softgre_controller_failover,
    .tag = "softgre_controller_failover",
    .kind = OBJECT,
    .attrs = kSoftgreFailoverAttrs,
    .ops = {.gc = KRTinfo_softgre_controller_failover_gc, .prepare = KRTinfo_softgre_controller_failover_prepare},
    .payload_init = sync_state_defaults};
} // namespace

KRT_DEFINE_TYPE(softgre_controller_failover, kSoftgreFailover);

namespace
{
constexpr krt::MemberDecl kSoftgreMembers[] = {
    {"failover", offsetof(softgre_controller_t, failover), KRTinfo_softgre_controller_failover_reflection_init,
     KRTinfo_init_softgre_controller_failover, KRTinfo_type__softgre_controller_failover},
};
const krt::TypeDecl kSoftgre{.id = KRTinfo_type__softgre_controller,
                             .tag = "softgre_controller",
                             .kind = MAP,
                             .members = kSoftgreMembers,
                             .init_active = false};
} // namespace

KRT_DEFINE_TYPE(softgre_controller, kSoftgre);

/* ---- web_sync ---------------------------------------------------------------------------------- */

namespace
{
// Takes state and time from modules whose name starts with "web", so "web" and "web-a" both match.
// The walk does not stop at a match: if there are several, the last one's values remain. With no
// match the fields are left alone and the result is still 0.
int KRTinfo_get_web_sync_stats(void *o)
{
    Iter iter;
    if (!iter.it) {
        krt::log_ptr_null("KRTinfo_get_web_sync_stats", __LINE__, "iter");
        return -1;
    }
    for (; !KRTinfo_sync_mgr_iter_end(iter.it); KRTinfo_sync_mgr_iter_next(iter.it)) {
        const sync_mgr_module_t *m = KRTinfo_sync_mgr_iter_get(iter.it);
        if (!m || strncmp(m->name, "web", 3) != 0)
            continue;
        krt::packed_put<uint32_t>(static_cast<char *>(o) + offsetof(web_sync_t, local_state), m->state);
        krt::packed_put<uint64_t>(static_cast<char *>(o) + offsetof(web_sync_t, last_sync), m->last_sync);
    }
    return 0;
}
} // namespace

KRT_EXPORT int KRTinfo_web_sync_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // No status file means nothing to report: the call succeeds and the fields keep the zeros set
    // by web_sync_defaults at init.
    if (!status_file_exists())
        return 0;
    if (KRTinfo_get_web_sync_stats(o) != 0) {
        KRT_DBG("KRTinfo_get_web_sync_stats failed");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_web_sync_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRTinfo_init_web_sync(o, o ? krt::hdr_parent(o) : nullptr);
    return 0;
}

namespace
{
constexpr krt::AttrDecl kWebSyncAttrs[] = {
    KRT_ATTR(ATTR_ENUM, web_sync_t, local_state, "local-state"),
    KRT_ATTR(ATTR_UINT, web_sync_t, last_sync, "last-success-sync-time"),
};
const krt::TypeDecl kWebSync{.id = KRTinfo_type__web_sync,
                             .tag = "web_sync",
                             .kind = MAP,
                             .attrs = kWebSyncAttrs,
                             .ops = {.gc = KRTinfo_web_sync_gc, .prepare = KRTinfo_web_sync_prepare},
                             .payload_init = web_sync_defaults};
} // namespace

KRT_DEFINE_TYPE(web_sync, kWebSync);
