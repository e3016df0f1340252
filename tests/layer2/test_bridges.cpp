// Bridges and bridge communities from the communities file: the fill, the
// names, the filters and the limits.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "layer2/KRTinfo_bridges.h"
#include "peer_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class Bridges : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        krt::err_reset(&err_);
        mem_.resize(krt::size_bridges);
        KRTinfo_init_bridges(o(), nullptr);
    }
    void TearDown() override { EXPECT_EQ(KRTinfo_bridges_gc(o(), &err_, all_), 0); }
    void *o() { return mem_.data(); }
    int fill(const std::string &text) { return krt::bridges_fill(o(), text.data(), text.size(), &err_); }
    void file(const std::string &text)
    {
        const auto p = root_.resolve("/var/lib/zodu/sw-communities.json");
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p) << text;
    }
    std::vector<void *> bridges()
    {
        std::vector<void *> out;
        for (int i = 0; i < 500; ++i)
            if (void *e = krt::slot_get(o(), i))
                out.push_back(e);
        return out;
    }
    static void *communities(void *bridge) { return static_cast<char *>(bridge) + krt::kBridgeCommunities; }
    static void *members(void *community) { return static_cast<char *>(community) + krt::kCommunityMembers; }
    static std::vector<std::string> names(void *list, int cap, char *(*get)(void *))
    {
        std::vector<std::string> out;
        for (int i = 0; i < cap; ++i)
            if (void *e = krt::slot_get(list, i)) {
                const char *n = get(e);
                out.emplace_back(n ? n : "?");
            }
        return out;
    }

    krt_peers::TempRoot root_;
    krt_test::LogCapture log_{"12:1"};
    KRTinfo_err_t err_;
    std::vector<char> mem_;
    char all_[4] = "all";
};

TEST_F(Bridges, FileBecomesTheNestedLists)
{
    file(R"({"bridges":[
      {"brname":"bridge 1","location":"0123456789012345678901234567890123456789",
       "sw-communities":[{"vlan":10,"domain":"Office.Example","members":["gi1_0_1","po2"]},
                         {"vlan":20,"domain":"lab"},
                         {"domain":"bare"}]},
      {"brname":"bridge 2"},
      {"brname":"bridge 1","extra":true}]})");
    ASSERT_EQ(KRTinfo_bridges_prepare(o(), &err_, all_), 0);
    auto b = bridges();
    ASSERT_EQ(b.size(), 3u); // a bridge named twice is two elements
    EXPECT_EQ(names(o(), 500, KRTinfo_bridge_name_get),
              (std::vector<std::string>{"bridge 1", "bridge 2", "bridge 1"}));
    EXPECT_EQ(std::string(static_cast<char *>(b[0]) + krt::kBridgeLocation), "01234567890123456789012345678901");
    EXPECT_TRUE(krt::hdr_active(b[0]));
    EXPECT_EQ(names(communities(b[0]), 2000, KRTinfo_bridge_community_name_get),
              (std::vector<std::string>{"10 Office.Example", "20 lab", "0 bare"}));
    EXPECT_TRUE(names(communities(b[1]), 2000, KRTinfo_bridge_community_name_get).empty());
    void *c0 = krt::slot_get(communities(b[0]), 0);
    EXPECT_EQ(names(members(c0), 5000, KRTinfo_bridge_community_member_name_get),
              (std::vector<std::string>{"gigabitethernet 1/0/1", "port-channel 2"}));
    EXPECT_TRUE(names(members(krt::slot_get(communities(b[0]), 1)), 5000, KRTinfo_bridge_community_member_name_get)
                    .empty());
    EXPECT_EQ(KRTinfo_bridges_search(o(), "bridge 2", o()), 1);
    EXPECT_EQ(KRTinfo_bridge_communities_search(communities(b[0]), "20 lab", o()), 1);
    EXPECT_EQ(KRTinfo_bridge_community_members_search(members(c0), "port-channel 2", o()), 1);

    // Clearing a bridge frees its communities and their members (the leak
    // check sees anything left).
    EXPECT_EQ(KRTinfo_bridges_clear(o(), 0, &err_), 0);
    EXPECT_EQ(krt::slot_get(o(), 0), nullptr);
    EXPECT_EQ(KRTinfo_bridges_clear(o(), 0, &err_), -1);
    EXPECT_TRUE(log_.has("PTR_IS_NULL: *bridge"));
}

