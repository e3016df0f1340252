// The wavemix access-point tree against the fake controller: bands, SSIDs,
// fast-transition links, the channel set, and the wavemix reply rule.
#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "fake_wlc.h"
#include "krt_test_log.h"
#include "krt_test_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using krt_peers::FakeWlcController;

extern "C" {
// Replies are assembled as JSON text, scripted into the fake controller and fetched by prepare,
// which sends the query and fills one large packed object. The checks then read that object at
// fixed byte offsets, so a change of layout means changing the offsets here too. gc empties the
// object between cases, which lets a single object serve the whole table. The channel set is also
// tested alone on a plain buffer, with neither object nor controller.
int KRTinfo_wlc_wavemix_ap_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_wavemix_ap_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
// o is the band list inside the object, at offset 256, and not the object itself. The result is
// the index of the new band, or -1 when the list is full.
int KRTinfo_wlc_wavemix_ap_bands_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
}

namespace {

// An environment's TearDown runs after the last test, so no test can meet a cleared descriptor.
class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto *f : {KRTinfo_wlc_wavemix_ap_reflection_init, KRTinfo_wlc_wavemix_ap_bands_reflection_init,
                        KRTinfo_wlc_wavemix_ap_band_reflection_init, KRTinfo_wlc_wavemix_ap_band_ssids_reflection_init,
                        KRTinfo_wlc_wavemix_ap_band_ssid_reflection_init,
                        KRTinfo_wlc_wavemix_ap_band_ssid_fbt_links_reflection_init,
                        KRTinfo_wlc_wavemix_ap_band_ssid_fbt_link_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
// The variable exists so that registration happens before main(). googletest owns the environment
// and deletes it.
const auto *g_descriptors = ::testing::AddGlobalTestEnvironment(new Descriptors);

// The sizes depend on each other: a band is 102 bytes of its own, a 13-byte list header and 100
// SSIDs, so 102 + 13 + 100 * 60272 = 6027315.
constexpr size_t kBandSize = 6027315, kSsidSize = 60272;
constexpr size_t kBands = 256 + 13; // first band element

// extra is pasted in just before the closing brace and so has to begin with a comma. channels is
// raw JSON, which lets a case put in values that aren't numbers.
std::string band(const std::string &extra = "", const char *status = "Up", const std::string &channels = "[1,6,11]")
{
    return std::string(R"({"radio-mac":"00:11:22:33:44:56","status":")") + status +
           R"(","locked-tpc":1,"locked-dca":2,"locked-balancer":3,"locked-80211v":4,"channel":6,"power":20,)"
           R"("max-power":23,"min-power":5,"bandwidth":20,"available-channels":)" + channels + extra + "}";
}
// 80211r is given as "enable" in lower case, unlike its neighbours, to show that the flag is set
// for the exact spelling "Enable" alone.
std::string ssid(int i, const std::string &links = "[]")
{
    return R"({"ssid":"s)" + std::to_string(i) +
           R"(","vap-mac":"00:11:22:33:44:57","80211k":"Enable","80211r":"enable","80211v":"Enable","fbt-links":)" +
           links + "}";
}
// bands follows directly after ap-mac, so it must begin with a comma or be empty.
std::string reply(const std::string &bands, const char *mac = "00:11:22:33:44:55")
{
    return std::string(R"({"status":"success","data":{"ap-location":"floor 1","ap-mac":")") + mac + "\"" + bands +
           "}}";
}

class WavemixAp : public ::testing::Test {
public:
    void SetUp() override { krt::err_reset(&err); }
    // The table test has already called gc by the time this runs, so gc has to cope with an object
    // that is empty.
    void TearDown() override { KRTinfo_wlc_wavemix_ap_gc(o.get(), &err, nullptr); }
    // prepare takes a writable char pointer, hence the local copy of the query.
    int prepare(const char *q = "00:11:22:33:44:55")
    {
        std::string s = q;
        return KRTinfo_wlc_wavemix_ap_prepare(o.get(), &err, s.data());
    }
    char *band_at(size_t i) const { return o.get() + kBands + kBandSize * i; }
    // The first SSID of the first band lies 256 + 13 + 102 + 13 = 384 bytes into the object.
    char *ssid_at(size_t b, size_t i) const { return band_at(b) + 102 + 13 + kSsidSize * i; }
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1"};
    FakeWlcController wlc;
    krt_test::Mem o = krt_test::object(krt::size_wlc_wavemix_ap, KRTinfo_init_wlc_wavemix_ap);
    KRTinfo_err_t err;
};

