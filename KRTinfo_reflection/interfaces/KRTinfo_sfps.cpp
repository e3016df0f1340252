/*
 * Transceivers ("sfps"): the pluggable modules of the board's fibre ports.
 * The prepare walks the kernel's interfaces, gives each fibre port the
 * element of its place in the board's fibre-port map, reads the module's
 * EEPROM pages through the board driver (/dev/board_sfp) and decodes them
 * with the transceiver library.
 */
#include "KRTinfo_sfps.h"

#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinterfaces.h"
#include "lh.h"
#include "nlapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char kDevice[] = "/dev/board_sfp";
constexpr size_t kNameBuf = 48;
constexpr size_t kFilterCopy = 512; /* the filter walks at most 511 characters */

KRTinfo_sfps_filter_t g_filter;
krt::FilterRegistrar g_filter_reg(KRTinfo_type__sfps, &g_filter);
KRTinfo_sfp_status_t g_status;

#pragma pack(push, 1)
struct sfps_t {
    KRTinfo_object_hdr_t hdr;
    sfp_t element[KRTINFO_SFPS_COUNT];
};
#pragma pack(pop)
static_assert(sizeof(sfps_t) == krt::size_sfps);

sfp_t *element(void *o, size_t i)
{
    return reinterpret_cast<sfp_t *>(static_cast<char *>(o) + KRTINFO_HDR_SIZE + i * sizeof(sfp_t));
}

/* The fibre pair of a port: its place in the map (the element index) and
 * its module position. False, traced, when the map cannot be read or has
 * no pair for the port. */
bool find_pair(const char *func, int port, uint32_t &index, uint32_t &position)
{
    KRTinterfaces_fiber_map_t map{};
    if (KRTinterfaces_fiber_ports_map(&map) != 0 || (!map.pairs && map.count)) {
        krt::trace(krt::Trace::Debug, func, "KRTinterfaces_fiber_ports_map failed");
        return false;
    }
    uint32_t unit_port = static_cast<uint32_t>(port) % KRTinterfaces_ports_per_unit();
    for (uint32_t i = 0; i < map.count; ++i)
        if (map.pairs[i].port == unit_port) {
            index = i;
            position = map.pairs[i].position;
            return true;
        }
    krt::trace(krt::Trace::Debug, func, "port not found in map");
    return false;
}

/* ---- Element ---------------------------------------------------------------- */

void sfp_defaults(void *o)
{
    auto *s = static_cast<sfp_t *>(o);
    krt::iface_desc_set_empty(&s->desc);
    /* The attribute area is derived from the record, so it is reset with it:
     * an element that gets no port after a gc shows no stale module. */
    std::memset(reinterpret_cast<char *>(s) + offsetof(sfp_t, sfp_present), 0,
                sizeof(sfp_t) - offsetof(sfp_t, sfp_present));
}

