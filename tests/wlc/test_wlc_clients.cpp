// The wireless clients with their MLO links and the client counts by
// authentication type, against the fake controller.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "fake_wlc.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "wlc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using krt_peers::FakeWlcController;

extern "C" {
// Feeds scripted JSON replies from a fake controller to the wireless-client list and the
// authentication counters, then checks the packed records, return codes, error text and trace
// lines that result. Small builders assemble the JSON from the inside out: links go into a client,
// clients into a reply. The fixture's prepare() then has the library request and parse that reply.
// Records are read at fixed byte offsets, so a change of record layout has to be followed here. A
// list is emptied with its gc call before the next reply is counted, because entries stay in it
// after a failed prepare.
int KRTinfo_wlc_connected_ap_clients_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_clients_search(void *o, const char *name, void *root) noexcept;
int KRTinfo_wlc_connected_ap_clients_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_clients_do(void *o, KRTinfo_err_t *err, char *str) noexcept;
char *KRTinfo_wlc_connected_ap_client_name_get(void *o) noexcept;
char *KRTinfo_wlc_connected_ap_client_mlo_link_name_get(void *o) noexcept;
int KRTinfo_wlc_clients_auth_count_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_clients_auth_count_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

// The comma expression drops the call's result and yields true, so the registration can run as the
// initialiser of a constant during static initialisation, with no test having to call it.
const bool g_freed = (krt_wlc_test::free_descriptors_at_end(
                          {KRTinfo_wlc_connected_ap_clients_reflection_init, KRTinfo_wlc_connected_ap_client_reflection_init,
                           KRTinfo_wlc_connected_ap_client_mlo_links_reflection_init,
                           KRTinfo_wlc_connected_ap_client_mlo_link_reflection_init,
                           KRTinfo_wlc_clients_auth_count_reflection_init}),
                      true);

// Offsets in the client record.
constexpr size_t kMac = 141, kIp = 155, kRssiList = 1077, kSnrList = 1145, kTxRate = 1945, kTxBytes = 1961,
                 kRxBytes = 1969, kTxPackets = 1977, kMloEnabled = 2290, kEap = 2254, kLinks = 2436;
// Distance in bytes from one link record to the next inside a client; link_at() multiplies by it.
constexpr size_t kLinkSize = 253;

// The number ends up in the last two MAC octets, high byte first: 1001 is 0x03e9 and gives
// 02:00:00:00:03:e9. Numbers up to 65535 therefore give distinct addresses. The extra text is
// pasted in before the closing brace, so it has to start with its own comma.
std::string client(int n, const std::string &extra = "")
{
    char mac[32];
    snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", n >> 8, n & 0xff);
    return R"({"hw-addr":")" + std::string(mac) + R"(","hw-addr-ap":"00:11:22:33:44:55","ssid":"net")" + extra + "}";
}

// Items are joined unchecked, which lets a case put a deliberately broken client object between
// good ones.
std::string reply(const std::vector<std::string> &items)
{
    std::string s = R"({"status":"success","data":[)";
    for (size_t i = 0; i < items.size(); ++i)
        s += (i ? "," : "") + items[i];
    return s + "]}";
}

// The id is reduced modulo 10 for the MAC, so the last octet stays two digits even for ids 300 and
// 1000 and the id alone decides the outcome. The default extra holds both rx and tx, since a link
// lacking either makes its client fail.
std::string link(int id, const std::string &extra = R"(,"rx":{"bytes":1},"tx":{"bytes":2,"rate":"1G"})")
{
    return R"({"id":)" + std::to_string(id) + R"(,"mac":"00:00:00:00:01:0)" + std::to_string(id % 10) +
           R"(","band":"5")" + extra + "}";
}

// Starts with a comma because the result is meant as the extra argument of client().
std::string with_links(const std::vector<std::string> &links)
{
    std::string s = R"(,"mlo":{"links":[)";
    for (size_t i = 0; i < links.size(); ++i)
        s += (i ? "," : "") + links[i];
    return s + "]}";
}

