// CPU load, processes and the system summary: the host's create, search
// and clear functions, the two filters, names, byte order and the uptime.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "if_decls.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kUtil = 13;       // cpus_utilization inside cpu
constexpr size_t kProcs = 218;     // processes inside cpu
constexpr size_t kSamples = 2417;  // sample-block pointers inside processes

template <class T> T at(const void *o, size_t off)
{
    T v;
    memcpy(&v, static_cast<const char *>(o) + off, sizeof v);
    return v;
}
template <class T> void put(void *o, size_t off, T v)
{
    memcpy(static_cast<char *>(o) + off, &v, sizeof v);
}

class Cpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        cpu_ = static_cast<char *>(calloc(1, krt::size_cpu));
        memset(cpu_, 0xAB, krt::size_cpu);
        KRTinfo_init_cpu(cpu_, nullptr);
        krt::err_reset(&err_);
    }
    void TearDown() override
    {
        for (int i = 0; i < 24; ++i)
            if (krt::slot_get(util(), i))
                KRTinfo_cpus_utilization_clear(util(), i, &err_);
        for (int i = 0; i < 300; ++i)
            if (krt::slot_get(procs(), i))
                KRTinfo_processes_clear(procs(), i, &err_);
        free(cpu_);
    }
    char *util() { return cpu_ + kUtil; }
    char *procs() { return cpu_ + kProcs; }
    char *slot(char *list, int i) { return list + 13 + 8 * i; }
    void *process(int i) { return krt::slot_get(procs(), i); }
    int new_process(int pid, const char *name, double five_sec = 0.0)
    {
        const uint32_t key = static_cast<uint32_t>(pid);
        int idx = KRTinfo_processes_create_process(procs(), &key, 4, &err_);
        if (idx >= 0) {
            put<int32_t>(process(idx), 17, pid);
            strcpy(static_cast<char *>(process(idx)) + 21, name);
            put<double>(process(idx), 103, five_sec);
        }
        return idx;
    }

    char *cpu_ = nullptr;
    KRTinfo_err_t err_{};
};

TEST_F(Cpu, InitLaysOutBothMembersAndEmptySlots)
{
    EXPECT_EQ(krt::hdr_type(cpu_), KRTinfo_type__cpu);
    EXPECT_TRUE(krt::hdr_active(cpu_));
    EXPECT_EQ(krt::hdr_type(util()), KRTinfo_type__cpus_utilization);
    EXPECT_EQ(krt::hdr_parent(util()), cpu_);
    EXPECT_EQ(krt::hdr_type(procs()), KRTinfo_type__processes);
    EXPECT_EQ(krt::hdr_parent(procs()), cpu_);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(krt::slot_get(procs(), i), nullptr);
        ASSERT_EQ(at<void *>(procs(), kSamples + 8 * i), nullptr);
    }
    EXPECT_EQ(at<uint32_t>(procs(), 2413), 0u);
    EXPECT_EQ(at<uint64_t>(procs(), 4817), 0u);

    const KRTobject_reflection_t *r = KRTinfo_cpu_reflection_init();
    ASSERT_EQ(r->obj_cnt, 2u);
    EXPECT_EQ(r->obj_enum_base, 1u);
    KRTobject_reflection_obj_t c0, c1;
    memcpy(&c0, &r->obj[0], sizeof c0);
    memcpy(&c1, &r->obj[1], sizeof c1);
    EXPECT_STREQ(krt_test::v(c0.name), "processes");
    EXPECT_EQ(krt_test::v(c0.offset), 218u);
    EXPECT_STREQ(krt_test::v(c1.name), "utilization");

    const KRTobject_reflection_t *p = KRTinfo_process_reflection_init();
    ASSERT_EQ(p->attr_cnt, 6u);
    const char *sorted[] = {"five-min-util", "five-sec-util", "memory-usage", "name", "one-min-util", "pid"};
    for (size_t i = 0; i < 6; ++i) {
        KRTobject_reflection_attr_t a;
        memcpy(&a, &p->attr[i], sizeof a);
        EXPECT_STREQ(krt_test::v(a.name), sorted[i]);
    }
}

