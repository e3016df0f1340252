// Bridge member interfaces on the real kernel: bridges with members of each
// kind in the default namespace and in a VRF, their slots, the listing's
// bounds on a crafted /sys, the alias answers, the filter and the host tool.
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "layer2/KRTinfo_bridge_interfaces.h"
#include "peer_server.h"
#include "krt_test_netns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {

using krt_test::run;
// ASSERT_EQ returns from the enclosing function, so the macro works only where that returns void,
// and a failed command ends the function at once.
#define RUN(...) ASSERT_EQ(run({__VA_ARGS__}), 0)

// Owns the raw memory of one list. The destructor runs gc before the vector releases its bytes,
// since the elements are reached through the slots stored in them.
struct List {
    std::vector<char> mem = std::vector<char>(krt::size_bridge_interfaces);
    List() { KRTinfo_init_bridge_interfaces(mem.data(), nullptr); }
    ~List()
    {
        KRTinfo_err_t e;
        krt::err_reset(&e);
        KRTinfo_bridge_interfaces_gc(mem.data(), &e, nullptr);
    }
    void *o() { return mem.data(); }
    /* slot -> "name/bridge" */
    std::map<int, std::string> slots()
    {
        std::map<int, std::string> out;
        for (int i = 0; i < 30750; ++i)
            if (void *e = krt::slot_get(o(), i)) {
                const char *n = KRTinfo_bridge_interface_name_get(e);
                // The text is name, slash, bridge index, so "port-channel 1/1" is port channel 1
                // in bridge 1.
                out[i] = std::string(n ? n : "?") + "/" +
                         std::to_string(krt::packed_get<uint32_t>(static_cast<char *>(e) + krt::kBridgeInterfaceBridgeIdx));
            }
        return out;
    }
};

class BridgeMembers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // sysfs of this network namespace: /sys/class/net shows our devices.
        ASSERT_EQ(mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << strerror(errno);
        ASSERT_TRUE(krt_test::own_netns_dir()) << strerror(errno);
        RUN("ip", "link", "set", "lo", "up");
        RUN("ip", "link", "add", "br1", "type", "bridge");
        RUN("ip", "link", "add", "br2", "type", "bridge"); // no members
        int k = 0;
        // The first member added is not the first by name, which later shows the sorting.
        // gi1_0_13, pw2 without an alias and vlan.10 are there to be refused a slot. The counter
        // names the other veth ends peer0 to peer7.
        for (const char *m : {"gi1_0_2", "gi1_0_1", "gi1_0_13", "po1", "gi1_0_1.10", "pw1", "pw2", "vlan.10"}) {
            RUN("ip", "link", "add", m, "type", "veth", "peer", "name", "peer" + std::to_string(k++));
            RUN("ip", "link", "set", m, "master", "br1");
        }
        // The pseudowire number comes from this alias and not from the device name: pw1 is listed
        // as pseudowire 7.
        RUN("ip", "link", "set", "dev", "pw1", "alias", "pseudowire 7");
        RUN("ip", "netns", "add", "red");
        RUN("ip", "-n", "red", "link", "add", "br3", "type", "bridge");
        RUN("ip", "-n", "red", "link", "add", "gi1_0_3", "type", "veth", "peer", "name", "peer9");
        RUN("ip", "-n", "red", "link", "set", "gi1_0_3", "master", "br3");
    }
    static void TearDownTestSuite() { run({"ip", "netns", "del", "red"}); }
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        krt::err_reset(&err_);
    }
    // As a member it captures from before SetUp to the end of the test, so log_.has also finds
    // messages of earlier calls.
    krt_test::LogCapture log_{"12:1"};
    KRTinfo_err_t err_;
};

