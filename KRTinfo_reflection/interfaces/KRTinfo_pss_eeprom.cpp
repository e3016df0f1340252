/*
 * The power supplies' EEPROM decoders: the layout test and the IPMI FRU,
 * legacy and GPIO decoders. Pure functions of the 272-byte driver record;
 * every read of the image is bounded by its 256 bytes.
 */
#include "KRTinfo_pss.h"

#include "KRTinfo_object.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kImage = KRTINFO_PS_EEPROM_SIZE;
constexpr const char kUnused[] = "UNUSED";

/* ---- Image access ---------------------------------------------------------- */

const uint8_t *image(const board_io_ps_t *b)
{
    return b->eeprom;
}
uint16_t le16(const uint8_t *img, size_t off)
{
    return static_cast<uint16_t>(img[off] | (img[off + 1] << 8));
}

/* A field of `len` bytes at `off` into a terminated text: stops at NUL,
 * bytes outside printable ASCII shown as '?' (the host prints JSON). */
void image_text(char *dst, const uint8_t *img, size_t off, size_t len)
{
    size_t n = 0;
    for (; n < len && n < KRTINFO_PS_TEXT - 1 && img[off + n] != 0; ++n)
        dst[n] = (img[off + n] >= 0x20 && img[off + n] < 0x7f) ? static_cast<char>(img[off + n]) : '?';
    dst[n] = '\0';
}

/* Walks the type/length-prefixed fields of a FRU area. A field whose
 * header or text would run past the image ends the walk: it and every
 * later field read as absent. */
struct FruFields {
    const uint8_t *img;
    size_t pos;
    bool broken = false;

    /* Length and start of the next field; false when it is out of bounds. */
    bool next(size_t &start, size_t &len)
    {
        if (broken || pos >= kImage) {
            broken = true;
            return false;
        }
        len = img[pos] & 0x3F;
        start = pos + 1;
        if (start + len > kImage) {
            broken = true;
            return false;
        }
        pos = start + len;
        return true;
    }
    /* The next field as text; "UNUSED" when empty or out of bounds. */
    void text(char *dst)
    {
        size_t start = 0, len = 0;
        if (!next(start, len) || len == 0)
            krt::str_store(dst, KRTINFO_PS_TEXT, kUnused);
        else
            image_text(dst, img, start, len);
    }
};

/* Offset of the product info area; 0 when the image has none. */
size_t product_area(const uint8_t *img)
{
    return size_t{img[4]} * 8;
}

bool contains(const char *s, const char *word)
{
    return strcasestr(s, word) != nullptr;
}

} // namespace

/* ---- Decoders ---------------------------------------------------------------- */

namespace krt {

int ps_model_index(const char *name) noexcept
{
    if (!name)
        return 17;
    if (contains(name, "PSA2"))
        return contains(name, "REV.B") ? 1 : 0;
    if (contains(name, "PSA3")) {
        if (contains(name, "220/12")) {
            if (contains(name, "REV.B"))
                return 4;
            if (contains(name, "REV.C1")) /* before "REV.C", which it contains */
                return 6;
            if (contains(name, "REV.C"))
                return 5;
            if (contains(name, "REV.D"))
                return 7;
            return 3;
        }
        if (contains(name, "48/12"))
            return contains(name, "rev.B1") ? 2 : 8;
        return 17;
    }
    if (contains(name, "PSA4"))
        return contains(name, "220/12") ? 9 : 17;
    if (contains(name, "PSA5")) {
        if (contains(name, "220/12")) {
            if (contains(name, "REV.B"))
                return 11;
            if (contains(name, "REV.C1"))
                return 13;
            if (contains(name, "REV.C"))
                return 12;
            return 10;
        }
        return contains(name, "48/12") ? 14 : 17;
    }
    if (contains(name, "PSA6")) {
        if (contains(name, "220/12"))
            return 15;
        if (contains(name, "48/12"))
            return 16;
    }
    return 17;
}

} // namespace krt

KRT_EXPORT int ps_get_eeprom_map_type(const board_io_ps_t *buffer) noexcept
{
    KRT_ARG(buffer, KRTINFO_PS_MAP_UNKNOWN);
    const uint8_t *img = image(buffer);
    /* The model names PSA1..PSA6 all begin with these two characters. */
    if (img[0] == 'P' && img[1] == 'S')
        return KRTINFO_PS_MAP_LEGACY;
    size_t area = product_area(img);
    if (area == 0)
        return KRTINFO_PS_MAP_UNKNOWN;
    FruFields f{img, area + 3};
    size_t start = 0, len = 0;
    if (!f.next(start, len) || len != 5)
        return KRTINFO_PS_MAP_UNKNOWN;
    return strncasecmp(reinterpret_cast<const char *>(img + start), "DOVAN", 5) == 0 ? KRTINFO_PS_MAP_FRU
                                                                                       : KRTINFO_PS_MAP_UNKNOWN;
}

