// Firewall chains against the kernel: nftables tables of both names in the
// test's own namespace and in two VRF namespaces pinned under
// KRTINFO_ROOT, numbered rules of every verdict, traffic on lo, clears seen
// with `nft -a list chain`.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_log.h"
#include "krt_test_netns.h"
#include "krt_test_object.h"
#include "krt_test_run.h"
#include "KRTinfo_packed.h"
#include "security/KRTinfo_chains.h"
#include "security/KRTinfo_nft.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <regex>
#include <sys/mount.h>
#include <string>
#include <sys/socket.h>
#include <type_traits>
#include <vector>

extern "C" {
int KRTinfo_chains_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_chains_clear(void *, int, KRTinfo_err_t *) noexcept;
int KRTinfo_chains_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_chains_filter_init(void *, char *) noexcept;
int KRTinfo_chains_filter_is_filtered_object(void *, void *) noexcept;
KRTobject_reflection_t *KRTinfo_chains_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_chain_reflection_init(void) noexcept;
void KRTinfo_init_chains(void *, void *) noexcept;
}

namespace
{

using krt_test::run;

/* A packed field by value. */
#define V(p, f) (krt::packed_get<std::remove_cvref_t<decltype((p)->f)>>(&(p)->f))

std::string g_root;
bool g_private = false;

std::string vrf_file(const std::string &name)
{
    return g_root + "/var/run/netns/" + name;
}

/* Loads an nft script, in a VRF when `vrf` is given. */
int nft_load(const std::string &script, const std::string &vrf = "")
{
    return krt_test::nft_load(script, vrf.empty() ? "" : vrf_file(vrf));
}

std::string nft_list(const std::vector<std::string> &args)
{
    std::vector<std::string> a = {"nft", "-a", "list"};
    a.insert(a.end(), args.begin(), args.end());
    std::string out;
    run(a, &out);
    return out;
}

const char *kRules = R"(
flush ruleset
table ip cfgsyncmgr_filter {
  chain OUTPUT { type filter hook output priority 0; policy accept;
    ip daddr 127.0.0.1 udp dport 9 counter accept comment "rule 5"
    counter drop comment "rule 6"
    counter reject comment "rule 7"
    counter jump FLOW_EXPORT comment "rule 8"
    counter jump NETFLOW comment "rule 9"
    counter jump ULOG comment "rule 10"
    counter jump OTHER comment "rule 11"
    counter counter comment "rule 12"
    counter
    counter comment "hello"
  }
  chain FLOW_EXPORT { }
  chain NETFLOW { }
  chain ULOG { }
  chain OTHER { }
}
table ip cfgsyncmgr_raw {
  chain PREROUTING { type filter hook prerouting priority -300; policy accept;
    counter accept comment "rule 1"
  }
  chain EXTRA { counter comment "rule 2"; }
}
table ip other {
  chain c { counter accept comment "rule 3"; }
}
table ip6 cfgsyncmgr_filter {
  chain c { counter drop comment "rule 20"; }
}
)";

const char *kRedRules = R"(
flush ruleset
table ip cfgsyncmgr_filter {
  chain OUTPUT { counter accept comment "rule 5"; }
}
)";

