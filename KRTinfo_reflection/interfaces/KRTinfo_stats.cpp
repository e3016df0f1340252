/*
 * Interface and tunnel statistics: the traffic history that the interface
 * manager keeps, fetched over the IPC hub on each request and freed again
 * by the gc after it.
 */
#include "KRTinfo_if_blocks.h"
#include "KRTinfo_object.h"
#include "KRTinfo_zeph.h"

#include "KRTconfig.h"

#include <cstdlib>

#pragma pack(push, 1)

/* The element, and at the same time one record of the manager's reply. */
typedef struct interface_stats_s {
    KRTinfo_object_hdr_t hdr;
    // Nine bytes, offsets 13 to 21; the name callbacks and the interface filter both find it
    // through offsetof.
    KRTconfig_iface_desc_t desc;
    history_data_t history;
    // The last byte of the 5786-byte record, at offset 5785. stats_fill copies it on its own after
    // the history.
    uint8_t mgr_byte;
} interface_stats_t;
static_assert(sizeof(interface_stats_t) == krt::size_interface_stats);
static_assert(sizeof(interface_stats_t) == krt::size_tunnel_stats);
static_assert(offsetof(interface_stats_t, desc) == 13);
static_assert(offsetof(interface_stats_t, history) == 22);
static_assert(offsetof(interface_stats_t, mgr_byte) == 5785);
// Both kinds use one layout, which is what lets a single stats_fill and a single defaults function
// serve them.
typedef interface_stats_t tunnel_stats_t;

#pragma pack(pop)

namespace {

// Slot counts of the two containers. The asserts below tie them to the object sizes: 13 header
// bytes plus 8 per pointer, so 4680 slots give 37453 bytes and 27708 give 221677.
constexpr uint64_t kInterfacesStats = 4680;
constexpr uint64_t kTunnelsStats = 27708;
constexpr int kIfMgrTimeout = 20;
static_assert(13 + kInterfacesStats * 8 == krt::size_interfaces_stats);
static_assert(13 + kTunnelsStats * 8 == krt::size_tunnels_stats);

// The two containers use different filter records: the interface one is a typed struct, the tunnel
// one raw storage that tunnel_filter_init and tunnel_filter_test work on.
KRTinfo_iface_filter_t g_interfaces_stats_filter;
unsigned char g_tunnels_stats_filter[24];
const krt::FilterRegistrar reg_if(KRTinfo_type__interfaces_stats, &g_interfaces_stats_filter);
const krt::FilterRegistrar reg_tun(KRTinfo_type__tunnels_stats, g_tunnels_stats_filter);

// Used by both element types; the descriptor is the one field declared as an attribute here.
constexpr krt::AttrDecl kStatsAttrs[] = {
    KRT_ATTR(ATTR_IFACE_DESC, interface_stats_t, desc, "desc"),
};

// Payload defaults for both element types: an empty descriptor and a zeroed history, in place
// before stats_fill overwrites them.
void stats_defaults(void *o)
{
    interface_stats_t *e = static_cast<interface_stats_t *>(o);
    krt::iface_desc_set_empty(&e->desc);
    std::memset(&e->history, 0, sizeof e->history);
}

} // namespace

// Reverses the history as a whole. A null object or native order changes nothing and still returns
// 0.
KRT_EXPORT int KRTinfo_interface_stats_convert_byteorder(void *o, int order) noexcept
{
    if (o && order != KRTINFO_BYTEORDER_NATIVE)
        KRTinfo_history_data_t_bswap(&static_cast<interface_stats_t *>(o)->history);
    return 0;
}

KRT_EXPORT int KRTinfo_tunnel_stats_convert_byteorder(void *o, int order) noexcept
{
    return KRTinfo_interface_stats_convert_byteorder(o, order);
}

// Works on a static buffer of its own, separate from the tunnel variant's, so one interface name
// and one tunnel name can be in use together. A second call of the same function reuses its
// buffer.
KRT_EXPORT char *KRTinfo_interface_stats_name_get(void *o) noexcept
{
    static char buf[48];
    return krt::std_iface_name_get(__func__, o, offsetof(interface_stats_t, desc), buf, sizeof buf);
}