TEST_F(BridgeMembers, EveryBridgeOfEveryVrfInItsSlots)
{
    List l;
    ASSERT_EQ(KRTinfo_bridge_interfaces_prepare(l.o(), &err_, nullptr), 0);
    // gi1/0/1 to gi1/0/3 go to slots 1 to 3. The sub-interface's 26 is not computed from its
    // number 10: it is the first slot of a searched range, as FullSearchedRangeIsOutOfRange shows.
    const std::map<int, std::string> want = {
        {1, "gigabitethernet 1/0/1/1"},   {2, "gigabitethernet 1/0/2/1"},  {3, "gigabitethernet 1/0/3/3"},
        {14, "port-channel 1/1"},          {26, "gigabitethernet 1/0/1.10/1"}, {25632, "pseudowire 7/1"},
    };
    EXPECT_EQ(l.slots(), want);
    EXPECT_TRUE(log_.has("OUT_OF_RANGE check failed: idx is really out of range (0 -1 12)"));
    EXPECT_TRUE(log_.has("pseudowire pw2 without alias"));
    EXPECT_TRUE(log_.has("KRTconfig_ifname_parse_desc_try failed for 'vlan.10'")); // kept, then unparsable
    EXPECT_TRUE(log_.has("br2: childs not found"));

    // Found again in their slots; nothing else moves.
    ASSERT_EQ(KRTinfo_bridge_interfaces_prepare(l.o(), &err_, nullptr), 0);
    EXPECT_EQ(l.slots(), want);

    // The filter names bridges; it stops at the first item that is no bridge.
    const struct {
        const char *text;
        std::vector<int> shown;
    } cases[] = {
        {"all", {1, 2, 3, 14, 26, 25632}},
        {"bridge 3", {3}},
        {"bridge 2-3", {3}},
        {"bridge 1,bridge 3", {1, 2, 3, 14, 26, 25632}},
        {"gi1/0/1,bridge 1", {}},
    };
    for (const auto &c : cases) {
        // Laid out by hand as the filter's record: the active byte, padding up to byte 8, then the
        // pointer.
        struct {
            uint8_t active, pad[7];
            char *str;
        } rec{};
        std::string t = c.text;
        ASSERT_EQ(KRTinfo_bridge_interfaces_filter_init(&rec, t.data()), 0);
        std::vector<int> shown;
        // An inactive filter is not asked at all; an active one answers 0 for an element to show.
        for (const auto &[slot, name] : l.slots())
            if (!rec.active || KRTinfo_bridge_interfaces_filter_is_filtered_object(&rec, krt::slot_get(l.o(), slot)) == 0)
                shown.push_back(slot);
        EXPECT_EQ(shown, c.shown) << c.text;
    }
    // Clear empties the slot, so the second clear of slot 1 finds a null pointer and fails.
    EXPECT_EQ(KRTinfo_bridge_interfaces_clear(l.o(), 1, &err_), 0);
    EXPECT_EQ(KRTinfo_bridge_interfaces_clear(l.o(), 1, &err_), -1);
    EXPECT_TRUE(log_.has("PTR_IS_NULL: *bridge_interface"));
}

TEST_F(BridgeMembers, ListingAppendsInNameOrderAndChecksItsArguments)
{
    auto r = std::make_unique<bridge_if_range_t>();
    // The listing appends from count on, so this must be 0 before the first call.
    r->count = 0;
    // br3 is listed first, so its one member stays entry 0 when those of br1 are appended behind
    // it. The last argument comes back as the tag of the entries added by that call.
    ASSERT_EQ(KRTinfo_bridges_get_bridge_ifaces("br3", "red", r.get(), 1), 0);
    ASSERT_EQ(KRTinfo_bridges_get_bridge_ifaces("br1", "", r.get(), 0), 0);
    ASSERT_GE(r->count, 6u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < r->count; ++i) {
        char b[48] = "";
        KRTconfig_iface_stringize_desc(&r->entries[i].desc, 1, b, sizeof b);
        names.emplace_back(b);
    }
    EXPECT_EQ(names[0], "gi1/0/3");
    EXPECT_EQ(krt_test::v(r->entries[0].tag), 1);
    EXPECT_EQ(krt_test::v(r->entries[1].tag), 0);
    // The order is by bytes: after the common "gi1_0_1", "." (0x2E) sorts before "3" (0x33), and
    // gi1_0_2 comes later although it was added first.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.begin() + 4),
              (std::vector<std::string>{"gi1/0/1", "gi1/0/1.10", "gi1/0/13"}));
    // The stored index is the bridge's, not the member's.
    EXPECT_EQ(krt_test::v(r->entries[1].ifindex), if_nametoindex("br1"));

    EXPECT_EQ(KRTinfo_bridges_get_bridge_ifaces("nosuch", "", r.get(), 0), -1);
    EXPECT_EQ(KRTinfo_bridges_get_bridge_ifaces("../br1", "", r.get(), 0), -1);
    EXPECT_EQ(KRTinfo_bridges_get_bridge_ifaces("br3", "../red", r.get(), 0), -1);
    EXPECT_EQ(KRTinfo_bridges_get_bridge_ifaces(nullptr, "", r.get(), 0), -1);
    EXPECT_EQ(KRTinfo_bridges_get_bridge_ifaces("br1", "", nullptr, 0), -1);
}

