// Transceivers end to end: dummy links named as the board's ports in the
// test's own network namespace, a board profile and a fake transceiver
// driver under KRTINFO_ROOT, and the family's prepare, filter and gc.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "interfaces/KRTinfo_sfps.h"
#include "KRTinterfaces.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "tcv_images.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <net/if.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

using krt_test::v;

namespace {

/* The descriptors' tables live for the process; free them at the end so
 * the leak check sees only real leaks. */
class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        KRTobject_reflection_clear(KRTinfo_sfps_reflection_init());
        KRTobject_reflection_clear(KRTinfo_sfp_reflection_init());
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Descriptors);

using krt_test::run;

constexpr const char kBoard[] = "units 1\n"
                                "ports-per-unit 13\n"
                                "port gigabitethernet 0/1 0 copper\n"
                                "port gigabitethernet 0/9 8 sfp 0\n"
                                "port gigabitethernet 0/10 9 sfp\n" /* cage without a module position */
                                "port tengigabitethernet 0/1 10 sfp 5\n"
                                "port fortygigabitethernet 0/1 11 qsfp 7\n";

struct Driver {
    struct Module {
        bool present;
        tcv_test::Page a0, a2;
    };
    static inline std::map<int, Module> modules;
    static inline std::vector<int> positions;
    static int ioctl(int, unsigned long req, void *arg)
    {
        auto *io = static_cast<board_io_sfp_t *>(arg);
        positions.push_back(io->position);
        if (req != KRTINFO_SFP_IOCTL || io->zero != 0)
            return -1;
        auto it = modules.find(io->position);
        if (it == modules.end())
            return -1;
        io->present = it->second.present;
        std::memcpy(io->page_a0, it->second.a0.data(), TCV_PAGE_SIZE);
        std::memcpy(io->page_a2, it->second.a2.data(), TCV_PAGE_SIZE);
        return 0;
    }
};