KRT_EXPORT char *KRTinfo_tunnel_stats_name_get(void *o) noexcept
{
    static char buf[48];
    return krt::std_iface_name_get(__func__, o, offsetof(tunnel_stats_t, desc), buf, sizeof buf);
}

namespace {

const krt::TypeDecl kInterfaceStats{.id = KRTinfo_type__interface_stats,
                                    .tag = "interface_stats",
                                    .kind = OBJECT,
                                    .attrs = kStatsAttrs,
                                    .ops = {.convert_byteorder = KRTinfo_interface_stats_convert_byteorder},
                                    .init_active = false,
                                    .payload_init = stats_defaults};

// Differs from the interface type in id, tag and conversion callback; attributes and defaults are
// the same objects.
const krt::TypeDecl kTunnelStats{.id = KRTinfo_type__tunnel_stats,
                                 .tag = "tunnel_stats",
                                 .kind = OBJECT,
                                 .attrs = kStatsAttrs,
                                 .ops = {.convert_byteorder = KRTinfo_tunnel_stats_convert_byteorder},
                                 .init_active = false,
                                 .payload_init = stats_defaults};

} // namespace

KRT_DEFINE_TYPE(interface_stats, kInterfaceStats);
KRT_DEFINE_TYPE(tunnel_stats, kTunnelStats);

namespace {

// Creation, clear and gc of interface statistics all go through this one spec, so they agree on
// slot count and element size.
const krt::ContainerSpec kInterfacesStatsSpec{
    .capacity = kInterfacesStats,
    .elem_size = sizeof(interface_stats_t),
    .elem_init = KRTinfo_init_interface_stats,
    .name_get = KRTinfo_interface_stats_name_get,
    .elem_text = "*interface",
    .limit_text = "reached the limit of the number of interfaces stats",
    .malloc_expr = "new_stat",
    .clear_checks_err = false};

const krt::ContainerSpec kTunnelsStatsSpec{.capacity = kTunnelsStats,
                                           .elem_size = sizeof(tunnel_stats_t),
                                           .elem_init = KRTinfo_init_tunnel_stats,
                                           .name_get = KRTinfo_tunnel_stats_name_get,
                                           .elem_text = "*tunnel",
                                           .limit_text = "reached the limit of the number of tunnels stats",
                                           .malloc_expr = "new_stat",
                                           .clear_checks_err = false};

} // namespace

