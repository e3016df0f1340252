// The controller type library, the connected access points and the
// access-point actions against the fake controller.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "fake_wlc.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "wlc_fixture.h"
#include "wlc/KRTinfo_wlc_request.h"
#include "wlcbt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using krt_peers::FakeWlcController;
using krt_test::v;

extern "C" {
// Checks the text-to-number tables of the controller library, then the access-point list and the
// access-point actions, with a fake controller playing the other side. List tests script a REPORT
// reply, call prepare() and read the entries through a packed struct laid over the raw records.
// Action tests pass a command line to the do function and compare the JSON that reaches the
// controller, or make sure that none does. Failures are checked in two separate channels, the
// error text and the trace log, since some of them appear only in the trace. Entries survive a
// failed prepare, so table rows end with a gc call.
int KRTinfo_wlc_connected_aps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_aps_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_wlc_connected_aps_search(void *o, const char *name, void *root) noexcept;
int KRTinfo_wlc_connected_aps_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_wlc_connected_aps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_aps_do(void *o, KRTinfo_err_t *err, char *str) noexcept;
char *KRTinfo_wlc_connected_ap_name_get(void *o) noexcept;
}

namespace {

// The call is wrapped in a comma expression so that it runs while this file's constants are
// initialised and covers the descriptors of both the list and its element.
const bool g_freed = (krt_wlc_test::free_descriptors_at_end(
                          {KRTinfo_wlc_connected_aps_reflection_init, KRTinfo_wlc_connected_ap_reflection_init}),
                      true);

// ---- Type library ------------------------------------------------------------

TEST(TypeLibrary, TablesRoundTripAndUnknownMembers)
{
    size_t n = 0;
    const wlcbt_table_t *t = wlcbt_tables(&n);
    // An exact count, so adding or removing a table means changing this number. It is an ASSERT
    // because the loop below depends on the table list.
    ASSERT_EQ(n, 22u);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(t[i].name);
        for (size_t k = 0; k < t[i].count; ++k) {
            const wlcbt_pair_t &p = t[i].pairs[k];
            // A starting value that makes it visible when a converter reports success without
            // writing its result.
            uint32_t out = 12345;
            // Tables come with one of two converter shapes. A verdict converter returns a bool and
            // writes through a pointer; a plain one returns the number itself and needs a reserved
            // unknown value to signal failure.
            if (t[i].verdict) {
                EXPECT_TRUE(t[i].verdict(p.text, &out));
            } else {
                out = t[i].plain(p.text);
                EXPECT_NE(p.value, t[i].unknown) << p.text; // the unknown member is no text's value
            }
            EXPECT_EQ(out, p.value) << p.text;
            // The way back to text is optional, so it is tested just for tables that provide it.
            if (t[i].to_str) {
                EXPECT_STREQ(t[i].to_str(p.value), p.text);
            }
        }
        uint32_t out = 777;
        if (t[i].verdict) {
            EXPECT_FALSE(t[i].verdict(nullptr, &out));
            EXPECT_FALSE(t[i].verdict("no such text", &out));
            // A refused text must leave the caller's variable alone, which is how an initial value
            // survives bad input.
            EXPECT_EQ(out, 777u);
        } else {
            EXPECT_EQ(t[i].plain(nullptr), t[i].unknown);
            EXPECT_EQ(t[i].plain("no such text"), t[i].unknown);
        }
    }
    // The initial values the families write are the unknown members.
    EXPECT_EQ(wlcbt_operstate_str_to_enum(nullptr), 7u);
    EXPECT_EQ(wlcbt_duplex_mode_str_to_enum(nullptr), 3u);
    EXPECT_EQ(wlcbt_upgrade_ap_status_str_to_enum(nullptr), 5u);
    EXPECT_EQ(wlcbt_upgrade_ap_filter_type_str_to_enum(nullptr), 3u);
    // The unknown member has no text, so converting it back gives a null pointer and callers must
    // be ready for that.
    EXPECT_EQ(wlcbt_upgrade_ap_filter_type_enum_to_str(3), nullptr);
    EXPECT_EQ(wlcbt_eap_method_str_to_enum(nullptr), 22u);
    EXPECT_EQ(wlcbt_mac_auth_status_str_to_enum(nullptr), 4u);
    EXPECT_EQ(wlcbt_portal_auth_status_str_to_enum(nullptr), 5u);
    EXPECT_EQ(wlcbt_wlan_auth_method_str_to_enum(nullptr), 8u);
    EXPECT_EQ(wlcbt_wlan_auth_status_str_to_enum(nullptr), 3u);
    EXPECT_EQ(wlcbt_auth_algorithm_str_to_enum(nullptr), 8u);
    // Here the unknown value is 0, as it is for the band below, and not a number above the known
    // ones.
    EXPECT_EQ(wlcbt_sa_status_str_to_enum("nope"), 0u);
    // Band texts are matched as strings and mapped to 2, 3 and 4; the number is not the frequency.
    EXPECT_EQ(wlcbt_band_str_to_enum("2.4"), 2u);
    EXPECT_EQ(wlcbt_band_str_to_enum("5"), 3u);
    EXPECT_EQ(wlcbt_band_str_to_enum("6"), 4u);
    EXPECT_EQ(wlcbt_band_str_to_enum(nullptr), 0u);
    EXPECT_EQ(wlcbt_radio_enum_to_str(0), nullptr);
    uint32_t b = 0;
    ASSERT_TRUE(wlcbt_cfd_binding_type_str_to_enum("ap-entry", &b));
    EXPECT_EQ(b, 1u);
    ASSERT_TRUE(wlcbt_cfd_binding_type_str_to_enum("ip-pool", &b));
    EXPECT_EQ(b, 2u);

