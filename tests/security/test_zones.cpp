// Zone interfaces from a zones file under KRTINFO_ROOT through the netlink
// worker (kind 0), and from scripted compositions through krt::nlapi_calls().
#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "krt_test_log.h"
#include "nlapi_zones.h"
#include "security/KRTinfo_zones.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

extern "C" {
int KRTinfo_zone_interfaces_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_zone_interfaces_gc(void *, KRTinfo_err_t *, char *) noexcept;
// Returns the slot of a matching element, or -1 when there is none.
int KRTinfo_zone_interfaces_search(void *, const char *, void *) noexcept;
int KRTinfo_zone_interfaces_filter_init(void *, char *) noexcept;
// Zero means that the element passes the filter and is shown.
int KRTinfo_zone_interfaces_filter_is_filtered_object(void *, void *) noexcept;
char *KRTinfo_zone_interface_name_get(void *) noexcept;
}

namespace
{

class Zones : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // mkdtemp() writes the final name into its argument, so this has to be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/krt_zones_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("KRTINFO_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/etc/krtinfo");
    }
    static void TearDownTestSuite()
    {
        KRTobject_reflection_clear(KRTinfo_zone_interfaces_reflection_init());
        KRTobject_reflection_clear(KRTinfo_zone_interface_reflection_init());
        std::filesystem::remove_all(root_);
    }
    void SetUp() override
    {
        o_ = static_cast<zone_interfaces_t *>(calloc(1, sizeof(zone_interfaces_t)));
        KRTinfo_init_zone_interfaces(o_, nullptr);
        krt::err_reset(&err_);
        // The hooks are global to the process. Resetting them before and after each test keeps a
        // scripted zones function from answering in the next one.
        krt::nlapi_calls_reset();
    }
    void TearDown() override
    {
        KRTinfo_zone_interfaces_gc(o_, &err_, nullptr);
        free(o_);
        krt::nlapi_calls_reset();
    }
    // Replaces the whole file. The temporary stream is closed when the statement ends, so the text
    // is on disk before prepare() reads it.
    void zones_file(const std::string &text) { std::ofstream(root_ + "/etc/krtinfo/zones") << text; }
    int prepare()
    {
        KRTinfo_zone_interfaces_gc(o_, &err_, nullptr);
        return KRTinfo_zone_interfaces_prepare(o_, &err_, nullptr);
    }
    /* slot -> "<interface>|<zone>|<id>" */
    std::map<int, std::string> listed()
    {
        std::map<int, std::string> m;
        // Walks the entire table because slots are fixed by interface and gaps are normal. Keeping
        // the slot as the key lets a test check where an interface landed as well as its text.
        for (int i = 0; i < 6396; ++i)
            if (auto *e = static_cast<zone_interface_t *>(krt::slot_get(o_, static_cast<size_t>(i)))) {
                const char *n = KRTinfo_zone_interface_name_get(e);
                m[i] = std::string(n ? n : "?") + "|" + e->zone_name + "|" +
                       std::to_string(krt::packed_get<int32_t>(&e->id));
            }
        return m;
    }

    static inline std::string root_;
    zone_interfaces_t *o_ = nullptr;
    KRTinfo_err_t err_{};
};