TEST_F(WavemixAp, RepliesOfTheController)
{
    const char *kMal = "wlc prepare: malformed answer\n";
    std::string ssids100;
    // Names run from s0 to s100. A band has room for 100, so s100 is the one refused.
    for (int i = 0; i < 101; ++i)
        ssids100 += (i ? "," : "") + ssid(i);
    struct Case {
        const char *what;
        std::string body;
        int rc;
        std::string err;
        // Left null where the result and the error text say enough.
        std::function<void(WavemixAp &)> check;
    } cases[] = {
        {"two bands, no 6g",
         reply(R"(,"2g":)" + band(R"(,"eirp":17,"eirp-min":"x","ssids":[)" + ssid(1, R"(["00:00:00:00:00:09"])") + "]") +
               R"(,"5g":)" + band("", "up", "[]")),
         0, "",
         [](WavemixAp &t) {
             EXPECT_STREQ(t.o.get() + 20, "floor 1");
             EXPECT_STREQ(t.band_at(0) + 13, "2g");
             EXPECT_TRUE(krt::hdr_active(t.band_at(1)));
             EXPECT_FALSE(krt::hdr_active(t.band_at(2)));
             EXPECT_EQ(t.band_at(0)[25], 1);                              // "Up"
             EXPECT_EQ(t.band_at(1)[25], 0);                              // "up"
             EXPECT_EQ(krt::packed_get<int32_t>(t.band_at(0) + 58), 17);  // eirp
             // -1 marks a value that is unknown, whether it was missing or had the wrong type;
             // neither fails the reply.
             EXPECT_EQ(krt::packed_get<int32_t>(t.band_at(0) + 62), -1);  // eirp-min given as text
             EXPECT_EQ(krt::packed_get<int32_t>(t.band_at(1) + 58), -1);  // missing
             const char *set = t.band_at(0) + 74;
             // Channel n is bit n - 1, so 1, 6 and 11 are bits 0, 5 and 10. Going through all 200
             // bits shows that no others are set.
             for (int bit = 0; bit < 200; ++bit)
                 EXPECT_EQ(KRTconfig_bf_base_test(set, uint16_t(bit)), bit == 0 || bit == 5 || bit == 10) << bit;
             char text[64];
             EXPECT_STREQ(KRTconfig_bf_ap_channels_serialize(set, 28, text, sizeof text), "1,6,11");
             EXPECT_STREQ(KRTconfig_bf_ap_channels_serialize(t.band_at(1) + 74, 28, text, sizeof text), "");
             EXPECT_STREQ(t.ssid_at(0, 0) + 13, "s1");
             EXPECT_EQ(t.ssid_at(0, 0)[256], 1); // 80211k "Enable"
             EXPECT_EQ(t.ssid_at(0, 0)[257], 0); // 80211r "enable"
             EXPECT_TRUE(krt::hdr_active(t.ssid_at(0, 0) + 259 + 13));
         }},
        {"no 5g", reply(R"(,"2g":)" + band()), -1, kMal,
         [](WavemixAp &t) {
             // A failed prepare leaves behind what it had built so far, here the 2g band, so gc is
             // needed after a failure too.
             EXPECT_TRUE(krt::hdr_active(t.band_at(0)));
             EXPECT_TRUE(t.log.has("can't find 5g band"));
         }},
        {"a foreign ap-mac", reply(R"(,"2g":)" + band() + R"(,"5g":)" + band(), "00:11:22:33:44:66"), -1, kMal,
         [](WavemixAp &t) {
             // The location is stored before the MAC is compared, while bands are created after
             // it.
             EXPECT_STREQ(t.o.get() + 20, "floor 1");
             EXPECT_FALSE(krt::hdr_active(t.band_at(0)));
             EXPECT_TRUE(t.log.has("ap mac is different '00:11:22:33:44:66'"));
         }},
        {"channels 0 and 233 are skipped", reply(R"(,"2g":)" + band("", "Up", "[0,233,200]") + R"(,"5g":)" + band()), 0,
         "",
         [](WavemixAp &t) {
             // Channels run from 1 to 200. Numbers outside that are dropped without an error,
             // whereas an entry that isn't a number fails the whole reply.
             char text[64];
             EXPECT_STREQ(KRTconfig_bf_ap_channels_serialize(t.band_at(0) + 74, 28, text, sizeof text), "200");
         }},
        {"the 101st SSID", reply(R"(,"2g":)" + band(R"(,"ssids":[)" + ssids100 + "]") + R"(,"5g":)" + band()), -1, kMal,
         [](WavemixAp &t) { EXPECT_TRUE(t.log.has("can't create ssid s100")); }},
        {"a channel that is no number", reply(R"(,"2g":)" + band("", "Up", R"([1,"x"])") + R"(,"5g":)" + band()), -1,
         kMal, [](WavemixAp &t) { EXPECT_TRUE(t.log.has("available-channel is not a number")); }},
        {"no ap-location", R"({"status":"success","data":{}})", -1, kMal,
         [](WavemixAp &t) { EXPECT_TRUE(t.log.has("Process answer error: can't find ap-location")); }},
        {"status error", R"({"status":"error","cause":"busy"})", -1, "wlc request failed: busy\n", nullptr},
        {"not json", "{", -1, kMal, nullptr},
    };
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        wlc.once("WAVEMIX_GET_AP_INFO", {.body = c.body});
        krt::err_reset(&err);
        log.clear();
        EXPECT_EQ(prepare(), c.rc);
        EXPECT_EQ(wlc.last_request(), R"({"command":"WAVEMIX_GET_AP_INFO","ap-mac-addr":"00:11:22:33:44:55"})");
        EXPECT_EQ(err.text, c.err);
        if (c.check)
            c.check(*this);
        // Has to come after check, which reads the object, and before the next case, which expects
        // no bands from this one.
        KRTinfo_wlc_wavemix_ap_gc(o.get(), &err, nullptr);
        EXPECT_FALSE(krt::hdr_active(band_at(0)));
    }
}

