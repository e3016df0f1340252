/*
 * Power supplies ("pss"): the two units of the board, read from the board
 * driver (/dev/board_ps) and decoded from their identification EEPROM
 * (KRTinfo_pss_eeprom.cpp): an IPMI FRU image, the older fixed layout, or,
 * failing both, the unit's GPIO strap.
 */
#include "KRTinfo_pss.h"

#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "lh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr size_t kUnits = 2;
constexpr const char kDevice[] = "/dev/board_ps";

KRTinfo_iface_filter_t g_filter;
krt::FilterRegistrar g_filter_reg(KRTinfo_type__pss, &g_filter);

/* ---- Element operations ---------------------------------------------------- */

void ps_defaults(void *o)
{
    auto *ps = static_cast<ps_t *>(o);
    board_io_ps_info_t &i = ps->info;
    uint8_t unit = i.unit;
    std::memset(&i, 0, sizeof i);
    i.unit = unit;
}

constexpr krt::AttrDecl kPsAttrs[] = {
    KRT_ATTR(ATTR_BOOL, ps_t, info.unit, "unit"),
    KRT_ATTR(ATTR_BOOL, ps_t, info.present, "present"),
    KRT_ATTR(ATTR_BOOL, ps_t, info.ok, "ok"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.gpio, "gpio"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.temperature, "temprature"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.map_type, "map_type"),
    KRT_ATTR(ATTR_STRING, ps_t, info.vendor_name, "vendor_name"),
    KRT_ATTR(ATTR_STRING, ps_t, info.product_name, "product_name"),
    KRT_ATTR(ATTR_STRING, ps_t, info.product_ver, "product_ver"),
    KRT_ATTR(ATTR_STRING, ps_t, info.product_sn, "product_sn"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.nominal_voltage_12, "nominal_voltage_12"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_neg_voltage_12, "max_neg_voltage_12"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_pos_voltage_12, "max_pos_voltage_12"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_noise_voltage_12, "max_noise_voltage_12"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_noise_pk2pk_12, "max_noise_pk2pk_12"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.min_current_ampere_12, "min_current_ampere_12"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_current_ampere_12, "max_current_ampere_12"),
    KRT_ATTR(ATTR_BOOL, ps_t, info.info_5V_ok, "info_5V_ok"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.nominal_voltage_5, "nominal_voltage_5"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_neg_voltage_5, "max_neg_voltage_5"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_pos_voltage_5, "max_pos_voltage_5"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_noise_voltage_5, "max_noise_voltage_5"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_noise_pk2pk_5, "max_noise_pk2pk_5"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.min_current_ampere_5, "min_current_ampere_5"),
    KRT_ATTR(ATTR_UINT16, ps_t, info.max_current_ampere_5, "max_current_ampere_5"),
    KRT_ATTR(ATTR_STRING, ps_t, info.serial_number, "serial_number"),
    KRT_ATTR(ATTR_STRING, ps_t, info.board_ver, "board_ver"),
    KRT_ATTR(ATTR_STRING, ps_t, info.board_rev, "board_rev"),
    KRT_ATTR(ATTR_STRING, ps_t, info.assembly_date, "assembly_date"),
    KRT_ATTR(ATTR_STRING, ps_t, info.type_info, "type_info"),
    KRT_ATTR(ATTR_STRING, ps_t, info.bat_info, "bat_info"),
    KRT_ATTR(ATTR_STRING, ps_t, info.v_in, "v_in"),
    KRT_ATTR(ATTR_STRING, ps_t, info.freq, "freq"),
    KRT_ATTR(ATTR_STRING, ps_t, info.ibat_max, "ibat_max"),
    KRT_ATTR(ATTR_STRING, ps_t, info.v_out1, "v_out1"),
    KRT_ATTR(ATTR_STRING, ps_t, info.power1, "power1"),
    KRT_ATTR(ATTR_STRING, ps_t, info.v_out2, "v_out2"),
    KRT_ATTR(ATTR_STRING, ps_t, info.power2, "power2"),
    KRT_ATTR(ATTR_STRING, ps_t, info.v_out3, "v_out3"),
    KRT_ATTR(ATTR_STRING, ps_t, info.power3, "power3"),
    KRT_ATTR(ATTR_STRING, ps_t, info.v_out_aux, "v_out_aux"),
    KRT_ATTR(ATTR_STRING, ps_t, info.power_aux, "power_aux"),
};
static_assert(std::size(kPsAttrs) == 42);