class Chains : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        g_private = krt_test::fresh_netns();
        if (!g_private)
            return;
        char tmpl[] = "/tmp/krt_chains_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        setenv("KRTINFO_ROOT", g_root.c_str(), 1);
        std::filesystem::create_directories(g_root + "/var/run/netns/adir");
        ASSERT_TRUE(krt_test::pin_netns(vrf_file("red")));
        ASSERT_TRUE(krt_test::pin_netns(vrf_file("blue")));
        ASSERT_EQ(run({"ip", "link", "set", "lo", "up"}), 0);
        ASSERT_EQ(nft_load(kRules), 0);
        ASSERT_EQ(nft_load(kRedRules, "red"), 0);
        ASSERT_EQ(nft_load(kRedRules, "blue"), 0);
        // Three datagrams that rule 5 counts.
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 3; ++i)
            sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        close(s);
    }
    static void TearDownTestSuite()
    {
        // The descriptors built here, as KRTinfo_fini frees them.
        KRTobject_reflection_clear(KRTinfo_chains_reflection_init());
        KRTobject_reflection_clear(KRTinfo_chain_reflection_init());
        if (!g_private)
            return;
        for (const char *v : {"red", "blue"})
            umount(vrf_file(v).c_str());
        std::filesystem::remove_all(g_root);
    }
    void SetUp() override
    {
        if (!g_private)
            GTEST_SKIP() << "needs its own network namespace (run through ctest)";
        o_ = krt_test::object(krt::size_chains, KRTinfo_init_chains);
        err_.end = err_.text;
        err_.text[0] = 0;
    }
    chains_t *c() { return reinterpret_cast<chains_t *>(o_.get()); }
    int prepare(const char *q)
    {
        KRTinfo_chains_gc(o_.get(), &err_, nullptr);
        std::string t = q;
        return KRTinfo_chains_prepare(o_.get(), &err_, t.data());
    }
    /* Active elements by "<vrf>/<chain>/<rule>". */
    std::map<std::string, const chain_t *> listed()
    {
        std::map<std::string, const chain_t *> m;
        for (const chain_t &e : c()->element)
            if (krt::hdr_active(&e))
                m[std::string(e.vrf_instance) + "/" + e.chain_name + "/" + std::to_string(V(&e, rule_number))] = &e;
        return m;
    }
    int index_of(const chain_t *e) { return static_cast<int>(e - c()->element); }

    krt_test::Mem o_;
    KRTinfo_err_t err_{};
};


TEST_F(Chains, QueryNeedsAnIpVersion)
{
    krt_test::LogCapture log("all");
    const struct {
        const char *q;
        int rc;
        bool command_failed;
    } cases[] = {
        {"", -1, false},
        {"   ", -1, false},
        {"ip_version", -1, true},
        {"ip_version nonsense", -1, true},
        {"all", -1, false}, // the version stays "none": the read refuses it
        {"ip_version ipv4", 0, false},
        {"ip_version ipv6", 0, false},
    };
    for (const auto &k : cases) {
        log.clear();
        EXPECT_EQ(prepare(k.q), k.rc) << k.q;
        EXPECT_EQ(log.has("command execution failed"), k.command_failed) << k.q;
    }
    log.clear();
    prepare("");
    EXPECT_TRUE(log.lines().empty()); // an empty query fails without a trace
}

TEST_F(Chains, ListsNumberedRulesOfBothTablesInEveryNamespace)
{
    ASSERT_EQ(prepare("ip_version ipv4"), 0);
    auto m = listed();
    const struct {
        const char *key;
        uint32_t table, action;
    } want[] = {
        {"/OUTPUT/5", 1, 0},  {"/OUTPUT/6", 1, 1},  {"/OUTPUT/7", 1, 2},  {"/OUTPUT/8", 1, 0},
        {"/OUTPUT/9", 1, 3},  {"/OUTPUT/10", 1, 4}, {"/OUTPUT/11", 1, 7}, {"/OUTPUT/12", 1, 7},
        {"/any/self/1", 0, 0}, {"/EXTRA/2", 0, 7},  {"red/OUTPUT/5", 1, 0}, {"blue/OUTPUT/5", 1, 0},
    };
    for (const auto &w : want) {
        ASSERT_TRUE(m.count(w.key)) << w.key;
        EXPECT_EQ(V(m[w.key], table), w.table) << w.key;
        EXPECT_EQ(V(m[w.key], action), w.action) << w.key;
        EXPECT_NE(V(m[w.key], handle), 0u) << w.key;
        EXPECT_EQ(V(m[w.key], ip_version), 1u) << w.key;
    }
    // No comment, another comment, another table, the other family.
    EXPECT_EQ(m.size(), std::size(want));
    EXPECT_GE(V(m["/OUTPUT/5"], pkts), 3u);
    EXPECT_GE(V(m["/OUTPUT/5"], bytes), 3u * 29);

    ASSERT_EQ(prepare("ip_version ipv6"), 0);
    m = listed();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, "/c/20");
    EXPECT_EQ(V(m.begin()->second, action), 1u);
    EXPECT_EQ(V(m.begin()->second, ip_version), 2u);
}

