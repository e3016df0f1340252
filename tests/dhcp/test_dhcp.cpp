// DHCP server and client leases on hand-written lease files under a test
// root: the newest-block choice, the anchored keyword lines, the rewrite of
// the server's file (exact blocks, changed source, failures), the limits.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "peer_server.h"
#include "services/KRTinfo_dhcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

extern "C" {
int KRTinfo_dhcp_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_leases_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_dhcp_leases_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept;
int KRTinfo_dhcp_leases_filter_init(void *filter, char *str) noexcept;
int KRTinfo_dhcp_leases_filter_is_filtered_object(void *filter, void *o) noexcept;
int KRTinfo_dhcp_client_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_client_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_client_leases_filter_init(void *filter, char *str) noexcept;
int KRTinfo_dhcp_client_leases_filter_is_filtered_object(void *filter, void *o) noexcept;
}

namespace {

namespace fs = std::filesystem;

class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto *f : {KRTinfo_dhcp_leases_reflection_init, KRTinfo_dhcp_lease_reflection_init,
                        KRTinfo_dhcp_client_leases_reflection_init, KRTinfo_dhcp_client_lease_reflection_init,
                        KRTinfo_vrf_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Descriptors);

const char *const kFuture = "4 2099/01/01 00:00:00;";
const char *const kPast = "1 2001/01/01 00:00:00;";

/* One lease block as dhcpd writes it. */
std::string block(const std::string &addr, const std::string &ends, const std::string &state = "active",
                  const std::string &extra = "")
{
    std::string b = "lease " + addr + " {\n  starts 6 2026/12/26 07:43:55;\n";
    if (!ends.empty())
        b += "  ends " + ends + "\n";
    b += "  cltt 6 2026/12/26 07:43:55;\n  binding state " + state +
         ";\n  next binding state free;\n  rewind binding state free;\n  hardware ethernet 36:ca:2b:cd:97:9f;\n" +
         extra + "}\n";
    return b;
}

std::string slurp(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Dhcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root.resolve("/var/db"));
        fs::create_directories(root.resolve("/tmp"));
        krt::err_reset(&err);
    }
    void TearDown() override
    {
        KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
        KRTinfo_dhcp_client_leases_gc(clients.get(), &err, nullptr);
    }
    void write(const std::string &abs, const std::string &text)
    {
        fs::create_directories(fs::path(root.resolve(abs)).parent_path());
        std::ofstream(root.resolve(abs)) << text;
    }
    int prepare(std::string q) { return KRTinfo_dhcp_leases_prepare(leases.get(), &err, q.data()); }
    int prepare_clients(std::string q) { return KRTinfo_dhcp_client_leases_prepare(clients.get(), &err, q.data()); }
    /* The element names in slot order (slots contiguous from 0). */
    std::vector<std::string> names(void *o)
    {
        std::vector<std::string> out;
        for (size_t i = 0; void *e = krt::slot_get(o, i); ++i) {
            network_ip_address_t a;
            memcpy(&a, static_cast<char *>(e) + (o == leases.get() ? 13 : 359), sizeof a);
            char buf[NETWORK_IP_ADDRESS_STRLEN];
            out.push_back(network_ip_stringize_address(&a, buf, sizeof buf) ? buf : "?");
        }
        return out;
    }
    dhcp_lease_t *lease(size_t i) { return static_cast<dhcp_lease_t *>(krt::slot_get(leases.get(), i)); }
    bool tmp_is_empty() { return fs::is_empty(root.resolve("/tmp")); }

    krt_peers::TempRoot root;
    krt_test::Mem leases = krt_test::object(krt::size_dhcp_leases, KRTinfo_init_dhcp_leases);
    krt_test::Mem clients = krt_test::object(krt::size_dhcp_client_leases, KRTinfo_init_dhcp_client_leases);
    KRTinfo_err_t err{};
};

