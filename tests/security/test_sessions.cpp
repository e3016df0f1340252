// Connection-tracking sessions against the kernel: entries made with
// `conntrack -I` in the test's namespace and in a VRF pinned under
// KRTINFO_ROOT, checked with `conntrack -L`; the failover reader against the
// fake state-sync service.
#include "KRTinfo_common_failover.h"
#include "KRTinfo_common_sessions.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "fake_nbus.h"
#include "krt_test_log.h"
#include "krt_test_netns.h"
#include "krt_test_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <vector>

extern "C" {
int KRTinfo_sessions_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_sessions_gc(void *, KRTinfo_err_t *, char *) noexcept;
// The int is a slot number in the listing made by prepare, not a session id. As the tests below
// show, an empty slot gives -1, while a session the kernel has already dropped still gives 0.
int KRTinfo_sessions_clear(void *, int, KRTinfo_err_t *) noexcept;
int KRTinfo_sessions_filter_init(void *, char *) noexcept;
int KRTinfo_sessions_summary_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_sessions_summary_gc(void *, KRTinfo_err_t *, char *) noexcept;
}

namespace
{

using krt_test::run;

// Byte offsets into the sessions object, to be changed along with its layout. The count takes four
// bytes and the namespace name follows it directly: 4096013 + 4 = 4096017.
constexpr size_t kCountAt = 4096013, kNetnsAt = 4096017;
std::string g_red;
bool g_private = false;

// Both insertions go to the front, so the second one ends up first: "nsenter --net=<path>
// conntrack ...". Whatever non-empty name is given, the namespace entered is the one pinned at
// g_red.
int ct(std::vector<std::string> args, const std::string &vrf = "", std::string *out = nullptr)
{
    args.insert(args.begin(), "conntrack");
    if (!vrf.empty())
        args.insert(args.begin(), {"nsenter", "--net=" + g_red});
    return run(args, out);
}
std::string listing(const std::string &vrf = "")
{
    std::string out;
    ct({"-L"}, vrf, &out);
    return out;
}
// Destination and port 80 are fixed, so entries differ only in source address and port. A failing
// ASSERT returns from this helper alone; the calling test goes on.
void insert_tcp(const std::string &src, int sport, const std::string &vrf = "")
{
    ASSERT_EQ(ct({"-I", "-p", "tcp", "-s", src, "-d", "10.0.0.2", "--sport", std::to_string(sport), "--dport", "80",
                  "-t", "60", "--state", "ESTABLISHED", "-u", "SEEN_REPLY"},
                 vrf),
              0);
}

class Sessions : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Without a namespace of its own the suite would flush and fill the connection table of
        // the host, so a failure here makes SetUp() skip each test.
        g_private = krt_test::fresh_netns();
        if (!g_private)
            return;
        std::filesystem::create_directories(root_.path() + "/var/run/netns");
        std::filesystem::create_directories(root_.path() + "/var/sockets");
        g_red = root_.path() + "/var/run/netns/red";
        ASSERT_TRUE(krt_test::pin_netns(g_red));
        run({"sysctl", "-qw", "net.netfilter.nf_conntrack_acct=1"});
    }
    static void TearDownTestSuite()
    {
        // The pin is a mount on a file below root_, so it is taken off while root_ still exists.
        if (g_private)
            umount(g_red.c_str());
    }
    void SetUp() override
    {
        if (!g_private)
            GTEST_SKIP() << "needs its own network namespace (run through ctest)";
        // Both tables start empty in each test, which is what allows the exact counts below.
        ct({"-F"});
        ct({"-F"}, "red");
        o_ = static_cast<char *>(calloc(1, krt::size_sessions));
        KRTinfo_init_sessions(o_, nullptr);
        sum_ = static_cast<char *>(calloc(1, krt::size_sessions_summary));
        KRTinfo_init_sessions_summary(sum_, nullptr);
        krt::err_reset(&err_);
    }
    void TearDown() override
    {
        // gtest calls TearDown() even when SetUp() skipped, and o_ is then still null.
        if (!o_)
            return;
        KRTinfo_sessions_gc(o_, &err_, nullptr);
        free(o_);
        free(sum_);
    }
    // Empties the object first, so one test can make several listings with it. The query is copied
    // because prepare wants a writable string.
    int prepare(const char *q)
    {
        KRTinfo_sessions_gc(o_, &err_, nullptr);
        std::string t = q;
        return KRTinfo_sessions_prepare(o_, &err_, t.data());
    }
    uint32_t count() { return krt::packed_get<uint32_t>(o_ + kCountAt); }
    session_t *el(size_t i) { return static_cast<session_t *>(krt::slot_get(o_, i)); }
    // The counters are packed records of 21 bytes after 13 leading bytes, with the number read 17
    // bytes into the record. For TCP, protocol 6, that is 13 + 126 + 17 = offset 156.
    int summary(uint8_t proto)
    {
        return krt::packed_get<int32_t>(sum_ + 13 + 21 * proto + 17);
    }

    static inline krt_peers::TempRoot root_;
    char *o_ = nullptr, *sum_ = nullptr;
    KRTinfo_err_t err_{};
};