// The template arguments tie the shared list fixture to this object: its size, its init and gc
// functions and the capacity of 1000 that LimitAndErrors runs into.
class Clients : public krt_wlc_test::ListTest<krt::size_wlc_connected_ap_clients, KRTinfo_init_wlc_connected_ap_clients,
                                              KRTinfo_wlc_connected_ap_clients_gc, 1000> {
public:
    // The entry point takes a non-const char pointer, so the query is copied into a local string
    // instead of passing a literal.
    int prepare(const char *q = "all")
    {
        std::string s = q;
        return KRTinfo_wlc_connected_ap_clients_prepare(o.get(), &err, s.data());
    }
    // Reads through packed_get because the offsets are not aligned for 64 bits; 1961, for example,
    // is odd.
    uint64_t u64(size_t i, size_t off) const { return krt::packed_get<uint64_t>(at(i) + off); }
    // The link container has a header of its own, which is skipped before the first record. Link 1
    // is thus at kLinks + KRTINFO_HDR_SIZE + 253.
    char *link_at(size_t i, size_t k) const { return at(i) + kLinks + KRTINFO_HDR_SIZE + kLinkSize * k; }
};

// Covers which defects a client survives and which end the fill. A bad IP address or an empty link
// list is tolerated, while a missing hw-addr, a bad AP MAC or a broken link gives -1. Link id 300
// is accepted but appears as 44, that is 300 - 256, whereas id 1000 fails the entry.
TEST_F(Clients, RepliesOfTheController)
{
    const char *kEntry = "fill connected ap clients: malformed answer\n";
    // The elements field is what remains in the list after prepare, also on failure: with a good
    // client followed by one whose link is bad, rc is -1 and elements is 1. A null check means
    // that the common expectations are enough.
    struct Case {
        const char *what;
        std::vector<std::string> items;
        int rc;
        size_t elements;
        std::string err;
        std::function<void(Clients &)> check;
    } cases[] = {
        {"three clients", {client(1), client(2), client(3)}, 0, 3, "",
         [](Clients &t) {
             // Generated names count from 1 while indexes count from 0, so index 2 is client-3.
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_client_name_get(t.at(2)), "client-3");
             // Lookup goes by MAC and returns the index; the generated name is no key, as the next
             // expectation shows.
             EXPECT_EQ(KRTinfo_wlc_connected_ap_clients_search(t.o.get(), "02:00:00:00:00:02", nullptr), 1);
             EXPECT_EQ(KRTinfo_wlc_connected_ap_clients_search(t.o.get(), "client-2", nullptr), -1);
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(0) + kEap), 22u); // initial value kept
             // The byte after the six MAC octets is 1 once an address has been parsed.
             EXPECT_EQ(t.at(0)[kMac + 6], 1);
         }},
        {"unparsable ip keeps the client", {client(1, R"(,"ip-addr":"10.0.0.300")")}, 0, 1, "",
         [](Clients &t) {
             // The address sits four bytes into the IP field. Octet 300 is out of range, so it
             // stays zero and only a trace line reports it.
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(0) + kIp + 4), 0u);
             EXPECT_TRUE(t.log.has("parse client ip failed '10.0.0.300'"));
         }},
        {"empty links", {client(1, R"(,"mlo":{"links":[]})")}, 0, 1, "",
         [](Clients &t) { EXPECT_EQ(t.at(0)[kMloEnabled], 0); }},
        {"two links", {client(1, with_links({link(1), link(2)}))}, 0, 1, "",
         [](Clients &t) {
             EXPECT_EQ(t.at(0)[kMloEnabled], 1);
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_client_mlo_link_name_get(t.link_at(0, 0)), "1");
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_client_mlo_link_name_get(t.link_at(0, 1)), "2");
             EXPECT_TRUE(krt::hdr_active(t.link_at(0, 1)));
             // Two links were sent, so the third and last slot has to remain inactive.
             EXPECT_FALSE(krt::hdr_active(t.link_at(0, 2)));
             // link() sends 1 for rx and 2 for tx, so a mix-up of the two directions would show
             // here.
             EXPECT_EQ(krt::packed_get<uint64_t>(t.link_at(0, 0) + 157), 2u); // tx_bytes
             EXPECT_STREQ(t.link_at(0, 0) + 189, "1G");
         }},
        {"link id 300", {client(1, with_links({link(300)}))}, 0, 1, "",
         [](Clients &t) { EXPECT_STREQ(KRTinfo_wlc_connected_ap_client_mlo_link_name_get(t.link_at(0, 0)), "44"); }},
        {"link id 1000", {client(1), client(2, with_links({link(1000)}))}, -1, 1, kEntry, nullptr},
        {"link band 0", {client(1, with_links({R"({"id":1,"mac":"00:00:00:00:00:01","band":"7","rx":{},"tx":{}})"}))},
         -1, 0, kEntry, nullptr},
        {"link without id", {client(1, with_links({R"({"mac":"00:00:00:00:00:01","band":"5","rx":{},"tx":{}})"}))},
         -1, 0, kEntry, nullptr},
        {"link without rx", {client(1, with_links({link(1, R"(,"tx":{})")}))}, -1, 0, kEntry,
         [](Clients &t) { EXPECT_TRUE(t.log.has("can't find 'rx' or 'tx' containers in mlo link 1")); }},
        {"a fourth link", {client(1, with_links({link(1), link(2), link(3), link(4)}))}, -1, 0,
         std::string("Maximum number of client mlo links: 3") + kEntry, nullptr},
        {"no hw-addr", {client(1), R"({"hw-addr-ap":"00:11:22:33:44:55"})"}, -1, 1, kEntry,
         [](Clients &t) { EXPECT_TRUE(t.log.has("incorrect response from WLC: no client hw-addr")); }},
        {"bad ap mac", {R"({"hw-addr":"00:00:00:00:00:01","hw-addr-ap":"x"})"}, -1, 0, kEntry,
         [](Clients &t) { EXPECT_TRUE(t.log.has("parse ap-mac failed for client 'x'")); }},
    };
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        wlc.once("GET_CLIENTS", {.body = reply(c.items)});
        // Error text and log are both cleared per case, otherwise a message from an earlier row
        // could satisfy or spoil this one.
        krt::err_reset(&err);
        log.clear();
        EXPECT_EQ(prepare(), c.rc);
        // The plain query "all" still carries a page limit, equal to the capacity of the list.
        EXPECT_EQ(wlc.last_request(), R"({"command":"GET_CLIENTS","pagination":{"limit":1000}})");
        EXPECT_EQ(count(), c.elements);
        EXPECT_EQ(err.text, c.err);
        if (c.check)
            c.check(*this);
        // Clients accepted before a failure are still in the list, so without this the next row's
        // count would be off.
        KRTinfo_wlc_connected_ap_clients_gc(o.get(), &err, nullptr);
    }
}