    size_t nb = 0;
    const wlcbt_board_type_t *boards = wlcbt_board_types(&nb);
    // With an empty table the loop below would pass without checking anything.
    ASSERT_GT(nb, 0u);
    for (size_t i = 0; i < nb; ++i)
        EXPECT_EQ(wlcbt_get_id_by_board_type_name(boards[i].name), boards[i].id);
    EXPECT_EQ(wlcbt_get_id_by_board_type_name("unknown board"), -1);
    EXPECT_EQ(wlcbt_get_id_by_board_type_name(""), -1);
    // A null name is told apart from an unknown one: unknown and empty names give exactly -1, null
    // gives something lower.
    EXPECT_LT(wlcbt_get_id_by_board_type_name(nullptr), -1);
}

// ---- Connected APs ---------------------------------------------------------------

#pragma pack(push, 1)
struct ap_view_t {
    // The fields follow the record byte for byte, so their order and sizes must not be changed for
    // readability. Packing is needed because odd-sized arrays such as the seven-byte MAC push
    // later integers off their natural alignment.
    KRTinfo_object_hdr_t hdr;
    uint32_t number;
    uint8_t mac[7];
    // The tests look at the first eight bytes: a four-byte prefix of 1, 0, 0, 0 and then the IPv4
    // octets.
    uint8_t ip[36];
    // Signed, because -1 stands for a board type that is not in the table and is also the initial
    // value.
    int32_t board_type_id;
    uint32_t state, configured_as, netconf;
    char sw_version[33], serial[16], hw_revision[8];
    uint32_t power_supply;
    char state_description[256];
    uint32_t first_activity, connected_at, last_activity, clients, c2, c5, c6;
    // config_name and config_description are shared by both kinds of binding; configured_as
    // decides whether the ip-pool or the ap-entry members of the reply are copied into them.
    char config_name[256], config_description[256], password[256], location[256], hostname[64];
    uint32_t uptime, active_uptime;
    char last_reboot_reason[64];
    uint8_t just_created_cache;
    uint32_t total_count;
};
#pragma pack(pop)
// Catches a slip in the view at compile time: the fields add up to 1573 bytes and the object
// header supplies the other 13.
static_assert(sizeof(ap_view_t) == 1586);