TEST_F(Cpu, CreateCpuRefusesOccupiedSlotAndBadSizeAndNames)
{
    krt_test::LogCapture log;
    uint32_t n = 3;
    ASSERT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 0), &n, 4, util()), 0);
    void *e = krt::slot_get(util(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__cpu_utilization);
    EXPECT_TRUE(krt::hdr_active(e));
    EXPECT_EQ(krt::hdr_parent(e), util());
    EXPECT_EQ(at<uint32_t>(e, 13), 3u);
    EXPECT_STREQ(KRTinfo_cpu_utilization_name_get(e), "cpu 3");

    n = 5;
    EXPECT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 0), &n, 4, util()), -1);
    EXPECT_EQ(krt::slot_get(util(), 0), e);
    EXPECT_EQ(at<uint32_t>(e, 13), 3u);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 1), &n, 8, util()), -1);
    EXPECT_TRUE(log.has("IS_NE check failed: size (8 != 4) !!!"));
    EXPECT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 1), nullptr, 4, util()), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: ptr"));
    EXPECT_EQ(krt::slot_get(util(), 1), nullptr);

    EXPECT_EQ(KRTinfo_cpus_utilization_clear(util(), 1, nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: *cpu"));
    EXPECT_EQ(KRTinfo_cpus_utilization_clear(util(), 0, nullptr), 0);
    EXPECT_EQ(krt::slot_get(util(), 0), nullptr);
}

TEST_F(Cpu, CpuFilterTakesAWordAndANumberInRange)
{
    krt_test::LogCapture log;
    unsigned char f[5];
    struct Case {
        const char *text;
        int rc;
        uint8_t active;
        const char *log;
    } cases[] = {
        {"all", 0, 0, nullptr},
        {"cpu 3", 0, 1, nullptr},
        {"cpu 24", -1, 1, "OUT_OF_RANGE check failed: cpu_filter->cpu_id is really out of range (0 24 23) !!!"},
        {"3", -1, 1, "IS_NE check failed: rc (1 != 2) !!!"},
        // A word longer than the buffer must not overrun it.
        {"cpuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu 3", -1, 1, "IS_NE check failed: rc (1 != 2) !!!"},
        // Nor may its tail be taken for the number: 31 letters then "7 3" is not CPU 7.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa7 3", -1, 1, "IS_NE check failed: rc (1 != 2) !!!"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 3", 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        std::string s = c.text;
        EXPECT_EQ(KRTinfo_cpus_utilization_filter_init(f, s.data()), c.rc);
        EXPECT_EQ(f[0], c.active);
        if (c.log) {
            EXPECT_TRUE(log.has(c.log));
        }
    }

    uint32_t n3 = 3, n4 = 4;
    ASSERT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 0), &n3, 4, util()), 0);
    ASSERT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 1), &n4, 4, util()), 0);
    std::string s = "cpu 3";
    ASSERT_EQ(KRTinfo_cpus_utilization_filter_init(f, s.data()), 0);
    EXPECT_EQ(KRTinfo_cpus_utilization_filter_is_filtered_object(f, krt::slot_get(util(), 0)), 0);
    EXPECT_EQ(KRTinfo_cpus_utilization_filter_is_filtered_object(f, krt::slot_get(util(), 1)), 1);
    EXPECT_EQ(KRTinfo_cpus_utilization_filter_is_filtered_object(f, nullptr), 0);
}

TEST_F(Cpu, ProcessesFillUpToTheLimitWithSampleBlocks)
{
    krt_test::LogCapture log;
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(new_process(1000 + i, "p"), i);
    void *p = process(7);
    EXPECT_EQ(krt::hdr_type(p), KRTinfo_type__process);
    EXPECT_TRUE(krt::hdr_active(p));
    EXPECT_EQ(at<uint32_t>(p, 13), 7u);
    const uint32_t *samples = at<uint32_t *>(procs(), kSamples + 8 * 7);
    ASSERT_NE(samples, nullptr);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(samples[i], 0xFFFFFFFFu);

    // The limit text replaces what the record held.
    krt::err_append(&err_, "t", "earlier text that is longer than the limit text itself");
    EXPECT_EQ(new_process(9999, "x"), -1);
    EXPECT_EQ(std::string(err_.text), "reached the limit of the number of process");
    EXPECT_EQ(krt_test::v(err_.end), err_.text + strlen(err_.text));

    EXPECT_EQ(KRTinfo_processes_search_process_by_pid(procs(), 1042), 42);
    EXPECT_EQ(KRTinfo_processes_search_process_by_pid(procs(), 4242), -1);
    EXPECT_EQ(KRTinfo_processes_search_process_by_pid(nullptr, 1), -1);

    // Clear frees the element and its samples (ASan checks the leak).
    EXPECT_EQ(KRTinfo_processes_clear(procs(), 7, &err_), 0);
    EXPECT_EQ(process(7), nullptr);
    EXPECT_EQ(at<void *>(procs(), kSamples + 8 * 7), nullptr);
    EXPECT_EQ(KRTinfo_processes_clear(procs(), 7, &err_), -1);
    EXPECT_EQ(KRTinfo_processes_clear(procs(), 8, nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: err"));
    // The freed slot is the one taken next.
    EXPECT_EQ(new_process(5, "again"), 7);

    const uint32_t key = 1;
    EXPECT_EQ(KRTinfo_processes_create_process(procs(), &key, 8, &err_), -1);
    EXPECT_TRUE(log.has("IS_NE check failed: size (8 != 4) !!!"));
}

TEST_F(Cpu, ShutdownFreesTheSampleBlocksOfProcessesStillHeld)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(new_process(100 + i, "p"), i);
    // What KRTinfo_fini_root does to the tree; LSan reports the blocks if
    // they are left behind.
    krt::release_tree(cpu_);
    KRTobject_clear(cpu_);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(process(i), nullptr);
        EXPECT_EQ(at<void *>(procs(), kSamples + 8 * i), nullptr);
    }
}

