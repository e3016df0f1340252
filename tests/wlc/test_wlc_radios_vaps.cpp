// The access points' radios and virtual access points against the fake
// controller.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "fake_wlc.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "wlc_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using krt_peers::FakeWlcController;

extern "C" {
// Declared by hand with C linkage, so a mismatch with the definitions in parameters or return type
// would not show at link time.
int KRTinfo_wlc_connected_ap_radios_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_radios_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
char *KRTinfo_wlc_connected_ap_radio_name_get(void *o) noexcept;
int KRTinfo_wlc_connected_ap_vaps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_vaps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_vaps_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
char *KRTinfo_wlc_connected_ap_vap_name_get(void *o) noexcept;
const char *KRTinfo_wlc_connected_ap_vap_band_stringize(uint32_t value) noexcept;
}

namespace {

// The comma expression turns the call into an initialiser, so the four init functions are handed
// over before main runs. The value itself has no use.
const bool g_freed = (krt_wlc_test::free_descriptors_at_end(
                          {KRTinfo_wlc_connected_ap_radios_reflection_init, KRTinfo_wlc_connected_ap_radio_reflection_init,
                           KRTinfo_wlc_connected_ap_vaps_reflection_init, KRTinfo_wlc_connected_ap_vap_reflection_init}),
                      true);

// data is inserted as it stands, so it must already be valid JSON.
std::string ok(const std::string &data)
{
    return R"({"status":"success","data":)" + data + "}";
}

// ---- Radios -----------------------------------------------------------------------

constexpr size_t kStatus = 35, kChannel = 36, kTxPower = 44, kEirp = 60, kNoise = 80, kUtil = 82;

// extra goes in before the closing brace and must start with its own comma, as in ,"channel":6.
// The status is a bare JSON boolean, not a string.
std::string radio(const char *name, bool up, const std::string &extra = "")
{
    return std::string(R"({"radio-name":")") + name + R"(","hwaddr":"00:00:00:00:0a:01","band":"5","status":)" +
           (up ? "true" : "false") + extra + "}";
}
// Joins finished radio texts with commas; an empty vector gives an empty params array, which is
// still well formed.
std::string ap(const char *mac, const std::vector<std::string> &radios)
{
    std::string s = std::string(R"({"ap-mac":")") + mac + R"(","params":[)";
    for (size_t i = 0; i < radios.size(); ++i)
        s += (i ? "," : "") + radios[i];
    return s + "]}";
}

using Radios = krt_wlc_test::ListTest<krt::size_wlc_connected_ap_radios, KRTinfo_init_wlc_connected_ap_radios,
                                      KRTinfo_wlc_connected_ap_radios_gc, 9000>;

// Each row runs against the same container with a cleared log and error. The radios are flattened:
// every radio becomes an element of its own, whose name carries the address of its access point.
TEST_F(Radios, RepliesOfTheController)
{
    const char *kMal = "fill connected ap radios: malformed answer\n";
    struct Case {
        const char *what;
        std::string data;
        // An entry without params ends the walk but still gives 0, so the third access point of
        // that row is not read. A bad ap-mac or a value that is not an array gives -1.
        int rc;
        // Radios read before a failure stay in the container, and an access point sent twice
        // yields two elements, as nothing is merged by name.
        size_t elements;
        std::string err;
        // Gets the fixture to look into the elements and the log; null where the common checks are
        // enough.
        std::function<void(Radios &)> check;
    } cases[] = {
        {"up and down",
         "[" + ap("00:11:22:33:44:55", {radio("radio-1", true, R"(,"channel":36,"tx-power":")" + std::string(20, 'p') +
                                                                 R"(","noise-level":-95,"utilization":200,"eirp":"20")"),
                                         radio("radio-2", false, R"(,"channel":6)")}) +
             "]",
         0, 2, "",
         [](Radios &t) {
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_radio_name_get(t.at(0)), "ap 00:11:22:33:44:55 radio radio-1");
             EXPECT_EQ(t.at(0)[kStatus], 1);
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(0) + kChannel), 36u);
             // Twenty characters were sent and 15 are kept, so the field takes 16 bytes with its
             // terminator.
             EXPECT_EQ(std::string(t.at(0) + kTxPower), std::string(15, 'p'));
             EXPECT_EQ(krt::packed_get<int16_t>(t.at(0) + kNoise), -95);
             // A utilization of 200 does not fit a signed byte and is left at -1, the mark for no
             // value. The cast is needed because the signedness of plain char depends on the
             // platform.
             EXPECT_EQ(static_cast<int8_t>(t.at(0)[kUtil]), -1);
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_radio_name_get(t.at(1)), "ap 00:11:22:33:44:55 radio radio-2");
             EXPECT_EQ(t.at(1)[kStatus], 0);
             // The reply did give channel 6 for this radio, but for one that is down the channel
             // is not taken over.
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(1) + kChannel), 0u);
             EXPECT_STREQ(t.at(1) + kEirp, "");
             // The nine bytes from kUtil on are separate one-byte values, each left at -1 for a
             // radio that is down.
             for (int i = 0; i < 9; ++i)
                 EXPECT_EQ(static_cast<int8_t>(t.at(1)[kUtil + i]), -1) << i;
         }},
        {"status missing, unknown radio name",
         "[" + ap("00:11:22:33:44:55", {R"({"radio-name":"radio-9","hwaddr":"x","band":"5"})"}) + "]", 0, 1, "",
         [](Radios &t) {
             // A missing status counts as down. The unknown name "radio-9" is stored as empty,
             // hence the quotes with nothing between them in the trace and the element name that
             // ends after "radio ".
             EXPECT_EQ(t.at(0)[kStatus], 0);
             EXPECT_TRUE(t.log.has("can't parse status from json"));
             EXPECT_TRUE(t.log.has("parse mac failed for ap radio ''"));
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_radio_name_get(t.at(0)), "ap 00:11:22:33:44:55 radio ");
         }},
        {"second entry without params",
         "[" + ap("00:00:00:00:00:01", {radio("radio-1", true)}) + R"(,{"ap-mac":"00:00:00:00:00:02"},)" +
             ap("00:00:00:00:00:03", {radio("radio-1", true)}) + "]",
         0, 1, "", [](Radios &t) { EXPECT_TRUE(t.log.has("PTR_IS_NULL: params_json")); }},
        {"one AP twice",
         "[" + ap("00:00:00:00:00:01", {radio("radio-1", true)}) + "," + ap("00:00:00:00:00:01", {radio("radio-1", true)}) +
             "]",
         0, 2, "", nullptr},
        {"data an object", "{}", -1, 0, std::string("fill connected ap radios data: not in array\n") + kMal, nullptr},
        {"params an object", R"([{"ap-mac":"00:00:00:00:00:01","params":{}}])", -1, 0,
         std::string("fill connected ap radios data: not in array\n") + kMal, nullptr},
        {"bad ap-mac", "[" + ap("00:00:00:00:00:01", {radio("radio-1", true)}) + R"(,{"ap-mac":"zz","params":[]}])", -1, 1,
         kMal, [](Radios &t) { EXPECT_TRUE(t.log.has("parse ap-mac failed")); }},
    };
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        wlc.once("GET_AP_RADIO_PARAMS", {.body = ok(c.data)});
        krt::err_reset(&err);
        // Several rows look for traces, so those of an earlier row must not satisfy a later one.
        log.clear();
        // prepare takes a writable char *, so the query is a string of its own and not a literal.
        std::string q = "all";
        EXPECT_EQ(KRTinfo_wlc_connected_ap_radios_prepare(o.get(), &err, q.data()), c.rc);
        // The limit in the request equals the capacity of the container.
        EXPECT_EQ(wlc.last_request(), R"({"command":"GET_AP_RADIO_PARAMS","pagination":{"limit":9000}})");
        EXPECT_EQ(count(), c.elements);
        EXPECT_EQ(err.text, c.err);
        if (c.check)
            c.check(*this);
        KRTinfo_wlc_connected_ap_radios_gc(o.get(), &err, nullptr);
    }
}