// Supplies an address that parses, since an entry without a usable IPv4 address fails. The extra
// members go before the closing brace and must bring their leading comma.
std::string ap_json(const std::string &mac, const std::string &extra = "")
{
    return R"({"mac":")" + mac + R"(","ip-addr":"10.0.0.2","board-type":"ap-indoor-1")" + extra + "}";
}

// Takes finished objects and joins them as they are, so rows can mix valid and broken entries in a
// chosen order.
std::string report(const std::vector<std::string> &aps)
{
    std::string s = R"({"status":"success","data":[)";
    for (size_t i = 0; i < aps.size(); ++i)
        s += (i ? "," : "") + aps[i];
    return s + "]}";
}

// Connects the shared list fixture to the access-point list, with the same capacity of 1000 that
// the limit test exceeds by one.
class Aps : public krt_wlc_test::ListTest<krt::size_wlc_connected_aps, KRTinfo_init_wlc_connected_aps,
                                          KRTinfo_wlc_connected_aps_gc, 1000> {
public:
    // The query is copied first because the library function wants a writable buffer.
    int prepare(const char *q = "all")
    {
        std::string s = q;
        return KRTinfo_wlc_connected_aps_prepare(o.get(), &err, s.data());
    }
    // Hides the base accessor to return a typed view. A null from the base stays null after the
    // cast, which the test of a failed entry relies on.
    const ap_view_t *at(size_t i) const { return reinterpret_cast<const ap_view_t *>(ListTest::at(i)); }
    /* Every trace class (constructed after the base's capture, so in force):
     * no line may hold a password. */
    krt_test::LogCapture log{"all"};
};