TEST_F(Bridges, BadFilesFailCleanly)
{
    const struct {
        const char *text;
        int rc;
        size_t bridges;
        const char *log;
    } cases[] = {
        {R"({"bridges":[]})", 0, 0, nullptr},
        {"not json", -1, 0, "PTR_IS_NULL: root_json"},
        {R"({"other":[]})", -1, 0, "PTR_IS_NULL: bridges_json"},
        {R"({"bridges":{"brname":"bridge 1"}})", -1, 0, "PTR_IS_NULL: bridges_json"},
        {R"({"bridges":[{"brname":"bridge 1"},{"location":"x"}]})", -1, 1, "PTR_IS_NULL: brname"},
        {R"({"bridges":[{"brname":7}]})", -1, 0, "PTR_IS_NULL: brname"},
        {R"({"bridges":[3]})", -1, 0, "PTR_IS_NULL: brname"},
        {R"({"bridges":[{"brname":"nosuch 1"}]})", -1, 0, "parse desc failed on dev 'nosuch 1'"},
        {R"({"bridges":[{"brname":"bridge 1","sw-communities":[{"members":["nosuch0"]}]}]})", -1, 1,
         "KRTconfig_ifname_parse_desc_try failed for 'nosuch0'"},
        {R"({"bridges":[{"brname":"bridge 1","sw-communities":[{"members":[5]}]}]})", -1, 1, "member is not a name"},
        // Optional keys of another type are passed over as absent.
        {R"({"bridges":[{"brname":"bridge 1","location":5,"sw-communities":{"a":1}},
                        {"brname":"bridge 2","sw-communities":[7,{"vlan":"10","domain":[],"members":"gi1_0_1"},
                                                               {"vlan":-1},{"vlan":1e12}]}]})",
         0, 2, nullptr},
    };
    for (const auto &c : cases) {
        log_.clear();
        EXPECT_EQ(fill(c.text), c.rc) << c.text;
        EXPECT_EQ(bridges().size(), c.bridges) << c.text;
        if (c.log) {
            EXPECT_TRUE(log_.has(c.log)) << c.text;
        }
        KRTinfo_bridges_gc(o(), &err_, all_);
    }
    // No file: 0 and nothing.
    EXPECT_EQ(KRTinfo_bridges_prepare(o(), &err_, all_), 0);
    EXPECT_TRUE(bridges().empty());
    EXPECT_EQ(KRTinfo_bridges_prepare(o(), &err_, nullptr), -1);
}

TEST_F(Bridges, EachListStopsAtItsLimitWithItsText)
{
    auto repeat = [](const std::string &item, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? "," : "") + item;
        return s;
    };
    const struct {
        std::string text;
        const char *limit;
    } cases[] = {
        {R"({"bridges":[)" + repeat(R"({"brname":"bridge 1"})", 501) + "]}", "reached the limit of the number of bridge"},
        {R"({"bridges":[{"brname":"bridge 1","sw-communities":[)" + repeat("{}", 2001) + "]}]}",
         "reached the limit of the number of community"},
        {R"({"bridges":[{"brname":"bridge 1","sw-communities":[{"members":[)" + repeat("\"gi1_0_1\"", 5001) +
             "]}]}]}",
         "reached the limit of the number of bridge community members"},
    };
    for (const auto &c : cases) {
        krt::err_reset(&err_);
        EXPECT_EQ(fill(c.text), -1);
        EXPECT_STREQ(err_.text, c.limit);
        EXPECT_EQ(krt_test::v(err_.end), err_.text + strlen(c.limit));
        KRTinfo_bridges_gc(o(), &err_, all_);
    }
}

