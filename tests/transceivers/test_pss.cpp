// Power supplies: the three EEPROM decoders on hand-built images and the
// container's prepare against a fake board driver under KRTINFO_ROOT.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "interfaces/KRTinfo_pss.h"
#include "krt_test_log.h"
#include "ps_images.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using krt_test::v;

namespace {

/* The descriptors' tables live for the process; free them at the end so
 * the leak check sees only real leaks. */
class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        KRTobject_reflection_clear(KRTinfo_pss_reflection_init());
        KRTobject_reflection_clear(KRTinfo_ps_reflection_init());
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Descriptors);

board_io_ps_info_t decode(int (*fn)(const board_io_ps_t *, board_io_ps_info_t *), const board_io_ps_t &b)
{
    board_io_ps_info_t i{};
    EXPECT_EQ(fn(&b, &i), 0);
    return i;
}

TEST(PsMapType, RecognisesLayouts)
{
    struct Case {
        const char *what;
        board_io_ps_t img;
        int type;
    } cases[] = {
        {"legacy model prefix", ps_test::legacy(), KRTINFO_PS_MAP_LEGACY},
        {"FRU", ps_test::standard_fru(), KRTINFO_PS_MAP_FRU},
        {"FRU, lower-case maker", ps_test::fru({"dovan", "PSA1"}), KRTINFO_PS_MAP_FRU},
        {"empty manufacturer", ps_test::fru({"", "PSA1"}), KRTINFO_PS_MAP_UNKNOWN},
        {"longer maker name", ps_test::fru({"DOVANX", "PSA1"}), KRTINFO_PS_MAP_UNKNOWN},
        {"no product area", ps_test::fru({"DOVAN"}, 0), KRTINFO_PS_MAP_UNKNOWN},
        {"area past the image", ps_test::fru({}, 0, 0), KRTINFO_PS_MAP_UNKNOWN},
        {"blank image", board_io_ps_t{}, KRTINFO_PS_MAP_UNKNOWN},
    };
    cases[6].img.eeprom[4] = 0x20; /* 256: beyond the last byte */
    for (const Case &c : cases)
        EXPECT_EQ(ps_get_eeprom_map_type(&c.img), c.type) << c.what;

    /* Manufacturer field whose text would run past the end. */
    board_io_ps_t edge{};
    edge.eeprom[4] = 31;          /* area at 248, field at 251 */
    edge.eeprom[251] = 0xC0 | 5;  /* 5 bytes from 252: one too many */
    std::memcpy(edge.eeprom + 252, "DOVA", 4);
    EXPECT_EQ(ps_get_eeprom_map_type(&edge), KRTINFO_PS_MAP_UNKNOWN);
    EXPECT_EQ(ps_get_eeprom_map_type(nullptr), KRTINFO_PS_MAP_UNKNOWN);
}

TEST(PsFru, ModelIndexOrder)
{
    struct Case {
        const char *name;
        int index;
    } cases[] = {
        {"PSA2", 0},
        {"psa2 rev.b", 1},
        {"PSA3 48/12 rev.B1", 2},
        {"PSA3 220/12", 3},
        {"PSA3 220/12 REV.B", 4},
        {"PSA3 220/12 REV.C", 5},
        {"PSA3 220/12 REV.C1", 6}, /* not 5: REV.C1 is tested first */
        {"PSA3 220/12 REV.D", 7},
        {"PSA3 48/12", 8},
        {"PSA4 220/12", 9},
        {"PSA5 220/12", 10},
        {"PSA5 220/12 REV.B", 11},
        {"PSA5 220/12 REV.C", 12},
        {"PSA5 220/12 Rev.C1", 13},
        {"PSA5 48/12", 14},
        {"PSA6 220/12", 15},
        {"PSA6 48/12", 16},
        {"PSA4 48/12", 17},
        {"PSA3", 17},
        {"PSA6", 17},
        {"UNUSED", 17},
        {"PSA2 PSA3 220/12", 0}, /* models are tried in order */
    };
    for (const Case &c : cases)
        EXPECT_EQ(krt::ps_model_index(c.name), c.index) << c.name;
}

