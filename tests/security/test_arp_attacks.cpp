// ARP-inspection counters from fixture counter files under KRTINFO_ROOT
// that name the inodes of real namespace files: /var/run/netns/1 bound to
// the test's own namespace (as on the device) and a VRF "red".
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTai_api.h"
#include "KRTinfo_packed.h"
#include "krt_test_log.h"
#include "krt_test_netns.h"
#include "security/KRTinfo_chains.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

extern "C" {
int KRTinfo_firewall_arp_attacks_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_arp_attacks_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_arp_attacks_do(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_arp_attacks_filter_init(void *, char *) noexcept;
int KRTinfo_firewall_arp_attacks_filter_is_filtered_object(void *, void *) noexcept;
char *KRTinfo_firewall_arp_attack_name_get(void *) noexcept;
void KRTinfo_init_firewall_arp_attacks(void *, void *) noexcept;
}

namespace
{

std::string g_root;
bool g_private = false;
unsigned long g_own = 0, g_red = 0;

std::string counters_path()
{
    return g_root + "/proc/arp-inspection_counters";
}
void write_counters(const std::string &text)
{
    std::ofstream(counters_path(), std::ios::trunc) << text;
}
std::string line(const char *ifname, unsigned long inode, unsigned long counter)
{
    return std::string(ifname) + " " + std::to_string(inode) + " " + std::to_string(counter) + "\n";
}
std::vector<std::string> resets()
{
    std::vector<std::string> out;
    std::ifstream in(g_root + ARP_ATTACKS_CLEAR_FILE);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class ArpAttacks : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        g_private = krt_test::fresh_netns();
        if (!g_private)
            return;
        char tmpl[] = "/tmp/krt_arp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        setenv("KRTINFO_ROOT", g_root.c_str(), 1);
        std::filesystem::create_directories(g_root + "/var/run/netns");
        std::filesystem::create_directories(g_root + "/proc");
        ASSERT_TRUE(krt_test::pin_own_netns(g_root + "/var/run/netns/1"));
        ASSERT_TRUE(krt_test::pin_netns(g_root + "/var/run/netns/red"));
        // A stale entry: it names nothing and must not end the search.
        std::filesystem::create_symlink("gone", g_root + "/var/run/netns/stale");
        g_own = krt_test::netns_inode("/proc/self/ns/net");
        g_red = krt_test::netns_inode(g_root + "/var/run/netns/red");
        ASSERT_NE(g_own, g_red);
    }
    static void TearDownTestSuite()
    {
        KRTobject_reflection_clear(KRTinfo_firewall_arp_attacks_reflection_init());
        KRTobject_reflection_clear(KRTinfo_firewall_arp_attack_reflection_init());
        if (!g_private)
            return;
        umount((g_root + "/var/run/netns/1").c_str());
        umount((g_root + "/var/run/netns/red").c_str());
        std::filesystem::remove_all(g_root);
    }
    void SetUp() override
    {
        if (!g_private)
            GTEST_SKIP() << "needs its own network namespace (run through ctest)";
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        o_ = static_cast<firewall_arp_attacks_t *>(calloc(1, sizeof(firewall_arp_attacks_t)));
        KRTinfo_init_firewall_arp_attacks(o_, nullptr);
        err_.end = err_.text;
        std::filesystem::remove(g_root + ARP_ATTACKS_CLEAR_FILE);
    }
    void TearDown() override
    {
        if (!o_)
            return;
        KRTinfo_firewall_arp_attacks_gc(o_, &err_, nullptr);
        free(o_);
    }
    int prepare()
    {
        KRTinfo_firewall_arp_attacks_gc(o_, &err_, nullptr);
        return KRTinfo_firewall_arp_attacks_prepare(o_, &err_, nullptr);
    }
    /* "<name>|<vrf>|<counter>" of the elements in slot order. */
    std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < 4000; ++i) {
            auto *e = static_cast<firewall_arp_attack_t *>(krt::slot_get(o_, i));
            if (!e)
                break;
            const char *n = KRTinfo_firewall_arp_attack_name_get(e);
            out.push_back(std::string(n ? n : "?") + "|" + e->vrf_instance + "|" +
                          std::to_string(krt::packed_get<uint64_t>(&e->counter)));
        }
        return out;
    }
    int act(const char *text)
    {
        std::string t = text;
        return KRTinfo_firewall_arp_attacks_do(o_, &err_, t.data());
    }

    firewall_arp_attacks_t *o_ = nullptr;
    KRTinfo_err_t err_{};
};

using V = std::vector<std::string>;

