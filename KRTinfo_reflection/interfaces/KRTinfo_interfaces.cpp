/*
 * Interfaces, tunnels and the VLAN-id table: the objects the host fills
 * itself. The library lays them out, describes them, and offers the host
 * the functions that create and find elements; it reads no source.
 */
#include "KRTinfo_if_blocks.h"
#include "KRTinfo_object.h"

#include "KRTconfig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#pragma pack(push, 1)

typedef struct iuv_s {
    KRTinfo_object_hdr_t hdr;
    int32_t vid;
    int32_t is_used;
    int32_t is_reserved;
    KRTconfig_iface_desc_t iface_desc;
} iuv_t;
static_assert(sizeof(iuv_t) == krt::size_iuv);
static_assert(offsetof(iuv_t, vid) == 13);
static_assert(offsetof(iuv_t, is_used) == 17);
static_assert(offsetof(iuv_t, is_reserved) == 21);
static_assert(offsetof(iuv_t, iface_desc) == 25);

typedef struct interface_s {
    KRTinfo_object_hdr_t hdr;
    linux_counters_t counters;
    uint8_t unused[64];
    utilization_data_t utilization;
    KRTconfig_iface_desc_t desc;
    if_baseinfo_t baseinfo;
    uint64_t host_value408;
    uint8_t host_bytes[4];
    uint64_t host_value420;
} interface_t;
static_assert(sizeof(interface_t) == krt::size_interface);
static_assert(offsetof(interface_t, counters) == 13);
static_assert(offsetof(interface_t, unused) == 197);
static_assert(offsetof(interface_t, utilization) == 261);
static_assert(offsetof(interface_t, desc) == 293);
static_assert(offsetof(interface_t, baseinfo) == 302);
static_assert(offsetof(interface_t, host_value408) == 408);
static_assert(offsetof(interface_t, host_bytes) == 416);
static_assert(offsetof(interface_t, host_value420) == 420);

typedef struct tunnel_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    if_baseinfo_t baseinfo;
    linux_counters_t counters;
    utilization_data_t utilization;
    uint8_t local_ip[36];  /* network_ip_address_t */
    uint8_t remote_ip[36]; /* network_ip_address_t */
    uint64_t uptime;
    uint64_t host_value424;
} tunnel_t;
static_assert(sizeof(tunnel_t) == krt::size_tunnel);
static_assert(offsetof(tunnel_t, desc) == 13);
static_assert(offsetof(tunnel_t, baseinfo) == 22);
static_assert(offsetof(tunnel_t, counters) == 128);
static_assert(offsetof(tunnel_t, utilization) == 312);
static_assert(offsetof(tunnel_t, local_ip) == 344);
static_assert(offsetof(tunnel_t, remote_ip) == 380);
static_assert(offsetof(tunnel_t, uptime) == 416);
static_assert(offsetof(tunnel_t, host_value424) == 424);

/* Tunnel filter: a list of names, or every tunnel of one type code. */
typedef struct KRTinfo_tunnels_filter_s {
    uint8_t active;
    uint8_t zero[7];
    char *str; /* the query text (kind 255 only), valid for the one request */
    int8_t kind;
    uint8_t zero2[7];
} KRTinfo_tunnels_filter_t;
static_assert(sizeof(KRTinfo_tunnels_filter_t) == 24);
static_assert(offsetof(KRTinfo_tunnels_filter_t, str) == 8);
static_assert(offsetof(KRTinfo_tunnels_filter_t, kind) == 16);

#pragma pack(pop)

static_assert(sizeof(KRTconfig_iface_desc_t) == 9);

namespace {

constexpr uint64_t kIuvsCap = 4094;
constexpr uint64_t kInterfaces = 4680;
constexpr uint64_t kTunnels = 27708;
static_assert(13 + kIuvsCap * sizeof(iuv_t) == krt::size_iuvs);
static_assert(13 + kInterfaces * 8 == krt::size_interfaces);
static_assert(13 + kTunnels * 8 == krt::size_tunnels);

constexpr int8_t kTunnelKindList = -1; /* 255 */
constexpr int8_t kTunnelKindPseudowire = 49;
constexpr int8_t kTunnelKindDyPseudowire = 51;

KRTinfo_iface_filter_t g_interfaces_filter;
KRTinfo_tunnels_filter_t g_tunnels_filter;
const krt::FilterRegistrar reg_interfaces(KRTinfo_type__interfaces, &g_interfaces_filter);
const krt::FilterRegistrar reg_tunnels(KRTinfo_type__tunnels, &g_tunnels_filter);

} // namespace