TEST_F(Aps, FullEntryAndRequest)
{
    ASSERT_TRUE(wlc.start());
    // An unusual string, so that a hit in the log can only come from the password member.
    const std::string secret = "s3cr3t-pass-9";
    wlc.once("REPORT",
             {.body = report({R"({"mac":"00:11:22:33:44:55","ip-addr":"192.168.1.20","board-type":"ap-outdoor-1",
                 "state":"online","configured-as":"ap-entry","netconf-connection-state":"connected",
                 "power-supply":"poe+","sw-version":"2.1.0","factory-serial-number":"SN123","hw-revision":"1v2",
                 "state-description":"ok","password":")" + secret + R"(","location":"floor 2","hostname":"ap-a",
                 "last-reboot-reason":"power","connected-at":11,"first-activity":12,"last-activity":13,
                 "client-count":9,"client-count-2g":4,"client-count-5g":3,"client-count-6g":2,"uptime":100,
                 "active-uptime":90,"config-ap-entry":"entry-1","config-ap-description":"first",
                 "config-ip-pool":"pool","just-created-cache":true,"total-count":1})"})});
    // The caller asks for 5000 entries while the list holds 1000, so the request sent must carry
    // 1000. The filter has to pass through unchanged.
    ASSERT_EQ(prepare(R"(req-to-bridge <#{"filter":{"state":"online"},"pagination":{"limit":5000}}#>)"), 0);
    EXPECT_EQ(wlc.last_request(),
              R"({"command":"REPORT","filter":{"state":"online"},"pagination":{"limit":1000}})");
    ASSERT_EQ(count(), 1u);
    const ap_view_t *a = at(0);
    EXPECT_TRUE(krt::hdr_active(a));
    const uint8_t mac[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 1};
    // Six bytes are compared, so the seventh byte of the array above takes no part in the check.
    EXPECT_EQ(memcmp(a->mac, mac, 6), 0);
    const uint8_t ip[8] = {1, 0, 0, 0, 192, 168, 1, 20};
    EXPECT_EQ(memcmp(a->ip, ip, 8), 0);
    EXPECT_EQ(v(a->board_type_id), 3);
    EXPECT_EQ(v(a->state), 2u);
    EXPECT_EQ(v(a->configured_as), 1u);
    EXPECT_EQ(v(a->netconf), 3u);
    EXPECT_EQ(v(a->power_supply), 3u);
    EXPECT_STREQ(a->sw_version, "2.1.0");
    EXPECT_STREQ(a->serial, "SN123");
    EXPECT_STREQ(a->hw_revision, "1v2");
    EXPECT_STREQ(a->state_description, "ok");
    // Proves that the password did arrive in the record; without this the log check further down
    // could pass merely because the member was lost.
    EXPECT_STREQ(a->password, secret.c_str());
    EXPECT_STREQ(a->location, "floor 2");
    EXPECT_STREQ(a->hostname, "ap-a");
    EXPECT_STREQ(a->last_reboot_reason, "power");
    // The three times are 11, 12 and 13, all different, and the reply lists them in another order
    // than the record, so a swapped assignment is caught.
    EXPECT_EQ(v(a->connected_at), 11u);
    EXPECT_EQ(v(a->first_activity), 12u);
    EXPECT_EQ(v(a->last_activity), 13u);
    EXPECT_EQ(v(a->clients), 9u);
    EXPECT_EQ(v(a->c2), 4u);
    EXPECT_EQ(v(a->c5), 3u);
    EXPECT_EQ(v(a->c6), 2u);
    EXPECT_EQ(v(a->uptime), 100u);
    EXPECT_EQ(v(a->active_uptime), 90u);
    // The reply names both an entry and a pool. As configured-as is ap-entry, the entry's name
    // must win and "pool" must not appear.
    EXPECT_STREQ(a->config_name, "entry-1");
    EXPECT_STREQ(a->config_description, "first");
    EXPECT_EQ(a->just_created_cache, 1);
    EXPECT_EQ(v(a->total_count), 1u);
    // Names are built from the index, starting at 0. The cast is needed because the accessor takes
    // a non-const pointer.
    EXPECT_STREQ(KRTinfo_wlc_connected_ap_name_get(const_cast<ap_view_t *>(a)), "ap 0");
    EXPECT_EQ(log.count(secret), 0u); // the password is in no trace line
    // Shows that tracing was really on, which gives the zero count above its meaning.
    EXPECT_TRUE(log.has("command string"));
}

// Sorts bad members into those that merely leave a field at its default, such as an unknown board
// type or a count sent as text, and those that fail the whole entry, such as an unknown state or a
// bad MAC or IP address.
TEST_F(Aps, EntriesOfAReply)
{
    // Rows with rc -1 still state how many entries remain: those stored before the bad one are
    // kept. The check is called without a test for emptiness, so a new row must supply one;
    // calling an empty std::function throws.
    struct Case {
        const char *what;
        std::vector<std::string> aps;
        int rc;
        size_t elements;
        const char *err;
        std::function<void(Aps &)> check;
    } cases[] = {
        {"one MAC in two notations",
         {ap_json("00:11:22:aa:bb:cc", R"(,"hostname":"first")"), ap_json("00:11:22:33:33:33"),
          ap_json("0011.22AA.BBCC", R"(,"hostname":"second")")},
         0, 2, "",
         [](Aps &t) {
             // The MAC is compared by value, not by spelling. The third object has the first one's
             // address, so it updates index 0 and the list ends with two entries instead of three.
             EXPECT_STREQ(t.at(0)->hostname, "second");
             // A third notation, with dashes and capitals, has to find the same entry.
             EXPECT_EQ(KRTinfo_wlc_connected_aps_search(t.o.get(), "00-11-22-AA-BB-CC", nullptr), 0);
         }},
        {"bound by ip pool, by ap entry, neither",
         {ap_json("00:00:00:00:00:01", R"(,"configured-as":"ip-pool","config-ip-pool":"p","config-ip-pool-description":"pd","config-ap-entry":"e")"),
          ap_json("00:00:00:00:00:02", R"(,"configured-as":"ap-entry","config-ap-entry":"e","config-ip-pool":"p")"),
          ap_json("00:00:00:00:00:03", R"(,"configured-as":"none","config-ap-entry":"e","config-ip-pool":"p")")},
         0, 3, "",
         [](Aps &t) {
             EXPECT_STREQ(t.at(0)->config_name, "p");
             EXPECT_STREQ(t.at(0)->config_description, "pd");
             EXPECT_STREQ(t.at(1)->config_name, "e");
             // With configured-as "none" neither name is copied, although the reply contains both.
             EXPECT_STREQ(t.at(2)->config_name, "");
             EXPECT_STREQ(t.at(2)->config_description, "");
         }},
        {"no state, unknown board type, long hostname",
         {R"({"mac":"00:00:00:00:00:01","ip-addr":"10.0.0.2","board-type":"mystery","hostname":")" +
          std::string(70, 'h') + "\"}"},
         0, 1, "",
         [](Aps &t) {
             // A missing state is accepted and gives 0, whereas an unrecognised state text fails
             // the entry.
             EXPECT_EQ(v(t.at(0)->state), 0u);
             EXPECT_EQ(v(t.at(0)->board_type_id), -1);
             // Seventy characters are cut to 63, which leaves the last byte of the 64-byte field
             // for the terminator.
             EXPECT_EQ(std::string(t.at(0)->hostname), std::string(63, 'h'));
         }},
        {"unknown state fails the entry",
         {ap_json("00:00:00:00:00:01"), ap_json("00:00:00:00:00:02", R"(,"state":"dancing")")}, -1, 1,
         "fill connected aps: malformed answer\n",
         [](Aps &t) {
             // The failed entry must be taken out again, not left half filled at index 1.
             EXPECT_EQ(t.at(1), nullptr);
             EXPECT_TRUE(t.log.has("<fill_connected_ap> failed to convert ap state"));
             EXPECT_TRUE(t.log.has("<fill_connected_aps> can't init obj connected_ap"));
         }},
        {"IPv6 address fails the entry",
         {R"({"mac":"00:00:00:00:00:09","ip-addr":"fe80::1"})"}, -1, 0, "fill connected aps: malformed answer\n",
         [](Aps &t) { EXPECT_TRUE(t.log.has("failed to parse ipv4 str: str is 'fe80::1'")); }},
        {"no ip address", {R"({"mac":"00:00:00:00:00:09"})"}, -1, 0, "fill connected aps: malformed answer\n",
         [](Aps &t) { EXPECT_TRUE(t.log.has("failed to parse ipv4 str: str is 'NULL'")); }},
        {"no mac", {R"({"ip-addr":"10.0.0.1"})"}, -1, 0, "fill connected aps: malformed answer\n",
         [](Aps &t) { EXPECT_TRUE(t.log.has("incorrect response from WLC: no ap mac")); }},
        {"bad mac", {R"({"mac":"00:zz","ip-addr":"10.0.0.1"})"}, -1, 0, "fill connected aps: malformed answer\n",
         [](Aps &t) { EXPECT_TRUE(t.log.has("parse mac failed for AP '00:zz'")); }},
        {"count of the wrong type", {ap_json("00:00:00:00:00:01", R"(,"uptime":"long")")}, 0, 1, "",
         [](Aps &t) { EXPECT_EQ(v(t.at(0)->uptime), 0u); }},
    };
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        wlc.once("REPORT", {.body = report(c.aps)});
        krt::err_reset(&err);
        // The checks search the log for messages, so lines from the previous row have to go first.
        log.clear();
        EXPECT_EQ(prepare(), c.rc);
        EXPECT_EQ(count(), c.elements);
        EXPECT_STREQ(err.text, c.err);
        c.check(*this);
        // Runs after the row's check, which still needs the entries, and empties the list for the
        // next count.
        KRTinfo_wlc_connected_aps_gc(o.get(), &err, nullptr);
    }
}