TEST_F(Dhcp, NewestBlockPerAddressWithAnchoredKeywordLines)
{
    write("/var/db/dhcpd.leases",
          "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
          "authoring-byte-order little-endian;\n" +
              block("10.0.0.5", kFuture, "active", "  client-hostname \"friends\";\n") +
              block("10.0.0.6", "never;") + block("10.0.0.7", kPast) + block("10.0.0.8", "") +
              block("10.0.0.9", kFuture, "active", "  set hide_lease = \"yes\";\n") +
              block("10.0.0.11", kFuture, "active", "  client-hostname \"a}b#c ends never;\";\n") +
              block("10.0.0.12", "", "active", "  client-hostname \"ends never;\";\n") +
              block("10.0.0.5", "4 2099/02/02 00:00:00;", "active",
                    "  hardware ethernet 00:11:22:33:44:66;\n  uid \"\\001\\000\\021:3D\";\n") +
              "lease 10.0.0.13 {\n  ends never;\n  binding state active;\n  client-hostname \"" +
              std::string(5000, 'h') + "\";\n}\n");
    ASSERT_EQ(prepare("ipv4 all"), 0);
    EXPECT_EQ(names(leases.get()), (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "10.0.0.11", "10.0.0.13"}));
    dhcp_lease_t *a = lease(0);
    EXPECT_TRUE(krt::hdr_active(a));
    EXPECT_EQ(krt::hdr_type(a), KRTinfo_type__dhcp_lease);
    char mac[NETWORK_MAC_ADDRESS_STRLEN];
    network_mac_address_t m;
    memcpy(&m, &a->mac, sizeof m);
    EXPECT_STREQ(network_mac_address_stringize(&m, mac, sizeof mac), "00:11:22:33:44:66"); // the newer block
    EXPECT_STREQ(a->uid, "\"\\001\\000\\0213D\"");                                            // ':' left out
    struct tm t;
    memcpy(&t, a->ends, sizeof t);
    EXPECT_EQ(t.tm_year, 199);
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 2);
    EXPECT_EQ(a->never, 0);
    EXPECT_EQ(lease(1)->never, 1);
    struct tm zero {};
    EXPECT_EQ(memcmp(lease(1)->ends, &zero, sizeof zero), 0);
    EXPECT_EQ(lease(1)->vrf.name[0], '\0');
    EXPECT_TRUE(tmp_is_empty()); // the private copy is gone
}

TEST_F(Dhcp, FreeExpiredAndHiddenBlocksAfterAnActiveOne)
{
    write("/var/db/dhcpd.leases", block("10.0.0.1", kFuture) + block("10.0.0.2", kFuture) +
                                      block("10.0.0.3", kFuture) + block("10.0.0.4", kFuture) +
                                      block("10.0.0.1", kFuture, "free") + block("10.0.0.2", kPast) +
                                      block("10.0.0.3", kFuture, "active", "  set hide_lease = \"yes\";\n"));
    ASSERT_EQ(prepare("ipv4 all"), 0);
    // free: removed, the last element moves into its slot; expired: removed; hidden: the earlier stays
    EXPECT_EQ(names(leases.get()), (std::vector<std::string>{"10.0.0.4", "10.0.0.3"}));
}

/* Many blocks for neighbouring and scattered addresses, stored, renewed,
 * freed and expired in a fixed pseudo-random order, against a model of the
 * choice: the newest block per address, a removal moving the last element
 * into the freed slot. */
TEST_F(Dhcp, ManyAddressesAgainstAModelOfTheChoice)
{
    for (bool v6 : {false, true}) {
        std::vector<std::string> pool;
        for (int i = 0; i < 4096; ++i) /* one run of neighbours */
            pool.push_back(v6 ? "fd00::" + std::to_string(i + 1) : "10.0." + std::to_string(i >> 8) + "." + std::to_string(i & 255));
        for (int i = 0; i < 8000; ++i) /* the same last byte, the rest scattered */
            pool.push_back(v6 ? "fd00:" + std::to_string(i % 97 + 1) + "::" + std::to_string(i / 97 + 1) + ":1"
                              : "10." + std::to_string(i % 97 + 1) + "." + std::to_string(i / 97) + ".1");
        std::vector<std::string> order;
        std::map<std::string, size_t> at;
        auto drop = [&](const std::string &a) {
            auto it = at.find(a);
            if (it == at.end())
                return;
            const size_t slot = it->second;
            at.erase(it);
            if (slot != order.size() - 1) {
                order[slot] = order.back();
                at[order[slot]] = slot;
            }
            order.pop_back();
        };
        std::string text;
        uint32_t r = 12345;
        for (int i = 0; i < 40000; ++i) {
            r = r * 1103515245u + 12345u;
            const std::string &a = pool[(r >> 8) % pool.size()];
            const unsigned kind = (r >> 24) % 10; /* 0-6 active, 7-8 free, 9 expired */
            const std::string state = kind == 7 || kind == 8 ? "free" : "active";
            const std::string ends = kind == 9 ? kPast : "never;";
            text += v6 ? "ia-na \"x\" {\n  iaaddr " + a + " {\n    binding state " + state + ";\n    ends " + ends +
                             "\n  }\n}\n"
                       : "lease " + a + " {\n  binding state " + state + ";\n  ends " + ends + "\n}\n";
            if (kind >= 7)
                drop(a);
            else if (!at.count(a)) {
                at[a] = order.size();
                order.push_back(a);
            }
        }
        write(v6 ? "/var/db/dhcpd6.leases" : "/var/db/dhcpd.leases", text);
        ASSERT_EQ(prepare(v6 ? "ipv6 all" : "ipv4 all"), 0);
        EXPECT_EQ(names(leases.get()), order) << (v6 ? "IPv6" : "IPv4");
        KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    }
}

