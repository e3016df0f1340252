// Host hooks and the families' shared helpers.
#include "KRTinfo_object.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern "C" uint32_t wd_count;

namespace {

int g_calls = 0;
int count_call()
{
    ++g_calls;
    return 7;
}

TEST(Hooks, WatchdogCounterIsSharedAndRunsOnMultiples)
{
    KRTinfo_wd_fn_set(nullptr);
    EXPECT_EQ(KRTinfo_wd_fn_call(), 0);
    EXPECT_EQ(KRTinfo_wd_fn_call_nbus(), 1);
    KRTinfo_wd_fn_set(count_call);
    EXPECT_EQ(KRTinfo_wd_fn_call(), 7);
    EXPECT_EQ(KRTinfo_wd_fn_call_nbus(), 1);
    g_calls = 0;
    wd_count = 0;
    for (int i = 0; i < 50; ++i)
        KRTinfo_wd_send_alive(50);
    EXPECT_EQ(g_calls, 0);
    KRTinfo_wd_send_alive(50); // the 51st
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(wd_count, 1u);
    for (int i = 0; i < 100; ++i)
        KRTinfo_wd_send_alive(0); // only counts
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(wd_count, 101u);
    wd_count = 0;
    for (int i = 0; i < 5; ++i)
        KRTinfo_wd_send_alive(1);
    EXPECT_EQ(g_calls, 5); // every call from the second on
    wd_count = UINT32_MAX;  // wraps instead of overflowing
    KRTinfo_wd_send_alive(0);
    EXPECT_EQ(wd_count, 0u);
    KRTinfo_wd_fn_set(nullptr);
}

TEST(Hooks, RebootFlagNeedsTheHostsAddress)
{
    krt_test::LogCapture log;
    KRTinfo_set_reboot_var(nullptr);
    KRTinfo_set_reboot(); // logs, writes nothing
    EXPECT_TRUE(log.has("PTR_IS_NULL: is_reboot"));
    int32_t flag = 0;
    KRTinfo_set_reboot_var(&flag);
    KRTinfo_set_reboot();
    EXPECT_EQ(flag, 1);
    KRTinfo_set_reboot_var(nullptr);
}

TEST(Hooks, IfaceFilterTokenizer)
{
    struct Case {
        const char *query;
        int rc;
        const char *dst;
        const char *rest; // next token left in the walk
    } cases[] = {
        {"gigabitethernet1/0/1 x", 0, "gigabitethernet1/0/1", "x"},
        {"gigabitethernet 1/0/1 x", 0, "gigabitethernet 1/0/1", "x"},
        {"port-channel 2", 0, "port-channel 2", nullptr},
        {"bridge", 1, "", nullptr},
        {"foo 1", 1, "", "1"},
        {"tengigabitethernet 1/0/100000000000000000000", 1, nullptr, nullptr}, // cut
    };
    for (const auto &c : cases) {
        std::string q = c.query;
        char *save = nullptr;
        char *tok = strtok_r(q.data(), " ", &save);
        char dst[32] = "";
        EXPECT_EQ(KRTinfo_strtok_iface_to_filter(tok, &save, dst, sizeof dst), c.rc) << c.query;
        if (c.dst) {
            EXPECT_STREQ(dst, c.dst) << c.query;
            char *next = strtok_r(nullptr, " ", &save);
            EXPECT_STREQ(next ? next : "(none)", c.rest ? c.rest : "(none)") << c.query;
        }
    }
}

TEST(Hooks, BufferAddGrowsExactlyAndLeavesNoTerminator)
{
    char *buf = nullptr;
    size_t size = 0, used = 0;
    EXPECT_EQ(KRTinfo_buffer_add(&buf, &size, &used, "a"), 0);
    EXPECT_EQ(KRTinfo_buffer_add(&buf, &size, &used, "bc"), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(used, 5u);
    EXPECT_EQ(std::string(buf, 5), "a bc ");
    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_buffer_add(nullptr, &size, &used, "x"), -1);
    EXPECT_EQ(KRTinfo_buffer_add(&buf, nullptr, &used, "x"), -1);
    EXPECT_EQ(KRTinfo_buffer_add(&buf, &size, nullptr, "x"), -1);
    EXPECT_EQ(KRTinfo_buffer_add(&buf, &size, &used, nullptr), -1);
    for (const char *t : {"buff_str", "buff_size", "buff_curr_size", "adding_string"})
        EXPECT_TRUE(log.has(std::string("PTR_IS_NULL: ") + t)) << t;
    free(buf);
}

} // namespace