TEST(PsFru, DecodesFieldsRatingsAndVersionChoice)
{
    board_io_ps_info_t i = decode(parse_board_io_ps_fru, ps_test::standard_fru());
    EXPECT_STREQ(i.vendor_name, "DOVAN");
    EXPECT_STREQ(i.product_name, "PSA3 220/12 REV.C1");
    EXPECT_STREQ(i.product_sn, "S0001");
    EXPECT_STREQ(i.product_ver, "PN-42") << "index 6 shows the part number";
    EXPECT_EQ(v(i.nominal_voltage_12), 1200);
    EXPECT_EQ(v(i.max_neg_voltage_12), 1201);
    EXPECT_EQ(v(i.max_pos_voltage_12), 1202);
    EXPECT_EQ(v(i.max_noise_pk2pk_12), 1203);
    EXPECT_EQ(v(i.min_current_ampere_12), 1204);
    EXPECT_EQ(v(i.max_current_ampere_12), 1205);
    EXPECT_EQ(v(i.max_noise_voltage_12), 0);
    EXPECT_EQ(i.info_5V_ok, 0);
    EXPECT_EQ(v(i.nominal_voltage_5), 0);

    EXPECT_STREQ(decode(parse_board_io_ps_fru, ps_test::standard_fru("PSA3 220/12 REV.C")).product_ver, "V3");

    board_io_ps_t psa6 = ps_test::standard_fru("PSA6 48/12");
    for (int k = 0; k < 6; ++k)
        ps_test::le16(psa6, 24 + 2 * k, static_cast<uint16_t>(500 + k));
    i = decode(parse_board_io_ps_fru, psa6);
    EXPECT_EQ(i.info_5V_ok, 1);
    EXPECT_EQ(v(i.nominal_voltage_5), 500);
    EXPECT_EQ(v(i.max_neg_voltage_5), 501);
    EXPECT_EQ(v(i.max_pos_voltage_5), 502);
    EXPECT_EQ(v(i.max_noise_pk2pk_5), 503);
    EXPECT_EQ(v(i.min_current_ampere_5), 504);
    EXPECT_EQ(v(i.max_current_ampere_5), 505);
}

TEST(PsFru, ShortAndHostileImagesStayInBounds)
{
    board_io_ps_info_t i = decode(parse_board_io_ps_fru, ps_test::fru({"DOVAN", "", "P", "V", "S"}));
    EXPECT_STREQ(i.product_name, "UNUSED");
    EXPECT_STREQ(i.product_ver, "V");

    /* A 63-byte field that ends exactly at the image's end is read whole;
     * the fields after it are absent. */
    board_io_ps_t tail{};
    tail.eeprom[4] = 23; /* area at 184, first field at 187 */
    tail.eeprom[187] = 0xC0 | 3;
    std::memcpy(tail.eeprom + 188, "ABC", 3);
    tail.eeprom[191] = 0xC0 | 63; /* 192..254 */
    std::memset(tail.eeprom + 192, 'x', 63);
    tail.eeprom[255] = 0xC0 | 63; /* would run to 318 */
    i = decode(parse_board_io_ps_fru, tail);
    EXPECT_STREQ(i.vendor_name, "ABC");
    EXPECT_EQ(std::string(i.product_name), std::string(63, 'x'));
    EXPECT_STREQ(i.product_ver, "UNUSED");
    EXPECT_STREQ(i.product_sn, "UNUSED");

    /* Product area and multi-record offsets past the end; unprintable text. */
    board_io_ps_t far = ps_test::fru({"DOVAN\x01\xff"});
    far.eeprom[4] = 0xFF;
    far.eeprom[5] = 31; /* record at 248 would end at 266 */
    ps_test::le16(far, 248 + 6, 999);
    i = decode(parse_board_io_ps_fru, far);
    EXPECT_STREQ(i.vendor_name, "UNUSED");
    EXPECT_EQ(v(i.nominal_voltage_12), 0);

    board_io_ps_t junk = ps_test::fru({"DOVAN\x01\xff", "P"}, 8, 0);
    i = decode(parse_board_io_ps_fru, junk);
    EXPECT_STREQ(i.vendor_name, "DOVAN??");
    EXPECT_EQ(v(i.nominal_voltage_12), 0) << "offset 0: no multi-record area";

    board_io_ps_info_t out{};
    EXPECT_EQ(parse_board_io_ps_fru(nullptr, &out), -1);
    EXPECT_EQ(parse_board_io_ps_fru(&junk, nullptr), -1);
    EXPECT_EQ(parse_board_io_ps_legacy(nullptr, &out), -1);
    EXPECT_EQ(parse_board_io_ps_gpio(&junk, nullptr), -1);
}