TEST_F(Dhcp, QueriesAndBadInput)
{
    write("/var/db/dhcpd.leases", block("10.0.0.1", kFuture));
    write("/var/vrfs/red/var/db/dhcpd.leases", block("10.1.0.1", "never;"));
    write("/var/db/dhcpd6.leases", "ia-na \"\\001\" {\n  cltt 6 2026/12/26 07:43:55;\n  iaaddr fd00:99::19f {\n"
                                   "    binding state active;\n    preferred-life 375;\n    max-life 600;\n"
                                   "    ends 4 2099/01/01 00:00:00;\n  }\n}\n");
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(prepare("ipv4"), -1);
    EXPECT_TRUE(log.has("parse_filter_str failed"));
    ASSERT_EQ(prepare("ipv4 all red"), 0);
    EXPECT_EQ(names(leases.get()), (std::vector<std::string>{"10.1.0.1"}));
    EXPECT_STREQ(lease(0)->vrf.name, "red");
    KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    ASSERT_EQ(prepare("ipv4 red"), 0); // a VRF name in the place of "all"
    EXPECT_EQ(names(leases.get()).size(), 1u);
    KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    ASSERT_EQ(prepare("ipv6 all"), 0);
    EXPECT_EQ(names(leases.get()), (std::vector<std::string>{"fd00:99::19f"}));
    KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    EXPECT_EQ(prepare("ipv4 all .."), -1);
    EXPECT_EQ(prepare("ipv4 all " + std::string(40, 'v')), -1); // refused, not cut
    EXPECT_EQ(prepare("ipv4 all blue"), -1);                     // no database
    const struct {
        std::string text;
    } bad[] = {
        {"lease " + std::string(44, '1') + " {\n"},
        {"lease 10.0.0.300 {\n"},
        {"lease 010.0.0.1 {\n"},
        {"lease 10.0.0.1.5 {\n"},
        {"lease 10.0.0.1 {\n  hardware ethernet 36:ca:2b:cd:97;\n}\n"},
        {"lease 10.0.0.1 {\n  hardware ethernet 36:ca-2b:cd:97:9f;\n}\n"},
        {"lease 10.0.0.1 {\n  hardware ethernet 36:ca:2b:cd:97:9g;\n}\n"},
        {"lease 10.0.0.1 {\n  ends 4 2099/01/01 00:00:00\n}\n"},
        {"lease 10.0.0.1 {\n  uid \"abc\"\n}\n"},
        {"lease 10.0.0.1 {\n  hardware gre " + std::string(50, '1') + ";\n}\n"},
    };
    for (const auto &b : bad) {
        write("/var/db/dhcpd.leases", block("10.0.0.2", kFuture) + b.text);
        EXPECT_EQ(prepare("ipv4 all"), -1) << b.text;
        KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Dhcp, AddressAndMacForms)
{
    const struct {
        const char *address, *mac, *name, *mac_text;
    } ok[] = {
        {"10.0.0.255", "36:CA:2B:CD:97:9F", "10.0.0.255", "36:ca:2b:cd:97:9f"},
        {"0.0.0.0", "36-ca-2b-cd-97-9f", "0.0.0.0", "36:ca:2b:cd:97:9f"},
        {"fd00::1", "00:11:22:33:44:55", "fd00::1", "00:11:22:33:44:55"}, /* an IPv6 word in the IPv4 database */
    };
    for (const auto &c : ok) {
        write("/var/db/dhcpd.leases", std::string("lease ") + c.address + " {\n  ends never;\n  hardware ethernet " +
                                          c.mac + ";\n}\n");
        ASSERT_EQ(prepare("ipv4 all"), 0) << c.address;
        EXPECT_EQ(names(leases.get()), std::vector<std::string>{c.name});
        char mac[NETWORK_MAC_ADDRESS_STRLEN];
        network_mac_address_t m;
        memcpy(&m, &lease(0)->mac, sizeof m);
        EXPECT_STREQ(network_mac_address_stringize(&m, mac, sizeof mac), c.mac_text);
        KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    }
}

TEST_F(Dhcp, EndsBecomeLocalTimeInSummer)
{
    const char *old = getenv("TZ");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    write("/var/db/dhcpd.leases", block("10.0.0.1", "2 2099/07/01 12:00:00;") + block("10.0.0.2", "4 2099/01/01 12:00:00;"));
    ASSERT_EQ(prepare("ipv4 all"), 0);
    struct tm t;
    memcpy(&t, lease(0)->ends, sizeof t);
    EXPECT_EQ(t.tm_hour, 14);
    EXPECT_EQ(t.tm_isdst, 1);
    memcpy(&t, lease(1)->ends, sizeof t);
    EXPECT_EQ(t.tm_hour, 13);
    if (old)
        setenv("TZ", old, 1);
    else
        unsetenv("TZ");
    tzset();
}

/* The clock against timegm and localtime_r: a sweep of a year and dense
 * checks around every change of offset the sweep finds, in zones with
 * summer time, half-hour offsets and steps, and leap seconds. */
TEST_F(Dhcp, LeaseClockAgreesWithTheZoneCode)
{
    const char *old = getenv("TZ");
    const std::string saved = old ? old : "";
    std::string bad;
    int checked = 0;
    for (const char *zone : {"UTC", "Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "right/Europe/Berlin"}) {
        setenv("TZ", zone, 1);
        tzset();
        krt::LeaseClock clock;
        auto check = [&](time_t t) {
            struct tm f;
            gmtime_r(&t, &f);
            struct tm in = f;
            const time_t want = timegm(&in);
            struct tm lt {};
            localtime_r(&want, &lt);
            struct tm got {};
            time_t when = 0;
            const bool ok = clock.local(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, got, when);
            ++checked;
            if (!ok || when != want || memcmp(&got, &lt, offsetof(struct tm, tm_gmtoff)) != 0 ||
                got.tm_gmtoff != lt.tm_gmtoff || strcmp(got.tm_zone, lt.tm_zone) != 0)
                if (bad.size() < 400)
                    bad += std::string(zone) + " " + std::to_string(t) + "\n";
            return lt.tm_gmtoff;
        };
        for (int year : {1893, 2030}) {
            struct tm jan {};
            jan.tm_year = year - 1900;
            jan.tm_mday = 1;
            const time_t start = timegm(&jan), stop = start + 366 * 86400;
            time_t prev = start;
            long prev_off = check(prev);
            for (time_t t = start + 2027; t < stop; t += 2027) {
                const long off = check(t);
                if (off != prev_off) {
                    /* the second of the change, then both sides of it */
                    time_t lo = prev, hi = t;
                    while (hi - lo > 1) {
                        const time_t mid = lo + (hi - lo) / 2;
                        struct tm m {};
                        localtime_r(&mid, &m);
                        (m.tm_gmtoff == prev_off ? lo : hi) = mid;
                    }
                    for (time_t d = hi - 3; d <= hi + 2; ++d)
                        check(d);
                    for (time_t d = prev; d < t; d += 7)
                        check(d);
                }
                prev = t;
                prev_off = off;
            }
        }
        struct tm out {};
        time_t when = 0;
        EXPECT_FALSE(clock.local(1969, 12, 31, 23, 59, 59, out, when)) << zone; /* timegm's failure value */
        EXPECT_FALSE(clock.local(2030, 13, 1, 0, 0, 0, out, when)) << zone;
        struct tm feb31 {};
        feb31.tm_year = 2030 - 1900;
        feb31.tm_mon = 1;
        feb31.tm_mday = 31;
        EXPECT_TRUE(clock.local(2030, 2, 31, 0, 0, 0, out, when)) << zone; /* counted on, as timegm does */
        EXPECT_EQ(when, timegm(&feb31)) << zone;
        EXPECT_EQ(out.tm_mon, 2) << zone;
    }
    EXPECT_EQ(bad, "");
    EXPECT_GT(checked, 100000);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Dhcp, AddressFilter)
{
    KRTinfo_dhcp_leases_filter_t f;
    std::string q = "ipv4 10.0.0.5 red";
    ASSERT_EQ(KRTinfo_dhcp_leases_filter_init(&f, q.data()), 0);
    EXPECT_EQ(f.active, 1);
    dhcp_lease_t e{};
    network_ip_parse_address("10.0.0.5", &e.address);
    EXPECT_EQ(KRTinfo_dhcp_leases_filter_is_filtered_object(&f, &e), 0);
    network_ip_parse_address("10.0.0.6", &e.address);
    EXPECT_EQ(KRTinfo_dhcp_leases_filter_is_filtered_object(&f, &e), 1);
    for (std::string t : {"ipv4 all", "ipv4 red", "ipv4 all red"}) {
        ASSERT_EQ(KRTinfo_dhcp_leases_filter_init(&f, t.data()), 0);
        EXPECT_EQ(f.active, 0) << t;
    }
    std::string one = "ipv4";
    EXPECT_EQ(KRTinfo_dhcp_leases_filter_init(&f, one.data()), -1);
}

const char *const kFailover = "failover peer \"dhcp-failover\" state {\n  my state normal at 6 2026/12/26 07:31:03;\n"
                              "  partner state normal at 6 2026/12/26 07:31:03;\n}\n";

TEST_F(Dhcp, ClearsRemoveExactlyTheirBlocks)
{
    const std::string head = "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
                             "authoring-byte-order little-endian;\n";
    const std::string b5 = block("10.0.0.5", kFuture, "active", "  client-hostname \"x#y}\";\n  uid \"}#\";\n");
    const std::string b6 = block("10.0.0.6", kFuture);
    const std::string b50 = block("10.0.0.50", kFuture);
    const std::string src = root.resolve("/var/db/dhcpd.leases");
    write("/var/db/dhcpd.leases", head + b5 + kFailover + b50 + b6 + b5);
    ASSERT_EQ(prepare("ipv4 all"), 0);
    ASSERT_EQ(names(leases.get())[0], "10.0.0.5");
    ASSERT_EQ(KRTinfo_dhcp_leases_clear(leases.get(), 0, &err), 0);
    EXPECT_EQ(krt::slot_get(leases.get(), 0), nullptr);
    EXPECT_EQ(slurp(src), head + kFailover + b50 + b6); // both blocks of 10.0.0.5, not 10.0.0.50
    EXPECT_TRUE(tmp_is_empty());

    // an address in the clear's text clears that lease only
    std::string one = "ipv4 10.0.0.6";
    ASSERT_EQ(KRTinfo_dhcp_leases_elements_clear(leases.get(), one.data(), &err), 0);
    EXPECT_EQ(slurp(src), head + kFailover + b50);
    EXPECT_TRUE(names(leases.get()).empty());

    // "all": every lease block; the failover state block stays
    write("/var/db/dhcpd.leases", head + b5 + kFailover + b6);
    ASSERT_EQ(prepare("ipv4 all"), 0);
    std::string all = "ipv4 all";
    ASSERT_EQ(KRTinfo_dhcp_leases_elements_clear(leases.get(), all.data(), &err), 0);
    EXPECT_EQ(slurp(src), head + kFailover);
    EXPECT_TRUE(names(leases.get()).empty());
    EXPECT_TRUE(tmp_is_empty());
}

/* A file of more than one large read: the block that crosses the read's
 * end is dropped whole, every other line comes through unchanged. */
TEST_F(Dhcp, ClearAcrossTheEndOfARead)
{
    const std::string head = "# written by the test\nauthoring-byte-order little-endian;\n";
    std::string text = head;
    std::vector<std::pair<size_t, std::string>> starts; /* offset and address of each block */
    for (int i = 0; text.size() < (3u << 20) / 2; ++i) {
        const std::string a = "10.1." + std::to_string(i >> 8) + "." + std::to_string(i & 255);
        starts.emplace_back(text.size(), a);
        text += block(a, kFuture, "active", "  client-hostname \"host-" + std::to_string(i) + "\";\n");
        if (i % 1000 == 0)
            text += kFailover;
    }
    size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1].first <= (1u << 20))
        ++k;
    const size_t from = starts[k].first, to = starts[k + 1].first;
    ASSERT_LT(from, 1u << 20);
    ASSERT_GT(to, 1u << 20);
    const std::string src = root.resolve("/var/db/dhcpd.leases");
    write("/var/db/dhcpd.leases", text);
    ASSERT_EQ(prepare("ipv4 all"), 0);
    EXPECT_EQ(names(leases.get()).size(), starts.size());
    KRTinfo_dhcp_leases_gc(leases.get(), &err, nullptr);
    ASSERT_EQ(dhcp_db_parser(1, "", krt::drop_one_lease, starts[k].second.c_str()), 0);
    EXPECT_TRUE(slurp(src) == text.substr(0, from) + text.substr(to)); /* not printed: megabytes */
    ASSERT_EQ(dhcp_db_parser(1, "", krt::drop_all_leases, "all"), 0);
    std::string kept = head;
    for (size_t i = 0; i < starts.size(); i += 1000)
        kept += kFailover;
    EXPECT_EQ(slurp(src), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(root.resolve("/var/db")), fs::directory_iterator()), 1);
    EXPECT_TRUE(tmp_is_empty());
}

