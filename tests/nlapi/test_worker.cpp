// The netlink query worker with scripted queries: results per kind, limits,
// the rounds of the wait, join errors, and a worker given up.
#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "krt_test_log.h"
#include "lh.h"
#include "nlapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" uint32_t wd_count;

namespace {

std::atomic<int> g_result{0};
std::atomic<int> g_calls{0};
std::atomic<unsigned> g_sleep_ms{0};
std::atomic<bool> g_done{false};
char g_seen_vrf[64];

/* A scripted query: sleeps, fills the first and last record it reports,
 * and answers g_result. */
int scripted(void *buffer, const char *vrf, size_t record)
{
    ++g_calls;
    strlcpy(g_seen_vrf, vrf ? vrf : "(null)", sizeof g_seen_vrf);
    usleep(g_sleep_ms * 1000);
    int r = g_result;
    if (r > 0 && record) {
        size_t n = static_cast<size_t>(r) <= 32768 ? static_cast<size_t>(r) : 32768;
        memcpy(buffer, "first", 6);
        memcpy(static_cast<char *>(buffer) + (n - 1) * record, "last", 5);
    }
    g_done = true;
    return r;
}
int s_ifaces(void *b, const char *v)
{
    return scripted(b, v, krt::kNlapiIfaceRecord);
}
int s_arps(void *b, const char *v)
{
    return scripted(b, v, krt::kNlapiArpRecord);
}
int s_zones(void *b)
{
    return scripted(b, nullptr, 0);
}
/* Statistics kinds: the input the caller put in must be visible, the count
 * goes to byte 262,148. */
int s_stats(void *b)
{
    uint32_t dev_cnt;
    memcpy(&dev_cnt, static_cast<char *>(b) + 262144, 4);
    uint32_t found = dev_cnt + 1;
    memcpy(static_cast<char *>(b) + krt::kNlapiCountOffset, &found, 4);
    return scripted(b, nullptr, 0);
}

std::atomic<int> g_join_error{0};
int failing_join(pthread_t, void **, const struct timespec *)
{
    return g_join_error;
}

int g_wd = 0;
int wd()
{
    ++g_wd;
    return 0;
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &c = krt::nlapi_calls();
        c.zones = s_zones;
        c.ifaces = s_ifaces;
        c.qos = s_stats;
        c.arps = s_arps;
        c.acl = s_stats;
        g_result = 0;
        g_calls = 0;
        g_sleep_ms = 0;
        g_done = false;
        reboot = 0;
        KRTinfo_set_reboot_var(&reboot);
        g_wd = 0;
        wd_count = 1; // every round's send_alive(1) then runs the callback
        KRTinfo_wd_fn_set(wd);
    }
    void TearDown() override
    {
        krt::nlapi_calls_reset();
        KRTinfo_wd_fn_set(nullptr);
        KRTinfo_set_reboot_var(nullptr);
    }
    static void wait_worker_end()
    {
        while (!g_done)
            usleep(10000);
        usleep(200000); // the worker frees its context after the query returns
    }
    krt_test::LogCapture log{"12:1"};
    int32_t reboot = 0;
};