TEST_F(Zones, FixedSlotsAndTheSearchedRanges)
{
    krt_test::LogCapture log("all");
    // The third line has no number as its id and is dropped whole, so bridge 7 does not appear
    // below. An interface that cannot be placed costs only itself: br500, wg_17 and lo_1 are
    // logged, and prepare still returns 0.
    zones_file("# two zones\n"
               "zone 1 trusted br499 br500 e1_20 gre5 ml2 gi1_0_1.100 rappp3 br5 cel1 wg_16 wg_17 ltun2 vti3 "
               "pppoe1 l2tp2 pptp3 ovpn4 ipip5 raovpn1 rawg2\n"
               "zone 2 averyveryverylongname gi1_0_1.100 rappp3 br5 lo_1 eth0 gi1_0_1.10.20\n"
               "zone x bad br7\n");
    ASSERT_EQ(prepare(), 0);
    auto m = listed();
    // An interface's slot is the start of its type's range plus its number. Bridges count from 0
    // and fill 0 to 499, so bridge 499 has slot 499; gre counts from 1, so gre 5 has 500 + 5 - 1 =
    // 504. Sub-interfaces have no computed slot: they are searched for by name within their range.
    // Zone names are cut to 12 characters, hence "averyveryver".
    const std::map<int, std::string> want = {
        {499, "bridge 499|trusted|1"},
        {1011, "e1 20|trusted|1"},          // 1004 + 20 mod 13
        {504, "gre 5|trusted|1"},
        {1001, "multilink 2|trusted|1"},
        {2226, "gigabitethernet 1/0/1.100|averyveryver|2"}, // the same sub-interface again: the later zone
        {6324, "ra-ppp 3|trusted|1"},       // a PPP duplicate keeps the first zone
        {5, "bridge 5|averyveryver|2"},      // an interface in two zones: the later one
        {6296, "cellular 1|trusted|1"},
        {2225, "wireguard 16|trusted|1"},
        {1518, "logical-tunnel 2|trusted|1"},
        {1647, "vti 3|trusted|1"},
        {2180, "pppoe 1|trusted|1"},
        {2191, "l2tp 2|trusted|1"},
        {2172, "pptp 3|trusted|1"},
        {2203, "openvpn 4|trusted|1"},
        {1021, "ip4ip4 5|trusted|1"},
        {6306, "ra-openvpn 1|trusted|1"},
        {6355, "ra-wireguard 2|trusted|1"},
        {4274, "gigabitethernet 1/0/1.10.20|averyveryver|2"},
    };
    EXPECT_EQ(m, want);
    EXPECT_TRUE(log.has("OUT_OF_RANGE check failed: idx is really out of range (0 500 499)")); // bridge 500
    EXPECT_TRUE(log.has("OUT_OF_RANGE check failed: idx is really out of range (0 16 15)"));   // wireguard 17
    EXPECT_TRUE(log.has("unsupported interface type '11'"));                                  // loopback

    // Search by zone name; the filter by zone name.
    EXPECT_EQ(KRTinfo_zone_interfaces_search(o_, "trusted", o_), 499);
    // The search above gives 499, the lowest slot still in "trusted", because bridge 5 in slot 5
    // went to the later zone.
    EXPECT_EQ(KRTinfo_zone_interfaces_search(o_, "nosuch", o_), -1);
    // The 19 elements split into 16 and 3. The second zone has to be asked for by its shortened
    // name, as that is what the elements hold.
    const struct {
        const char *q;
        size_t shown;
    } cases[] = {{"all", want.size()}, {"trusted", 16}, {"averyveryver", 3}, {"nosuch", 0}};
    for (const auto &k : cases) {
        KRTinfo_iface_filter_t f;
        std::string q = k.q;
        ASSERT_EQ(KRTinfo_zone_interfaces_filter_init(&f, q.data()), 0);
        size_t shown = 0;
        for (int i = 0; i < 6396; ++i)
            if (void *e = krt::slot_get(o_, static_cast<size_t>(i)))
                shown += !f.active || KRTinfo_zone_interfaces_filter_is_filtered_object(&f, e) == 0;
        EXPECT_EQ(shown, k.shown) << k.q;
    }
}

TEST_F(Zones, NoZones)
{
    // remove() does not mind a file that is not there, so this test works whether or not another
    // one wrote it. A missing file and an empty one are both a complete, empty answer.
    std::filesystem::remove(root_ + "/etc/krtinfo/zones");
    EXPECT_EQ(prepare(), 0);
    zones_file("");
    EXPECT_EQ(prepare(), 0);
    EXPECT_TRUE(listed().empty());
}