/* ---- Byte-order helpers of the shared blocks --------------------------------- */

KRT_EXPORT void KRTinfo_linux_counters_t_bswap(linux_counters_t *block) noexcept
{
    for (size_t i = 0; block && i < 23; ++i)
        krt::swap_field(block, 8 * i, 8);
}

KRT_EXPORT void KRTinfo_utilization_data_t_bswap(utilization_data_t *block) noexcept
{
    for (size_t i = 0; block && i < 4; ++i)
        krt::swap_field(block, 8 * i, 8);
}

KRT_EXPORT void KRTinfo_if_ethinfo_t_bswap(if_ethinfo_t *block) noexcept
{
    if (!block)
        return;
    for (uint64_t off : {0u, 4u, 13u, 23u})
        krt::swap_field(block, off, 4);
}

KRT_EXPORT void KRTinfo_if_baseinfo_t_bswap(if_baseinfo_t *block) noexcept
{
    if (!block)
        return;
    for (uint64_t off : {4u, 102u, 8u})
        krt::swap_field(block, off, 4);
    KRTinfo_if_ethinfo_t_bswap(&block->eth);
}

KRT_EXPORT void KRTinfo_history_data_t_bswap(history_data_t *block) noexcept
{
    if (!block)
        return;
    struct Ring {
        uint64_t offset;
        size_t entries;
    };
    for (Ring r : {Ring{1, 12}, Ring{482, 60}, Ring{2883, 72}})
        for (size_t i = 0; i < r.entries * 5; ++i)
            krt::swap_field(block, r.offset + 8 * i, 8);
}

/* ---- iuvs / iuv ---------------------------------------------------------------- */

namespace {

constexpr krt::AttrDecl kIuvAttrs[] = {
    KRT_ATTR(ATTR_BOOL, iuv_t, is_used, "is-used"),
    KRT_ATTR(ATTR_INT, iuv_t, vid, "vid"),
    KRT_ATTR(ATTR_BOOL, iuv_t, is_reserved, "is-reserved"),
    KRT_ATTR(ATTR_IFACE_DESC, iuv_t, iface_desc, "iface-desc"),
};

void iuv_defaults(void *o)
{
    iuv_t *e = static_cast<iuv_t *>(o);
    const int32_t vid = 4095, zero = 0;
    std::memcpy(&e->vid, &vid, 4);
    std::memcpy(&e->is_used, &zero, 4);
    std::memcpy(&e->is_reserved, &zero, 4);
    krt::iface_desc_set_empty(&e->iface_desc);
}

const krt::TypeDecl kIuv{.id = KRTinfo_type__iuv,
                         .tag = "iuv",
                         .kind = OBJECT,
                         .attrs = kIuvAttrs,
                         .payload_init = iuv_defaults};

} // namespace

KRT_DEFINE_TYPE(iuv, kIuv);

namespace {

int32_t iuv_vid(const char *iuvs, size_t idx)
{
    int32_t v;
    std::memcpy(&v, iuvs + 13 + idx * sizeof(iuv_t) + offsetof(iuv_t, vid), sizeof v);
    return v;
}

/* A VLAN id given as text: only a whole decimal number, so that "12abc" or
 * "0x10" is not taken for a different id; anything else gives 0 (no id). */
long vid_from_text(const char *s)
{
    if (*s < '0' || *s > '9')
        return 0;
    errno = 0;
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (errno || *end != '\0')
        return 0;
    return v;
}

} // namespace