TEST_F(Aps, ControllerAnswersAndLimits)
{
    // Tried before start(): a missing controller is not an error and leaves both list and error
    // text empty.
    EXPECT_EQ(prepare(), 0); // no controller socket
    EXPECT_EQ(count(), 0u);
    EXPECT_STREQ(err.text, "");

    ASSERT_TRUE(wlc.start());
    wlc.once("REPORT", {.body = R"({"status":"error","cause":"not ready","data":[]})"});
    EXPECT_EQ(prepare(), -1);
    // When the controller states a cause, that is the whole error text; the "malformed answer"
    // line is kept for replies that cannot be used.
    EXPECT_STREQ(err.text, "wlc request failed: not ready\n");

    krt::err_reset(&err);
    wlc.once("REPORT", {.body = "[not json"});
    EXPECT_EQ(prepare(), -1);
    EXPECT_STREQ(err.text, "fill connected aps: malformed answer\n");

    krt::err_reset(&err);
    // A limit that is not a number makes the command string itself invalid. The caller gets just
    // -1, and the reason is in the trace.
    EXPECT_EQ(prepare(R"(req-to-bridge <#{"pagination":{"limit":"x"}}#>)"), -1);
    EXPECT_STREQ(err.text, "");
    EXPECT_TRUE(log.has("parse command string failed: 'req-to-bridge"));

    std::vector<std::string> many;
    char mac[32];
    // Counting starts at 0 here, so the entry over the limit is number 1000, or 0x03e8, and its
    // address ends in 03:e8.
    for (int i = 0; i < 1001; ++i) {
        snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 0xff);
        many.push_back(ap_json(mac));
    }
    krt::err_reset(&err);
    wlc.once("REPORT", {.body = report(many)});
    EXPECT_EQ(prepare(), -1);
    EXPECT_EQ(count(), 1000u);
    // The text has no newline at its end, unlike most messages in this test.
    EXPECT_STREQ(err.text, "reached the limit of the number of connected APs");
    EXPECT_TRUE(log.has("failed to add connected-ap 02:00:00:00:03:e8"));
    EXPECT_STREQ(KRTinfo_wlc_connected_ap_name_get(const_cast<ap_view_t *>(at(7))), "ap 7");

    krt::err_reset(&err);
    EXPECT_EQ(KRTinfo_wlc_connected_aps_clear(o.get(), 7, &err), 0);
    // Clearing the same index twice must fail the second time, since the slot is already empty.
    EXPECT_EQ(KRTinfo_wlc_connected_aps_clear(o.get(), 7, &err), -1);
    EXPECT_STREQ(err.text, "wlc connected aps element clear: no connected ap");
    EXPECT_TRUE(log.has("PTR_IS_NULL: *connected_ap"));
    // The list was full and slot 7 is the one just freed, so create has to reuse it and return 7.
    // It does not append.
    EXPECT_EQ(KRTinfo_wlc_connected_aps_create(o.get(), "02:00:00:00:00:07", nullptr, &err), 7);
    // A created entry begins with the initial board type and not with what the cleared entry held
    // there.
    EXPECT_EQ(v(at(7)->board_type_id), -1);
    // Text that is no MAC address is refused both for creating and for searching.
    EXPECT_EQ(KRTinfo_wlc_connected_aps_create(o.get(), "nope", nullptr, &err), -1);
    EXPECT_EQ(KRTinfo_wlc_connected_aps_search(o.get(), "nope", nullptr), -1);
}