class Sfps : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* The links are made only in a fresh namespace (ctest's wrapper gives
         * one: nothing but lo in it), never in the machine's own. */
        private_ns_ = true;
        if (struct if_nameindex *ifs = if_nameindex()) {
            for (struct if_nameindex *i = ifs; i->if_index; ++i)
                private_ns_ = private_ns_ && std::strcmp(i->if_name, "lo") == 0;
            if_freenameindex(ifs);
        }
        if (!private_ns_)
            return;
        run({"ip", "link", "set", "lo", "up"});
        /* veth pairs: the dummy driver may not be loadable here. */
        int k = 0;
        for (const char *n : {"gi1_0_1", "gi1_0_9", "gi1_0_10", "te1_0_1", "fo1_0_1", "eth7"})
            ASSERT_EQ(run({"ip", "link", "add", n, "type", "veth", "peer", "name", "vp" + std::to_string(k++)}), 0)
                << n;
    }
    static void TearDownTestSuite()
    {
        if (!private_ns_)
            return;
        for (const char *n : {"gi1_0_1", "gi1_0_9", "gi1_0_10", "te1_0_1", "fo1_0_1", "eth7"})
            run({"ip", "link", "del", n});
    }
    void SetUp() override
    {
        if (!private_ns_)
            GTEST_SKIP() << "run inside a network namespace of its own (ctest does)";
        root_ = std::filesystem::temp_directory_path() / ("krt_sfps_" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "dev");
        std::filesystem::create_directories(root_ / "etc" / "krtinfo");
        std::ofstream(root_ / "etc" / "krtinfo" / "board") << kBoard;
        setenv("KRTINFO_ROOT", root_.c_str(), 1);
        saved_ = krt::sfps_board_ioctl();
        krt::sfps_board_ioctl() = Driver::ioctl;
        Driver::positions.clear();
        tcv_test::Qsfp q;
        Driver::modules = {{0, {true, tcv_test::Sfp().a0, tcv_test::Sfp().a2}},
                           {5, {false, {}, {}}},
                           {7, {true, q.lower, q.upper}}};
        sfps_ = static_cast<unsigned char *>(calloc(1, krt::size_sfps));
        KRTinfo_init_sfps(sfps_, nullptr);
        err_.end = err_.text;
    }
    void TearDown() override
    {
        if (!private_ns_)
            return;
        free(sfps_);
        krt::sfps_board_ioctl() = saved_;
        unsetenv("KRTINFO_ROOT");
        std::filesystem::remove_all(root_);
    }
    /* The driver's node: a character device (the null device's numbers;
     * the tests script the ioctl). */
    void add_device()
    {
        ASSERT_EQ(mknod((root_ / "dev" / "board_sfp").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
    }
    sfp_t *elem(size_t i) { return reinterpret_cast<sfp_t *>(sfps_ + 13 + i * sizeof(sfp_t)); }

    static inline bool private_ns_ = false;
    std::filesystem::path root_;
    krt::SfpBoardIoctl saved_ = nullptr;
    unsigned char *sfps_ = nullptr;
    KRTinfo_err_t err_{};
};

TEST_F(Sfps, PrepareAssignsFibrePortsAndDecodesModules)
{
    add_device();
    krt_test::LogCapture log("12:1");
    ASSERT_EQ(KRTinfo_sfps_prepare(sfps_, &err_, nullptr), 0);

    /* Only ports with a cage and a module position get an ioctl. */
    std::vector<int> pos = Driver::positions;
    std::sort(pos.begin(), pos.end());
    EXPECT_EQ(pos, (std::vector<int>{0, 5, 7}));
    EXPECT_EQ(std::string(err_.text, 14), "internal error");

    /* Elements in fibre-map order: gi1/0/9, te1/0/1, fo1/0/1. */
    sfp_t *sfp = elem(0), *empty = elem(1), *qsfp = elem(2);
    EXPECT_TRUE(krt::hdr_active(sfp));
    EXPECT_STREQ(KRTinfo_sfp_name_get(sfp), "gigabitethernet 1/0/9");
    EXPECT_EQ(sfp->sfp_present, 1);
    EXPECT_EQ(sfp->tcv.present, 1);
    EXPECT_EQ(sfp->sfp_ok, 1);
    EXPECT_EQ(sfp->ddm_support, 1);
    EXPECT_STREQ(sfp->vendor_name, "ACME OPTICS");
    EXPECT_EQ(v(sfp->wavelength), 850);
    EXPECT_DOUBLE_EQ(v(sfp->temperature), 25.5);
    EXPECT_NEAR(v(sfp->rx_power), 0.25, 1e-9);
    EXPECT_EQ(sfp->rx_los, 1);
    EXPECT_EQ(sfp->vendor_oui[0], '\0');

    EXPECT_TRUE(krt::hdr_active(empty));
    EXPECT_STREQ(KRTinfo_sfp_name_get(empty), "tengigabitethernet 1/0/1");
    EXPECT_EQ(empty->sfp_present, 0);
    EXPECT_EQ(empty->vendor_name[0], '\0');

    EXPECT_STREQ(KRTinfo_sfp_name_get(qsfp), "fortygigabitethernet 1/0/1");
    EXPECT_EQ(v(qsfp->transceiver_type), uint32_t{TCV_ID_QSFP28});
    EXPECT_STREQ(qsfp->vendor_name, "ACME QSFP") << "the QSFP decoder read the upper page";
    EXPECT_NEAR(v(qsfp->current), 8.0, 1e-9);
    EXPECT_NEAR(v(qsfp->rx_power), 0.25, 1e-9) << "mean of the four lanes";
    EXPECT_EQ(qsfp->rx_los, 1) << "any lane";
    EXPECT_EQ(qsfp->tx_disable, 1);

    for (size_t i = 3; i < KRTINFO_SFPS_COUNT; ++i) {
        EXPECT_FALSE(krt::hdr_active(elem(i))) << i;
        EXPECT_EQ(elem(i)->desc.b[0], 0xFF) << i;
    }

    /* Filter on interface names. */
    KRTinfo_sfps_filter_t f{};
    char all[] = "all", one[] = "gi1/0/9", two[] = "te1/0/1,gi1/0/9";
    ASSERT_EQ(KRTinfo_sfps_filter_init(&f, all), 0);
    EXPECT_EQ(f.active, 0);
    ASSERT_EQ(KRTinfo_sfps_filter_init(&f, one), 0);
    EXPECT_EQ(f.active, 1);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, sfp), 0);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, empty), 1);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, elem(5)), 1);
    KRTinfo_sfps_filter_init(&f, two);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, sfp), 0);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, empty), 0);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, qsfp), 1);
    /* A text past the 511 characters walked is cut at a whole item: the cut
     * "gi1/0/12" must not turn into gi1/0/1. */
    std::string longtext;
    while (longtext.size() < 504)
        longtext += "gi1/0/5,";
    longtext += "gi1/0/12";
    std::string cut = longtext.substr(0, 511);
    ASSERT_EQ(cut.substr(cut.rfind(',') + 1), "gi1/0/1") << "the plain cut would name gi1/0/1";
    KRTinfo_sfps_filter_init(&f, longtext.data());
    KRTconfig_iface_desc_t gi1;
    ASSERT_EQ(KRTconfig_iface_parse_desc("gi1/0/1", &gi1), 0);
    sfp_t probe{};
    probe.desc = gi1;
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, &probe), 1);
    /* The interface-list test every family shares: a long range feeds the
     * host's watchdog while it is walked. */
    static int wd_calls;
    wd_calls = 0;
    KRTinfo_wd_fn_set([] { return ++wd_calls, 0; });
    char range[] = "gi1/0/1-120";
    KRTinfo_sfps_filter_init(&f, range);
    ASSERT_EQ(KRTconfig_iface_parse_desc("gi1/0/120", &probe.desc), 0);
    EXPECT_EQ(KRTinfo_sfps_filter_is_filtered_object(&f, &probe), 0);
    EXPECT_GE(wd_calls, 1);
    KRTinfo_wd_fn_set(nullptr);

    /* gc returns every element to its init state. */
    EXPECT_EQ(KRTinfo_sfps_gc(sfps_, &err_, nullptr), 0);
    for (size_t i = 0; i < KRTINFO_SFPS_COUNT; ++i) {
        EXPECT_FALSE(krt::hdr_active(elem(i)));
        EXPECT_EQ(elem(i)->sfp_present, 0);
        EXPECT_EQ(elem(i)->vendor_name[0], '\0');
    }
    EXPECT_EQ(KRTinfo_sfp_name_get(elem(0)), nullptr);
}