KRT_EXPORT int KRTinfo_iuvs_search_iuv(void *o, const void *ptr, size_t size) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(ptr, -1);
    if (size != 4) {
        krt::log_is_ne_u(__func__, __LINE__, "size", size, 4);
        return -1;
    }
    uint32_t key;
    std::memcpy(&key, ptr, sizeof key);
    const long idx = static_cast<long>(key) - 1;
    if (idx < 0 || idx > static_cast<long>(kIuvsCap) - 1) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, idx, kIuvsCap - 1);
        return -1;
    }
    const char *base = static_cast<const char *>(o);
    if (!krt::hdr_active(base + 13 + idx * sizeof(iuv_t)))
        return -1;
    const int32_t vid = iuv_vid(base, static_cast<size_t>(idx));
    if (static_cast<long>(key) != vid) {
        krt::log_is_ne_s(__func__, __LINE__, "*vid", static_cast<long>(key), vid);
        return -1;
    }
    return static_cast<int>(idx);
}

KRT_EXPORT int KRTinfo_iuvs_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    (void)root;
    KRT_ARG(err, -1);
    krt::err_write_start_keep_end(err, "internal error");
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    const long id = vid_from_text(name);
    const long idx = id - 1;
    if (idx < 0 || idx > static_cast<long>(kIuvsCap) - 1) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, idx, kIuvsCap - 1);
        return -1;
    }
    char *e = static_cast<char *>(o) + 13 + idx * sizeof(iuv_t);
    const int32_t vid = static_cast<int32_t>(id);
    std::memcpy(e + offsetof(iuv_t, vid), &vid, sizeof vid);
    krt::hdr_set_active(e, true);
    return static_cast<int>(idx);
}

KRT_EXPORT char *KRTinfo_iuv_name_get(void *iuv) noexcept
{
    static char buf[32];
    KRT_ARG_NAMED(iuv, "o", nullptr);
    int32_t vid;
    std::memcpy(&vid, static_cast<const char *>(iuv) + offsetof(iuv_t, vid), sizeof vid);
    snprintf(buf, sizeof buf, "iuv %d", vid);
    return buf;
}

KRT_EXPORT void KRTinfo_iuv_name_set(void *iuv, const char *name) noexcept
{
    KRT_ARG_NAMED(iuv, "o", );
    KRT_ARG_VOID(name);
    if (name[0] == '\0') {
        krt::log_is_le(__func__, __LINE__, "strlen(name)", 0, 0);
        return;
    }
    int vid;
    if (sscanf(name, "iuv %d", &vid) != 1) {
        KRT_DBG("sscanf failed");
        return;
    }
    const int32_t v = vid;
    std::memcpy(static_cast<char *>(iuv) + offsetof(iuv_t, vid), &v, sizeof v);
}

/* ---- interfaces / interface ------------------------------------------------------ */

KRT_EXPORT char *KRTinfo_interface_name_get(void *interface) noexcept
{
    static char buf[48];
    return krt::std_iface_name_get(__func__, interface, offsetof(interface_t, desc), buf, sizeof buf);
}

KRT_EXPORT int KRTinfo_interface_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    interface_t *e = static_cast<interface_t *>(o);
    /* The host values are 64 bits wide: reversed at their full width so
     * the high half survives the conversion. */
    krt::swap_field(e, offsetof(interface_t, host_value408), 8);
    krt::swap_field(e, offsetof(interface_t, host_value420), 8);
    KRTinfo_linux_counters_t_bswap(&e->counters);
    KRTinfo_utilization_data_t_bswap(&e->utilization);
    KRTinfo_if_baseinfo_t_bswap(&e->baseinfo);
    return 0;
}

namespace {

constexpr krt::AttrDecl kInterfaceAttrs[] = {
    KRT_ATTR(ATTR_IFACE_DESC, interface_t, desc, "desc"),
};

void interface_defaults(void *o)
{
    interface_t *e = static_cast<interface_t *>(o);
    krt::iface_desc_set_empty(&e->desc);
    std::memset(&e->counters, 0, offsetof(interface_t, desc) - offsetof(interface_t, counters));
    std::memset(&e->baseinfo, 0, sizeof e->baseinfo);
    std::memset(&e->host_value420, 0, sizeof e->host_value420);
}

const krt::TypeDecl kInterface{.id = KRTinfo_type__interface,
                               .tag = "interface",
                               .kind = OBJECT,
                               .attrs = kInterfaceAttrs,
                               .ops = {.convert_byteorder = KRTinfo_interface_convert_byteorder},
                               .init_active = false,
                               .payload_init = interface_defaults};

} // namespace