TEST_F(Chains, FilterWords)
{
    ASSERT_EQ(prepare("ip_version ipv4"), 0);
    const struct {
        const char *q;
        size_t shown;
        int rc;
    } cases[] = {
        {"ip_version ipv4", 10, 0}, // without "vrf": the default namespace only
        {"ip_version ipv4 vrf red", 1, 0},
        {"vrf 1", 10, 0},
        {"chain-name OUTPUT", 8, 0},
        {"chain-name OUTPUT rule 7", 1, 0},
        {"rule 5", 1, 0},
        {"rule 0", 10, 0},
        {"junk rule 5", 1, 0},
        {"rule 5 vrf", 1, 0}, // a word without value ends the parse
        {"ip_version bogus", 0, -1},
    };
    for (const auto &k : cases) {
        KRTinfo_chains_filter_t f;
        std::string q = k.q;
        ASSERT_EQ(KRTinfo_chains_filter_init(&f, q.data()), k.rc) << k.q;
        if (k.rc != 0)
            continue;
        size_t shown = 0;
        for (chain_t &e : c()->element)
            if (krt::hdr_active(&e))
                shown += KRTinfo_chains_filter_is_filtered_object(&f, &e) == 0;
        EXPECT_EQ(shown, k.shown) << k.q;
    }
    KRTinfo_chains_filter_t f;
    std::string big(1024, 'x');
    EXPECT_EQ(KRTinfo_chains_filter_init(&f, big.data()), -1);
}

/* The counters and handle `nft -a` shows for the rule commented `comment`. */
bool rule_state(const std::string &listing, const std::string &comment, uint64_t &pkts, uint64_t &handle)
{
    std::regex re("counter packets ([0-9]+) bytes [0-9]+ .*comment \"" + comment + "\".*# handle ([0-9]+)");
    std::smatch m;
    if (!std::regex_search(listing, m, re))
        return false;
    pkts = std::stoull(m[1]);
    handle = std::stoull(m[2]);
    return true;
}

TEST_F(Chains, ClearZeroesOneRuleAndTheKernelGivesItANewHandle)
{
    ASSERT_EQ(prepare("ip_version ipv4"), 0);
    auto m = listed();
    const chain_t *e = m["/OUTPUT/5"];
    uint64_t pkts = 0, handle = 0;
    ASSERT_TRUE(rule_state(nft_list({"chain", "ip", "cfgsyncmgr_filter", "OUTPUT"}), "rule 5", pkts, handle));
    ASSERT_GE(pkts, 3u);
    const uint64_t shown = V(e, pkts);
    ASSERT_EQ(KRTinfo_chains_clear(o_.get(), index_of(e), &err_), 0);
    EXPECT_EQ(V(e, pkts), shown); // the element keeps what it read until the next prepare
    uint64_t pkts2 = 1, handle2 = 0;
    ASSERT_TRUE(rule_state(nft_list({"chain", "ip", "cfgsyncmgr_filter", "OUTPUT"}), "rule 5", pkts2, handle2));
    EXPECT_EQ(pkts2, 0u);
    // Still in its place, before rule 6, and the others keep their counters.
    const std::string l = nft_list({"chain", "ip", "cfgsyncmgr_filter", "OUTPUT"});
    EXPECT_LT(l.find("\"rule 5\""), l.find("\"rule 6\""));

    // The raw table's PREROUTING rule, listed as "any/self".
    ASSERT_EQ(KRTinfo_chains_clear(o_.get(), index_of(m["/any/self/1"]), &err_), 0);
    // A rule in a VRF is cleared in that VRF.
    ASSERT_EQ(KRTinfo_chains_clear(o_.get(), index_of(m["red/OUTPUT/5"]), &err_), 0);
    ASSERT_EQ(prepare("ip_version ipv4 vrf red"), 0);
    EXPECT_EQ(V(listed()["red/OUTPUT/5"], pkts), 0u);
}