constexpr krt::AttrDecl kSfpAttrs[] = {
    KRT_ATTR(ATTR_BOOL, sfp_t, sfp_present, "sfp_present"),
    KRT_ATTR(ATTR_BOOL, sfp_t, sfp_ok, "sfp_ok"),
    KRT_ATTR(ATTR_BOOL, sfp_t, ddm_support, "ddm_support"),
    KRT_ATTR(ATTR_ENUM, sfp_t, connector_type, "connector_type"),
    KRT_ATTR(ATTR_ENUM, sfp_t, transceiver_type, "transceiver_type"),
    KRT_ATTR(ATTR_ENUM, sfp_t, compliance_type, "compliance_type"),
    KRT_ATTR(ATTR_STRING, sfp_t, vendor_oui, "vendor_oui"),
    KRT_ATTR(ATTR_STRING, sfp_t, vendor_name, "vendor_name"),
    KRT_ATTR(ATTR_STRING, sfp_t, vendor_pn, "vendor_pn"),
    KRT_ATTR(ATTR_STRING, sfp_t, vendor_sn, "vendor_sn"),
    KRT_ATTR(ATTR_STRING, sfp_t, vendor_date, "vendor_date"),
    KRT_ATTR(ATTR_STRING, sfp_t, vendor_rev, "vendor_rev"),
    KRT_ATTR(ATTR_UINT16, sfp_t, wavelength, "wavelength"),
    KRT_ATTR(ATTR_UINT, sfp_t, distance, "distance"),
    KRT_ATTR(ATTR_DOUBLE, sfp_t, temperature, "temperature"),
    KRT_ATTR(ATTR_DOUBLE, sfp_t, voltage, "voltage"),
    KRT_ATTR(ATTR_DOUBLE, sfp_t, current, "current"),
    KRT_ATTR(ATTR_DOUBLE, sfp_t, rx_power, "rx_power"),
    KRT_ATTR(ATTR_DOUBLE, sfp_t, tx_power, "tx_power"),
    KRT_ATTR(ATTR_BOOL, sfp_t, rx_los_implemented, "rx_los_implemented"),
    KRT_ATTR(ATTR_BOOL, sfp_t, rx_los, "rx_los"),
    KRT_ATTR(ATTR_BOOL, sfp_t, tx_fault_implemented, "tx_fault_implemented"),
    KRT_ATTR(ATTR_BOOL, sfp_t, tx_fault, "tx_fault"),
    KRT_ATTR(ATTR_BOOL, sfp_t, tx_disable_implemented, "tx_disable_implemented"),
    KRT_ATTR(ATTR_BOOL, sfp_t, tx_disable, "tx_disable"),
    KRT_ATTR(ATTR_BOOL, sfp_t, soft_tx_disable, "soft_tx_disable"),
};
static_assert(std::size(kSfpAttrs) == 26);

} // namespace

KRT_EXPORT int KRTinfo_sfp_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {
        {offsetof(sfp_t, tcv.connector_type), 4},  {offsetof(sfp_t, tcv.transceiver_type), 4},
        {offsetof(sfp_t, tcv.compliance_type), 4}, {offsetof(sfp_t, tcv.distance), 4},
        {offsetof(sfp_t, tcv.wavelength), 2},      {offsetof(sfp_t, tcv.temperature), 8},
        {offsetof(sfp_t, tcv.voltage), 8},         {offsetof(sfp_t, tcv.tx_power), 8},
        {offsetof(sfp_t, tcv.current), 8, TCV_LANES}, {offsetof(sfp_t, tcv.rx_power), 8, TCV_LANES},
    };
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    auto *s = static_cast<sfp_t *>(o);
    KRTconfig_iface_desc_t_bswap(&s->desc);
    krt::std_convert_byteorder(o, order, kFields);
    auto *b = reinterpret_cast<uint8_t *>(o);
    for (size_t i = 166; i <= 168; ++i)
        b[i] = b[i] ? 1 : 0;
    for (size_t i = 356; i <= 371; ++i)
        b[i] = b[i] ? 1 : 0;
    return 0;
}

namespace {
const krt::TypeDecl kSfpDecl{
    .id = KRTinfo_type__sfp,
    .tag = "sfp",
    .kind = OBJECT,
    .attrs = kSfpAttrs,
    .ops = {.convert_byteorder = KRTinfo_sfp_convert_byteorder},
    .init_active = false,
    .payload_init = sfp_defaults,
};
} // namespace

KRT_DEFINE_TYPE(sfp, kSfpDecl);

KRT_EXPORT char *KRTinfo_sfp_name_get(void *o) noexcept
{
    static char buf[kNameBuf];
    return krt::std_iface_name_get(__func__, o, offsetof(sfp_t, desc), buf, sizeof buf);
}

