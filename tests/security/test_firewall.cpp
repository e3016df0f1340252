// The security-screen counters against nftables in the test's namespace and
// a VRF: chains "security-screens" with counters set by the rules
// themselves, the baseline of "reset", and the firewall object's layout.
#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "krt_test_log.h"
#include "krt_test_netns.h"
#include "krt_test_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <linux/netfilter.h>
#include <string>
#include <sys/mount.h>
#include <vector>

extern "C" {
int KRTinfo_firewall_attack_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_attack_do(void *, KRTinfo_err_t *, char *) noexcept;
int update_counters(uint64_t *, const uint64_t *, int) noexcept;
}

namespace
{

using krt_test::run;

std::string g_root;
bool g_private = false;

/* Loads an nft script, in a VRF when `vrf` is given. */
int nft_load(const std::string &script, const std::string &vrf = "")
{
    return krt_test::nft_load(script, vrf.empty() ? "" : g_root + "/var/run/netns/" + vrf);
}

/* Slot of a screen in the counter array. */
constexpr size_t kLand = 0, kSynFlood = 18, kPingOfDeath = 22, kTearDrop = 21;

const char *kRules = R"(flush ruleset
table ip cfgsyncmgr_filter {
  chain security-screens {
    counter packets 5 bytes 500 comment "land"
    counter packets 2 bytes 1 counter packets 3 bytes 1 comment "syn-flood"
    counter packets 7 bytes 7 comment "ping-of-death"
    counter packets 9 bytes 9 comment "screen-log"
    counter packets 9 bytes 9 comment "no-such-screen"
    counter packets 9 bytes 9
  }
  chain other { counter packets 100 bytes 1 comment "land"; }
}
table ip cfgsyncmgr_raw {
  chain security-screens { counter packets 1 bytes 1 comment "land"; }
}
table ip elsewhere {
  chain security-screens { counter packets 100 bytes 1 comment "land"; }
}
table ip6 cfgsyncmgr_filter {
  chain security-screens {
    counter packets 4 bytes 4 comment "tear-drop"
    counter packets 6 bytes 6 comment "ping-of-death"
  }
}
)";

class Firewall : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        g_private = krt_test::fresh_netns();
        if (!g_private)
            return;
        char tmpl[] = "/tmp/krt_fw_root_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        setenv("KRTINFO_ROOT", g_root.c_str(), 1);
        std::filesystem::create_directories(g_root + "/var/run/netns/adir"); // not a regular file
        ASSERT_TRUE(krt_test::pin_netns(g_root + "/var/run/netns/red"));
        ASSERT_TRUE(krt_test::pin_own_netns(g_root + "/var/run/netns/1")); // the default one: skipped
        ASSERT_EQ(nft_load(kRules), 0);
        ASSERT_EQ(nft_load("table ip cfgsyncmgr_filter {\n chain security-screens { counter packets 10 bytes "
                           "1 comment \"land\"; }\n}\n",
                           "red"),
                  0);
    }
    static void TearDownTestSuite()
    {
        if (!g_private)
            return;
        umount((g_root + "/var/run/netns/red").c_str());
        umount((g_root + "/var/run/netns/1").c_str());
        std::filesystem::remove_all(g_root);
    }
    void SetUp() override
    {
        if (!g_private)
            GTEST_SKIP() << "needs its own network namespace (run through ctest)";
        fw_.resize(krt::size_firewall);
        KRTinfo_init_firewall(fw_.data(), nullptr);
        krt::err_reset(&err_);
    }
    void *attack(bool v6) { return fw_.data() + (v6 ? 5335070 : 5334637); }
    uint64_t counter(bool v6, size_t slot)
    {
        return krt::packed_get<uint64_t>(static_cast<char *>(attack(v6)) + 17 + 8 * slot);
    }
    int prepare(bool v6) { return KRTinfo_firewall_attack_prepare(attack(v6), &err_, nullptr); }
    int act(bool v6, const char *word)
    {
        std::string w = word;
        return KRTinfo_firewall_attack_do(attack(v6), &err_, w.data());
    }

    std::vector<char> fw_;
    KRTinfo_err_t err_{};
};