std::string g_appended;
int g_changes;
void change_source(const char *source)
{
    if (g_changes-- > 0)
        std::ofstream(source, std::ios::app) << g_appended;
}

TEST_F(Dhcp, RewriteOfAChangingOrBadSource)
{
    const std::string src = root.resolve("/var/db/dhcpd.leases");
    const std::string b5 = block("10.0.0.5", kFuture), b7 = block("10.0.0.7", kFuture);
    krt::dhcp_rewrite_hook = change_source;
    // the server appends once while the rewrite runs: redone, its block kept
    write("/var/db/dhcpd.leases", b5);
    g_appended = b7;
    g_changes = 1;
    EXPECT_EQ(dhcp_db_parser(1, "", krt::drop_one_lease, "10.0.0.5"), 0);
    EXPECT_EQ(slurp(src), b7);
    // it keeps appending: -1, the source has lost nothing
    g_changes = 10;
    g_appended = "";
    write("/var/db/dhcpd.leases", b5);
    g_appended = "\n";
    EXPECT_EQ(dhcp_db_parser(1, "", krt::drop_one_lease, "10.0.0.5"), -1);
    EXPECT_EQ(slurp(src).substr(0, b5.size()), b5);
    krt::dhcp_rewrite_hook = nullptr;
    // a start line without its address fails the rewrite; the source stays
    write("/var/db/dhcpd.leases", b5 + "lease\n");
    EXPECT_EQ(dhcp_db_parser(1, "", krt::drop_one_lease, "10.0.0.5"), -1);
    EXPECT_EQ(slurp(src), b5 + "lease\n");
    EXPECT_EQ(dhcp_db_parser(3, "", krt::drop_all_leases, "all"), -1);
    EXPECT_EQ(dhcp_db_parser(1, "../x", krt::drop_all_leases, "all"), -1);
    EXPECT_TRUE(tmp_is_empty());
    /* no new file left beside the source on any of these paths */
    EXPECT_EQ(std::distance(fs::directory_iterator(root.resolve("/var/db")), fs::directory_iterator()), 1);
}