namespace krt {

void sfp_attrs_from_record(sfp_t *s) noexcept
{
    const tcv_info_t &t = s->tcv;
    s->sfp_present = t.present ? 1 : 0;
    s->sfp_ok = t.ok ? 1 : 0;
    s->ddm_support = t.ddm ? 1 : 0;
    s->connector_type = t.connector_type;
    s->transceiver_type = t.transceiver_type;
    s->compliance_type = t.compliance_type;
    /* The 3-byte text cannot hold the company id's text form; the raw id
     * stays in the record. */
    std::memset(s->vendor_oui, 0, sizeof s->vendor_oui);
    str_store(s->vendor_name, sizeof s->vendor_name, t.vendor_name);
    str_store(s->vendor_pn, sizeof s->vendor_pn, t.vendor_pn);
    str_store(s->vendor_sn, sizeof s->vendor_sn, t.vendor_sn);
    str_store(s->vendor_date, sizeof s->vendor_date, t.vendor_date);
    str_store(s->vendor_rev, sizeof s->vendor_rev, t.vendor_rev);
    s->wavelength = t.wavelength;
    s->distance = t.distance;
    s->temperature = t.temperature;
    s->voltage = t.voltage;
    s->tx_power = t.tx_power;
    /* One value for a module of several lanes: the mean bias and received
     * power; a lane alarm is the module's alarm. */
    size_t lanes = t.lanes < 1 ? 1 : (t.lanes > TCV_LANES ? TCV_LANES : t.lanes);
    double cur = 0, rx = 0;
    uint8_t los = 0, fault = 0, dis = 0;
    for (size_t l = 0; l < lanes; ++l) {
        cur += t.current[l];
        rx += t.rx_power[l];
        los |= t.rx_los[l];
        fault |= t.tx_fault[l];
        dis |= t.tx_disable[l];
    }
    s->current = cur / static_cast<double>(lanes);
    s->rx_power = rx / static_cast<double>(lanes);
    s->rx_los_implemented = t.rx_los_implemented ? 1 : 0;
    s->rx_los = los ? 1 : 0;
    s->tx_fault_implemented = t.tx_fault_implemented ? 1 : 0;
    s->tx_fault = fault ? 1 : 0;
    s->tx_disable_implemented = t.tx_disable_implemented ? 1 : 0;
    s->tx_disable = dis ? 1 : 0;
    s->soft_tx_disable = t.soft_tx_disable ? 1 : 0;
}

SfpBoardIoctl &sfps_board_ioctl() noexcept
{
    static SfpBoardIoctl fn = [](int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); };
    return fn;
}

} // namespace krt

/* ---- Module read -------------------------------------------------------------- */

KRT_EXPORT void KRTinfo_sfp_status_init(KRTinfo_sfp_status_t *status) noexcept
{
    KRT_ARG_VOID(status);
    std::memset(status, 0, sizeof *status);
}

KRT_EXPORT KRTinfo_sfp_status_t *KRTinfo_get_sfp_status(int port) noexcept
{
    KRTinfo_sfp_status_init(&g_status);
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_iface_port_to_desc(port, &desc) != 0) {
        KRT_DBG("KRTconfig_iface_port_to_desc failed for port (%d)", port);
        return &g_status;
    }
    if (!KRTinterfaces_port_is_fiber(&desc)) {
        KRT_DBG("port (%d) is not sfp", port);
        return &g_status;
    }
    char path[PATH_MAX];
    if (!lh_root_path(kDevice, path, sizeof path)) {
        KRT_DBG("failed to open %s (%s)", kDevice, strerror(ENAMETOOLONG));
        return &g_status;
    }
    const krt::OwnedFd dev{lh_open_ro(path, LH_OPEN_CHR)};
    if (dev.get() < 0) {
        KRT_DBG("failed to open %s (%s)", path, strerror(errno));
        return &g_status;
    }
    uint32_t index = 0, position = 0;
    /* A port without a pair has no cage we know of: no ioctl is issued. */
    if (!find_pair(__func__, port, index, position))
        return &g_status;
    board_io_sfp_t io{};
    io.position = static_cast<uint8_t>(position);
    io.zero = 0;
    if (krt::sfps_board_ioctl()(dev.get(), KRTINFO_SFP_IOCTL, &io) != 0) {
        KRT_DBG("failed to get SFPs info from board-driver (%s)", strerror(errno));
        return &g_status;
    }
    if (io.present) {
        std::memcpy(g_status.page_a0, io.page_a0, sizeof g_status.page_a0);
        g_status.present = 1;
        if (tcv_ddm_is_supported(io.page_a0, KRTconfig_iface_desc_is_port_qsfp(&desc))) {
            std::memcpy(g_status.page_a2, io.page_a2, sizeof g_status.page_a2);
            g_status.ddm = 1;
        }
    }
    return &g_status;
}