TEST_F(Zones, FullRangesAreAnIncompleteAnswerAndKeepOtherSlots)
{
    std::string line = "zone 1 subs";
    // One more than the 2048 slots of the range. i / 4000 is 0 throughout, so the names run from
    // gi1_0_1.1 to gi1_0_1.2049.
    for (int i = 1; i <= 2049; ++i)
        line += " gi1_0_" + std::to_string(1 + i / 4000) + "." + std::to_string(i);
    line += "\nzone 2 qinq";
    // Also one too many, for 2022 slots. The two tags together keep the names distinct: i = 1
    // gives 1.2, i = 1000 gives 2.1 and i = 2023 gives 3.24.
    for (int i = 1; i <= 2023; ++i)
        line += " gi1_0_2." + std::to_string(1 + i / 1000) + "." + std::to_string(1 + i % 1000);
    // These two come after both ranges have overflowed, and finding them in their slots shows that
    // a full range does not stop the reading.
    line += " cel1 raovpn16\n";
    zones_file(line);
    EXPECT_EQ(prepare(), -2);
    auto m = listed();
    size_t subs = 0, qinq = 0;
    for (auto &[slot, text] : m) {
        // The comparison adds 0 or 1. Slots 2226 to 4273 are 2048 places, 4274 to 6295 are 2022.
        subs += slot >= 2226 && slot <= 4273;
        qinq += slot >= 4274 && slot <= 6295;
    }
    EXPECT_EQ(subs, 2048u);
    EXPECT_EQ(qinq, 2022u);
    EXPECT_EQ(m[6296], "cellular 1|qinq|2");
    EXPECT_EQ(m[6321], "ra-openvpn 16|qinq|2");
}

TEST_F(Zones, RecordsAreReadOnlyInsideTheirBounds)
{
    // A composition whose count says more than a record holds, with names
    // that fill their 32 bytes.
    krt::nlapi_calls().zones = [](void *b) -> int {
        auto *z = static_cast<nlapi_zones_t *>(b);
        memset(z->zone[0].name, 'z', sizeof z->zone[0].name); // unterminated
        z->zone[0].id = 9;
        z->zone[0].count = 100000;
        // This name has no terminator within its 32 bytes and must not run on into "br7" right
        // behind it. It names no known interface, so it takes no slot.
        memset(z->zone[0].ifaces[0], 'x', 32);
        memcpy(z->zone[0].ifaces[1], "br7", 4);
        memcpy(z->zone[0].ifaces[4093], "br8", 4);
        // The return value is the number of zones filled in.
        return 1;
    };
    krt_test::LogCapture log("all");
    EXPECT_EQ(prepare(), 0);
    auto m = listed();
    EXPECT_EQ(m[7], "bridge 7|zzzzzzzzzzzz|9");
    EXPECT_EQ(m[8], "bridge 8|zzzzzzzzzzzz|9");
    // The lookups above would add a missing slot with an empty text, so they catch a lost bridge;
    // the size catches anything listed beyond the two.
    EXPECT_EQ(m.size(), 2u);
    EXPECT_TRUE(log.has("if_range oversize nlapi ifaces = '100000' (max '6396')"));
}

TEST(ZonesFile, LinesThatDoNotRead)
{
    // Zeroed, since the parser is handed the table as it is, and on the heap because of its size.
    auto *z = static_cast<nlapi_zones_t *>(calloc(1, sizeof(nlapi_zones_t)));
    // Only "a" and "d" survive. The others lack an id or a name, have an id that is not purely a
    // number, or carry a name too long for its field; a single interface name of 32 characters
    // drops the whole line of zone 5. Zone 6 shows that a zone without interfaces is valid.
    const std::string text = "zone 1 a gi1_0_1\n"
                             "zone\n"
                             "zone 2\n"
                             "zone 3x b br1\n"
                             "zone 4 " + std::string(64, 'n') + " br1\n"
                             "zone 5 c " + std::string(32, 'i') + "\n"
                             "  # comment\n"
                             "zone 6 d\n";
    EXPECT_EQ(nlapi_zones_parse(text.data(), text.size(), z), 2);
    EXPECT_STREQ(z->zone[0].name, "a");
    EXPECT_EQ(z->zone[0].count, 1u);
    EXPECT_STREQ(z->zone[1].name, "d");
    EXPECT_EQ(z->zone[1].id, 6u);
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += "zone " + std::to_string(i) + " z\n";
    memset(z, 0, sizeof *z);
    // The result counts the zones found, including one there was no room for, so a caller must
    // limit it before using it as an index.
    EXPECT_EQ(nlapi_zones_parse(many.data(), many.size(), z), 257); // more than the table holds
    free(z);
}

} // namespace