TEST_F(Firewall, ScreenCountersOverBothTablesAndEveryVrf)
{
    EXPECT_EQ(krt::packed_get<uint32_t>(static_cast<char *>(attack(false)) + 13), 1u);
    EXPECT_EQ(krt::packed_get<uint32_t>(static_cast<char *>(attack(true)) + 13), 2u);
    ASSERT_EQ(prepare(false), 0);
    EXPECT_EQ(counter(false, kLand), 16u);     // 5 + raw 1 + red 10; other tables and chains add nothing
    EXPECT_EQ(counter(false, kSynFlood), 5u);  // two counters in one rule
    EXPECT_EQ(counter(false, kPingOfDeath), 7u);
    uint64_t sum = 0;
    for (size_t i = 0; i < 26; ++i)
        sum += counter(false, i);
    EXPECT_EQ(sum, 28u); // screen id 11, an unknown name and no comment add nothing
    ASSERT_EQ(prepare(true), 0);
    EXPECT_EQ(counter(true, kTearDrop), 4u);
    EXPECT_EQ(counter(true, kPingOfDeath), 6u);
}

TEST_F(Firewall, WithoutVrfDirectoryOnlyTheDefaultNamespace)
{
    char tmpl[] = "/tmp/krt_fw_empty_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("KRTINFO_ROOT", tmpl, 1);
    EXPECT_EQ(prepare(false), 0);
    EXPECT_EQ(counter(false, kLand), 6u); // red's 10 are not read
    setenv("KRTINFO_ROOT", g_root.c_str(), 1);
    rmdir(tmpl);
}

TEST_F(Firewall, ResetTakesTheBaseline)
{
    ASSERT_EQ(act(false, "reset"), 0);
    EXPECT_EQ(counter(false, kLand), 16u); // the raw totals right after the reset
    ASSERT_EQ(prepare(false), 0);
    for (size_t i = 0; i < 26; ++i)
        EXPECT_EQ(counter(false, i), 0u) << i;
    ASSERT_EQ(act(true, "reset"), 0);
    ASSERT_EQ(prepare(true), 0);
    EXPECT_EQ(counter(true, kTearDrop), 0u);
    EXPECT_EQ(counter(true, kPingOfDeath), 6u); // the IPv6 record never rebases the IPv4-only slot
    EXPECT_EQ(act(false, "show"), -1);
}

TEST_F(Firewall, AFailedReadKeepsTheBaseline)
{
    ASSERT_EQ(act(false, "reset"), 0);
    // A record of no known family cannot be read: the reset fails and leaves
    // the baseline as it was.
    char *a = static_cast<char *>(attack(false));
    krt::packed_put<uint32_t>(a + 13, 3);
    krt_test::LogCapture log("all");
    EXPECT_EQ(prepare(false), -1);
    EXPECT_EQ(act(false, "reset"), -1);
    EXPECT_TRUE(log.has("invalid ip family"));
    krt::packed_put<uint32_t>(a + 13, 1);
    ASSERT_EQ(prepare(false), 0);
    EXPECT_EQ(counter(false, kLand), 0u);
}

TEST(FirewallUnit, RebaseWrapsAndSparesTheIpv4OnlySlotInIpv6)
{
    uint64_t c[26] = {}, b[26] = {};
    c[0] = 3;
    b[0] = 5;
    c[22] = 10;
    b[22] = 4;
    uint64_t c6[26];
    memcpy(c6, c, sizeof c);
    update_counters(c, b, NFPROTO_IPV4);
    EXPECT_EQ(c[0], UINT64_MAX - 1); // 3 - 5 modulo 2^64
    EXPECT_EQ(c[22], 6u);
    update_counters(c6, b, NFPROTO_IPV6);
    EXPECT_EQ(c6[22], 10u);
    EXPECT_EQ(KRTconfig_screen_name_parse("land"), 0);
    EXPECT_EQ(KRTconfig_screen_name_parse("ip-bad-option"), 26);
    EXPECT_EQ(KRTconfig_screen_name_parse("LAND"), 27);
}

} // namespace

/* The descriptors built below the firewall live as long as the process
 * (KRTinfo_fini frees them in a host); their names are no leak here. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:krt::build_descriptor\n";
}
