/*
 * Cellular modems, each bound to an interface. The host creates and fills
 * the elements; the library lays them out, filters, names and frees them.
 */
#include "KRTinfo_object.h"

#include "KRTconfig.h"

#include <cstdlib>

#pragma pack(push, 1)

typedef struct modem_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    uint32_t signal;
    char manufacturer[64];
    char model[16];
    char revision[32];
    int64_t imei;
    uint8_t host146[36];
    uint32_t current_state;
    uint8_t host186[72];
    uint32_t allowed_modes;
    uint32_t preferred_mode;
    uint32_t connection_mode;
    uint32_t ip_supported;
    char operator_name[16];
    uint32_t registration;
    char device[16];
    uint8_t number_interface;
} modem_t;
static_assert(sizeof(modem_t) == krt::size_modem);
static_assert(offsetof(modem_t, desc) == 13);
static_assert(offsetof(modem_t, signal) == 22);
static_assert(offsetof(modem_t, manufacturer) == 26);
static_assert(offsetof(modem_t, model) == 90);
static_assert(offsetof(modem_t, revision) == 106);
static_assert(offsetof(modem_t, imei) == 138);
static_assert(offsetof(modem_t, host146) == 146);
static_assert(offsetof(modem_t, current_state) == 182);
static_assert(offsetof(modem_t, host186) == 186);
static_assert(offsetof(modem_t, allowed_modes) == 258);
static_assert(offsetof(modem_t, preferred_mode) == 262);
static_assert(offsetof(modem_t, connection_mode) == 266);
static_assert(offsetof(modem_t, ip_supported) == 270);
static_assert(offsetof(modem_t, operator_name) == 274);
static_assert(offsetof(modem_t, registration) == 290);
static_assert(offsetof(modem_t, device) == 294);
static_assert(offsetof(modem_t, number_interface) == 310);

typedef struct modems_s {
    KRTinfo_object_hdr_t hdr;
    modem_t *element[10];
} modems_t;
static_assert(sizeof(modems_t) == krt::size_modems);

typedef struct KRTinfo_modems_filter_s {
    uint8_t active;
    char text[10]; /* at most 9 characters of the query text */
} KRTinfo_modems_filter_t;
static_assert(sizeof(KRTinfo_modems_filter_t) == 11);

#pragma pack(pop)

namespace {

constexpr uint64_t kModems = 10;
constexpr size_t kFilterTextMax = 32;

KRTinfo_modems_filter_t g_modems_filter;
const krt::FilterRegistrar reg_modems(KRTinfo_type__modems, &g_modems_filter);

constexpr krt::AttrDecl kModemAttrs[] = {
    KRT_ATTR(ATTR_UINT, modem_t, signal, "signal"),
    KRT_ATTR(ATTR_STRING, modem_t, manufacturer, "manufacturer"),
    KRT_ATTR(ATTR_STRING, modem_t, model, "model"),
    KRT_ATTR(ATTR_STRING, modem_t, revision, "revision"),
    KRT_ATTR(ATTR_INT64, modem_t, imei, "imei"),
    KRT_ATTR(ATTR_ENUM, modem_t, current_state, "current_state"),
    KRT_ATTR(ATTR_ENUM, modem_t, allowed_modes, "allowed_modes"),
    KRT_ATTR(ATTR_ENUM, modem_t, preferred_mode, "preferred_mode"),
    KRT_ATTR(ATTR_ENUM, modem_t, connection_mode, "connection_mode"),
    KRT_ATTR(ATTR_ENUM, modem_t, ip_supported, "ip_supported"),
    KRT_ATTR(ATTR_STRING, modem_t, operator_name, "operator_name"),
    KRT_ATTR(ATTR_ENUM, modem_t, registration, "registration"),
    KRT_ATTR(ATTR_STRING, modem_t, device, "device"),
    KRT_ATTR(ATTR_UINT8, modem_t, number_interface, "number_interface"),
};

const krt::TypeDecl kModem{.id = KRTinfo_type__modem,
                           .tag = "modem",
                           .kind = OBJECT,
                           .attrs = kModemAttrs,
                           .init_active = false};

} // namespace

KRT_DEFINE_TYPE(modem, kModem);

KRT_EXPORT char *KRTinfo_modem_name_get(void *o) noexcept
{
    static char buf[48];
    return krt::std_iface_name_get(__func__, o, offsetof(modem_t, desc), buf, sizeof buf);
}

namespace {

void trace_delete(void *, size_t, void *element)
{
    krt::trace(krt::Trace::Debug, "free_all", "delete modem with ptr %p", element);
}

const krt::ContainerSpec kModemsSpec{.capacity = kModems,
                                     .elem_size = sizeof(modem_t),
                                     .elem_init = KRTinfo_init_modem,
                                     .name_get = KRTinfo_modem_name_get,
                                     .elem_text = "*modem_ptr",
                                     .malloc_expr = "*modem",
                                     .clear_checks_err = false,
                                     .clear_trace = true,
                                     .on_free = trace_delete};

} // namespace

/* `slot` is the address of one (unaligned) pointer slot of the container. */
KRT_EXPORT int KRTinfo_modems_create_modem(void *slot, const void *ptr, size_t size, void *parent) noexcept
{
    (void)size;
    KRT_ARG(slot, -1);
    void *cur;
    std::memcpy(&cur, slot, sizeof cur);
    if (cur)
        return -1;
    KRT_ARG(ptr, -1);
    void *e = calloc(1, sizeof(modem_t));
    if (!e) {
        krt::log_ptr_null(__func__, __LINE__, "*modem");
        KRT_DBG("can't malloc memory");
        return -1;
    }
    KRTinfo_init_modem(e, parent);
    std::memcpy(static_cast<char *>(e) + offsetof(modem_t, desc), ptr, sizeof(KRTconfig_iface_desc_t));
    krt::hdr_set_active(e, true);
    std::memcpy(slot, &e, sizeof e);
    return 0;
}

KRT_EXPORT int KRTinfo_modems_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kModemsSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_modems_filter_init(void *filter, char *str) noexcept
{
    KRT_DBG("filter string '%s'", str ? str : "(null)");
    if (!filter) {
        krt::log_ptr_null("KRTinfo_modems_filter_struct_init", __LINE__, "filter");
        KRT_DBG("Cannot init filter");
        return -1;
    }
    KRT_ARG(str, -1);
    KRTinfo_modems_filter_t rec{};
    std::memcpy(filter, &rec, sizeof rec);
    if (strnlen(str, kFilterTextMax) >= kFilterTextMax) {
        KRT_DBG("buffer oversize");
        return -1;
    }
    if (strcmp(str, "all") == 0)
        return 0;
    rec.active = 1;
    krt::str_store(rec.text, sizeof rec.text, str);
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_modems_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_modems_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    rec.text[sizeof rec.text - 1] = '\0';
    return krt::iface_list_test(__func__, rec.text, static_cast<char *>(o) + offsetof(modem_t, desc),
                                sizeof rec.text);
}

namespace {
const krt::TypeDecl kModems_{
    .id = KRTinfo_type__modems,
    .tag = "modems",
    .kind = ANY_LIST,
    .capacity = kModems,
    .element = {KRTinfo_modem_reflection_init, KRTinfo_init_modem, sizeof(modem_t), KRTinfo_modem_name_get},
    .ops = {.clear = KRTinfo_modems_clear,
            .filter_init = KRTinfo_modems_filter_init,
            .filter_is_filtered_object = KRTinfo_modems_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(modems, kModems_);