// Numeric lists are stored as space-separated text in a fixed buffer. Odd content shortens the
// text but does not fail the client.
TEST_F(Clients, SignalListsAsText)
{
    ASSERT_TRUE(wlc.start());
    // Forty values of four characters with 39 separators come to 199 characters, well past the
    // 64-byte limit checked below.
    std::string many = "[";
    for (int i = 0; i < 40; ++i)
        many += (i ? "," : "") + std::string("-100");
    many += "]";
    wlc.once("GET_CLIENTS", {.body = reply({client(1, R"(,"rssi-list":[-40,-42],"snr-list":[])"),
                                            client(2, R"(,"rssi-list":[-40,"x"])"),
                                            client(3, R"(,"rssi-list":)" + many)})});
    ASSERT_EQ(prepare(), 0);
    EXPECT_STREQ(at(0) + kRssiList, "-40 -42");
    EXPECT_STREQ(at(0) + kSnrList, "");
    // Conversion stops at the element that is not a number and keeps what came before it.
    EXPECT_STREQ(at(1) + kRssiList, "-40");
    const std::string cut = at(2) + kRssiList;
    // Fewer than 64 characters leaves room for the terminator, and the last expectation makes sure
    // the cut leaves no dangling separator.
    EXPECT_LT(cut.size(), 64u);
    EXPECT_EQ(cut.substr(0, 9), "-100 -100");
    EXPECT_NE(cut.back(), ' ');
}