namespace {

/* A new active element in the first free slot; -1 with the limit text at
 * the start of `err` when the container is full. */
int create_stat(const krt::ContainerSpec &s, const char *func, const char *what, void *o,
                void **element, KRTinfo_err_t *err)
{
    krt::trace(krt::Trace::Debug, func, "%s", "");
    // Neither a name nor a root is passed; the descriptor that identifies the element is copied in
    // later by stats_fill.
    const int idx = krt::std_first_free_create(s, func, o, nullptr, nullptr, err);
    // *element is left untouched on failure, so callers may use it only after a result of 0 or
    // more.
    if (idx < 0)
        return -1;
    *element = krt::slot_get(o, static_cast<size_t>(idx));
    krt::trace(krt::Trace::Debug, func, "Create %s with idx = %d, ptr = %p", what, idx, *element);
    return idx;
}

// Linear scan for a null slot. stats_fill calls it only after a failed create, to tell a full
// container from a failure that concerns one element.
bool has_free_slot(const void *o, uint64_t capacity)
{
    for (uint64_t i = 0; i < capacity; ++i)
        if (!krt::slot_get(o, i))
            return true;
    return false;
}

using CreateFn = int (*)(void *o, void **element, KRTinfo_err_t *err);

/* The manager's reply into elements: whole records only (a remainder is
 * ignored); bytes 0 to 12 of a record are not read. */
int stats_fill(const char *func, CreateFn create, const char *fail_text, uint64_t capacity, void *o,
               const void *data, size_t len, KRTinfo_err_t *err)
{
    const char *rec = static_cast<const char *>(data);
    // Rounds down: 12000 bytes hold two records of 5786, and the remaining 428 bytes are ignored.
    // Null data counts as no records.
    const size_t count = rec ? len / sizeof(interface_stats_t) : 0;
    // rec advances in the loop header, so the continue below also steps past the record that
    // failed.
    for (size_t i = 0; i < count; ++i, rec += sizeof(interface_stats_t)) {
        void *e = nullptr;
        if (create(o, &e, err) < 0) {
            krt::trace(krt::Trace::Debug, func, "%s failed", fail_text);
            /* A full container stays full for the rest of the reply. */
            if (!has_free_slot(o, capacity))
                break;
            // Free slots remain, so only this record is dropped and the next one gets its own
            // attempt.
            continue;
        }
        char *dst = static_cast<char *>(e);
        // Descriptor, history and last byte are copied separately, which leaves the header of the
        // new element as creation set it.
        std::memcpy(dst + offsetof(interface_stats_t, desc), rec + offsetof(interface_stats_t, desc),
                    sizeof(KRTconfig_iface_desc_t));
        std::memcpy(dst + offsetof(interface_stats_t, history), rec + offsetof(interface_stats_t, history),
                    sizeof(history_data_t));
        dst[offsetof(interface_stats_t, mgr_byte)] = rec[offsetof(interface_stats_t, mgr_byte)];
        // Sent after each stored record, because a reply can hold thousands of them and the loop
        // would otherwise run long without a sign of life.
        KRTinfo_wd_send_alive(50);
    }
    // Dropped records do not count as failure: a partly filled container still yields 0.
    return 0;
}

// Common body of both prepare callbacks. Since the fill returns 0, a result of -1 comes from a
// null object, a null err or a failed fetch. func carries the public function's name, so the
// traces show that instead of this helper.
int stats_prepare(const char *func, int is_iface, CreateFn create, const char *fail_text, uint64_t capacity,
                  void *o, KRTinfo_err_t *err)
{
    krt::trace(krt::Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    // Zeroed up front, so data is null and length 0 unless the fetch sets them.
    KRTinfo_if_mgr_reply_t reply{};
    if (KRTinfo_if_mgr_get_ifstats(is_iface, kIfMgrTimeout, &reply) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_if_mgr_get_ifstats failed");
        return -1;
    }
    const int rc = stats_fill(func, create, fail_text, capacity, o, reply.data, reply.length, err);
    // The elements hold copies, so the reply is released here and nothing keeps a pointer into it.
    free(reply.data);
    return rc;
}

// Binds the interface spec to the CreateFn signature, so that stats_fill needs no knowledge of
// which container it fills.
int create_interface_stat(void *o, void **element, KRTinfo_err_t *err)
{
    return create_stat(kInterfacesStatsSpec, "KRTinfo_interfaces_stats_create_interface", "interface", o,
                       element, err);
}

} // namespace

// The 1 asks the manager for interface statistics; the tunnel variant passes 0 through the same
// path.
KRT_EXPORT int KRTinfo_interfaces_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return stats_prepare(__func__, 1, create_interface_stat, "KRTinfo_interface_stats_create_interface",
                         kInterfacesStats, o, err);
}

// Exported creation of one tunnel element: returns the slot index and stores the element's address
// in *element. The size argument has no effect, as the element size comes from the spec.
KRT_EXPORT int KRTinfo_tunnels_stats_create_tunnel(void *o, void **element, size_t size,
                                                   KRTinfo_err_t *err) noexcept
{
    (void)size;
    KRT_ARG(o, -1);
    KRT_ARG_NAMED(element, "ptr", -1);
    KRT_ARG(err, -1);
    return create_stat(kTunnelsStatsSpec, __func__, "tunnel", o, element, err);
}