// A crafted /sys under the root: entries that are no links are no members,
// and a directory that would pass the list's bound drops that bridge.
TEST_F(BridgeMembers, CraftedDirectoryBounds)
{
    RUN("ip", "link", "add", "br9", "type", "bridge");
    krt_peers::TempRoot root;
    const std::string dir = root.resolve("/sys/class/net/br9/brif");
    std::filesystem::create_directories(dir);
    // A symbolic link counts even though its target does not exist; the regular file on the next
    // line does not.
    std::filesystem::create_directory_symlink("/nowhere", dir + "/gi1_0_4");
    std::ofstream(dir + "/gi1_0_5") << "";
    auto r = std::make_unique<bridge_if_range_t>();
    r->count = 0;
    ASSERT_EQ(KRTinfo_bridges_get_bridge_ifaces("br9", "", r.get(), 0), 0);
    ASSERT_EQ(r->count, 1u);

    // 30749 more fit exactly; one more does not, and nothing is appended.
    const std::string big = root.resolve("/sys/class/net/br8/brif");
    std::filesystem::create_directories(big);
    for (int i = 0; i < 30750; ++i)
        std::filesystem::create_directory_symlink("/nowhere", big + "/x" + std::to_string(i));
    EXPECT_EQ(KRTinfo_bridges_get_bridge_ifaces("br8", "", r.get(), 0), -1);
    EXPECT_EQ(r->count, 1u);
    EXPECT_TRUE(log_.has("buffer overflow"));
    // The suite shares its devices, so br9 must not stay behind for other tests.
    run({"ip", "link", "del", "br9"});
}

// A searched range that is full: the next member has no slot.
TEST_F(BridgeMembers, FullSearchedRangeIsOutOfRange)
{
    List l;
    auto r = std::make_unique<bridge_if_range_t>();
    // One sub-interface more than the searched range can take: slots 26 to 2073 are 2048. The one
    // left over, gi1/0/1.2049, is logged and skipped, and the fill still returns 0.
    r->count = 2049;
    for (uint32_t i = 0; i < r->count; ++i) {
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        const std::string n = "gi1/0/1." + std::to_string(i + 1);
        ASSERT_EQ(KRTconfig_iface_parse_desc_try(n.c_str(), &d), 0) << n;
        r->entries[i].desc = d;
    }
    ASSERT_EQ(krt::bridge_interfaces_fill_bridge(l.o(), *r, 1), 0);
    const auto s = l.slots();
    EXPECT_EQ(s.size(), 2048u);
    EXPECT_EQ(s.begin()->first, 26);
    EXPECT_EQ(s.rbegin()->first, 2073);
    EXPECT_TRUE(log_.has("idx - first is really out of range (0 2048 2047)"));
    EXPECT_TRUE(log_.has("cannot get bridge interface idx for gi1/0/1.2049"));
}

/* ---- the alias answer -------------------------------------------------------------------- */