TEST_F(Bridges, CommunityNamesAndFilter)
{
    ASSERT_EQ(fill(R"({"bridges":[{"brname":"bridge 1","sw-communities":[
      {"vlan":10,"domain":"Office.Example"},{"vlan":11,"domain":"office"},{"vlan":12,"domain":"lab"}]}]})"),
              0);
    void *list = communities(bridges()[0]);
    void *c0 = krt::slot_get(list, 0);

    // The name round trip, and the base-0 number of the setter.
    std::vector<char> copy(krt::size_bridge_community);
    KRTinfo_init_bridge_community(copy.data(), nullptr);
    std::string name = KRTinfo_bridge_community_name_get(c0);
    EXPECT_EQ(KRTinfo_bridge_community_name_set(copy.data(), name.c_str()), 0);
    EXPECT_EQ(KRTinfo_bridge_community_name_get(copy.data()), name);
    EXPECT_EQ(KRTinfo_bridge_community_name_set(copy.data(), "0x10 hex"), 0);
    EXPECT_STREQ(KRTinfo_bridge_community_name_get(copy.data()), "16 hex");
    EXPECT_EQ(KRTinfo_bridge_community_name_set(copy.data(), "5"), 0);
    EXPECT_STREQ(KRTinfo_bridge_community_name_get(copy.data()), "5 hex"); // the domain stays
    EXPECT_EQ(KRTinfo_bridge_community_name_set(copy.data(), ""), -1);

    const struct {
        const char *query;
        std::vector<bool> shown;
    } cases[] = {
        {"include OFFICE", {true, true, false}},
        {"include ample", {true, false, false}},
        {"full office", {false, true, false}},
        {"full Office.Example", {true, false, false}},
        {"all", {true, true, true}},
        {"domain office", {true, true, true}},
    };
    for (const auto &c : cases) {
        struct {
            uint8_t active, full;
            char domain[246];
        } rec{};
        std::string q = c.query;
        ASSERT_EQ(KRTinfo_bridge_communities_filter_init(&rec, q.data()), 0);
        for (int i = 0; i < 3; ++i) {
            const bool shown = !rec.active ||
                               KRTinfo_bridge_communities_filter_is_filtered_object(&rec, krt::slot_get(list, i)) == 0;
            EXPECT_EQ(shown, c.shown[static_cast<size_t>(i)]) << c.query << " " << i;
        }
    }
}

TEST_F(Bridges, InterfaceListFilters)
{
    ASSERT_EQ(fill(R"({"bridges":[{"brname":"bridge 1","sw-communities":[{"members":["gi1_0_1","gi1_0_5"]}]},
                                 {"brname":"bridge 3"}]})"),
              0);
    struct Rec {
        uint8_t active;
        uint8_t pad[7];
        char *str;
    } rec{};
    std::string q = "bridge 2-3";
    ASSERT_EQ(KRTinfo_bridges_filter_init(&rec, q.data()), 0);
    ASSERT_TRUE(rec.active);
    EXPECT_EQ(rec.str, q.data()); // the caller's text, not a copy
    EXPECT_EQ(KRTinfo_bridges_filter_is_filtered_object(&rec, bridges()[0]), 1);
    EXPECT_EQ(KRTinfo_bridges_filter_is_filtered_object(&rec, bridges()[1]), 0);
    ASSERT_EQ(KRTinfo_bridges_filter_init(&rec, all_), 0);
    EXPECT_FALSE(rec.active);

    void *m = members(krt::slot_get(communities(bridges()[0]), 0));
    std::string mq = "gi1/0/4-8";
    ASSERT_EQ(KRTinfo_bridge_community_members_filter_init(&rec, mq.data()), 0);
    EXPECT_EQ(KRTinfo_bridge_community_members_filter_is_filtered_object(&rec, krt::slot_get(m, 0)), 1);
    EXPECT_EQ(KRTinfo_bridge_community_members_filter_is_filtered_object(&rec, krt::slot_get(m, 1)), 0);
    EXPECT_EQ(KRTinfo_bridge_community_members_filter_is_filtered_object(&rec, nullptr), 0);
    EXPECT_TRUE(log_.has("PTR_IS_NULL: o"));
    char s[] = "MiXeD";
    EXPECT_STREQ(strlwr(s), "mixed");
}

} // namespace