TEST_F(ArpAttacks, CounterFileToElementsInInterfaceOrder)
{
    std::filesystem::remove(counters_path());
    EXPECT_EQ(prepare(), -1); // no counter file

    write_counters("");
    EXPECT_EQ(prepare(), 0);
    EXPECT_TRUE(listed().empty());

    // Out of order; the same interface twice: the later line wins.
    write_counters(line("te1_0_1", g_own, 7) + line("gi1_0_2", g_red, 5) + line("gi1_0_1", g_own, 3) +
                   line("gi1_0_2", g_own, 9));
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(listed(), (V{"gigabitethernet 1/0/1|1|3", "gigabitethernet 1/0/2|1|9", "tengigabitethernet 1/0/1|1|7"}));

    // A header or malformed line ends the read there, with what was read.
    write_counters(line("gi1_0_1", g_red, 4) + "interface inode counter\n" + line("gi1_0_2", g_own, 1));
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(listed(), (V{"gigabitethernet 1/0/1|red|4"}));

    // An inode that no namespace file has fails the prepare.
    krt_test::LogCapture log("all");
    write_counters(line("gi1_0_1", g_own, 4) + line("gi1_0_2", 12345, 1));
    EXPECT_EQ(prepare(), -1);
    EXPECT_TRUE(log.has("netns inode 12345 not found in /var/run/netns"));
}

TEST_F(ArpAttacks, Filter)
{
    write_counters(line("gi1_0_1", g_own, 1) + line("gi1_0_2", g_own, 2) + line("te1_0_1", g_own, 3) +
                   line("gi1_0_3", g_red, 4));
    ASSERT_EQ(prepare(), 0);
    const struct {
        const char *q;
        int rc;
        size_t shown;
    } cases[] = {
        {"iface all", 0, 3}, // the default namespace's
        {"vrf red iface all", 0, 1},
        {"iface gigabitethernet 1/0/1-2", 0, 2},
        {"iface gi1/0/2", 0, 1},
        {"vrf 1 iface tengigabitethernet 1/0/1", 0, 1},
        {"iface", 0, 3},     // a keyword without value ends the parse
        {"colour red", -1, 0},
    };
    for (const auto &k : cases) {
        KRTinfo_firewall_arp_attacks_filter_t f;
        std::string q = k.q;
        ASSERT_EQ(KRTinfo_firewall_arp_attacks_filter_init(&f, q.data()), k.rc) << k.q;
        if (k.rc)
            continue;
        size_t shown = 0;
        for (size_t i = 0; i < 4000; ++i)
            if (void *e = krt::slot_get(o_, i))
                shown += KRTinfo_firewall_arp_attacks_filter_is_filtered_object(&f, e) == 0;
        EXPECT_EQ(shown, k.shown) << k.q;
    }
}

TEST_F(ArpAttacks, ResetNamesTheChosenInterfaces)
{
    write_counters(line("gi1_0_1", g_own, 1) + line("gi1_0_2", g_own, 2) + line("te1_0_1", g_own, 3) +
                   line("gi1_0_3", g_red, 4));
    const struct {
        const char *action;
        V names; // reverse of slot order
    } cases[] = {
        {"reset", {"te1_0_1", "gi1_0_2", "gi1_0_1"}},
        {"reset vrf red", {"gi1_0_3"}},
        {"reset iface gigabitethernet all", {"gi1_0_2", "gi1_0_1"}},
        {"reset iface gigabitethernet 1/0/2", {"gi1_0_2"}},
        {"reset vrf blue", {}},
        {"show", {}}, // another action word does nothing
    };
    for (const auto &k : cases) {
        std::filesystem::remove(g_root + ARP_ATTACKS_CLEAR_FILE);
        EXPECT_EQ(act(k.action), 0) << k.action;
        EXPECT_EQ(resets(), k.names) << k.action;
    }
    EXPECT_EQ(act(""), -1);
    EXPECT_EQ(act("reset colour"), -1);
}

TEST(ArpAttacksUnit, CounterLines)
{
    krt::arp::Line l{};
    EXPECT_TRUE(krt::arp::scan_line("gi1_0_1 4026531840 18446744073709551615\n", l));
    EXPECT_STREQ(l.ifname, "gi1_0_1");
    EXPECT_EQ(l.inode, 4026531840u);
    EXPECT_EQ(l.counter, 18446744073709551615ul);
    EXPECT_TRUE(krt::arp::scan_line("averyveryverylongname 1 2", l) == false || strlen(l.ifname) <= 15);
    EXPECT_FALSE(krt::arp::scan_line("gi1_0_1 12", l));
    EXPECT_FALSE(krt::arp::scan_line("", l));
    // The client refuses names that would break its file's lines.
    char names[2][16] = {"gi1_0_1", "bad name"};
    EXPECT_EQ(ai_api_clear_arp_attack_counter(names, 2), -1);
    EXPECT_EQ(ai_api_clear_arp_attack_counter(names, 0), -1);
}

} // namespace