KRT_EXPORT int parse_board_io_ps_fru(const board_io_ps_t *buffer, board_io_ps_info_t *info) noexcept
{
    KRT_ARG(buffer, -1);
    KRT_ARG(info, -1);
    const uint8_t *img = image(buffer);

    char manufacturer[KRTINFO_PS_TEXT], product[KRTINFO_PS_TEXT], part[KRTINFO_PS_TEXT],
        version[KRTINFO_PS_TEXT], serial[KRTINFO_PS_TEXT];
    size_t area = product_area(img);
    /* No product area (offset 0): every field is absent. */
    FruFields f{img, area + 3, area == 0};
    f.text(manufacturer);
    f.text(product);
    f.text(part);
    f.text(version);
    f.text(serial);

    /* First multi-record: a DC output record; offset 0 means the image has
     * no multi-record area, and a record that would end past the image is
     * not read. */
    size_t m = size_t{img[5]} * 8;
    if (m != 0 && m + 18 <= kImage) {
        info->nominal_voltage_12 = le16(img, m + 6);
        info->max_neg_voltage_12 = le16(img, m + 8);
        info->max_pos_voltage_12 = le16(img, m + 10);
        info->max_noise_pk2pk_12 = le16(img, m + 12);
        info->min_current_ampere_12 = le16(img, m + 14);
        info->max_current_ampere_12 = le16(img, m + 16);
    }

    int idx = krt::ps_model_index(product);
    krt::str_store(info->vendor_name, KRTINFO_PS_TEXT, manufacturer);
    krt::str_store(info->product_name, KRTINFO_PS_TEXT, product);
    krt::str_store(info->product_sn, KRTINFO_PS_TEXT, serial);
    krt::str_store(info->product_ver, KRTINFO_PS_TEXT, ((0x12c6u >> idx) & 1u) ? part : version);

    if (contains(product, "PSA6")) {
        info->info_5V_ok = 1;
        info->nominal_voltage_5 = le16(img, 24);
        info->max_neg_voltage_5 = le16(img, 26);
        info->max_pos_voltage_5 = le16(img, 28);
        info->max_noise_pk2pk_5 = le16(img, 30);
        info->min_current_ampere_5 = le16(img, 32);
        info->max_current_ampere_5 = le16(img, 34);
    }
    return 0;
}

namespace {
/* Tenths: "%d.%01d <unit>"; empty for 0. */
void tenths(char *dst, uint16_t v, const char *unit)
{
    if (v == 0)
        dst[0] = '\0';
    else
        snprintf(dst, KRTINFO_PS_TEXT, "%d.%01d %s", v / 10, v % 10, unit);
}
/* An output: voltage in tenths and, when set, its power in watts. */
void output(char *volt, char *power, const uint8_t *img, size_t off)
{
    uint16_t v = le16(img, off);
    tenths(volt, v, "V");
    if (v == 0)
        power[0] = '\0';
    else
        snprintf(power, KRTINFO_PS_TEXT, "%d W", le16(img, off + 2));
}
} // namespace

KRT_EXPORT int parse_board_io_ps_legacy(const board_io_ps_t *buffer, board_io_ps_info_t *info) noexcept
{
    KRT_ARG(buffer, -1);
    KRT_ARG(info, -1);
    const uint8_t *img = image(buffer);

    /* The serial number is a C text at the start of the binary layout: it
     * ends at the first byte that is not printable (at most 63). */
    size_t n = 0;
    while (n < KRTINFO_PS_TEXT - 1 && img[n] >= 0x20 && img[n] < 0x7f)
        ++n;
    std::memcpy(info->serial_number, img, n);
    info->serial_number[n] = '\0';

    snprintf(info->board_ver, KRTINFO_PS_TEXT, "%dv%d", img[17], img[16]);
    static const char *const kRev[] = {"rev.A", "rev.B", "rev.C"};
    krt::str_store(info->board_rev, KRTINFO_PS_TEXT, img[18] < 3 ? kRev[img[18]] : "Unknown");
    snprintf(info->assembly_date, KRTINFO_PS_TEXT, "%02d/%02d/%02d", img[21], img[20], img[19]);
    uint16_t kind = le16(img, 22);
    krt::str_store(info->type_info, KRTINFO_PS_TEXT, (kind & 0x01) ? "AC" : "DC");
    krt::str_store(info->bat_info, KRTINFO_PS_TEXT, (kind & 0x10) ? "Yes" : "No");
    snprintf(info->v_in, KRTINFO_PS_TEXT, "%d V", le16(img, 24));
    static const char *const kFreq[] = {"DC", "50 Hz", "60 Hz", "50-60 Hz", "400 Hz"};
    krt::str_store(info->freq, KRTINFO_PS_TEXT, img[26] < 5 ? kFreq[img[26]] : "Unknown");
    tenths(info->ibat_max, le16(img, 30), "A");
    output(info->v_out1, info->power1, img, 32);
    output(info->v_out2, info->power2, img, 36);
    output(info->v_out3, info->power3, img, 40);
    output(info->v_out_aux, info->power_aux, img, 44);
    return 0;
}

KRT_EXPORT int parse_board_io_ps_gpio(const board_io_ps_t *buffer, board_io_ps_info_t *info) noexcept
{
    KRT_ARG(buffer, -1);
    KRT_ARG(info, -1);
    const char *model = "Unknown";
    switch ((buffer->gpio >> 5) & 0x7) {
    case 2: model = "PSA1"; break;
    case 6: model = "PSA3"; break;
    case 1: model = "PSA5"; break;
    default: break;
    }
    krt::str_store(info->product_name, KRTINFO_PS_TEXT, model);
    krt::str_store(info->type_info, KRTINFO_PS_TEXT, (buffer->gpio & 0x01) ? "AC" : "DC");
    return 0;
}

