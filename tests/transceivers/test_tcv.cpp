// The transceiver decoders on hand-built SFP and QSFP images.
#include "tcv.h"
#include "tcv_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using tcv_test::Qsfp;
using tcv_test::Sfp;

namespace {

template <class T> T val(T x) { return x; }

tcv_info_t decode_sfp(const Sfp &m, bool with_a2 = true, int *rc = nullptr)
{
    tcv_info_t r;
    tcv_init(&r);
    int res = sfp_tcv_parse(m.a0.data(), with_a2 ? m.a2.data() : nullptr, &r);
    if (rc)
        *rc = res;
    return r;
}

TEST(TcvSfp, DecodesIdentityAndDiagnostics)
{
    Sfp m;
    int rc = -2;
    tcv_info_t r = decode_sfp(m, true, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.present, 0) << "presence belongs to the caller";
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.ddm, 1);
    EXPECT_EQ(val(r.transceiver_type), 0x03u);
    EXPECT_EQ(val(r.connector_type), 0x07u);
    EXPECT_EQ(val(r.compliance_type), uint32_t{TCV_COMPLIANCE_10GBASE_SR});
    EXPECT_STREQ(r.vendor_name, "ACME OPTICS");
    EXPECT_STREQ(r.vendor_pn, "SR-10G-85");
    EXPECT_STREQ(r.vendor_rev, "A1");
    EXPECT_STREQ(r.vendor_sn, "SN123456");
    EXPECT_STREQ(r.vendor_date, "2019-05-21");
    EXPECT_EQ(r.vendor_oui[1], 0x90);
    EXPECT_EQ(val(r.wavelength), 850);
    EXPECT_EQ(val(r.distance), 300u);
    EXPECT_EQ(r.lanes, 1);
    EXPECT_DOUBLE_EQ(val(r.temperature), 25.5);
    EXPECT_NEAR(val(r.voltage), 3.3, 1e-9);
    EXPECT_NEAR(val(r.current[0]), 6.0, 1e-9);
    EXPECT_NEAR(val(r.tx_power), 0.5, 1e-9);
    EXPECT_NEAR(val(r.rx_power[0]), 0.25, 1e-9);
    EXPECT_EQ(r.rx_los_implemented, 1);
    EXPECT_EQ(r.rx_los[0], 1);
    EXPECT_EQ(r.tx_fault[0], 0);
    EXPECT_EQ(r.tx_disable_implemented, 1);
    EXPECT_EQ(r.soft_tx_disable, 0);
    EXPECT_EQ(val(r.current[1]), 0.0) << "an SFP has one lane";
}

TEST(TcvSfp, WithoutDiagnosticsPageOnlyA0IsDecoded)
{
    Sfp m;
    m.a0[92] = 0x00; /* no diagnostics */
    m.reseal();
    EXPECT_EQ(tcv_ddm_is_supported(m.a0.data(), 0), 0);
    for (bool with_a2 : {false, true}) {
        tcv_info_t r = decode_sfp(m, with_a2);
        EXPECT_EQ(r.ddm, 0);
        EXPECT_STREQ(r.vendor_name, "ACME OPTICS");
        EXPECT_EQ(val(r.temperature), 0.0);
        EXPECT_EQ(r.rx_los[0], 0) << "states come from page A2";
    }
    Sfp d;
    EXPECT_NE(tcv_ddm_is_supported(d.a0.data(), 0), 0);
    EXPECT_EQ(decode_sfp(d, false).ddm, 0) << "diagnostics declared but page not read";
}

TEST(TcvSfp, ExternalCalibrationAppliesSlopesOffsetsAndPolynomial)
{
    Sfp m;
    m.a0[92] = 0x58; /* diagnostics, externally calibrated */
    m.reseal();
    tcv_test::put16(m.a2, 84, 0x0200);  /* temperature slope 2.0 */
    tcv_test::put16(m.a2, 86, 0xFF00);  /* offset -256 (-1 C) */
    tcv_test::put16(m.a2, 88, 0x0100);  /* voltage slope 1.0 */
    tcv_test::put16(m.a2, 76, 0x0080);  /* bias slope 0.5 */
    tcv_test::put16(m.a2, 80, 0x0100);
    tcv_test::put16(m.a2, 82, 1000);    /* tx power offset +0.1 mW */
    tcv_test::put_float(m.a2, 68, 2.0f); /* Rx_PWR(1) */
    tcv_test::put_float(m.a2, 72, 10.0f); /* Rx_PWR(0) */
    tcv_info_t r = decode_sfp(m);
    EXPECT_DOUBLE_EQ(val(r.temperature), 50.0);
    EXPECT_NEAR(val(r.voltage), 3.3, 1e-9);
    EXPECT_NEAR(val(r.current[0]), 3.0, 1e-9);
    EXPECT_NEAR(val(r.tx_power), 0.6, 1e-9);
    EXPECT_NEAR(val(r.rx_power[0]), (2500 * 2 + 10) * 1e-4, 1e-9);
}