TEST_F(Cpu, ProcessFilterByActivityAndName)
{
    ASSERT_EQ(new_process(1, "sshd", 0.0), 0);
    ASSERT_EQ(new_process(2, "sshd", 1.5), 1);
    ASSERT_EQ(new_process(3, "sshd-session", 2.0), 2);
    ASSERT_EQ(new_process(4, "my daemon", 0.0), 3);
    unsigned char f[87];
    struct Case {
        const char *text;
        std::vector<int> shown;
    } cases[] = {
        {"active", {1, 2}},
        {"name sshd", {0, 1}},
        {"active name sshd", {1}},
        {"name my daemon", {3}},
        {"all", {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        ASSERT_EQ(KRTinfo_processes_filter_init(f, s.data()), 0);
        EXPECT_EQ(f[0], 1); // set for every text, "all" included
        std::vector<int> shown;
        for (int i = 0; i < 4; ++i)
            if (KRTinfo_processes_filter_is_filtered_object(f, process(i)) == 0)
                shown.push_back(i);
        EXPECT_EQ(shown, c.shown);
    }

    krt_test::LogCapture log("12:1");
    std::string big(1024, 'a');
    EXPECT_EQ(KRTinfo_processes_filter_init(f, big.data()), -1);
    EXPECT_TRUE(log.has("buffer oversize"));
    // A name longer than any process name matches nothing: refused.
    std::string long_name = "name " + std::string(82, 'n');
    EXPECT_EQ(KRTinfo_processes_filter_init(f, long_name.data()), -1);
    EXPECT_EQ(KRTinfo_processes_filter_init(nullptr, big.data()), -1);

    EXPECT_STREQ(KRTinfo_process_name_get(process(3)), "my daemon");
    EXPECT_EQ(KRTinfo_process_name_get(nullptr), nullptr);
}

TEST_F(Cpu, ByteOrderCallbacksReverseOnlyTheirFieldsAndRestoreOnSecondCall)
{
    ASSERT_EQ(new_process(77, "x", 3.25), 0);
    char *p = static_cast<char *>(process(0));
    put<uint32_t>(p, 127, 0x01020304u);
    std::vector<char> before(p, p + krt::size_process);
    EXPECT_EQ(KRTinfo_process_convert_byteorder(p, 1234), 0);
    EXPECT_EQ(std::vector<char>(p, p + krt::size_process), before);
    EXPECT_EQ(KRTinfo_process_convert_byteorder(p, 4321), 0);
    EXPECT_EQ(at<uint32_t>(p, 13), 0x00000000u); // slot index 0 reversed
    EXPECT_EQ(at<uint32_t>(p, 127), 0x04030201u);
    EXPECT_EQ(at<int32_t>(p, 17), 77); // attributes are the framework's
    EXPECT_EQ(at<double>(p, 103), 3.25);
    KRTinfo_process_convert_byteorder(p, 4321);
    EXPECT_EQ(std::vector<char>(p, p + krt::size_process), before);

    std::vector<unsigned char> si(krt::size_sysinfo);
    KRTinfo_init_sysinfo(si.data(), nullptr);
    for (size_t i = 13; i < si.size(); ++i)
        si[i] = static_cast<unsigned char>(i);
    const auto orig = si;
    KRTinfo_sysinfo_convert_byteorder(si.data(), 4321);
    EXPECT_EQ(si[58], orig[61]);
    EXPECT_EQ(si[29], orig[32]);
    EXPECT_EQ(si[53], orig[56]);
    for (size_t i = 13; i < 29; ++i)
        EXPECT_EQ(si[i], orig[i]); // single bytes and the 7-byte area
    for (size_t i = 37; i < 41; ++i)
        EXPECT_EQ(si[i], orig[i]);
    EXPECT_EQ(si[57], orig[57]);
    KRTinfo_sysinfo_convert_byteorder(si.data(), 4321);
    EXPECT_EQ(si, orig);

    uint32_t n = 0x0A0B0C0D;
    ASSERT_EQ(KRTinfo_cpus_utilization_create_cpu(slot(util(), 0), &n, 4, util()), 0);
    void *c = krt::slot_get(util(), 0);
    KRTinfo_cpu_utilization_convert_byteorder(c, 4321);
    EXPECT_EQ(at<uint32_t>(c, 13), 0x0D0C0B0Au);
}

TEST_F(Cpu, SysinfoPrepareWritesTheRealUptime)
{
    std::vector<unsigned char> si(krt::size_sysinfo, 0xEE);
    KRTinfo_init_sysinfo(si.data(), nullptr);
    for (size_t i = 13; i < si.size(); ++i)
        ASSERT_EQ(si[i], 0);
    EXPECT_TRUE(krt::hdr_active(si.data()));
    EXPECT_NE(KRTinfo_sysinfo_reflection_init()->s2.prepare, nullptr);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    ASSERT_EQ(KRTinfo_sysinfo_prepare(si.data(), &err, nullptr), 0);
    double up = 0;
    std::ifstream("/proc/uptime") >> up;
    const uint32_t got = at<uint32_t>(si.data(), 58);
    EXPECT_NEAR(static_cast<double>(got), up, 2.0);
    EXPECT_EQ(KRTinfo_sysinfo_prepare(si.data(), nullptr, nullptr), -1);
}

} // namespace