const krt::TypeDecl kPsDecl{
    .id = KRTinfo_type__ps,
    .tag = "ps",
    .kind = OBJECT,
    .attrs = kPsAttrs,
    .init_active = true,
    .payload_init = ps_defaults,
};

} // namespace

KRT_DEFINE_TYPE(ps, kPsDecl);

KRT_EXPORT char *KRTinfo_ps_name_get(void *o) noexcept
{
    static char buf[KRTINFO_PS_TEXT];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "%s", static_cast<ps_t *>(o)->info.product_name);
    return buf;
}

KRT_EXPORT int KRTinfo_ps_name_set(void *o, const char *name) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    if (strlen(name) == 0) {
        krt::log_is_le(__func__, __LINE__, "strlen(name)", 0, 0);
        return -1;
    }
    krt::str_store(static_cast<ps_t *>(o)->info.product_name, KRTINFO_PS_TEXT, name);
    return 0;
}

KRT_EXPORT void *KRTinfo_ps_default_get(void) noexcept
{
    static ps_t dflt;
    static bool done;
    if (!done) {
        KRTinfo_init_ps(&dflt, nullptr);
        done = true;
    }
    return &dflt;
}

namespace krt {

BoardIoctl &pss_board_ioctl() noexcept
{
    static BoardIoctl fn = [](int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); };
    return fn;
}

} // namespace krt

/* ---- Container ----------------------------------------------------------------- */