TEST_F(Dhcp, ContainerLimit)
{
    std::string text;
    text.reserve(1048577u * 40);
    for (uint32_t i = 0; i < 1048577u; ++i) {
        char b[64];
        snprintf(b, sizeof b, "lease 10.%u.%u.%u {\n  ends never;\n}\n", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        text += b;
    }
    write("/var/db/dhcpd.leases", text);
    EXPECT_EQ(prepare("ipv4 all"), -1);
    EXPECT_STREQ(err.text, "reached the limit of the number of leases");
    EXPECT_NE(krt::slot_get(leases.get(), 1048575), nullptr);
}

/* ---- Client leases -------------------------------------------------------------------------------------- */

std::string client_block(const std::string &addr, const std::string &renew, const std::string &expire,
                         const std::string &extra = "")
{
    std::string b = "lease {\n  interface \"eth1\";\n  fixed-address " + addr +
                    ";\n  option subnet-mask 255.255.255.0;\n  option routers 10.92.0.1;\n"
                    "  option dhcp-lease-time 600;\n  option dhcp-message-type 5;\n"
                    "  option domain-name-servers 10.92.0.1;\n  option dhcp-server-identifier 10.92.0.1;\n"
                    "  option dhcp-renewal-time 200;\n  option dhcp-rebinding-time 400;\n" +
                    extra + "  option domain-name \"peers.test\";\n";
    if (!renew.empty())
        b += "  renew " + renew + "\n  rebind " + renew + "\n";
    if (!expire.empty())
        b += "  expire " + expire + "\n";
    return b + "}\n";
}

TEST_F(Dhcp, ClientLeasesOfAFile)
{
    write("/var/db/dhclient_eth1.leases",
          client_block("10.92.0.100", kFuture, kFuture, "  option routers 10.99.0.1,10.99.0.254;\n") +
              client_block("10.92.0.100", kFuture, "4 2099/03/03 00:00:00;") +  // the first stays
              client_block("10.92.0.101", kPast, kFuture) +                   // renew passed: hidden
              client_block("10.92.0.102", kFuture, "") +                      // no expire
              client_block("10.92.0.103", kFuture, kFuture, "  option domain-name \"routers.example\";\n"));
    write("/var/db/dhclient.leases", client_block("10.92.0.200", kFuture, kFuture));
    ASSERT_EQ(prepare_clients("eth1"), 0);
    EXPECT_EQ(names(clients.get()), (std::vector<std::string>{"10.92.0.100", "10.92.0.103"}));
    auto *c = static_cast<dhcp_client_lease_t *>(krt::slot_get(clients.get(), 0));
    EXPECT_STREQ(c->routers, "10.99.0.1,10.99.0.254");
    EXPECT_STREQ(c->dns, "10.92.0.1");
    EXPECT_STREQ(c->domain_name, "peers.test");
    EXPECT_STREQ(c->if_name, "eth1");
    EXPECT_EQ(krt::packed_get<int32_t>(&c->lease_time), 600);
    EXPECT_EQ(krt::packed_get<uint32_t>(&c->message_type), 5u);
    struct tm t;
    memcpy(&t, c->expire, sizeof t);
    EXPECT_EQ(t.tm_mon, 0); // the first block's expiry
    auto *d = static_cast<dhcp_client_lease_t *>(krt::slot_get(clients.get(), 1));
    EXPECT_STREQ(d->routers, "10.92.0.1"); // a domain name holding "routers" is no routers line
    KRTinfo_dhcp_client_leases_gc(clients.get(), &err, nullptr);

    ASSERT_EQ(prepare_clients(""), 0);
    EXPECT_EQ(names(clients.get()), (std::vector<std::string>{"10.92.0.200"}));
    EXPECT_STREQ(static_cast<dhcp_client_lease_t *>(krt::slot_get(clients.get(), 0))->if_name, "");
    KRTinfo_dhcp_client_leases_gc(clients.get(), &err, nullptr);
    EXPECT_EQ(prepare_clients("../x"), -1);
    EXPECT_EQ(prepare_clients("eth9"), -1); // no file
    write("/var/db/dhclient_eth2.leases", "lease {\n  fixed-address 10.92.0.1000;\n}\n");
    EXPECT_EQ(prepare_clients("eth2"), -1);
    EXPECT_TRUE(tmp_is_empty());

    KRTinfo_dhcp_client_leases_filter_t f;
    std::string all = "all";
    ASSERT_EQ(KRTinfo_dhcp_client_leases_filter_init(&f, all.data()), 0);
    dhcp_client_lease_t e{};
    strcpy(e.if_name, "eth1");
    EXPECT_EQ(KRTinfo_dhcp_client_leases_filter_is_filtered_object(&f, &e), 1);
    strcpy(e.if_name, "all");
    EXPECT_EQ(KRTinfo_dhcp_client_leases_filter_is_filtered_object(&f, &e), 0);
}

} // namespace