TEST_F(WavemixAp, QueryAndCreates)
{
    EXPECT_EQ(prepare("not-a-mac"), -1);
    // A bad MAC is reported in the log and not to the user, and it is refused before the
    // controller matters.
    EXPECT_STREQ(err.text, "");
    EXPECT_TRUE(log.has("parse mac failed for client 'not-a-mac'"));
    EXPECT_EQ(prepare(), 0); // no controller socket
    char *bands = o.get() + 256;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KRTinfo_wlc_wavemix_ap_bands_create(bands, "longname", nullptr, &err), i);
    // The name field holds four characters, so a longer name is cut and not refused.
    EXPECT_STREQ(band_at(0) + 13, "long");
    EXPECT_EQ(KRTinfo_wlc_wavemix_ap_bands_create(bands, "x", nullptr, &err), -1);
    EXPECT_STREQ(err.text, "Maximum number of ap bands: 3");
}

TEST(ChannelSet, ConvertersStayInsideTheSet)
{
    // Larger than the 28-byte value. The 0xee filler behind it gives away any write past the end.
    uint8_t set[40];
    memset(set, 0xee, sizeof set);
    ASSERT_EQ(KRTconfig_bf_ap_channels_deserialize("1,6,11,36-40", set, 28), 0);
    char text[128];
    EXPECT_STREQ(KRTconfig_bf_ap_channels_serialize(set, 28, text, sizeof text), "1,6,11,36-40");
    EXPECT_EQ(set[28], 0xee); // never past the value
    // One above the highest channel is refused here, unlike in a controller reply, where such a
    // number is skipped.
    EXPECT_EQ(KRTconfig_bf_ap_channels_deserialize("201", set, 28), -1);
    // 27 bytes can't hold the value, so the converter refuses before writing.
    EXPECT_EQ(KRTconfig_bf_ap_channels_deserialize("1", set, 27), -1);
    // A count spoilt in transit takes neither converter past 200 bits.
    const uint16_t spoilt = 4096;
    // The value starts with a two-byte count and the bits follow it.
    memcpy(set, &spoilt, 2);
    // Sets 26 * 8 = 208 bits, more than the 200 channels, so a converter that trusted the count or
    // the bytes would print past 200.
    memset(set + 2, 0xff, 26);
    std::string s = KRTconfig_bf_ap_channels_serialize(set, 28, text, sizeof text);
    EXPECT_EQ(s, "1-200");
    EXPECT_EQ(KRTconfig_bf_ap_channels_parse_refattr("", set, 28), 0);
    EXPECT_STREQ(KRTconfig_bf_ap_channels_serialize(set, 28, text, sizeof text), "");
    EXPECT_EQ(set[28], 0xee);
}

} // namespace