TEST_F(Clients, SixtyFourBitCounters)
{
    // The values sit at the edges of narrower types: 2147483648 is one above the signed 32-bit
    // maximum, 5000000000 needs more than 32 bits, and 9007199254740992 is 2^53, where a double
    // stops holding every integer exactly. The 64-bit maximum is sent as a string. Negative values
    // are refused in both notations.
    struct Case {
        const char *value;
        uint64_t want; // 0: refused (the field stays 0)
    } cases[] = {
        {"2147483648", 2147483648ull},          {"5000000000", 5000000000ull},
        {"9007199254740992", 9007199254740992ull}, {R"("18446744073709551615")", UINT64_MAX},
        {R"("-5")", 0},                            {"-5", 0},
    };
    ASSERT_TRUE(wlc.start());
    std::vector<std::string> items;
    // One value goes to three places, the client's tx-bytes and tx-actual-rate and the link's rx
    // bytes, so each of these fields is checked with the same edge cases.
    for (size_t i = 0; i < std::size(cases); ++i)
        items.push_back(client(int(i) + 1, std::string(R"(,"tx-bytes":)") + cases[i].value + R"(,"tx-actual-rate":)" +
                                               cases[i].value + R"(,"mlo":{"links":[)" +
                                               link(1, std::string(R"(,"rx":{"bytes":)") + cases[i].value +
                                                           R"(},"tx":{})") +
                                               "]}"));
    wlc.once("GET_CLIENTS", {.body = reply(items)});
    // Success is expected although two rows hold refused values: a bad counter does not fail its
    // client.
    ASSERT_EQ(prepare(), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value);
        EXPECT_EQ(u64(i, kTxBytes), cases[i].want);
        EXPECT_EQ(u64(i, kTxRate), cases[i].want);
        EXPECT_EQ(krt::packed_get<uint64_t>(link_at(i, 0) + 165), cases[i].want); // rx_bytes
        // The two counters stored right after tx bytes were not sent, so a write wider than eight
        // bytes would show up in them.
        EXPECT_EQ(u64(i, kRxBytes), 0u);
        EXPECT_EQ(u64(i, kTxPackets), 0u);
    }
}

TEST_F(Clients, LimitAndErrors)
{
    // Without a controller socket prepare succeeds and has nothing to report, so it must be tried
    // before start().
    EXPECT_EQ(prepare(), 0); // no socket
    ASSERT_TRUE(wlc.start());
    std::vector<std::string> many;
    // One client more than the list can hold; the first 1000 stay and number 1001, ending in
    // 03:e9, is the one named in the trace.
    for (int i = 1; i <= 1001; ++i)
        many.push_back(client(i));
    wlc.once("GET_CLIENTS", {.body = reply(many)});
    EXPECT_EQ(prepare(), -1);
    EXPECT_EQ(count(), 1000u);
    EXPECT_STREQ(err.text, "reached the limit of the number of connected AP clients\n");
    EXPECT_TRUE(log.has("failed to add connected-ap-client 02:00:00:00:03:e9"));
    KRTinfo_wlc_connected_ap_clients_gc(o.get(), &err, nullptr);

    krt::err_reset(&err);
    wlc.once("GET_CLIENTS", {.body = "nope"});
    EXPECT_EQ(prepare(), -1);
    // A reply that cannot be parsed at all has its own wording, with "all", unlike the message for
    // a single bad client.
    EXPECT_STREQ(err.text, "fill all connected ap clients: malformed answer\n");
}

TEST_F(Clients, Deauthenticate)
{
    // A null request means the text must be turned down before anything reaches the controller.
    struct Case {
        const char *text;
        int rc;
        const char *request;
        const char *err;
    } cases[] = {
        {"clear 00:11:22:33:44:55", 0, R"({"command":"DEAUTH_CLIENT_EVERYWHERE","client-mac-addr":"00:11:22:33:44:55"})",
         ""},
        {"reset 00:11:22:33:44:55", -1, nullptr, "internal error"},
        {"clear x\"y", -1, nullptr, "connected ap client clear: wrong arg x\"y"},
        {"clear", -1, nullptr, ""},
    };
    ASSERT_TRUE(wlc.start());
    // Default answer for commands that have no scripted reply, so the accepted row needs none of
    // its own.
    wlc.unscripted({.body = R"({"status":"success"})"});
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        krt::err_reset(&err);
        // The request record grows over the whole test, so each row compares against its size
        // beforehand.
        size_t before = wlc.requests().size();
        std::string s = c.text;
        EXPECT_EQ(KRTinfo_wlc_connected_ap_clients_do(o.get(), &err, s.data()), c.rc);
        EXPECT_EQ(wlc.requests().size(), before + (c.request ? 1 : 0));
        if (c.request) {
            EXPECT_EQ(wlc.last_request(), c.request);
        }
        EXPECT_STREQ(err.text, c.err);
    }
    // The bare "clear" leaves the error text empty and shows up only in the trace. The log is not
    // cleared in the loop, so it can be checked here.
    EXPECT_TRUE(log.has("PTR_IS_NULL: arg"));
}