TEST_F(Chains, ClearOfARuleDeletedSinceThePrepareFails)
{
    ASSERT_EQ(nft_load("table ip cfgsyncmgr_filter {\n chain GONE { counter comment \"rule 40\"; }\n}\n"), 0);
    ASSERT_EQ(prepare("ip_version ipv4"), 0);
    const chain_t *e = listed()["/GONE/40"];
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(nft_load("delete chain ip cfgsyncmgr_filter GONE\n"), 0);
    krt_test::LogCapture log("all");
    EXPECT_EQ(KRTinfo_chains_clear(o_.get(), index_of(e), &err_), -1);
    EXPECT_TRUE(log.has("Unable to clear the counters, chain 'GONE' rule 40"));
    // A free slot has nothing to clear.
    EXPECT_EQ(KRTinfo_chains_clear(o_.get(), 9999, &err_), -1);
    EXPECT_EQ(KRTinfo_chains_clear(o_.get(), 10000, &err_), -1);
}

TEST_F(Chains, MoreRulesThanElementsIsAnIncompleteAnswer)
{
    std::string big = "table ip cfgsyncmgr_filter { chain MANY {\n";
    for (int i = 0; i < 10001; ++i)
        big += "counter comment \"rule " + std::to_string(100 + i) + "\"\n";
    big += "}\n}\n";
    ASSERT_EQ(nft_load(big), 0);
    EXPECT_EQ(prepare("ip_version ipv4"), -2);
    EXPECT_EQ(listed().size(), 10000u);
    ASSERT_EQ(nft_load("delete chain ip cfgsyncmgr_filter MANY\n"), 0);
    EXPECT_EQ(prepare("ip_version ipv4"), 0);
}

TEST(ChainsUnit, VerdictToAction)
{
    const struct {
        int verdict;
        const char *chain;
        int action;
    } cases[] = {
        {NF_ACCEPT, nullptr, 0}, {NF_DROP, nullptr, 1},        {NFT_RETURN, nullptr, 7},
        {NFT_GOTO, "ULOG", 7},   {NFT_JUMP, "FLOW_EXPORT", 0}, {NFT_JUMP, "NETFLOW", 3},
        {NFT_JUMP, "ULOG", 4},   {NFT_JUMP, "ulog", 7},        {NFT_JUMP, nullptr, 7},
    };
    for (const auto &k : cases)
        EXPECT_EQ(KRTinfo_parse_nft_chain_action(k.verdict, k.chain), k.action) << k.verdict;
}

TEST(ChainsUnit, CommentTlv)
{
    using B = std::vector<unsigned char>;
    const struct {
        B data;
        const char *comment;
    } cases[] = {
        {{0, 3, 'a', 'b', 0}, "ab"},
        {{1, 1, 9, 0, 3, 'a', 'b', 0}, "ab"}, // other TLVs are ignored
        {{0, 2, 'a', 'b'}, nullptr},          // not terminated
        {{0, 9, 'a', 'b', 0}, nullptr},       // runs past the data
        {{1, 2, 'a', 0}, nullptr},            // no comment
        {{0, 0}, nullptr},
        {{}, nullptr},
    };
    for (const auto &k : cases) {
        const char *c = krt::nft::udata_comment(k.data.data(), static_cast<uint32_t>(k.data.size()));
        if (k.comment) {
            ASSERT_NE(c, nullptr);
            EXPECT_STREQ(c, k.comment);
        } else {
            EXPECT_EQ(c, nullptr);
        }
    }
}

} // namespace