TEST_F(Worker, ArgumentChecksAndUnknownKind)
{
    EXPECT_EQ(KRTinfo_nlapi_get_info(nullptr, 1), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: request"));
    KRTinfo_nlapi_request_t req{0, 0, nullptr, nullptr};
    EXPECT_EQ(KRTinfo_nlapi_get_info(&req, 5), -1);
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> unknow action 5"));
    EXPECT_EQ(g_calls, 0); // no thread, no query
    EXPECT_EQ(g_wd, 0);
    // A NULL buffer is reported by the body, by its name.
    EXPECT_EQ(KRTinfo_nlapi_get_info(&req, 1), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: nlapi_ifaces"));
    EXPECT_EQ(req.status, -1);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(Worker, ResultsAndLimitsPerKind)
{
    struct Case {
        int kind;
        int result;
        int ret;
        int count;
        const char *trace;
    };
    const Case cases[] = {
        {1, 0, -1, 0, "<get_ifaces_thread> nlapi ifaces count = '0'. Interfaces not found"},
        {1, -1, -1, 0, "<get_ifaces_thread> cannot get nl interfeces"},
        {1, 32768, 0, 32768, "<KRTinfo_nlapi_get_info> get 32768 objects for 1 attempts"},
        {1, 32769, -1, 0, "<get_ifaces_thread> nlapi ifaces count = '32769' (max '32768')"},
        {3, 0, 0, 0, "<get_arps_thread> nlapi arps count = '0'. Arps not found"},
        {3, 2, 0, 2, "<KRTinfo_nlapi_get_info> get 2 objects for 1 attempts"},
        {3, 32769, -1, 0, "<get_arps_thread> nlapi arps count = '32769' (max '32768')"},
        {3, -5, -1, 0, "<get_arps_thread> cannot get arps"},
        {0, 0, 0, 0, "<get_zones_thread> no security zones"},
        {0, 129, -1, 0, "<get_zones_thread> nlapi zones count = '129' (max '128')"},
        {0, -1, -1, 0, "<get_zones_thread> Failed to get security zones info"},
        {2, 0, 0, 8, "<KRTinfo_nlapi_get_info> get 8 objects for 1 attempts"},
        {4, -1, -1, 0, "<get_acl_all_thread> can't get acl statistics"},
        {2, 1, -1, 0, "<get_qos_all_thread> can't get qos statistic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        log.clear();
        g_result = c.result;
        const size_t size = c.kind == 0 ? krt::kNlapiZonesSize
                            : c.kind == 1 ? krt::kNlapiIfacesSize
                            : c.kind == 3 ? krt::kNlapiArpsSize
                                          : krt::kNlapiQosSize;
        char *buf = static_cast<char *>(calloc(1, size));
        ASSERT_NE(buf, nullptr);
        uint32_t dev_cnt = 7;
        memcpy(buf + 262144, &dev_cnt, 4);
        KRTinfo_nlapi_request_t req{0, 0, buf, const_cast<char *>("red")};
        EXPECT_EQ(KRTinfo_nlapi_get_info(&req, c.kind), c.ret);
        EXPECT_EQ(req.status, c.ret == 0 ? 0 : -1);
        EXPECT_EQ(req.count, c.count);
        EXPECT_TRUE(log.has(c.trace));
        if (c.ret != 0) {
            EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> error -1 after 1 attempts. See the debug to knows"));
        }
        if (c.ret == 0 && (c.kind == 1 || c.kind == 3) && c.count > 0) {
            size_t rec = c.kind == 1 ? krt::kNlapiIfaceRecord : krt::kNlapiArpRecord;
            EXPECT_STREQ(buf, "first");
            EXPECT_STREQ(buf + (c.count - 1) * rec, "last");
            EXPECT_STREQ(g_seen_vrf, "red");
        }
        if (c.ret != 0 && (c.kind == 1 || c.kind == 3)) {
            EXPECT_EQ(buf[0], 0); // a failed query leaves the caller's buffer alone
        }
        free(buf);
    }
    EXPECT_EQ(reboot, 0);
}

TEST_F(Worker, SlowQueryJoinsInTheThirdRound)
{
    g_sleep_ms = 7000;
    g_result = 1;
    nlapi_arp_t *buf = static_cast<nlapi_arp_t *>(calloc(32768, sizeof(nlapi_arp_t)));
    KRTinfo_nlapi_request_t req{0, 0, buf, nullptr};
    EXPECT_EQ(KRTinfo_nlapi_get_info(&req, 3), 0);
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> try 1 failed"));
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> try 2 failed"));
    EXPECT_FALSE(log.has("try 3 failed"));
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> get 1 objects for 3 attempts"));
    EXPECT_STREQ(g_seen_vrf, "(null)");
    EXPECT_EQ(g_wd, 3); // fed once per round
    EXPECT_EQ(reboot, 0);
    free(buf);
}

TEST_F(Worker, JoinErrorRaisesTheRebootFlag)
{
    krt::nlapi_calls().join = failing_join;
    g_join_error = EINVAL;
    g_sleep_ms = 300;
    g_result = 5;
    nlapi_arp_t *buf = static_cast<nlapi_arp_t *>(calloc(32768, sizeof(nlapi_arp_t)));
    KRTinfo_nlapi_request_t req{0, 0, buf, const_cast<char *>("blue")};
    EXPECT_EQ(KRTinfo_nlapi_get_info(&req, 3), -1);
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> try 1 failed"));
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> ru-rov crushed"));
    EXPECT_EQ(reboot, 1);
    EXPECT_EQ(req.status, -1);
    EXPECT_EQ(req.count, 0);
    // The caller's buffer and argument go away at once; the worker, still
    // running, writes only into its own copy (ASan would see it otherwise).
    free(buf);
    wait_worker_end();
    EXPECT_STREQ(g_seen_vrf, "blue");
}

TEST_F(Worker, WorkerThatNeverEndsIsGivenUp)
{
    auto &c = krt::nlapi_calls();
    c.round_seconds = 1;
    c.max_rounds = 2;
    g_sleep_ms = 3500;
    g_result = 32768;
    char *buf = static_cast<char *>(calloc(1, krt::kNlapiIfacesSize));
    KRTinfo_nlapi_request_t req{0, 0, buf, nullptr};
    EXPECT_EQ(KRTinfo_nlapi_get_info(&req, 1), -1);
    EXPECT_TRUE(log.has("try 2 failed"));
    EXPECT_TRUE(log.has("<KRTinfo_nlapi_get_info> worker lost after 2 attempts"));
    EXPECT_EQ(reboot, 1);
    EXPECT_EQ(g_wd, 2);
    free(buf);
    wait_worker_end(); // it then fills and frees its own 17 MB context
}

} // namespace