TEST(TcvSfp, CompliancePrecedenceAndCables)
{
    struct Case {
        const char *what;
        uint8_t b3, b6, b8, b36;
        uint32_t code;
        uint16_t wavelength;
    } cases[] = {
        {"extended code wins", 0x10, 0x01, 0, 0x02, TCV_COMPLIANCE_100GBASE_SR4, 850},
        {"10G before 1G", 0x20, 0x01, 0, 0, TCV_COMPLIANCE_10GBASE_LR, 850},
        {"1G SX", 0, 0x01, 0, 0, TCV_COMPLIANCE_1000BASE_SX, 850},
        {"1000BASE-T", 0, 0x08, 0, 0, TCV_COMPLIANCE_1000BASE_T, 850},
        {"passive cable: no wavelength", 0, 0, 0x04, 0, TCV_COMPLIANCE_PASSIVE_CABLE, 0},
        {"active cable", 0, 0, 0x08, 0, TCV_COMPLIANCE_ACTIVE_CABLE, 0},
        {"unlisted extended code", 0, 0, 0, 0x7F, TCV_COMPLIANCE_OTHER_EXTENDED, 850},
        {"nothing declared", 0, 0, 0, 0, TCV_COMPLIANCE_UNKNOWN, 850},
    };
    for (const Case &c : cases) {
        Sfp m;
        m.a0[3] = c.b3, m.a0[6] = c.b6, m.a0[8] = c.b8, m.a0[36] = c.b36;
        m.reseal();
        tcv_info_t r = decode_sfp(m);
        EXPECT_EQ(val(r.compliance_type), c.code) << c.what;
        EXPECT_EQ(val(r.wavelength), c.wavelength) << c.what;
    }
    Sfp cable;
    cable.a0[8] = 0x04;
    cable.a0[16] = cable.a0[19] = 0;
    cable.a0[18] = 3; /* copper length in metres */
    cable.reseal();
    EXPECT_EQ(val(decode_sfp(cable).distance), 3u);
    Sfp smf;
    smf.a0[14] = 10; /* 10 km */
    smf.reseal();
    EXPECT_EQ(val(decode_sfp(smf).distance), 10000u);
}

TEST(TcvSfp, LossOfSignalHonoursTheDeclaredPolarity)
{
    struct Case {
        const char *what;
        uint8_t options, status; /* A0 65, A2 110 */
        uint8_t implemented, los;
    } cases[] = {
        {"standard, light lost", 0x02, 0x02, 1, 1},
        {"standard, light present", 0x02, 0x00, 1, 0},
        {"inverted, pin low: light lost", 0x04, 0x00, 1, 1},
        {"inverted, pin high: light present", 0x04, 0x02, 1, 0},
        {"not implemented", 0x00, 0x02, 0, 0},
    };
    for (const Case &c : cases) {
        Sfp m;
        m.a0[65] = c.options;
        m.a2[110] = c.status;
        m.reseal();
        tcv_info_t r = decode_sfp(m);
        EXPECT_EQ(r.rx_los_implemented, c.implemented) << c.what;
        EXPECT_EQ(r.rx_los[0], c.los) << c.what;
    }
}