TEST_F(Radios, MoreThanTheContainerHolds)
{
    ASSERT_TRUE(wlc.start());
    // One radio more than fits. All have the same name, which does not matter, as equal radios are
    // not merged.
    std::vector<std::string> radios(9001, radio("radio-1", false));
    wlc.once("GET_AP_RADIO_PARAMS", {.body = ok("[" + ap("00:00:00:00:00:01", radios) + "]")});
    // The query may be null here.
    EXPECT_EQ(KRTinfo_wlc_connected_ap_radios_prepare(o.get(), &err, nullptr), -1);
    EXPECT_EQ(count(), 9000u);
    // Each level adds its line on the way out: first the create that found no slot, then the walk
    // over the data, then the handling of the whole reply.
    EXPECT_STREQ(err.text, "reached the limit of the number of connected AP radios\n"
                           "fill connected ap radios data: can't init radio from json\n"
                           "fill connected ap radios: malformed answer\n");
    EXPECT_EQ(wlc.last_request(), R"({"command":"GET_AP_RADIO_PARAMS","pagination":{"limit":9000}})");
}

// ---- VAPs ------------------------------------------------------------------------

constexpr size_t kRetry = 43, kBand = 44, kVapId = 35, kAuth = 1138;

// Passing an empty extra leaves out the retry rate. Since extra follows the fixed members, a
// member repeated in it comes second in the object. band is text, so vap(3, "", "2.4x") can send a
// value that is not a known band.
std::string vap(int wid, const std::string &extra = R"(,"retry-rate":5)", const char *band = "2.4")
{
    return R"({"ap-mac":"00:11:22:33:44:55","ap-hostname":"h","ap-location":"l","interface":"i","radio":"r","rfid":1,)"
           R"("band":")" + std::string(band) + R"(","wid":)" + std::to_string(wid) +
           R"(,"vlanid":10,"client-count":3,"ssid":"s","bssid":"00:11:22:33:44:66","auth-type":"psk")" + extra + "}";
}