namespace {

const krt::ContainerSpec kPssSpec{
    .capacity = kUnits,
    .elem_size = sizeof(ps_t),
    .elem_init = KRTinfo_init_ps,
    .name_get = KRTinfo_ps_name_get,
    .elem_text = "*ps_ptr",
    .limit_text = nullptr,
    .malloc_expr = nullptr,
    .key_offset = 0,
    .key_size = 0,
};

/* Copies the decoded unit into the element: texts bounded, numbers as read. */
void store_info(ps_t *ps, const board_io_ps_info_t &in)
{
    board_io_ps_info_t &o = ps->info;
    o.map_type = in.map_type;
    o.gpio = in.gpio;
#define PS_TEXT(f) krt::str_store(o.f, KRTINFO_PS_TEXT, in.f)
    PS_TEXT(vendor_name); PS_TEXT(product_name); PS_TEXT(product_ver); PS_TEXT(product_sn);
    PS_TEXT(serial_number); PS_TEXT(board_ver); PS_TEXT(board_rev); PS_TEXT(assembly_date);
    PS_TEXT(type_info); PS_TEXT(bat_info); PS_TEXT(v_in); PS_TEXT(freq); PS_TEXT(ibat_max);
    PS_TEXT(v_out1); PS_TEXT(power1); PS_TEXT(v_out2); PS_TEXT(power2); PS_TEXT(v_out3);
    PS_TEXT(power3); PS_TEXT(v_out_aux); PS_TEXT(power_aux);
#undef PS_TEXT
    o.nominal_voltage_12 = in.nominal_voltage_12;
    o.max_neg_voltage_12 = in.max_neg_voltage_12;
    o.max_pos_voltage_12 = in.max_pos_voltage_12;
    o.max_noise_voltage_12 = in.max_noise_voltage_12;
    o.max_noise_pk2pk_12 = in.max_noise_pk2pk_12;
    o.min_current_ampere_12 = in.min_current_ampere_12;
    o.max_current_ampere_12 = in.max_current_ampere_12;
    o.info_5V_ok = in.info_5V_ok;
    o.nominal_voltage_5 = in.nominal_voltage_5;
    o.max_neg_voltage_5 = in.max_neg_voltage_5;
    o.max_pos_voltage_5 = in.max_pos_voltage_5;
    o.max_noise_voltage_5 = in.max_noise_voltage_5;
    o.max_noise_pk2pk_5 = in.max_noise_pk2pk_5;
    o.min_current_ampere_5 = in.min_current_ampere_5;
    o.max_current_ampere_5 = in.max_current_ampere_5;
}

int KRTinfo_pss_create_ps(void *o, uint8_t unit)
{
    size_t slot = 0;
    while (slot < kUnits && krt::slot_get(o, slot))
        ++slot;
    if (slot == kUnits)
        return -1;
    auto *ps = static_cast<ps_t *>(calloc(1, sizeof(ps_t)));
    if (!ps) {
        KRT_DBG("Can't malloc memory");
        return -1;
    }
    krt::slot_set(o, slot, ps);
    KRTinfo_init_ps(ps, o);
    krt::hdr_set_active(ps, true);

    board_io_ps_t buf{};
    buf.unit = unit;
    char path[PATH_MAX];
    if (!lh_root_path(kDevice, path, sizeof path)) {
        KRT_DBG("Failed to open %s", kDevice);
        return -1;
    }
    {
        const krt::OwnedFd dev{lh_open_ro(path, LH_OPEN_CHR)};
        if (dev.get() < 0) {
            KRT_DBG("Failed to open %s", path);
            return -1;
        }
        if (krt::pss_board_ioctl()(dev.get(), KRTINFO_PS_IOCTL, &buf) != 0) {
            KRT_DBG("Failed ioctl");
            return -1;
        }
    }

    ps->info.unit = buf.unit;
    ps->info.present = buf.present;
    ps->info.ok = buf.ok;
    uint32_t temp;
    std::memcpy(&temp, reinterpret_cast<const char *>(&buf) + offsetof(board_io_ps_t, temperature), sizeof temp);
    ps->info.temperature = static_cast<uint16_t>(temp & 0xFFFFu);

    board_io_ps_info_t info{};
    int type = ps_get_eeprom_map_type(&buf);
    switch (type) {
    case KRTINFO_PS_MAP_FRU:
        if (parse_board_io_ps_fru(&buf, &info) != 0) {
            KRT_DBG("Can't parse FRU EEPROM map");
            return -1;
        }
        break;
    case KRTINFO_PS_MAP_LEGACY:
        if (parse_board_io_ps_legacy(&buf, &info) != 0) {
            KRT_DBG("Can't parse legacy EEPROM map");
            return -1;
        }
        break;
    default:
        parse_board_io_ps_gpio(&buf, &info);
        KRT_DBG("PS%d has an unrecognized EEPROM map", buf.unit);
        break;
    }
    info.map_type = static_cast<uint16_t>(type);
    store_info(ps, info);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_pss_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRT_ARG(o, -1);
    for (uint8_t unit = 0; unit < kUnits; ++unit)
        if (KRTinfo_pss_create_ps(o, unit) != 0) {
            KRT_DBG("KRTinfo_pss_create_ps failed");
            return -1;
        }
    return 0;
}

KRT_EXPORT int KRTinfo_pss_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)err;
    (void)str;
    KRT_ARG(o, -1);
    for (size_t i = 0; i < kUnits; ++i) {
        free(krt::slot_get(o, i));
        krt::slot_set(o, i, nullptr);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_pss_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kPssSpec, __func__, o, index, err);
}

KRT_EXPORT int KRTinfo_pss_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    krt::all_filter_store<KRTinfo_iface_filter_t>(filter, str);
    return 0;
}

KRT_EXPORT int KRTinfo_pss_filter_is_filtered_object(void *filter, void *element) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(element, 0);
    KRTinfo_iface_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    if (!rec.str)
        return 0;
    return strcmp(static_cast<ps_t *>(element)->info.product_name, rec.str) == 0 ? 0 : 1;
}

namespace {
const krt::TypeDecl kPssDecl{
    .id = KRTinfo_type__pss,
    .tag = "pss",
    .kind = ANY_LIST,
    .capacity = kUnits,
    .element = {KRTinfo_ps_reflection_init, KRTinfo_init_ps, sizeof(ps_t), KRTinfo_ps_name_get,
                KRTinfo_ps_name_set, KRTinfo_ps_default_get},
    .ops = {.container_gc = KRTinfo_pss_gc,
            .container_prepare = KRTinfo_pss_prepare,
            .clear = KRTinfo_pss_clear,
            .filter_init = KRTinfo_pss_filter_init,
            .filter_is_filtered_object = KRTinfo_pss_filter_is_filtered_object},
};
static_assert(13 + 8 * kUnits == krt::size_pss);
} // namespace

KRT_DEFINE_TYPE(pss, kPssDecl);