TEST(PsLegacy, DecodesTheFixedLayout)
{
    board_io_ps_info_t i = decode(parse_board_io_ps_legacy, ps_test::legacy());
    EXPECT_STREQ(i.serial_number, "PSA2-0042");
    EXPECT_STREQ(i.board_ver, "2v3");
    EXPECT_STREQ(i.board_rev, "rev.B");
    EXPECT_STREQ(i.assembly_date, "15/06/21");
    EXPECT_STREQ(i.type_info, "AC");
    EXPECT_STREQ(i.bat_info, "Yes");
    EXPECT_STREQ(i.v_in, "230 V");
    EXPECT_STREQ(i.freq, "50 Hz");
    EXPECT_STREQ(i.ibat_max, "2.5 A");
    EXPECT_STREQ(i.v_out1, "12.0 V");
    EXPECT_STREQ(i.power1, "60 W");
    EXPECT_STREQ(i.v_out2, "");
    EXPECT_STREQ(i.power2, "");
    EXPECT_STREQ(i.v_out3, "3.3 V");
    EXPECT_STREQ(i.power3, "10 W");
    EXPECT_STREQ(i.v_out_aux, "");

    board_io_ps_t odd = ps_test::legacy();
    odd.eeprom[18] = 7;
    odd.eeprom[26] = 9;
    ps_test::le16(odd, 22, 0);
    ps_test::le16(odd, 30, 0);
    ps_test::le16(odd, 32, 0);
    ps_test::le16(odd, 40, 0);
    i = decode(parse_board_io_ps_legacy, odd);
    EXPECT_STREQ(i.board_rev, "Unknown");
    EXPECT_STREQ(i.freq, "Unknown");
    EXPECT_STREQ(i.type_info, "DC");
    EXPECT_STREQ(i.bat_info, "No");
    EXPECT_STREQ(i.ibat_max, "");
    for (const char *t : {i.v_out1, i.power1, i.v_out2, i.power2, i.v_out3, i.power3, i.v_out_aux, i.power_aux})
        EXPECT_STREQ(t, "");

    /* No terminator anywhere: the serial number stops at 63 characters. */
    board_io_ps_t full{};
    std::memset(full.eeprom, 'P', sizeof full.eeprom);
    i = decode(parse_board_io_ps_legacy, full);
    EXPECT_EQ(std::string(i.serial_number), std::string(63, 'P'));
}

TEST(PsGpio, ModelAndSupplyFromTheStrap)
{
    struct Case {
        uint8_t gpio;
        const char *model, *type;
    } cases[] = {
        {0x40, "PSA1", "DC"}, {0xC1, "PSA3", "AC"}, {0x21, "PSA5", "AC"},
        {0x00, "Unknown", "DC"}, {0xE0, "Unknown", "DC"},
    };
    for (const Case &c : cases) {
        board_io_ps_t b{};
        b.gpio = c.gpio;
        board_io_ps_info_t i = decode(parse_board_io_ps_gpio, b);
        EXPECT_STREQ(i.product_name, c.model) << int{c.gpio};
        EXPECT_STREQ(i.type_info, c.type) << int{c.gpio};
    }
}

/* ---- The container against a fake driver ------------------------------------ */

struct Driver {
    static inline std::vector<board_io_ps_t> units;
    static inline int calls = 0;
    static inline int fail_unit = -1;
    static int ioctl(int, unsigned long req, void *arg)
    {
        ++calls;
        auto *b = static_cast<board_io_ps_t *>(arg);
        if (req != KRTINFO_PS_IOCTL || b->unit >= units.size() || b->unit == fail_unit)
            return -1;
        uint8_t unit = b->unit;
        *b = units[unit];
        b->unit = unit;
        return 0;
    }
};

class PssPrepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::filesystem::temp_directory_path() / ("krt_pss_" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "dev");
        setenv("KRTINFO_ROOT", root_.c_str(), 1);
        saved_ = krt::pss_board_ioctl();
        krt::pss_board_ioctl() = Driver::ioctl;
        Driver::calls = 0;
        Driver::fail_unit = -1;
        KRTinfo_init_pss(pss_, nullptr);
    }
    void TearDown() override
    {
        KRTinfo_pss_gc(pss_, nullptr, nullptr);
        krt::pss_board_ioctl() = saved_;
        unsetenv("KRTINFO_ROOT");
        std::filesystem::remove_all(root_);
    }
    /* The driver's node: a character device (the null device's numbers;
     * the tests script the ioctl). */
    void add_device()
    {
        ASSERT_EQ(mknod((root_ / "dev" / "board_ps").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
    }
    ps_t *unit(size_t i) { return static_cast<ps_t *>(krt::slot_get(pss_, i)); }

    std::filesystem::path root_;
    krt::BoardIoctl saved_ = nullptr;
    alignas(8) unsigned char pss_[krt::size_pss]{};
    KRTinfo_err_t err_{};
};

TEST_F(PssPrepare, ReadsBothUnits)
{
    add_device();
    board_io_ps_t u0 = ps_test::standard_fru("PSA6 220/12");
    u0.present = 1, u0.ok = 1;
    uint32_t temp = 0x00AB0031; /* only the low 16 bits count */
    std::memcpy(reinterpret_cast<char *>(&u0) + offsetof(board_io_ps_t, temperature), &temp, 4);
    board_io_ps_t u1 = ps_test::legacy();
    u1.present = 1;
    Driver::units = {u0, u1};

    krt_test::LogCapture log("12:1");
    ASSERT_EQ(KRTinfo_pss_prepare(pss_, &err_, nullptr), 0);
    ASSERT_NE(unit(0), nullptr);
    ASSERT_NE(unit(1), nullptr);
    const board_io_ps_info_t &a = unit(0)->info, &b = unit(1)->info;
    EXPECT_TRUE(krt::hdr_active(unit(0)));
    EXPECT_EQ(krt::hdr_parent(unit(0)), static_cast<void *>(pss_));
    EXPECT_EQ(a.unit, 0);
    EXPECT_EQ(a.present, 1);
    EXPECT_EQ(v(a.temperature), 0x31);
    EXPECT_EQ(v(a.map_type), KRTINFO_PS_MAP_FRU);
    EXPECT_STREQ(a.product_name, "PSA6 220/12");
    EXPECT_EQ(a.info_5V_ok, 1);
    EXPECT_EQ(b.unit, 1);
    EXPECT_EQ(v(b.map_type), KRTINFO_PS_MAP_LEGACY);
    EXPECT_STREQ(b.serial_number, "PSA2-0042");
    EXPECT_STREQ(b.product_name, "");
    EXPECT_EQ(err_.text[0], '\0') << "no text goes into the error record";

    /* Filter on the product name, exactly. */
    KRTinfo_iface_filter_t f{};
    char all[] = "all", name[] = "PSA6 220/12", part[] = "PSA6";
    ASSERT_EQ(KRTinfo_pss_filter_init(&f, all), 0);
    EXPECT_EQ(f.active, 0);
    ASSERT_EQ(KRTinfo_pss_filter_init(&f, name), 0);
    EXPECT_EQ(f.active, 1);
    EXPECT_EQ(KRTinfo_pss_filter_is_filtered_object(&f, unit(0)), 0);
    EXPECT_EQ(KRTinfo_pss_filter_is_filtered_object(&f, unit(1)), 1);
    KRTinfo_pss_filter_init(&f, part);
    EXPECT_EQ(KRTinfo_pss_filter_is_filtered_object(&f, unit(0)), 1);
    EXPECT_STREQ(KRTinfo_ps_name_get(unit(0)), "PSA6 220/12");

    /* Without a gc both slots are still in use. */
    EXPECT_EQ(KRTinfo_pss_prepare(pss_, &err_, nullptr), -1);
    EXPECT_TRUE(log.has("KRTinfo_pss_create_ps failed"));

    EXPECT_EQ(KRTinfo_pss_gc(pss_, nullptr, nullptr), 0);
    EXPECT_EQ(unit(0), nullptr);
    EXPECT_EQ(unit(1), nullptr);
}

TEST_F(PssPrepare, UnrecognisedImageFallsBackToTheStrap)
{
    add_device();
    board_io_ps_t blank{};
    blank.gpio = 0x40;
    Driver::units = {blank, blank};
    krt_test::LogCapture log("12:1");
    ASSERT_EQ(KRTinfo_pss_prepare(pss_, &err_, nullptr), 0);
    EXPECT_STREQ(unit(0)->info.product_name, "PSA1");
    EXPECT_EQ(v(unit(0)->info.map_type), KRTINFO_PS_MAP_UNKNOWN);
    EXPECT_TRUE(log.has("PS1 has an unrecognized EEPROM map"));
}

TEST_F(PssPrepare, DriverFailures)
{
    krt_test::LogCapture log("12:1");
    /* No device: unit 0 stays allocated with its header, unit 1 is not read. */
    EXPECT_EQ(KRTinfo_pss_prepare(pss_, &err_, nullptr), -1);
    EXPECT_TRUE(log.has("Failed to open "));
    ASSERT_NE(unit(0), nullptr);
    EXPECT_EQ(unit(1), nullptr);
    EXPECT_EQ(unit(0)->info.present, 0);
    EXPECT_EQ(Driver::calls, 0);
    KRTinfo_pss_gc(pss_, nullptr, nullptr);

    add_device();
    Driver::units = {ps_test::legacy(), ps_test::legacy()};
    Driver::fail_unit = 1;
    EXPECT_EQ(KRTinfo_pss_prepare(pss_, &err_, nullptr), -1);
    EXPECT_TRUE(log.has("Failed ioctl"));
    EXPECT_STREQ(unit(0)->info.serial_number, "PSA2-0042");
    ASSERT_NE(unit(1), nullptr);
}

TEST(PsElement, NameSetDefaultAndClear)
{
    ps_t ps{};
    KRTinfo_init_ps(&ps, nullptr);
    EXPECT_EQ(KRTinfo_ps_name_set(&ps, "PSA5"), 0);
    EXPECT_STREQ(KRTinfo_ps_name_get(&ps), "PSA5");
    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_ps_name_set(&ps, ""), -1);
    EXPECT_TRUE(log.has("IS_LE check failed: strlen(name)"));
    std::string longname(100, 'n');
    KRTinfo_ps_name_set(&ps, longname.c_str());
    EXPECT_EQ(std::strlen(ps.info.product_name), 63u);

    auto *d = static_cast<ps_t *>(KRTinfo_ps_default_get());
    EXPECT_EQ(d, KRTinfo_ps_default_get());
    EXPECT_EQ(krt::hdr_type(d), uint32_t{KRTinfo_type__ps});
    EXPECT_EQ(krt::hdr_parent(d), nullptr);

    alignas(8) unsigned char pss[krt::size_pss]{};
    KRTinfo_init_pss(pss, nullptr);
    KRTinfo_err_t err{};
    EXPECT_EQ(KRTinfo_pss_clear(pss, 0, &err), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: *ps_ptr"));
    krt::slot_set(pss, 1, calloc(1, sizeof(ps_t)));
    EXPECT_EQ(KRTinfo_pss_clear(pss, 1, &err), 0);
    EXPECT_EQ(krt::slot_get(pss, 1), nullptr);

    KRTobject_reflection_t *r = KRTinfo_pss_reflection_init();
    EXPECT_EQ(r->obj_cnt, 2u);
    EXPECT_EQ(r->filter_init, KRTinfo_pss_filter_init);
    EXPECT_EQ(KRTinfo_ps_reflection_init()->attr_cnt, 42u);
}

} // namespace