// ---- Counts by authentication type ------------------------------------------------

TEST(AuthCount, Groups)
{
    // Declared ahead of the controller and therefore destroyed after it.
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1"};
    FakeWlcController wlc;
    auto o = krt_test::object(krt::size_wlc_clients_auth_count, KRTinfo_init_wlc_clients_auth_count);
    // The eleven counters lie back to back as 32-bit values from byte 13, so counter 10 is at byte
    // 53.
    auto counter = [&](int i) { return krt::packed_get<uint32_t>(o.get() + 13 + 4 * i); };
    // The three groups are numbered 1 to 11 in record order. Counter i must then hold i + 1, and a
    // swapped field is noticed at once.
    const std::string wlan = R"("wlan":{"open-owe":1,"psk":2,"enterprise":3,"unauthenticated":4,"total-clients":5})";
    const std::string mab = R"("mab":{"authenticated":6,"pending":7})";
    const std::string portal =
        R"("portal-mab":{"authenticated-mab":8,"authenticated-portal":9,"pending-mab":10,"pending-portal":11})";
    auto body = [](const std::string &groups) {
        return R"({"status":"success","data":{"clients-by-auth-type":{)" + groups + "}}}";
    };
    // Groups are filled in order and the fill stops at the first missing one: without mab the five
    // wlan counters are set and portal-mab is not reached, so filled is 5.
    struct Case {
        std::string body;
        int rc;
        const char *err;
        int filled; // counters 0..filled-1 hold i+1, the rest 0
    } cases[] = {
        {body(wlan + "," + mab + "," + portal), 0, "", 11},
        {body(wlan + "," + portal), -1, "fill client auth_count: malformed answer\n", 5},
        {R"({"status":"error","cause":"busy"})", -1, "wlc request failed: busy\nfill client auth_count: malformed answer\n",
         0},
        {"nope", -1, "fill client auth_count: malformed answer\n", 0},
        {R"({"status":"success","data":{}})", -1, "fill client auth_count: malformed answer\n", 0},
    };
    char all[] = "all";
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        wlc.once("GET_CLIENTS_AUTH_COUNT", {.body = c.body});
        KRTinfo_err_t err;
        krt::err_reset(&err);
        EXPECT_EQ(KRTinfo_wlc_clients_auth_count_prepare(o.get(), &err, all), c.rc);
        EXPECT_EQ(wlc.last_request(), R"({"command":"GET_CLIENTS_AUTH_COUNT"})");
        EXPECT_STREQ(err.text, c.err);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(counter(i), i < c.filled ? uint32_t(i + 1) : 0u) << i;
        // gc has to zero the counters even after a partial fill, so that the next row starts from
        // zero.
        EXPECT_EQ(KRTinfo_wlc_clients_auth_count_gc(o.get(), &err, nullptr), 0);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(counter(i), 0u);
        // Clearing the counters must leave the object itself active, because the same object is
        // prepared again.
        EXPECT_TRUE(krt::hdr_active(o.get()));
    }
    // A counter given as a string: traced, left 0, the prepare still succeeds.
    wlc.once("GET_CLIENTS_AUTH_COUNT",
             {.body = body(R"("wlan":{"open-owe":"1","psk":2},)" + mab + "," + portal)});
    KRTinfo_err_t err;
    krt::err_reset(&err);
    EXPECT_EQ(KRTinfo_wlc_clients_auth_count_prepare(o.get(), &err, all), 0);
    EXPECT_EQ(counter(0), 0u);
    // The member after the bad one is still read, so one wrong type costs just its own counter.
    EXPECT_EQ(counter(1), 2u);
    EXPECT_TRUE(log.has("can't parse open-owe from json"));
    wlc.stop();
    EXPECT_EQ(KRTinfo_wlc_clients_auth_count_gc(o.get(), &err, nullptr), 0);
    // A stopped controller counts as absent, which is a success and not an error.
    EXPECT_EQ(KRTinfo_wlc_clients_auth_count_prepare(o.get(), &err, all), 0); // no socket
}

} // namespace