// ---- Actions -------------------------------------------------------------------------

TEST_F(Aps, Actions)
{
    // Rows cover the grammar of the command line. "blink" works without a timeout and sends 0,
    // while "enable" without one is refused. "task-id 12" and "status 12" lead to the same
    // request. Quotes and backslashes in an argument must be escaped in the JSON, so that a"b\c
    // arrives as a\"b\\c.
    struct Case {
        const char *text;
        int rc;
        const char *request; // nullptr: nothing sent
        const char *err;
        // Optional; rows that leave it out are not checked against the log.
        const char *trace = nullptr;
    } cases[] = {
        {"reboot 00-11-22-AA-BB-CC", 0, R"({"command":"REBOOT_AP","ap-mac-addr":"00-11-22-AA-BB-CC"})", ""},
        {"reboot", -1, nullptr, "", "PTR_IS_NULL: arg"},
        {"reboot zz", -1, nullptr, "connected aps elements reload: wrong arg zz", "Wrong argument 'zz' given"},
        {"clear lost", 0, R"({"command":"REMOVE_APS","criteria":"lost"})", ""},
        {"clear", -1, nullptr, "", "PTR_IS_NULL: arg"},
        {"clear other", -1, nullptr, "connected aps clear: wrong arg other"},
        {"clear firmware-update all", 0, R"({"command":"REMOVE_APS_UPGRADE","filter":"all"})", ""},
        {"clear firmware-update task-id 12", 0, R"({"command":"REMOVE_APS_UPGRADE","filter":"12"})", ""},
        {"clear firmware-update status 12", 0, R"({"command":"REMOVE_APS_UPGRADE","filter":"12"})", ""},
        {"clear firmware-update status", -1, nullptr, ""},
        {"clear firmware-update x", -1, nullptr, "connected aps clear firmare-update: wrong arg x"},
        {R"(clear firmware-update task-id a"b\c)", 0, R"({"command":"REMOVE_APS_UPGRADE","filter":"a\"b\\c"})",
         ""},
        {"renew failed", 0, R"({"command":"RESET_APS","criteria":"failed"})", ""},
        {"renew 00:11:22:33:44:55", 0, R"({"command":"RESET_APS","criteria":"00:11:22:33:44:55"})", ""},
        {"renew some", -1, nullptr, "connected aps elements renew: wrong arg some"},
        {"indicate blink 00:11:22:33:44:55", 0,
         R"({"command":"AP_INDICATION","ap-mac":"00:11:22:33:44:55","action":"blink","enable-timeout":0})", ""},
        {"indicate enable 00:11:22:33:44:55 30", 0,
         R"({"command":"AP_INDICATION","ap-mac":"00:11:22:33:44:55","action":"enable","enable-timeout":30})", ""},
        {"indicate enable 00:11:22:33:44:55", -1, nullptr, "", "PTR_IS_NULL: arg_timeout"},
        {"indicate enable", -1, nullptr, "", "PTR_IS_NULL: arg_mac"},
        {"indicate", -1, nullptr, "", "PTR_IS_NULL: arg_action"},
        {"indicate blink nomac", -1, nullptr, "connected aps elements indication: wrong arg nomac"},
        {R"(indicate a"b 00:11:22:33:44:55)", 0,
         R"({"command":"AP_INDICATION","ap-mac":"00:11:22:33:44:55","action":"a\"b","enable-timeout":0})", ""},
        {"update", 0, R"({"command":"SCHEDULED_APS_UPGRADE"})", ""},
        {R"(update req-to-bridge <#{"aps":["a"],"at":5}#>)", 0,
         R"({"command":"SCHEDULED_APS_UPGRADE","aps":["a"],"at":5})", ""},
        {"update req-to-bridge {}", -1, nullptr, "connected aps invalid string transfer with json from ru-rov"},
        {"download-techsupport req-to-bridge <#nojson#>", -1, nullptr, ""},
        {R"(collect-traffic-dump req-to-bridge <#{"mac":"x"}#>)", 0,
         R"({"command":"COLLECT_TRAFFIC_DUMP","mac":"x"})", ""},
        {"spectrum-analyser-start", 0, R"({"command":"SPECTRUM_ANALYSER_START"})", ""},
        {"stop-traffic-dump 00:11:22:33:44:55", 0, R"({"command":"STOP_TRAFFIC_DUMP","mac":"00:11:22:33:44:55"})",
         ""},
        {"stop-traffic-dump", -1, nullptr, "stop-traffic-dump: missing or invalid mac", "PTR_IS_NULL: mac"},
        {"stop-traffic-dump x", -1, nullptr, "stop-traffic-dump: missing or invalid mac", "missing or invalid mac"},
        {"dance now", -1, nullptr, "internal error", "Wrong command 'dance' given"},
        {"   ", -1, nullptr, "", "PTR_IS_NULL: command"},
        {("clear firmware-update task-id " + std::string(5000, 'x')).c_str(), -1, nullptr, "internal error"},
    };
    ASSERT_TRUE(wlc.start());
    // Answers every accepted command with success, so a row with -1 was turned down locally and
    // not by the controller.
    wlc.unscripted({.body = R"({"status":"success"})"});
    // The table holds plain pointers, so the long text needs a named string that lives as long as
    // the loop. At over 5000 characters the command must be refused whole and not sent cut short.
    std::string long_text = "clear firmware-update task-id " + std::string(5000, 'x');
    // Addresses the last row by position; new rows therefore have to be added above it.
    cases[sizeof cases / sizeof cases[0] - 1].text = long_text.c_str();
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        size_t before = wlc.requests().size();
        krt::err_reset(&err);
        log.clear();
        std::string s = c.text;
        EXPECT_EQ(KRTinfo_wlc_connected_aps_do(o.get(), &err, s.data()), c.rc);
        auto reqs = wlc.requests();
        if (c.request) {
            // Exactly one request per accepted command. It is an ASSERT because back() on an empty
            // vector would be undefined.
            ASSERT_EQ(reqs.size(), before + 1);
            EXPECT_EQ(reqs.back(), c.request);
        } else {
            // A rejected command must leave no trace at the controller, not even a partial
            // request.
            EXPECT_EQ(reqs.size(), before);
        }
        EXPECT_STREQ(err.text, c.err);
        if (c.trace) {
            EXPECT_TRUE(log.has(c.trace)) << c.trace;
        }
    }
}

