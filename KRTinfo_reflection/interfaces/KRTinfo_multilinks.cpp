/*
 * Multilinks: bundles of member links, fetched from the interface manager
 * over the IPC hub on each request and freed by the gc after it.
 */
#include "KRTinfo_if_blocks.h"
#include "KRTinfo_object.h"
#include "KRTinfo_zeph.h"

#include "KRTconfig.h"

#include <cstdlib>

#pragma pack(push, 1)

/* One member link; byte 4 bit 0 of its header says the entry holds one. */
typedef struct multilink_entry_s {
    uint8_t hdr[13];
    KRTconfig_iface_desc_t desc;
    uint8_t bytes22[13];
    uint32_t value35;
    uint32_t value39;
    uint16_t value43;
    uint32_t value45;
    uint64_t value49;
    uint32_t value57;
    uint8_t value61;
} multilink_entry_t;
static_assert(sizeof(multilink_entry_t) == 62);
static_assert(offsetof(multilink_entry_t, desc) == 13);
static_assert(offsetof(multilink_entry_t, bytes22) == 22);
static_assert(offsetof(multilink_entry_t, value35) == 35);
static_assert(offsetof(multilink_entry_t, value39) == 39);
static_assert(offsetof(multilink_entry_t, value43) == 43);
static_assert(offsetof(multilink_entry_t, value45) == 45);
static_assert(offsetof(multilink_entry_t, value49) == 49);
static_assert(offsetof(multilink_entry_t, value57) == 57);
static_assert(offsetof(multilink_entry_t, value61) == 61);

/* The element, and at the same time one record of the manager's reply. */
typedef struct multilink_s {
    KRTinfo_object_hdr_t hdr;
    multilink_entry_t link[52];
    KRTconfig_iface_desc_t desc;
} multilink_t;
static_assert(sizeof(multilink_t) == krt::size_multilink);
static_assert(offsetof(multilink_t, link) == 13);
static_assert(offsetof(multilink_t, desc) == 3237);

typedef struct multilinks_s {
    KRTinfo_object_hdr_t hdr;
    multilink_t *element[4];
} multilinks_t;
static_assert(sizeof(multilinks_t) == krt::size_multilinks);

#pragma pack(pop)

namespace {

constexpr uint64_t kMultilinks = 4;
constexpr size_t kLinks = 52;
constexpr int kIfMgrTimeout = 20;
constexpr uint8_t kMultilinksPayload = 44;

bool entry_present(const multilink_entry_t &e)
{
    return (e.hdr[4] & 1u) != 0;
}

} // namespace

KRT_EXPORT int KRTinfo_multilink_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    multilink_t *m = static_cast<multilink_t *>(o);
    for (size_t k = 0; k < kLinks; ++k) {
        multilink_entry_t *e = &m->link[k];
        KRTconfig_iface_desc_t_bswap(&e->desc);
        krt::swap_field(e, offsetof(multilink_entry_t, value57), 4);
        krt::swap_field(e, offsetof(multilink_entry_t, value49), 8);
        krt::swap_field(e, offsetof(multilink_entry_t, value35), 4);
        krt::swap_field(e, offsetof(multilink_entry_t, value39), 4);
        krt::swap_field(e, offsetof(multilink_entry_t, value43), 2);
        krt::swap_field(e, offsetof(multilink_entry_t, value45), 4);
    }
    return 0;
}

KRT_EXPORT char *KRTinfo_multilink_name_get(void *o) noexcept
{
    static char buf[48];
    std::memset(buf, 0, sizeof buf);
    return krt::std_iface_name_get(__func__, o, offsetof(multilink_t, desc), buf, sizeof buf);
}

namespace {

void multilink_defaults(void *o)
{
    multilink_t *m = static_cast<multilink_t *>(o);
    std::memset(m->link, 0, sizeof m->link);
    krt::iface_desc_set_empty(&m->desc);
}

const krt::TypeDecl kMultilink{.id = KRTinfo_type__multilink,
                               .tag = "multilink",
                               .kind = OBJECT,
                               .ops = {.convert_byteorder = KRTinfo_multilink_convert_byteorder},
                               .init_active = false,
                               .payload_init = multilink_defaults};

} // namespace

