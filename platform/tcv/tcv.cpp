/*
 * The transceiver decoders: SFF-8472 (SFP, pages A0/A2) and SFF-8636
 * (QSFP, lower memory and upper page 00), identifier and connector codes
 * from SFF-8024. Every read stays inside the 128-byte pages handed in.
 */
#include "tcv.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t kPage = TCV_PAGE_SIZE;

uint16_t be16(const uint8_t *p, size_t off)
{
    return static_cast<uint16_t>((p[off] << 8) | p[off + 1]);
}
int16_t be16s(const uint8_t *p, size_t off)
{
    return static_cast<int16_t>(be16(p, off));
}
float be_float(const uint8_t *p, size_t off)
{
    uint32_t v = (uint32_t{p[off]} << 24) | (uint32_t{p[off + 1]} << 16) | (uint32_t{p[off + 2]} << 8) |
                 p[off + 3];
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

/* A module's value as shown: a hostile page must not put NaN or infinity
 * into the record (the host prints it as JSON). */
double finite_or_zero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

/* A space-padded ASCII field into a terminated text of at most n
 * characters: stops at NUL, trailing blanks cut, bytes outside printable
 * ASCII shown as '?'. */
void copy_text(char *dst, const uint8_t *src, size_t n)
{
    size_t len = 0;
    for (; len < n && src[len] != 0; ++len)
        dst[len] = (src[len] >= 0x20 && src[len] < 0x7f) ? static_cast<char>(src[len]) : '?';
    while (len > 0 && dst[len - 1] == ' ')
        --len;
    dst[len] = '\0';
}

bool all_digits(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

/* Date code YYMMDD (then a 2-character lot code, not shown). */
void copy_date(char *dst, size_t size, const uint8_t *src)
{
    if (all_digits(src, 6)) {
        char d[11] = {'2', '0', static_cast<char>(src[0]), static_cast<char>(src[1]), '-',
                      static_cast<char>(src[2]), static_cast<char>(src[3]), '-',
                      static_cast<char>(src[4]), static_cast<char>(src[5]), '\0'};
        std::memcpy(dst, d, sizeof d < size ? sizeof d : size);
        dst[size - 1] = '\0';
        return;
    }
    copy_text(dst, src, 8);
}

bool check_code_ok(const uint8_t *p, size_t first, size_t cc)
{
    unsigned sum = 0;
    for (size_t i = first; i < cc; ++i)
        sum += p[i];
    return (sum & 0xFFu) == p[cc];
}

uint32_t extended_compliance(uint8_t code)
{
    switch (code) {
    case 0x00: return TCV_COMPLIANCE_UNKNOWN;
    case 0x01: return TCV_COMPLIANCE_100G_AOC;
    case 0x02: return TCV_COMPLIANCE_100GBASE_SR4;
    case 0x03: return TCV_COMPLIANCE_100GBASE_LR4;
    case 0x04: return TCV_COMPLIANCE_100GBASE_ER4;
    case 0x06: return TCV_COMPLIANCE_100G_CWDM4;
    case 0x0B: return TCV_COMPLIANCE_100GBASE_CR4;
    case 0x0C: return TCV_COMPLIANCE_25GBASE_CR_S;
    case 0x0D: return TCV_COMPLIANCE_25GBASE_CR_N;
    case 0x16: return TCV_COMPLIANCE_10GBASE_T;
    default: return TCV_COMPLIANCE_OTHER_EXTENDED;
    }
}

struct BitCode {
    uint8_t mask;
    uint32_t code;
};

uint32_t first_bit(uint8_t byte, const BitCode *table, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (byte & table[i].mask)
            return table[i].code;
    return TCV_COMPLIANCE_UNKNOWN;
}

constexpr BitCode k10gEth[] = {{0x10, TCV_COMPLIANCE_10GBASE_SR},
                               {0x20, TCV_COMPLIANCE_10GBASE_LR},
                               {0x40, TCV_COMPLIANCE_10GBASE_LRM},
                               {0x80, TCV_COMPLIANCE_10GBASE_ER}};
constexpr BitCode k1gEth[] = {{0x01, TCV_COMPLIANCE_1000BASE_SX}, {0x02, TCV_COMPLIANCE_1000BASE_LX},
                              {0x04, TCV_COMPLIANCE_1000BASE_CX}, {0x08, TCV_COMPLIANCE_1000BASE_T},
                              {0x40, TCV_COMPLIANCE_BASE_BX10},   {0x80, TCV_COMPLIANCE_BASE_PX},
                              {0x20, TCV_COMPLIANCE_100BASE_FX},  {0x10, TCV_COMPLIANCE_100BASE_LX}};
constexpr BitCode k40gEth[] = {{0x04, TCV_COMPLIANCE_40GBASE_SR4}, {0x02, TCV_COMPLIANCE_40GBASE_LR4},
                               {0x08, TCV_COMPLIANCE_40GBASE_CR4}, {0x01, TCV_COMPLIANCE_40G_ACTIVE_CABLE},
                               {0x10, TCV_COMPLIANCE_10GBASE_SR},  {0x20, TCV_COMPLIANCE_10GBASE_LR},
                               {0x40, TCV_COMPLIANCE_10GBASE_LRM}};

uint32_t max_u32(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

/* Raw monitor units: temperature 1/256 C, voltage 100 uV, bias 2 uA, power 0.1 uW. */
double temp_c(double raw) { return finite_or_zero(raw / 256.0); }
double volts(double raw) { return finite_or_zero(raw * 100e-6); }
double bias_ma(double raw) { return finite_or_zero(raw * 2e-3); }
double power_mw(double raw)
{
    double v = finite_or_zero(raw * 1e-4);
    return v < 0 ? 0.0 : v;
}

bool is_qsfp_id(uint8_t id)
{
    return id == TCV_ID_QSFP || id == TCV_ID_QSFP_PLUS || id == TCV_ID_QSFP28;
}

/* The common serial-ID fields: SFP page A0 and QSFP upper page 00 share
 * their layout from the vendor name on, at these offsets. */
struct IdLayout {
    size_t name, oui, pn, pn_len, rev, rev_len, sn, date;
};
constexpr IdLayout kSfpId{20, 37, 40, 16, 56, 4, 68, 84};
constexpr IdLayout kQsfpId{20, 37, 40, 16, 56, 2, 68, 84};

void decode_identity(const uint8_t *p, const IdLayout &l, tcv_info_t *rec)
{
    rec->connector_type = p[2];
    std::memcpy(rec->vendor_oui, p + l.oui, 3);
    copy_text(rec->vendor_name, p + l.name, 16);
    copy_text(rec->vendor_pn, p + l.pn, l.pn_len);
    copy_text(rec->vendor_rev, p + l.rev, l.rev_len);
    copy_text(rec->vendor_sn, p + l.sn, 16);
    copy_date(rec->vendor_date, sizeof rec->vendor_date, p + l.date);
}

void sfp_diagnostics(const uint8_t *a0, const uint8_t *a2, tcv_info_t *rec)
{
    double t = be16s(a2, 96), v = be16(a2, 98), i = be16(a2, 100), tx = be16(a2, 102),
           rx = be16(a2, 104);
    /* External calibration: slope (unsigned 8.8) and signed offset per
     * value, and a 4th-order polynomial of floats for the received power. */
    if ((a0[92] & 0x10) && !(a0[92] & 0x20)) {
        auto lin = [&](double raw, size_t slope, size_t offset) {
            return raw * (be16(a2, slope) / 256.0) + be16s(a2, offset);
        };
        i = lin(i, 76, 78);
        tx = lin(tx, 80, 82);
        t = lin(t, 84, 86);
        v = lin(v, 88, 90);
        double r = 0;
        for (size_t k = 0; k < 5; ++k) /* Rx_PWR(4) at 56 down to Rx_PWR(0) at 72 */
            r = r * rx + be_float(a2, 56 + 4 * k);
        rx = r;
    }
    rec->ddm = 1;
    rec->temperature = temp_c(t);
    rec->voltage = volts(v);
    rec->current[0] = bias_ma(i);
    rec->tx_power = power_mw(tx);
    rec->rx_power[0] = power_mw(rx);

    uint8_t st = a2[110]; /* status/control */
    if (rec->tx_disable_implemented)
        rec->tx_disable[0] = (st & 0x80) ? 1 : 0;
    if (a0[93] & 0x40) /* soft TX disable implemented */
        rec->soft_tx_disable = (st & 0x40) ? 1 : 0;
    if (rec->tx_fault_implemented)
        rec->tx_fault[0] = (st & 0x04) ? 1 : 0;
    if (rec->rx_los_implemented) {
        /* The state bit mirrors the RX_LOS pin; a module with the inverted
         * signal (A0 65 bit 2 only) drives it high while light is present. */
        bool inverted = (a0[65] & 0x06) == 0x04;
        rec->rx_los[0] = ((st & 0x02) != 0) != inverted ? 1 : 0;
    }
}

} // namespace

extern "C" {

void tcv_init(tcv_info_t *rec)
{
    if (rec)
        std::memset(rec, 0, sizeof *rec);
}

int tcv_ddm_is_supported(const uint8_t *a0, int is_qsfp)
{
    if (!a0)
        return 0;
    if (is_qsfp)
        return is_qsfp_id(a0[0]) ? 1 : 0;
    return (a0[92] & 0x40) ? 1 : 0;
}

int sfp_tcv_parse(const uint8_t *a0, const uint8_t *a2, tcv_info_t *rec)
{
    if (!a0 || !rec)
        return -1;
    rec->transceiver_type = a0[0];
    if (a0[0] != TCV_ID_SFP)
        return -1;
    rec->lanes = 1;
    rec->ok = check_code_ok(a0, 0, 63) ? 1 : 0;
    decode_identity(a0, kSfpId, rec);

    bool cable = (a0[8] & 0x0C) != 0; /* passive or active copper cable */
    if (a0[36])
        rec->compliance_type = extended_compliance(a0[36]);
    else if (uint32_t c = first_bit(a0[3], k10gEth, std::size(k10gEth)))
        rec->compliance_type = c;
    else if (cable)
        rec->compliance_type = (a0[8] & 0x04) ? TCV_COMPLIANCE_PASSIVE_CABLE : TCV_COMPLIANCE_ACTIVE_CABLE;
    else
        rec->compliance_type = first_bit(a0[6], k1gEth, std::size(k1gEth));

    /* Bytes 60-61 hold the laser wavelength, or cable compliance for a cable. */
    rec->wavelength = cable ? 0 : be16(a0, 60);
    uint32_t d = max_u32(a0[14] * 1000u, a0[15] * 100u);
    d = max_u32(d, max_u32(a0[16] * 10u, a0[17] * 10u));
    d = max_u32(d, max_u32(cable ? a0[18] : a0[18] * 10u, a0[19] * 10u));
    rec->distance = d;

    rec->rx_los_implemented = (a0[65] & 0x06) ? 1 : 0; /* bit 1 standard, bit 2 inverted */
    rec->tx_fault_implemented = (a0[65] & 0x08) ? 1 : 0;
    rec->tx_disable_implemented = (a0[65] & 0x10) ? 1 : 0;

    if (a2 && tcv_ddm_is_supported(a0, 0))
        sfp_diagnostics(a0, a2, rec);
    return 0;
}

int qsfp_tcv_parse(const uint8_t *lower, const uint8_t *upper, tcv_info_t *rec)
{
    if (!lower || !rec)
        return -1;
    rec->transceiver_type = upper ? upper[0] : lower[0];
    if (!is_qsfp_id(lower[0]))
        return -1;
    rec->lanes = TCV_LANES;
    rec->rx_los_implemented = 1; /* the LOS flags are mandatory in the lower memory */
    bool tx_power_ok = false;

    if (upper) {
        rec->ok = (is_qsfp_id(upper[0]) && check_code_ok(upper, 0, 63)) ? 1 : 0;
        decode_identity(upper, kQsfpId, rec);
        if (upper[3] & 0x80)
            rec->compliance_type = extended_compliance(upper[64]);
        else
            rec->compliance_type = first_bit(upper[3], k40gEth, std::size(k40gEth));
        bool copper = (upper[19] >> 4) >= 0x0A; /* transmitter technology (byte 147) */
        /* Bytes 186-187: wavelength in 0.05 nm, or copper attenuation. */
        rec->wavelength = copper ? 0 : static_cast<uint16_t>(be16(upper, 58) / 20);
        uint32_t d = max_u32(upper[14] * 1000u, upper[15] * 2u);
        d = max_u32(d, max_u32(upper[16], upper[17]));
        /* Byte 146: 1 m units for a cable assembly (copper, or an active
         * optical cable with no separable connector), 2 m for OM4. */
        bool assembly = copper || upper[2] == 0x23;
        rec->distance = max_u32(d, assembly ? upper[18] : upper[18] * 2u);
        rec->tx_fault_implemented = (upper[67] & 0x08) ? 1 : 0;
        rec->tx_disable_implemented = (upper[67] & 0x10) ? 1 : 0;
        tx_power_ok = (upper[92] & 0x04) != 0;
    }

    for (size_t l = 0; l < TCV_LANES; ++l) {
        rec->rx_los[l] = (lower[3] >> l) & 1;
        if (rec->tx_fault_implemented)
            rec->tx_fault[l] = (lower[4] >> l) & 1;
        if (rec->tx_disable_implemented)
            rec->tx_disable[l] = (lower[86] >> l) & 1;
    }

    if (!(lower[2] & 0x01)) { /* Data_Not_Ready clear: the monitors are valid */
        rec->ddm = 1;
        rec->temperature = temp_c(be16s(lower, 22));
        rec->voltage = volts(be16(lower, 26));
        double tx = 0;
        for (size_t l = 0; l < TCV_LANES; ++l) {
            rec->rx_power[l] = power_mw(be16(lower, 34 + 2 * l));
            rec->current[l] = bias_ma(be16(lower, 42 + 2 * l));
            if (tx_power_ok)
                tx += power_mw(be16(lower, 50 + 2 * l));
        }
        rec->tx_power = tx / TCV_LANES;
    }
    return 0;
}

} // extern "C"

static_assert(kPage == 128);