class Vaps : public krt_wlc_test::ListTest<krt::size_wlc_connected_ap_vaps, KRTinfo_init_wlc_connected_ap_vaps,
                                           KRTinfo_wlc_connected_ap_vaps_gc, 96000> {
public:
    int prepare(const char *q)
    {
        // Copies the query, because prepare takes a writable char *.
        std::string s = q;
        return KRTinfo_wlc_connected_ap_vaps_prepare(o.get(), &err, s.data());
    }
};

TEST_F(Vaps, RequestsFromTheQuery)
{
    struct Case {
        // When "mac" is repeated the last one counts, and quotes and backslashes are escaped for
        // JSON. A keyword without a value leaves its member empty. The mac is passed on as text
        // without being checked, cut to 17 characters, the length of an address written with
        // separators.
        const char *query;
        const char *request;
    } cases[] = {
        {"all", R"({"command":"GET_VAPS","filter":"","ap-location":""})"},
        {R"(mac 00:11 location fl"oor\2 mac AA-BB)", R"({"command":"GET_VAPS","filter":"AA-BB","ap-location":"fl\"oor\\2"})"},
        {"mac 00:11 location", R"({"command":"GET_VAPS","filter":"00:11","ap-location":""})"},
        {"mac 0123456789abcdefXYZ", R"({"command":"GET_VAPS","filter":"0123456789abcdefX","ap-location":""})"},
    };
    ASSERT_TRUE(wlc.start());
    // An empty list answers every request, so only the requests matter in this loop.
    wlc.unscripted({.body = "[]"});
    for (auto &c : cases) {
        EXPECT_EQ(prepare(c.query), 0) << c.query;
        EXPECT_EQ(wlc.last_request(), c.request) << c.query;
    }
    EXPECT_TRUE(log.has(":extract_from_filter:"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: token"));
    krt::err_reset(&err);
    // Each quote becomes two characters when escaped, so 235 of them grow to 470. The prepare
    // fails instead of sending a shortened location.
    EXPECT_EQ(prepare(("location " + std::string(235, '"')).c_str()), -1); // escaped, it does not fit
    EXPECT_STREQ(err.text, "wlc vaps prepare: internal error\n");
}

TEST_F(Vaps, RepliesOfTheController)
{
    const char *kMal = "fill connected aps: malformed answer\n";
    struct Case {
        const char *what;
        std::string body;
        int rc;
        // Elements stay when a later entry fails. In the row without a wid both are kept, the
        // second partly filled. An object as reply is walked like an array, its members in order,
        // whatever their names.
        size_t elements;
        const char *err;
        std::function<void(Vaps &)> check;
    } cases[] = {
        {"bands and retry rate", "[" + vap(2) + "," + vap(3, "", "2.4x") + "," + vap(4, "", "6") + "]", 0, 3, "",
         [](Vaps &t) {
             // The band text is stored as a number: "2.4" gives 2 and "6" gives 4. Only the whole
             // text counts, so "2.4x" gives 0, which is shown as an empty string.
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(0) + kBand), 2u);
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_vap_band_stringize(2), "2.4");
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(1) + kBand), 0u);
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_vap_band_stringize(0), "");
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(2) + kBand), 4u);
             EXPECT_EQ(static_cast<int8_t>(t.at(0)[kRetry]), 5);
             // Without a retry-rate member the value is -1, which keeps it apart from a real rate
             // of 0.
             EXPECT_EQ(static_cast<int8_t>(t.at(1)[kRetry]), -1);
             EXPECT_STREQ(t.at(0) + kAuth, "psk");
             EXPECT_STREQ(KRTinfo_wlc_connected_ap_vap_name_get(t.at(0)), "vap 2 (00:11:22:33:44:55)");
         }},
        {"no wid", "[" + vap(1) + R"(,{"ap-mac":"00:11:22:33:44:55","ap-hostname":"h","ap-location":"l",)"
                                       R"("interface":"i","radio":"r","rfid":7,"band":"5"}])",
         -1, 2, kMal,
         [](Vaps &t) {
             EXPECT_TRUE(krt::hdr_active(t.at(1))); // kept, partly filled
             // The rfid was stored before the missing wid ended the fill, so the members are read
             // in a fixed order.
             EXPECT_EQ(krt::packed_get<uint32_t>(t.at(1) + 31), 7u);
             EXPECT_TRUE(t.log.has("<fill_vap> incorrect response from WLC: no wid"));
             EXPECT_TRUE(t.log.has("can't init obj vap"));
         }},
        {"bad bssid", "[" + vap(1, R"(,"bssid":"zz")") + "]", 0, 1, "", nullptr}, // first "bssid" wins
        {"an object reply", R"({"a":)" + vap(1) + R"(,"b":)" + vap(2) + "}", 0, 2, "",
         [](Vaps &t) { EXPECT_EQ(krt::packed_get<uint32_t>(t.at(1) + kVapId), 2u); }},
        {"not json", "[", -1, 0, kMal, nullptr},
    };
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        wlc.once("GET_VAPS", {.body = c.body});
        krt::err_reset(&err);
        log.clear();
        EXPECT_EQ(prepare("all"), c.rc);
        EXPECT_EQ(count(), c.elements);
        EXPECT_STREQ(err.text, c.err);
        if (c.check)
            c.check(*this);
        KRTinfo_wlc_connected_ap_vaps_gc(o.get(), &err, nullptr);
    }
    krt::err_reset(&err);
    // Slot 5 was emptied by the gc of the last row. Unlike the limit text, this message has no
    // newline at its end.
    EXPECT_EQ(KRTinfo_wlc_connected_ap_vaps_clear(o.get(), 5, &err), -1);
    EXPECT_STREQ(err.text, "wlc vaps element clear: no vap");
}

// More VAPs than the container holds: the first 96,000 stay, filled from
// slot 0 on (the free-slot hint gives the slots of a full scan).
TEST_F(Vaps, MoreThanTheContainerHolds)
{
    ASSERT_TRUE(wlc.start());
    std::string body = "[";
    const std::string one = vap(1);
    // Room for every copy with its comma and for the two brackets, so the text is not moved while
    // it grows.
    body.reserve((one.size() + 1) * 96001 + 2);
    // The entries are identical, so the count below also shows that equal VAPs are not merged.
    for (int i = 0; i < 96001; ++i) {
        if (i)
            body += ",";
        body += one;
    }
    body += "]";
    wlc.once("GET_VAPS", {.body = body});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(prepare("all"), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(count(), 96000u);
    EXPECT_STREQ(err.text, "reached the limit of the number of vaps\n");
    EXPECT_TRUE(log.has("failed to add vap"));
    EXPECT_TRUE(log.has("Fail to connect to WLC"));
    // A loose bound that catches quadratic growth: without the hint, filling 96,000 slots would
    // mean about 4.6 billion slot checks, as each create would start again from slot 0.
    EXPECT_LT(ms, 30000);
}

} // namespace
