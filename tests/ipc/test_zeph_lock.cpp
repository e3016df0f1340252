// The one hub mutex: bounded waits that feed the watchdog, and requests
// from several threads serialised on the socket.
#include "KRTinfo_zeph.h"
#include "fake_ipchub.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>

using krt_peers::FakeIpcHub;
using krt_peers::HubReply;
using krt_peers::pattern;

namespace {

std::atomic<int> g_wd{0};
int count_wd()
{
    ++g_wd;
    return 0;
}

class ZephLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.start());
        KRTinfo_zeph_init_interface();
        ASSERT_GE(KRTinfo_zeph_get_socket_ipchub(), 0);
        g_wd = 0;
        KRTinfo_wd_fn_set(count_wd);
    }
    void TearDown() override
    {
        KRTinfo_wd_fn_set(nullptr);
        KRTinfo_zeph_close_interface();
    }
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1,10:2"};
    FakeIpcHub hub;
};

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(ZephLock, WaitIsHalfTheTimeoutAndFeedsTheWatchdog)
{
    auto *m = static_cast<pthread_mutex_t *>(KRTinfo_zeph_get_socket_mutex());
    ASSERT_EQ(pthread_mutex_lock(m), 0); // someone else's exchange
    struct Case {
        const char *what;
        int timeout_s;
        double wait_s;
        int wd_calls;
    } cases[] = {
        // BRAS sends feed the watchdog once before they wait.
        {"bras 5 s", 5, 2.0, 1 + 2},
        {"if_mgr 20 s", 20, 10.0, 10},
        {"bras 1 s", 1, 0.1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        g_wd = 0;
        auto t0 = std::chrono::steady_clock::now();
        if (c.timeout_s == 20) {
            KRTinfo_if_mgr_reply_t r{};
            EXPECT_EQ(KRTinfo_if_mgr_get_ifstats(1, c.timeout_s, &r), 1);
            EXPECT_TRUE(log.has("<KRTinfo_ipchub_send> pthread_mutex_trylock timeout"));
        } else {
            uint8_t sync[krt::kBrasSyncSize];
            EXPECT_EQ(KRTinfo_bras_get_sync(c.timeout_s, sync), -1);
            EXPECT_TRUE(log.has("<KRTinfo_brasd_send> pthread_mutex_trylock timeout"));
        }
        double s = since(t0);
        EXPECT_GE(s, c.wait_s);
        EXPECT_LT(s, c.wait_s + 3.0); // slack for a loaded machine running the suite in parallel
        EXPECT_EQ(g_wd.load(), c.wd_calls);
        EXPECT_EQ(log.count("mutex are busy"), static_cast<size_t>(c.wait_s * 10 + 0.5));
    }
    pthread_mutex_unlock(m);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ZephLock, RequestsFromThreadsAreSerialised)
{
    HubReply slow{.payload = pattern(8)};
    slow.delay_ms = 1500;
    hub.always(krt::kZephIfMgr, krt::kCmdIfMgrIfStats, slow);
    hub.always(krt::kZephBrasd, krt::kCmdBrasSync, {.payload = pattern(krt::kBrasSyncSize)});

    int first = -1, patient = -1, hasty = -1;
    std::thread a([&] {
        KRTinfo_if_mgr_reply_t r{};
        first = KRTinfo_if_mgr_get_ifstats(1, 20, &r);
        free(r.data);
    });
    ASSERT_TRUE(hub.wait_requests(1, 2000)); // a holds the mutex now
    std::thread b([&] {
        uint8_t sync[krt::kBrasSyncSize];
        patient = KRTinfo_bras_get_sync(5, sync); // waits up to 2 s: enough
    });
    std::thread c([&] {
        uint8_t sync[krt::kBrasSyncSize];
        hasty = KRTinfo_bras_get_sync(1, sync); // waits 100 ms: not enough
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(patient, 0);
    EXPECT_EQ(hasty, -1);
    auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(krt_test::v(reqs[1].header.cmd), krt::kCmdBrasSync);
    // a's exchange took 1.5 s: the transport fed the watchdog meanwhile.
    EXPECT_GE(g_wd.load(), 1);
}

TEST_F(ZephLock, SlowReplyStillFeedsTheWatchdogEachSecond)
{
    // Bytes arrive every 0.7 s, so the socket is never idle for a whole
    // second: the watchdog must still be fed once a second of the exchange.
    HubReply slow{.payload = pattern(5)};
    slow.trickle_ms = 700;
    hub.always(krt::kZephIfMgr, krt::kCmdIfMgrIfStats, slow);
    KRTinfo_if_mgr_reply_t r{};
    g_wd = 0;
    ASSERT_EQ(KRTinfo_if_mgr_get_ifstats(1, 20, &r), 0);
    EXPECT_EQ(r.length, 5u);
    EXPECT_EQ(memcmp(r.data, pattern(5).data(), 5), 0);
    free(r.data);
    EXPECT_GE(g_wd.load(), 3); // 3.5 s of waiting
    EXPECT_LE(g_wd.load(), 4);
}

} // namespace
