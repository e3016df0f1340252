// NetFlow statistics: copies of driver records built here; the device
// read against a root without the device and with a plain file in its
// place.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "lh.h"
#include "traffic/KRTinfo_netflow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

extern "C" {
void KRTinfo_init_netflow(void *o, void *parent) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_statistics_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_statistics_cpu_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_statistics_metrics_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_statistics_metric_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_statistics_cpu_metrics_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_netflow_statistics_cpu_metric_reflection_init(void) noexcept;
int KRTinfo_netflow_statistics_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netflow_statistics_cpu_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netflow_statistics_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_netflow_statistics_metric_name_set(void *o, const char *name) noexcept;
char *KRTinfo_netflow_statistics_metric_name_get(void *o) noexcept;
}

namespace {

namespace fs = std::filesystem;

class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto *f : {KRTinfo_netflow_reflection_init, KRTinfo_netflow_statistics_reflection_init,
                        KRTinfo_netflow_statistics_cpu_reflection_init, KRTinfo_netflow_statistics_metrics_reflection_init,
                        KRTinfo_netflow_statistics_metric_reflection_init,
                        KRTinfo_netflow_statistics_cpu_metrics_reflection_init,
                        KRTinfo_netflow_statistics_cpu_metric_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Descriptors);

struct Netflow : ::testing::Test {
    krt_test::Mem nf = krt_test::object(krt::size_netflow, KRTinfo_init_netflow);
    netflow_statistics_t *stats() { return reinterpret_cast<netflow_statistics_t *>(nf.get() + 13); }
    netflow_statistics_cpu_t *cpu() { return reinterpret_cast<netflow_statistics_cpu_t *>(nf.get() + 268); }
};

TEST_F(Netflow, GlobalRecordCopy)
{
    netflow_stats_ioctl_t rec{};
    rec.natevents_enabled = 1;
    rec.flows_peak_reached = 0xFFFFFFFFu;
    for (int i = 0; i < 11; ++i)
        rec.counters[i] = 1000 + i;
    const char *names[] = {"abcdefghijklmno", "short", ""}; // 15 characters are cut to 14
    for (int k = 0; k < 3; ++k) {
        memcpy(rec.metrics[k].name, names[k], strlen(names[k]));
        rec.metrics[k].bits = 10 + k;
        rec.metrics[k].packets = 20 + k;
    }
    memset(rec.metrics[2].name, 'z', 16); // no terminator in the driver's field
    krt::netflow::copy_stats(stats(), rec);
    const netflow_statistics_t &s = *stats();
    EXPECT_EQ(s.natevents_enabled, 1);
    EXPECT_EQ(krt_test::v(s.flows_peak_reached), 0xFFFFFFFFull);
    EXPECT_EQ(krt_test::v(s.natevents_count_start), 1000u);
    EXPECT_EQ(krt_test::v(s.inpdu_mem), 1010u);
    EXPECT_STREQ(KRTinfo_netflow_statistics_metric_name_get(stats()->metrics.element), "abcdefghijklmn");
    EXPECT_STREQ(s.metrics.element[1].name, "short");
    EXPECT_STREQ(s.metrics.element[2].name, "zzzzzzzzzzzzzz");
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(krt::hdr_active(&s.metrics.element[k]));
        EXPECT_EQ(krt_test::v(s.metrics.element[k].packets), 20u + k);
    }

    // The host's name set: bounded, an empty name changes nothing.
    KRTinfo_netflow_statistics_metric_name_set(&stats()->metrics.element[1], "");
    EXPECT_STREQ(s.metrics.element[1].name, "short");
    KRTinfo_netflow_statistics_metric_name_set(&stats()->metrics.element[1], "0123456789abcdefXYZ");
    EXPECT_STREQ(s.metrics.element[1].name, "0123456789abcd");