TEST_F(Sessions, ListAndSummary)
{
    insert_tcp("10.0.0.1", 1000);
    ASSERT_EQ(ct({"-I", "-p", "icmp", "-s", "10.0.0.1", "-d", "10.0.0.3", "--icmp-type", "8", "--icmp-code", "0",
                  "--icmp-id", "7", "-t", "60"}),
              0);
    ASSERT_EQ(ct({"-I", "-p", "udp", "-s", "127.0.0.1", "-d", "127.0.0.1", "--sport", "5", "--dport", "6", "-t", "60"}),
              0);
    ASSERT_EQ(ct({"-I", "-p", "255", "-s", "10.0.0.5", "-d", "10.0.0.6", "-t", "60"}), 0);
    ASSERT_EQ(prepare(""), 0);
    EXPECT_EQ(count(), 3u); // the loopback session is left out
    bool tcp = false;
    for (size_t i = 0; i < count(); ++i) {
        session_t *e = el(i);
        ASSERT_NE(e, nullptr);
        // The list is filled without gaps from slot 0, and each element carries its own slot
        // number.
        EXPECT_EQ(krt::packed_get<uint32_t>(&e->position), i);
        if (e->protocol == 6) {
            tcp = true;
            EXPECT_EQ(krt::packed_get<uint32_t>(&e->p1.port), 1000u);
            EXPECT_EQ(krt::packed_get<uint32_t>(&e->p3.port), 80u);
            EXPECT_EQ(e->p1.address.addr[3], 1);
            EXPECT_EQ(e->p4.address.addr[3], 2); // the reply source
        }
    }
    EXPECT_TRUE(tcp);
    std::string q = "protocol tcp";
    ASSERT_EQ(prepare(q.c_str()), 0);
    EXPECT_EQ(count(), 1u);
    ASSERT_EQ(prepare("inside-source-address 10.0.0.0/24 inside-destination-port 80"), 0);
    EXPECT_EQ(count(), 1u);

    char text[] = "";
    ASSERT_GE(KRTinfo_sessions_summary_prepare(sum_, &err_, text), 0);
    EXPECT_EQ(summary(6), 1);
    EXPECT_EQ(summary(1), 1);
    EXPECT_EQ(summary(17), 1); // the loopback session is counted
    // The total is 3, as in the listing, but made of different sessions: the summary has TCP, ICMP
    // and the loopback UDP, the listing has TCP, ICMP and protocol 255.
    int total = 0;
    for (int p = 0; p < 255; ++p)
        total += summary(static_cast<uint8_t>(p));
    EXPECT_EQ(total, 3); // protocol 255 is not
}

TEST_F(Sessions, FilterWords)
{
    krt_test::LogCapture log("all");
    KRTinfo_sessions_filter_t f;
    // One query mixes good and bad words to show that a bad value is logged and reading goes on:
    // "voip inner" comes last and still takes effect. The ports 0 and 70000 are out of range, yet
    // stored as given.
    std::string q = "inside-source-port 0 outside-destination-port 70000 type bogus protocol udp ipv6 expected "
                    "inside-source-address 10.0.0.0/33 failover cache-type x voip inner";
    ASSERT_EQ(KRTinfo_sessions_filter_init(&f, q.data()), 0);
    EXPECT_EQ(f.in_src_port, 0u);
    EXPECT_EQ(f.out_dst_port, 70000u);
    EXPECT_TRUE(log.has("session_filter->in_src_port is really out of range (1 0 65535)"));
    EXPECT_TRUE(log.has("session_filter->out_dst_port is really out of range (1 70000 65535)"));
    EXPECT_TRUE(log.has("Unsupported type 'bogus'"));
    EXPECT_TRUE(log.has("Cannot parse ip_address '10.0.0.0/33'"));
    EXPECT_EQ(f.type, 2u);
    EXPECT_EQ(f.protocol, 17);
    EXPECT_EQ(f.ip_version, 2u);
    EXPECT_EQ(f.expected, 1u);
    EXPECT_EQ(f.voip_inner, 1);
    // A keyword at the end with no value is logged but does not fail the call, unlike the query of
    // 1024 characters below, which is refused.
    std::string dangling = "protocol";
    EXPECT_EQ(KRTinfo_sessions_filter_init(&f, dangling.data()), 0);
    EXPECT_TRUE(log.has("PTR_IS_NULL: token"));
    std::string big(1024, 'x');
    EXPECT_EQ(KRTinfo_sessions_filter_init(&f, big.data()), -1);
}