TEST(TcvSfp, BadOrHostileImages)
{
    Sfp bad_cc;
    bad_cc.a0[63] ^= 0xFF;
    int rc = -2;
    tcv_info_t r = decode_sfp(bad_cc, true, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.ok, 0) << "a wrong check code is decoded but not ok";

    Sfp not_sfp;
    not_sfp.a0[0] = TCV_ID_QSFP28;
    r = decode_sfp(not_sfp, true, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(r.vendor_name[0], '\0');

    /* Unterminated, unprintable vendor texts and a non-numeric date. */
    Sfp junk;
    for (int i = 20; i < 36; ++i)
        junk.a0[i] = static_cast<uint8_t>(0x80 + i);
    tcv_test::put_text(junk.a0, 84, 8, "XX\x01YYYY");
    junk.reseal();
    r = decode_sfp(junk);
    EXPECT_EQ(std::string(r.vendor_name), std::string(16, '?'));
    EXPECT_STREQ(r.vendor_date, "XX?YYYY");

    /* All ones with external calibration: NaN floats must not reach the record. */
    Sfp ones;
    ones.a2.fill(0xFF);
    ones.a0[92] = 0x50;
    ones.reseal();
    r = decode_sfp(ones);
    for (double d : {val(r.temperature), val(r.voltage), val(r.current[0]), val(r.tx_power), val(r.rx_power[0])})
        EXPECT_TRUE(std::isfinite(d));
    EXPECT_GE(val(r.rx_power[0]), 0.0);

    EXPECT_EQ(sfp_tcv_parse(nullptr, nullptr, &r), -1);
    EXPECT_EQ(sfp_tcv_parse(junk.a0.data(), nullptr, nullptr), -1);
    EXPECT_EQ(tcv_ddm_is_supported(nullptr, 0), 0);
}

TEST(TcvQsfp, DecodesLanesIdentityAndFlags)
{
    Qsfp m;
    tcv_info_t r;
    tcv_init(&r);
    ASSERT_EQ(qsfp_tcv_parse(m.lower.data(), m.upper.data(), &r), 0);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.ddm, 1);
    EXPECT_EQ(r.lanes, 4);
    EXPECT_EQ(val(r.transceiver_type), uint32_t{TCV_ID_QSFP28});
    EXPECT_EQ(val(r.connector_type), 0x0Cu);
    EXPECT_EQ(val(r.compliance_type), uint32_t{TCV_COMPLIANCE_100GBASE_SR4});
    EXPECT_STREQ(r.vendor_name, "ACME QSFP");
    EXPECT_STREQ(r.vendor_pn, "SR4-100G");
    EXPECT_STREQ(r.vendor_rev, "B");
    EXPECT_STREQ(r.vendor_sn, "QS0001");
    EXPECT_STREQ(r.vendor_date, "2021-01-15");
    EXPECT_EQ(val(r.wavelength), 850);
    EXPECT_EQ(val(r.distance), 100u);
    EXPECT_DOUBLE_EQ(val(r.temperature), 32.0);
    EXPECT_NEAR(val(r.voltage), 3.2, 1e-9);
    for (int l = 0; l < 4; ++l) {
        EXPECT_NEAR(val(r.rx_power[l]), 0.1 * (l + 1), 1e-9) << l;
        EXPECT_NEAR(val(r.current[l]), 8.0, 1e-9) << l;
    }
    EXPECT_NEAR(val(r.tx_power), 0.6, 1e-9);
    EXPECT_EQ(r.rx_los[0], 1);
    EXPECT_EQ(r.rx_los[1], 0);
    EXPECT_EQ(r.rx_los[2], 1);
    EXPECT_EQ(r.tx_disable[1], 1);
    EXPECT_EQ(r.tx_disable_implemented, 1);
    EXPECT_NE(tcv_ddm_is_supported(m.lower.data(), 1), 0);
}

TEST(TcvQsfp, PartialAndForeignImages)
{
    Qsfp m;
    tcv_info_t r;

    tcv_init(&r);
    EXPECT_EQ(qsfp_tcv_parse(m.lower.data(), nullptr, &r), 0) << "upper page not read";
    EXPECT_EQ(r.vendor_name[0], '\0');
    EXPECT_DOUBLE_EQ(val(r.temperature), 32.0);
    EXPECT_EQ(val(r.tx_power), 0.0) << "tx power only when the upper page declares it";

    Qsfp busy;
    busy.lower[2] = 0x01; /* data not ready */
    tcv_init(&r);
    EXPECT_EQ(qsfp_tcv_parse(busy.lower.data(), busy.upper.data(), &r), 0);
    EXPECT_EQ(r.ddm, 0);
    EXPECT_EQ(val(r.temperature), 0.0);
    EXPECT_STREQ(r.vendor_name, "ACME QSFP");

    Qsfp copper;
    copper.upper[19] = 0xA0; /* copper, unequalized */
    copper.upper[18] = 5;
    tcv_test::seal(copper.upper, 0, 63);
    tcv_init(&r);
    qsfp_tcv_parse(copper.lower.data(), copper.upper.data(), &r);
    EXPECT_EQ(val(r.wavelength), 0);
    EXPECT_EQ(val(r.distance), 100u) << "longest of OM3 100 m and 5 m of copper";

    /* Byte 146: metres for a cable assembly, 2 m units for OM4 fibre. */
    struct LenCase {
        const char *what;
        uint8_t connector, technology, b146;
        uint32_t distance;
    } lens[] = {
        {"OM4 behind an MPO", 0x0C, 0x00, 30, 60},
        {"active optical cable", 0x23, 0x00, 30, 30},
        {"copper cable", 0x23, 0xA0, 7, 7},
    };
    for (const LenCase &c : lens) {
        Qsfp q;
        q.upper[2] = c.connector, q.upper[19] = c.technology;
        q.upper[15] = 0, q.upper[18] = c.b146;
        tcv_test::seal(q.upper, 0, 63);
        tcv_init(&r);
        ASSERT_EQ(qsfp_tcv_parse(q.lower.data(), q.upper.data(), &r), 0) << c.what;
        EXPECT_EQ(val(r.distance), c.distance) << c.what;
    }

    Sfp sfp;
    tcv_init(&r);
    EXPECT_EQ(qsfp_tcv_parse(sfp.a0.data(), sfp.a2.data(), &r), -1);
    EXPECT_EQ(tcv_ddm_is_supported(sfp.a0.data(), 1), 0);
    EXPECT_EQ(qsfp_tcv_parse(nullptr, m.upper.data(), &r), -1);
}

} // namespace