    // Byte order: 1234 leaves the record, another order reverses the six
    // metric counters and nothing else.
    std::vector<char> before(nf.get() + 13, nf.get() + 13 + sizeof s);
    KRTinfo_netflow_statistics_convert_byteorder(stats(), 1234);
    EXPECT_EQ(memcmp(before.data(), stats(), sizeof s), 0);
    KRTinfo_netflow_statistics_convert_byteorder(stats(), 4321);
    std::vector<char> after(nf.get() + 13, nf.get() + 13 + sizeof s);
    for (size_t off : {151u, 159u, 195u, 203u, 239u, 247u}) {
        std::reverse(after.begin() + static_cast<long>(off), after.begin() + static_cast<long>(off) + 8);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(krt_test::v(s.metrics.element[0].bits), 10ull << 56);
}

TEST_F(Netflow, PerProcessorEntriesFollowTheProcessorCount)
{
    netflow_cpu_stats_ioctl_t rec{};
    rec.export_rate = 77;
    for (int i = 0; i < 7; ++i)
        rec.counters[i] = 500 + i;
    for (int i = 0; i < 128; ++i) {
        snprintf(rec.cpus[i].name, sizeof rec.cpus[i].name, "cpu%d", i);
        rec.cpus[i].pps = 100 + i;
        rec.cpus[i].drop_size = 9;
    }
    memcpy(rec.cpus[0].name, "12345678", 8); // 8 characters are cut to 7
    const struct {
        const char *nprocs;
        int rc;
        int active;
    } cases[] = {{"4", 0, 5}, {"24", 0, 25}, {"25", -1, 0}, {"127", -1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nprocs);
        auto fresh = krt_test::object(krt::size_netflow, KRTinfo_init_netflow);
        auto *o = reinterpret_cast<netflow_statistics_cpu_t *>(fresh.get() + 268);
        setenv("KRTINFO_NPROCS", c.nprocs, 1);
        krt_test::LogCapture log("12:1");
        EXPECT_EQ(krt::netflow::copy_cpu_stats(o, rec, lh_sysinfo_get_nprocs() + 1), c.rc);
        EXPECT_EQ(krt_test::v(o->export_rate), 77u); // the totals always
        EXPECT_EQ(krt_test::v(o->traffic_lost_flows), 506u);
        int active = 0;
        for (const auto &e : o->metrics.element)
            active += krt::hdr_active(&e);
        EXPECT_EQ(active, c.active);
        if (c.rc == 0) {
            EXPECT_STREQ(o->metrics.element[0].name, "1234567");
            EXPECT_EQ(krt_test::v(o->metrics.element[c.active - 1].pps), 100u + c.active - 1);
            EXPECT_EQ(krt_test::v(o->metrics.element[c.active - 1].drop_size), 9u);
        } else {
            EXPECT_TRUE(log.has("metrics count is bigger than table size (" + std::to_string(atoi(c.nprocs) + 1) +
                                " > 25)"));
        }
    }
    unsetenv("KRTINFO_NPROCS");
}

TEST_F(Netflow, DeviceMissingOrNotTheDriver)
{
    char tmpl[] = "/tmp/krt_netflow_XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("KRTINFO_ROOT", root.c_str(), 1);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    {
        krt_test::LogCapture log("12:1");
        EXPECT_EQ(KRTinfo_netflow_statistics_prepare(stats(), &err, nullptr), -1);
        EXPECT_EQ(KRTinfo_netflow_statistics_cpu_prepare(cpu(), &err, nullptr), -1);
        EXPECT_EQ(log.count("open '" + root + "/dev/netflow' failed: No such file or directory"), 2u);
        EXPECT_TRUE(log.has("<KRTinfo_get_netflow_statistics> KRTinfo_get_netflow_statistics failed"));
        EXPECT_TRUE(log.has("<KRTinfo_netflow_statistics_cpu_prepare> KRTinfo_get_netflow_statistics_cpu failed"));
    }
    fs::create_directories(root + "/dev");
    std::ofstream(root + "/dev/netflow") << "not a device";
    {
        krt_test::LogCapture log("12:1");
        EXPECT_EQ(KRTinfo_netflow_statistics_prepare(stats(), &err, nullptr), -1);
        EXPECT_EQ(KRTinfo_netflow_statistics_cpu_prepare(cpu(), &err, nullptr), -1);
        // Not a character device: refused at the open, never handed an ioctl.
        EXPECT_EQ(log.count("open '" + root + "/dev/netflow' failed: Invalid argument"), 2u);
    }
    EXPECT_STREQ(err.text, ""); // nothing is written for the user
    for (const auto &e : stats()->metrics.element)
        EXPECT_FALSE(krt::hdr_active(&e));
    unsetenv("KRTINFO_ROOT");
    fs::remove_all(root);
}

} // namespace