TEST_F(Sessions, DeleteGoesToTheListingsNamespace)
{
    insert_tcp("10.0.0.1", 1000);
    insert_tcp("10.0.0.1", 1001);
    // The same connection as in the default namespace, so that a delete sent to the wrong one
    // would be noticed.
    insert_tcp("10.0.0.1", 1000, "red");
    ASSERT_EQ(prepare("vrf red"), 0);
    ASSERT_EQ(count(), 1u);
    EXPECT_STREQ(o_ + kNetnsAt, "red");
    // Copied by value because clearing the slot drops the element; the bytes serve later as the
    // record the fake service sends.
    session_t red = *el(0);
    ASSERT_EQ(KRTinfo_sessions_clear(o_, 0, &err_), 0);
    EXPECT_EQ(listing("red").find("sport=1000"), std::string::npos);
    EXPECT_NE(listing().find("sport=1000"), std::string::npos); // the default namespace's stays
    EXPECT_EQ(el(0), nullptr);
    // Clearing empties the slot but neither moves the other elements nor lowers the count, so code
    // that walks up to the count must expect null slots.
    EXPECT_EQ(count(), 1u);

    // Gone since the listing: the delete still succeeds and drops the element.
    ASSERT_EQ(prepare(""), 0);
    ASSERT_EQ(count(), 2u);
    ASSERT_EQ(ct({"-D", "-p", "tcp", "--orig-port-src", "1001"}), 0);
    // The order in which the kernel lists the two sessions is not fixed, so the slot of port 1001
    // is looked up.
    int idx = krt::packed_get<uint32_t>(&el(0)->p1.port) == 1001 ? 0 : 1;
    EXPECT_EQ(KRTinfo_sessions_clear(o_, idx, &err_), 0);
    EXPECT_EQ(el(static_cast<size_t>(idx)), nullptr);
    EXPECT_EQ(count(), 2u);

    // After a failover listing the delete goes to the default namespace,
    // never to the VRF of the older listing.
    insert_tcp("10.0.0.1", 1000, "red");
    krt_peers::FakeNbusService svc(KRTINFO_FW_SYNC_SERVICE);
    std::vector<uint8_t> rec(reinterpret_cast<uint8_t *>(&red), reinterpret_cast<uint8_t *>(&red) + sizeof red);
    svc.always(0x6108, {.payload = rec});
    ASSERT_TRUE(svc.start());
    // This listing leaves "red" as the stored namespace. The failover listing after it must reset
    // that to empty even though its query names the VRF too, or the delete would go to "red".
    ASSERT_EQ(prepare("vrf red"), 0);
    ASSERT_EQ(prepare("failover vrf red"), 0);
    ASSERT_EQ(count(), 1u);
    EXPECT_STREQ(o_ + kNetnsAt, "");
    ASSERT_EQ(KRTinfo_sessions_clear(o_, 0, &err_), 0);
    EXPECT_NE(listing("red").find("sport=1000"), std::string::npos);
    EXPECT_EQ(listing().find("sport=1000"), std::string::npos); // the default namespace's own one went
    EXPECT_EQ(KRTinfo_sessions_clear(o_, 0, &err_), -1);        // an empty slot
}

TEST_F(Sessions, AFullContainerIsAnIncompleteAnswer)
{
    krt_peers::FakeNbusService svc(KRTINFO_FW_SYNC_SERVICE);
    session_t s{};
    s.protocol = 6;
    std::vector<uint8_t> two;
    // The service sends its records back to back, so two copies make an answer of two sessions.
    for (int i = 0; i < 2; ++i)
        two.insert(two.end(), reinterpret_cast<uint8_t *>(&s), reinterpret_cast<uint8_t *>(&s) + sizeof s);
    svc.always(0x6108, {.payload = two});
    ASSERT_TRUE(svc.start());
    // Calls gc and prepare directly because the fixture's prepare() would empty the object again
    // and lose the count set next. From 511999 the first record takes the last slot and brings the
    // count to 512000; the second finds no room, which gives -2.
    KRTinfo_sessions_gc(o_, &err_, nullptr);
    krt::packed_put<uint32_t>(o_ + kCountAt, 511999); // as if the list were nearly full
    krt_test::LogCapture log("all");
    std::string q = "failover";
    EXPECT_EQ(KRTinfo_sessions_prepare(o_, &err_, q.data()), -2);
    EXPECT_EQ(count(), 512000u);
    EXPECT_NE(el(511999), nullptr);
    EXPECT_TRUE(log.has("Some sessions were not saved..."));
}

} // namespace

/* The descriptors built here live as long as the process (KRTinfo_fini
 * frees them in a host); their names are no leak here. */
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name and ignores leaks whose allocation stack
    // contains a match for the pattern. In a build without it nothing calls this.
    return "leak:krt::build_descriptor\n";
}