std::vector<char> answer(uint16_t type, uint32_t seq, int ifindex, const char *alias, int bad_attr_len = 0)
{
    // Leaves room for an alias of up to 127 characters and its NUL.
    std::vector<char> b(NLMSG_SPACE(sizeof(ifinfomsg)) + RTA_SPACE(128));
    auto *h = reinterpret_cast<nlmsghdr *>(b.data());
    h->nlmsg_type = type;
    h->nlmsg_seq = seq;
    auto *i = reinterpret_cast<ifinfomsg *>(NLMSG_DATA(h));
    i->ifi_index = ifindex;
    size_t len = NLMSG_LENGTH(sizeof(ifinfomsg));
    if (alias) {
        auto *a = reinterpret_cast<rtattr *>(b.data() + NLMSG_ALIGN(len));
        a->rta_type = IFLA_IFALIAS;
        // bad_attr_len changes the attribute's length but not the message's. With "pseudowire 7"
        // the message is 32 + 20 = 52 bytes, so a claimed 200 runs past its end.
        a->rta_len = static_cast<unsigned short>(bad_attr_len ? bad_attr_len : RTA_LENGTH(strlen(alias) + 1));
        memcpy(RTA_DATA(a), alias, strlen(alias) + 1);
        len = NLMSG_ALIGN(len) + RTA_ALIGN(RTA_LENGTH(strlen(alias) + 1));
    }
    h->nlmsg_len = static_cast<uint32_t>(len);
    // Cut to the exact length, so that reading past the message is also reading past the vector's
    // contents.
    b.resize(len);
    return b;
}

TEST(BridgeAlias, OnlyOurLinkAnswerIsRead)
{
    // The parser is asked for sequence 7 and index 3. The first case fits; the next five differ in
    // type, sequence, index, missing alias and attribute length, one at a time.
    const struct {
        std::vector<char> msg;
        int rc;
        const char *alias;
    } cases[] = {
        {answer(RTM_NEWLINK, 7, 3, "pseudowire 7"), 0, "pseudowire 7"},
        {answer(NLMSG_ERROR, 7, 3, "pseudowire 7"), -1, ""},
        {answer(RTM_NEWLINK, 8, 3, "pseudowire 7"), -1, ""},
        {answer(RTM_NEWLINK, 7, 4, "pseudowire 7"), -1, ""},
        {answer(RTM_NEWLINK, 7, 3, nullptr), -1, ""},
        {answer(RTM_NEWLINK, 7, 3, "pseudowire 7", 200), -1, ""},
        {answer(RTM_NEWLINK, 7, 3, std::string(80, 'a').c_str()), 0, ""},
    };
    for (const auto &c : cases) {
        char alias[48] = "";
        EXPECT_EQ(krt::bridge_alias_parse(c.msg.data(), c.msg.size(), 7, 3, alias, sizeof alias), c.rc);
        // The 80-character alias is accepted but cut, so its table entry is empty and the cut text
        // is compared further down.
        if (c.rc == 0 && c.alias[0]) {
            EXPECT_STREQ(alias, c.alias);
        }
    }
    char alias[48];
    // The header still says 52 bytes while 48 are passed in.
    auto truncated = answer(RTM_NEWLINK, 7, 3, "pseudowire 7");
    EXPECT_EQ(krt::bridge_alias_parse(truncated.data(), truncated.size() - 4, 7, 3, alias, sizeof alias), -1);
    const auto longer = answer(RTM_NEWLINK, 7, 3, std::string(80, 'a').c_str());
    ASSERT_EQ(krt::bridge_alias_parse(longer.data(), longer.size(), 7, 3, alias, sizeof alias), 0);
    // The 48-byte buffer holds 47 characters and the NUL.
    EXPECT_EQ(std::string(alias), std::string(47, 'a'));
}

TEST_F(BridgeMembers, HostToolListsTheMembers)
{
    std::string out;
    EXPECT_EQ(run({KRTINFO_BIN, "show", "bridge-interfaces"}, &out), 0);
    // gi1_0_3 exists only in the red namespace, so finding it shows that the tool looks into VRFs
    // too.
    EXPECT_NE(out.find("\"name\":\"gigabitethernet 1/0/3\",\"bridge_idx\":3"), std::string::npos) << out;
}

} // namespace