/* ---- Container ------------------------------------------------------------------ */

namespace {

int KRTinfo_sfps_create_sfp(void *o, KRTinfo_err_t *err, const KRTconfig_iface_desc_t &desc)
{
    if (err)
        krt::err_write_start_keep_end(err, "internal error");
    int port = KRTconfig_iface_desc_to_port(&desc);
    if (port < 0) {
        KRT_DBG("KRTconfig_iface_desc_to_port failed");
        return -1;
    }
    uint32_t idx = 0, position = 0;
    if (!find_pair(__func__, port, idx, position))
        return -1;
    if (idx > KRTINFO_SFPS_COUNT - 1) {
        krt::log_out_of_range_u(__func__, __LINE__, "idx", 0, idx, KRTINFO_SFPS_COUNT - 1);
        return -1;
    }
    sfp_t *s = element(o, idx);
    krt::hdr_set_active(s, true);
    s->desc = desc;
    tcv_init(&s->tcv);
    const KRTinfo_sfp_status_t *st = KRTinfo_get_sfp_status(port);
    s->tcv.present = st->present ? 1 : 0;
    if (s->tcv.present) {
        const uint8_t *a2 = st->ddm ? st->page_a2 : nullptr;
        if (KRTconfig_iface_desc_is_port_qsfp(&desc)) {
            if (qsfp_tcv_parse(st->page_a0, a2, &s->tcv) != 0)
                KRT_DBG("qsfp_tcv_parse failed");
        } else if (sfp_tcv_parse(st->page_a0, a2, &s->tcv) != 0) {
            KRT_DBG("sfp_tcv_parse failed");
        }
    }
    krt::sfp_attrs_from_record(s);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_sfps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    uint32_t n = 0;
    const auto ifaces = krt::nlapi_ifaces_all(__func__, n);
    if (!ifaces)
        return -1;
    for (uint32_t i = 0; i < n; ++i) {
        char name[NLAPI_IFNAME_LEN + 1];
        krt::str_store(name, sizeof name, ifaces->ifaces[i].name);
        if (KRTconfig_ifname_is_valid(name) != 1)
            continue;
        KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
            KRT_DBG("KRTconfig_iface_parse_desc failed on '%s'", name);
            continue;
        }
        if (!KRTconfig_iface_desc_is_port(&desc) || !KRTinterfaces_port_is_fiber(&desc))
            continue;
        if (KRTinfo_sfps_create_sfp(o, err, desc) != 0)
            KRT_DBG("KRTinfo_interfaces_create_interface failed on '%s'", name);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_sfps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::fixed_array_gc<sfps_t>(__func__, o, err, KRTinfo_init_sfp);
}

KRT_EXPORT int KRTinfo_sfps_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    krt::all_filter_store<KRTinfo_sfps_filter_t>(filter, str);
    return 0;
}

KRT_EXPORT int KRTinfo_sfps_filter_is_filtered_object(void *filter, void *element) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(element, 0);
    KRTinfo_sfps_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    if (!rec.str)
        return 1;
    const KRTconfig_iface_desc_t own = static_cast<const sfp_t *>(element)->desc;
    return krt::iface_list_test(__func__, rec.str, &own, kFilterCopy);
}

namespace {
const krt::TypeDecl kSfpsDecl{
    .id = KRTinfo_type__sfps,
    .tag = "sfps",
    .kind = ARRAY,
    .capacity = KRTINFO_SFPS_COUNT,
    .element = {KRTinfo_sfp_reflection_init, KRTinfo_init_sfp, sizeof(sfp_t), KRTinfo_sfp_name_get},
    .ops = {.container_gc = KRTinfo_sfps_gc,
            .container_prepare = KRTinfo_sfps_prepare,
            .filter_init = KRTinfo_sfps_filter_init,
            .filter_is_filtered_object = KRTinfo_sfps_filter_is_filtered_object},
};
static_assert(13 + KRTINFO_SFPS_COUNT * sizeof(sfp_t) == krt::size_sfps);
} // namespace

KRT_DEFINE_TYPE(sfps, kSfpsDecl);