namespace {
// Adapts the exported function to CreateFn by supplying the size argument.
int create_tunnel_stat(void *o, void **element, KRTinfo_err_t *err)
{
    return KRTinfo_tunnels_stats_create_tunnel(o, element, sizeof(tunnel_stats_t), err);
}
} // namespace

KRT_EXPORT int KRTinfo_tunnels_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return stats_prepare(__func__, 0, create_tunnel_stat, "KRTinfo_tunnels_stats_create_tunnel", kTunnelsStats,
                         o, err);
}

// Uses the spec the elements were created with, so the walk covers the same 4680 slots.
KRT_EXPORT int KRTinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kInterfacesStatsSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_tunnels_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kTunnelsStatsSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_interfaces_stats_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kInterfacesStatsSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_tunnels_stats_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kTunnelsStatsSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_interfaces_stats_filter_init(void *filter, char *str) noexcept
{
    return krt::std_all_filter_init(__func__, filter, str);
}

// The shared test finds the descriptor through the offset passed here, 13.
KRT_EXPORT int KRTinfo_interfaces_stats_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::std_iface_filter_test(__func__, filter, o, offsetof(interface_stats_t, desc));
}

KRT_EXPORT int KRTinfo_tunnels_stats_filter_init(void *filter, char *str) noexcept
{
    return krt::tunnel_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_tunnels_stats_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::tunnel_filter_test(__func__, filter, o);
}

namespace krt {

// Fills from a reply the caller already holds, without a request to the manager. The buffer
// remains the caller's: it is read but not freed. Traces carry the name of the prepare callback.
int interfaces_stats_fill(void *o, const void *data, size_t len, KRTinfo_err_t *err) noexcept
{
    return stats_fill("KRTinfo_interfaces_stats_prepare", create_interface_stat,
                      "KRTinfo_interface_stats_create_interface", kInterfacesStats, o, data, len, err);
}

int tunnels_stats_fill(void *o, const void *data, size_t len, KRTinfo_err_t *err) noexcept
{
    return stats_fill("KRTinfo_tunnels_stats_prepare", create_tunnel_stat, "KRTinfo_tunnels_stats_create_tunnel",
                      kTunnelsStats, o, data, len, err);
}

} // namespace krt

namespace {
// The trailing underscore keeps the descriptor apart from kInterfacesStats, the slot count used
// inside it.
const krt::TypeDecl kInterfacesStats_{
    .id = KRTinfo_type__interfaces_stats,
    .tag = "interfaces_stats",
    .kind = ANY_LIST,
    .capacity = kInterfacesStats,
    .element = {KRTinfo_interface_stats_reflection_init, KRTinfo_init_interface_stats,
                sizeof(interface_stats_t), KRTinfo_interface_stats_name_get},
    .ops = {.container_gc = KRTinfo_interfaces_stats_gc,
            .container_prepare = KRTinfo_interfaces_stats_prepare,
            .clear = KRTinfo_interfaces_stats_clear,
            .filter_init = KRTinfo_interfaces_stats_filter_init,
            .filter_is_filtered_object = KRTinfo_interfaces_stats_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(interfaces_stats, kInterfacesStats_);

namespace {
// The same wiring for tunnels, with its own callbacks and 27708 slots.
const krt::TypeDecl kTunnelsStats_{
    .id = KRTinfo_type__tunnels_stats,
    .tag = "tunnels_stats",
    .kind = ANY_LIST,
    .capacity = kTunnelsStats,
    .element = {KRTinfo_tunnel_stats_reflection_init, KRTinfo_init_tunnel_stats, sizeof(tunnel_stats_t),
                KRTinfo_tunnel_stats_name_get},
    .ops = {.container_gc = KRTinfo_tunnels_stats_gc,
            .container_prepare = KRTinfo_tunnels_stats_prepare,
            .clear = KRTinfo_tunnels_stats_clear,
            .filter_init = KRTinfo_tunnels_stats_filter_init,
            .filter_is_filtered_object = KRTinfo_tunnels_stats_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(tunnels_stats, kTunnelsStats_);