TEST_F(Aps, ActionVerdicts)
{
    // The same buffer is used for every call below, so the test also depends on the command text
    // being intact after each of them.
    std::string s = "reboot 00:11:22:33:44:55";
    // With no controller to talk to, an action counts as done, in line with prepare.
    EXPECT_EQ(KRTinfo_wlc_connected_aps_do(o.get(), &err, s.data()), 0); // no controller socket
    ASSERT_TRUE(wlc.start());
    // Any stated failure is passed on with its cause, in the same wording the list request uses.
    wlc.once("REBOOT_AP", {.body = R"({"status":"failed","cause":"AP is offline"})"});
    EXPECT_EQ(KRTinfo_wlc_connected_aps_do(o.get(), &err, s.data()), -1);
    EXPECT_STREQ(err.text, "wlc request failed: AP is offline\n");
    krt::err_reset(&err);
    wlc.once("REBOOT_AP", {.body = "garbage"});
    EXPECT_EQ(KRTinfo_wlc_connected_aps_do(o.get(), &err, s.data()), -1);
    // A reply without a status yields -1 and an empty error text; the explanation goes to the
    // trace only.
    EXPECT_STREQ(err.text, "");
    EXPECT_TRUE(log.has("Process answer error: can't find status"));
    // The body is valid JSON, but the reply carries version 1 and is reported as a failed
    // connection, not as a bad answer. The error text needs no reset here because the step before
    // left it empty.
    wlc.once("REBOOT_AP", {.body = "{}", .version = 1});
    EXPECT_EQ(KRTinfo_wlc_connected_aps_do(o.get(), &err, s.data()), -1);
    EXPECT_STREQ(err.text, "wlc connection: failed\n");
}

} // namespace