KRT_DEFINE_TYPE(interface, kInterface);

namespace {

const krt::ContainerSpec kInterfacesSpec{.capacity = kInterfaces,
                                         .elem_size = sizeof(interface_t),
                                         .elem_init = KRTinfo_init_interface,
                                         .name_get = KRTinfo_interface_name_get,
                                         .elem_text = "*interface",
                                         .malloc_expr = "*interface",
                                         .clear_checks_err = false};

/* Create of the host: one element of `size` bytes into the pointer slot at
 * `slot` (unaligned, so read and written by memcpy). */
int create_in_slot(const char *func, void *slot, const void *ptr, size_t size, void *parent,
                   size_t elem_size, KRTinfo_init_fn init, uint64_t desc_offset, const char *elem_text)
{
    if (!slot) {
        krt::log_ptr_null(func, __LINE__, "slot");
        return -1;
    }
    void *cur;
    std::memcpy(&cur, slot, sizeof cur);
    if (cur)
        return -1;
    if (!ptr) {
        krt::log_ptr_null(func, __LINE__, "ptr");
        return -1;
    }
    if (size != sizeof(KRTconfig_iface_desc_t)) {
        krt::log_is_ne_u(func, __LINE__, "size", size, sizeof(KRTconfig_iface_desc_t));
        return -1;
    }
    void *e = calloc(1, elem_size);
    if (!e) {
        krt::log_ptr_null(func, __LINE__, elem_text);
        krt::trace(krt::Trace::Debug, func, "can't malloc memory");
        return -1;
    }
    init(e, parent);
    std::memcpy(static_cast<char *>(e) + desc_offset, ptr, sizeof(KRTconfig_iface_desc_t));
    std::memcpy(slot, &e, sizeof e);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_interfaces_create_interface(void *slot, const void *desc, size_t size,
                                                   void *parent) noexcept
{
    return create_in_slot(__func__, slot, desc, size, parent, sizeof(interface_t), KRTinfo_init_interface,
                          offsetof(interface_t, desc), "*interface");
}

KRT_EXPORT int KRTinfo_interfaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kInterfacesSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_interfaces_filter_init(void *filter, char *str) noexcept
{
    return krt::std_all_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_interfaces_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::std_iface_filter_test(__func__, filter, o, offsetof(interface_t, desc));
}

/* ---- tunnels / tunnel ---------------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_tunnel_name_get(void *tunnel) noexcept
{
    static char buf[48];
    return krt::std_iface_name_get(__func__, tunnel, offsetof(tunnel_t, desc), buf, sizeof buf);
}

KRT_EXPORT int KRTinfo_tunnel_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    tunnel_t *e = static_cast<tunnel_t *>(o);
    krt::swap_field(e, offsetof(tunnel_t, host_value424), 8); /* full width, as the interface's */
    KRTinfo_if_baseinfo_t_bswap(&e->baseinfo);
    KRTinfo_utilization_data_t_bswap(&e->utilization);
    KRTinfo_linux_counters_t_bswap(&e->counters);
    return 0;
}

namespace {

constexpr krt::AttrDecl kTunnelAttrs[] = {
    KRT_ATTR(ATTR_IFACE_DESC, tunnel_t, desc, "desc"),
    KRT_ATTR(ATTR_IP_ADDRESS, tunnel_t, local_ip, "local_ip"),
    KRT_ATTR(ATTR_IP_ADDRESS, tunnel_t, remote_ip, "remote_ip"),
    KRT_ATTR(ATTR_UINT, tunnel_t, uptime, "uptime"),
};

void tunnel_defaults(void *o)
{
    tunnel_t *e = static_cast<tunnel_t *>(o);
    krt::iface_desc_set_empty(&e->desc);
    std::memset(&e->baseinfo, 0, offsetof(tunnel_t, local_ip) - offsetof(tunnel_t, baseinfo));
    std::memset(&e->host_value424, 0, sizeof e->host_value424);
}

const krt::TypeDecl kTunnel{.id = KRTinfo_type__tunnel,
                            .tag = "tunnel",
                            .kind = OBJECT,
                            .attrs = kTunnelAttrs,
                            .ops = {.convert_byteorder = KRTinfo_tunnel_convert_byteorder},
                            .init_active = false,
                            .payload_init = tunnel_defaults};

} // namespace

KRT_DEFINE_TYPE(tunnel, kTunnel);

namespace {

const krt::ContainerSpec kTunnelsSpec{.capacity = kTunnels,
                                      .elem_size = sizeof(tunnel_t),
                                      .elem_init = KRTinfo_init_tunnel,
                                      .name_get = KRTinfo_tunnel_name_get,
                                      .elem_text = "*tunnel",
                                      .malloc_expr = "*tunnel",
                                      .clear_checks_err = false};

} // namespace

KRT_EXPORT int KRTinfo_tunnels_create_tunnel(void *slot, const void *desc, size_t size, void *parent) noexcept
{
    return create_in_slot(__func__, slot, desc, size, parent, sizeof(tunnel_t), KRTinfo_init_tunnel,
                          offsetof(tunnel_t, desc), "*tunnel");
}

KRT_EXPORT int KRTinfo_tunnels_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kTunnelsSpec, __func__, o, idx, err);
}