KRT_DEFINE_TYPE(multilink, kMultilink);

namespace {

const krt::ContainerSpec kMultilinksSpec{.capacity = kMultilinks,
                                         .elem_size = sizeof(multilink_t),
                                         .elem_init = KRTinfo_init_multilink,
                                         .name_get = KRTinfo_multilink_name_get,
                                         .elem_text = "*multilink",
                                         .limit_text = "reached the limit of the number of multilinks links",
                                         .malloc_expr = "link",
                                         .clear_checks_err = false};

} // namespace

KRT_EXPORT int KRTinfo_multilinks_create_multilink(void *o, KRTinfo_err_t *err) noexcept
{
    const int idx = krt::std_first_free_create(kMultilinksSpec, __func__, o, nullptr, nullptr, err);
    if (idx >= 0)
        KRT_DBG("Create multilink with idx = %d, ptr = %p", idx, krt::slot_get(o, static_cast<size_t>(idx)));
    return idx;
}

KRT_EXPORT int KRTinfo_multilinks_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRTinfo_if_mgr_reply_t reply{};
    const uint8_t payload = kMultilinksPayload;
    if (KRTinfo_if_mgr_get_data(krt::kCmdIfMgrMultilinks, kIfMgrTimeout, &reply, &payload, 1) != 0) {
        KRT_DBG("KRTinfo_if_mgr_get_data failed");
        return -1;
    }
    const int rc = krt::multilinks_fill(o, reply.data, reply.length, err);
    free(reply.data);
    return rc;
}

namespace krt {

/* The manager's reply into elements: whole records only (a remainder is
 * ignored); of each record the bundle's interface and its leading present
 * links. */
int multilinks_fill(void *o, const void *data, size_t len, KRTinfo_err_t *err) noexcept
{
    const char *rec = static_cast<const char *>(data);
    const size_t count = rec ? len / sizeof(multilink_t) : 0;
    for (size_t i = 0; i < count; ++i, rec += sizeof(multilink_t)) {
        const int idx = KRTinfo_multilinks_create_multilink(o, err);
        if (idx < 0) {
            trace(Trace::Debug, "KRTinfo_multilinks_prepare", "KRTinfo_multilinks_create_multilink failed");
            continue;
        }
        multilink_t src;
        std::memcpy(&src, rec, sizeof src);
        multilink_t *dst = static_cast<multilink_t *>(slot_get(o, static_cast<size_t>(idx)));
        std::memcpy(&dst->desc, &src.desc, sizeof src.desc);
        for (size_t k = 0; k < kLinks && entry_present(src.link[k]); ++k) {
            dst->link[k].hdr[4] |= 1u;
            std::memcpy(reinterpret_cast<char *>(&dst->link[k]) + 13,
                        reinterpret_cast<const char *>(&src.link[k]) + 13, sizeof(multilink_entry_t) - 13);
        }
        KRTinfo_wd_send_alive(50);
    }
    return 0;
}

} // namespace krt

KRT_EXPORT int KRTinfo_multilinks_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kMultilinksSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_multilinks_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kMultilinksSpec, __func__, o, idx, err);
}

namespace {
const krt::TypeDecl kMultilinks_{
    .id = KRTinfo_type__multilinks,
    .tag = "multilinks",
    .kind = ANY_LIST,
    .capacity = kMultilinks,
    .element = {KRTinfo_multilink_reflection_init, KRTinfo_init_multilink, sizeof(multilink_t),
                KRTinfo_multilink_name_get},
    .ops = {.container_gc = KRTinfo_multilinks_gc,
            .container_prepare = KRTinfo_multilinks_prepare,
            .clear = KRTinfo_multilinks_clear}};
} // namespace

KRT_DEFINE_TYPE(multilinks, kMultilinks_);
