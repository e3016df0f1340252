/*
 * The type catalogue, the global callbacks handed to the framework, the
 * filter-record table, and the default functions.
 */
#include "KRTinfo_object.h"

#include "KRTobject.h"

#include <array>

namespace krt {
namespace {

constexpr std::array<KRTinfo_type_entry_t, KRTINFO_CATALOGUE_LEN> make_catalogue()
{
    std::array<KRTinfo_type_entry_t, KRTINFO_CATALOGUE_LEN> c{};
#define KRTINFO_DEFAULT_0(name) nullptr
#define KRTINFO_DEFAULT_1(name) KRTinfo_##name##_default
#define KRT_TYPE(id, name, size, dflt)                                                            \
    c[id] = KRTinfo_type_entry_t{id,                                                              \
                                 size,                                                            \
                                 KRTinfo_##name##_reflection_init,                                \
                                 KRTINFO_DEFAULT_##dflt(name),                                    \
                                 KRTinfo_init_##name,                                             \
                                 "KRTinfo_type__" #name,                                          \
                                 #name};
#include "KRTinfo_types.def"
#undef KRT_TYPE
#undef KRTINFO_DEFAULT_0
#undef KRTINFO_DEFAULT_1
    return c;
}

constinit const std::array<KRTinfo_type_entry_t, KRTINFO_CATALOGUE_LEN> kCatalogue = make_catalogue();

static_assert(sizeof(KRTinfo_type_entry_t) == 56);
static_assert(sizeof(KRTobject_callbacks_t) == 7 * 8);
static_assert(offsetof(KRTobject_callbacks_t, catalogue) == 40);
static_assert(offsetof(KRTobject_callbacks_t, catalogue_len) == 48);

/* Filled by the families' static registrars before main; read only after. */
void *g_filters[KRTINFO_CATALOGUE_LEN];
} // namespace

const KRTinfo_type_entry_t *catalogue() noexcept
{
    return kCatalogue.data();
}

const KRTinfo_type_entry_t *catalogue_entry(uint32_t type) noexcept
{
    if (type >= KRTINFO_CATALOGUE_LEN || !kCatalogue[type].reflection_init)
        return nullptr;
    return &kCatalogue[type];
}

KRTobject_reflection_t *descriptor_of(uint32_t type) noexcept
{
    const KRTinfo_type_entry_t *e = catalogue_entry(type);
    return e ? e->reflection_init() : nullptr;
}

void filter_register(uint32_t type, void *record) noexcept
{
    if (type < KRTINFO_CATALOGUE_LEN)
        g_filters[type] = record;
}

} // namespace krt

/* ---- Host entry points ------------------------------------------------------ */

KRT_EXPORT int KRTinfo_callbacks_init(void) noexcept
{
    KRTobject_callbacks_t rec{};
    rec.not_found_answer = KRTinfo_obj_not_found_answer;
    rec.supported_range = KRTinfo_obj_supported_range;
    rec.filter_get = KRTinfo_obj_filter_get;
    rec.catalogue = krt::catalogue();
    rec.catalogue_len = KRTINFO_CATALOGUE_LEN;
    return KRTobject_callbacks_init(&rec);
}

KRT_EXPORT int KRTinfo_obj_not_found_answer(void *x, const char *name, void *y, KRTinfo_err_t *err) noexcept
{
    (void)x;
    (void)y;
    KRT_ARG(err, -1);
    KRT_ARG(name, -1);
    if (krt::err_write_start_keep_end(err, "object %s not found", name) != 0) {
        krt::log_ptr_null(__func__, __LINE__, "buff");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_obj_supported_range(uint32_t type) noexcept
{
    return type == KRTinfo_type__lldp_ifaces ? 1 : 0;
}

KRT_EXPORT void *KRTinfo_obj_filter_get(uint32_t type) noexcept
{
    return type < KRTINFO_CATALOGUE_LEN ? krt::g_filters[type] : nullptr;
}

/* ---- Default functions -------------------------------------------------------- */

/* Weak, so a family that needs a reset of its own can replace one. */
#define KRTINFO_DEFINE_DEFAULT_0(name)
#define KRTINFO_DEFINE_DEFAULT_1(name)                                                          \
    KRT_EXPORT __attribute__((weak)) int KRTinfo_##name##_default(void *o, void *root,          \
                                                                  KRTinfo_err_t *err) noexcept  \
    {                                                                                           \
        return krt::standard_default(KRTinfo_type__##name, KRTinfo_init_##name, o, root, err,   \
                                     __func__);                                                 \
    }
#define KRT_TYPE(id, name, size, dflt) KRTINFO_DEFINE_DEFAULT_##dflt(name)
#include "KRTinfo_types.def"
#undef KRT_TYPE