namespace krt {

/* The tunnel filter, shared by the tunnels and their statistics. */
int tunnel_filter_init(const char *func, void *filter, char *str) noexcept
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    trace(Trace::Debug, func, "filter string = '%s'", str);
    KRTinfo_tunnels_filter_t rec{};
    if (strcmp(str, "all") != 0) {
        rec.active = 1;
        rec.kind = kTunnelKindList;
        if (strcmp(str, "pseudowire all") == 0)
            rec.kind = kTunnelKindPseudowire;
        else if (strcmp(str, "dypseudowire all") == 0)
            rec.kind = kTunnelKindDyPseudowire;
        else
            rec.str = str;
    }
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

/* `desc` is the element's descriptor (at 13 in every tunnel record). */
int tunnel_filter_test(const char *func, void *filter, void *o) noexcept
{
    KRT_ARG_CHECK(func, filter, 0);
    KRT_ARG_CHECK(func, o, 0);
    KRTinfo_tunnels_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    const char *desc = static_cast<const char *>(o) + KRTINFO_HDR_SIZE;
    if (rec.kind == kTunnelKindList)
        return iface_list_test(func, rec.str, desc, 512);
    return static_cast<int8_t>(desc[0]) != rec.kind ? 1 : 0;
}

} // namespace krt

KRT_EXPORT int KRTinfo_tunnels_filter_init(void *filter, char *str) noexcept
{
    return krt::tunnel_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_tunnels_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return krt::tunnel_filter_test(__func__, filter, o);
}

namespace {
const krt::TypeDecl kIuvs{.id = KRTinfo_type__iuvs,
                          .tag = "iuvs",
                          .kind = ARRAY,
                          .capacity = kIuvsCap,
                          .element = {KRTinfo_iuv_reflection_init, KRTinfo_init_iuv, sizeof(iuv_t),
                                      KRTinfo_iuv_name_get}};
} // namespace

KRT_DEFINE_TYPE(iuvs, kIuvs);

namespace {
const krt::TypeDecl kInterfaces_{
    .id = KRTinfo_type__interfaces,
    .tag = "interfaces",
    .kind = ANY_LIST,
    .capacity = kInterfaces,
    .element = {KRTinfo_interface_reflection_init, KRTinfo_init_interface, sizeof(interface_t),
                KRTinfo_interface_name_get},
    .ops = {.clear = KRTinfo_interfaces_clear,
            .filter_init = KRTinfo_interfaces_filter_init,
            .filter_is_filtered_object = KRTinfo_interfaces_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(interfaces, kInterfaces_);

namespace {
const krt::TypeDecl kTunnels_{
    .id = KRTinfo_type__tunnels,
    .tag = "tunnels",
    .kind = ANY_LIST,
    .capacity = kTunnels,
    .element = {KRTinfo_tunnel_reflection_init, KRTinfo_init_tunnel, sizeof(tunnel_t),
                KRTinfo_tunnel_name_get},
    .ops = {.clear = KRTinfo_tunnels_clear,
            .filter_init = KRTinfo_tunnels_filter_init,
            .filter_is_filtered_object = KRTinfo_tunnels_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(tunnels, kTunnels_);