TEST_F(Sfps, MissingDeviceShowsPortsWithoutModules)
{
    krt_test::LogCapture log("12:1");
    ASSERT_EQ(KRTinfo_sfps_prepare(sfps_, &err_, nullptr), 0);
    EXPECT_TRUE(Driver::positions.empty());
    EXPECT_TRUE(log.has("failed to open "));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(krt::hdr_active(elem(i))) << i;
        EXPECT_EQ(elem(i)->sfp_present, 0) << i;
    }
}

TEST_F(Sfps, ModuleReadPaths)
{
    add_device();
    krt_test::LogCapture log("12:1");
    KRTconfig_iface_desc_t d;
    auto port_of = [&](const char *name) {
        EXPECT_EQ(KRTconfig_iface_parse_desc(name, &d), 0) << name;
        return KRTconfig_iface_desc_to_port(&d);
    };

    KRTinfo_sfp_status_t *st = KRTinfo_get_sfp_status(port_of("gi1/0/9"));
    EXPECT_EQ(st->present, 1u);
    EXPECT_EQ(st->ddm, 1u);
    EXPECT_EQ(st->page_a2[99], tcv_test::Sfp().a2[99]);

    Driver::modules[0].a0[92] = 0; /* no diagnostics page: A2 is not copied */
    st = KRTinfo_get_sfp_status(port_of("gi1/0/9"));
    EXPECT_EQ(st->present, 1u);
    EXPECT_EQ(st->ddm, 0u);
    EXPECT_EQ(st->page_a2[99], 0);

    Driver::positions.clear();
    st = KRTinfo_get_sfp_status(port_of("gi1/0/1"));
    EXPECT_EQ(st->present, 0u);
    EXPECT_TRUE(log.has("is not sfp"));
    st = KRTinfo_get_sfp_status(port_of("gi1/0/10"));
    EXPECT_EQ(st->present, 0u);
    EXPECT_TRUE(Driver::positions.empty()) << "no ioctl without a module position";

    Driver::modules.erase(7);
    st = KRTinfo_get_sfp_status(port_of("fo1/0/1"));
    EXPECT_EQ(st->present, 0u);
    EXPECT_TRUE(log.has("failed to get SFPs info from board-driver"));
    EXPECT_EQ(KRTinfo_get_sfp_status(-5)->present, 0u);
}

TEST(SfpRecord, ByteOrderCallback)
{
    sfp_t s{};
    KRTinfo_init_sfp(&s, nullptr);
    tcv_test::Qsfp q;
    qsfp_tcv_parse(q.lower.data(), q.upper.data(), &s.tcv);
    s.tcv.present = 7; /* any non-zero byte is a set flag */
    krt::sfp_attrs_from_record(&s);
    sfp_t before = s;

    EXPECT_EQ(KRTinfo_sfp_convert_byteorder(&s, KRTINFO_BYTEORDER_NATIVE), 0);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    EXPECT_EQ(KRTinfo_sfp_convert_byteorder(&s, 4321), 0);
    EXPECT_NE(v(s.tcv.distance), v(before.tcv.distance));
    EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(&s) + 22, reinterpret_cast<char *>(&before) + 22, 144), 0)
        << "the attribute area is the framework's";
    KRTinfo_sfp_convert_byteorder(&s, 4321);
    before.tcv.present = 1;
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_EQ(KRTinfo_sfp_reflection_init()->attr_cnt, 26u);
    EXPECT_EQ(KRTinfo_sfp_reflection_init()->convert_byteorder, KRTinfo_sfp_convert_byteorder);
}

} // namespace
