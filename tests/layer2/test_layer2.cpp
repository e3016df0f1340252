/* The layer-2 families without the system: the MAC table's query grammar
 * and filter, the VLAN dump callback, the port-channel callbacks, the slot
 * rule, the VLAN bit sets and the switch-port message reader. */
#include "layer2/KRTinfo_layer2.h"
#include "KRTinfo_object.h"
#include "krt_test_log.h"
#include "l2_msgs.h"
#include "nlapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
void KRTinfo_init_mac_addresses(void *, void *) noexcept;
int KRTinfo_mac_addresses_filter_init(void *, char *) noexcept;
int KRTinfo_mac_addresses_filter_is_filtered_object(void *, void *) noexcept;
int KRTinfo_mac_addresses_gc(void *, KRTinfo_err_t *, char *) noexcept;
void KRTinfo_init_vlans(void *, void *) noexcept;
int KRTinfo_vlans_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_vlans_filter_init(void *, char *) noexcept;
int KRTinfo_vlans_filter_is_filtered_object(void *, void *) noexcept;
char *KRTinfo_vlan_name_get(void *) noexcept;
void KRTinfo_init_physical_interfaces(void *, void *) noexcept;
int KRTinfo_physical_interfaces_configuration_create_physical_interface(void *, const void *) noexcept;
int KRTinfo_physical_interfaces_state_create_physical_interface(void *, const void *) noexcept;
int KRTinfo_physical_interfaces_configuration_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_configuration_clear(void *, int, KRTinfo_err_t *) noexcept;
int KRTinfo_physical_interfaces_state_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interface_configuration_convert_byteorder(void *, int) noexcept;
void KRTinfo_init_physical_interface_configuration(void *, void *) noexcept;
int KRTinfo_physical_interfaces_configuration_search_by_desc(void *, const void *) noexcept;
}

using krt_test::v;

namespace {

struct Buf {
    std::vector<char> b;
    explicit Buf(size_t n) : b(n, 0) {}
    void *p() { return b.data(); }
};

KRTconfig_iface_desc_t desc(const char *name)
{
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    EXPECT_EQ(KRTconfig_iface_parse_desc_try(name, &d), 0) << name;
    return d;
}

/* ---- Query grammar ------------------------------------------------------------ */

TEST(MacQuery, ErrorsCarryTheirTexts)
{
    const struct {
        const char *text, *trace;
    } cases[] = {
        {"all", "<parse_filter_str> sscanf failed"},
        {"any vlan all", "<parse_filter_str> invalid mac type 'any'"},
        {"all lan all", "<parse_filter_str> invalid mac table type 'lan'"},
        {"all vlan", "<parse_filter_str> invalid filter"},
        {"all vlan everything", "<parse_filter_str> invalid filter mode 'everything'"},
        {"all bridge br1", "<parse_filter_str> sscanf failed"},
        {"all bridge br1 ../x all", "<parse_filter_str> invalid vrf name '../x'"},
    };
    for (const auto &c : cases) {
        krt_test::LogCapture log("12:1");
        KRTinfo_mac_addresses_query_t q;
        EXPECT_EQ(krt::l2::mac_parse_filter_str(c.text, &q), -1) << c.text;
        EXPECT_TRUE(log.has(c.trace)) << c.text;
    }
}

TEST(MacQuery, WordsGoToTheirFields)
{
    KRTinfo_mac_addresses_query_t q;
    ASSERT_EQ(krt::l2::mac_parse_filter_str("static bridge br1 vrf1 interface gigabitethernet 1/0/1", &q), 0);
    EXPECT_EQ(v(q.table), 1u);
    EXPECT_STREQ(q.bridge, "br1");
    EXPECT_STREQ(q.netns, "vrf1");
    EXPECT_EQ(v(q.type), 1);
    EXPECT_EQ(v(q.mode), 1u);
    EXPECT_STREQ(q.value, "gigabitethernet 1/0/1");

    ASSERT_EQ(krt::l2::mac_parse_filter_str("dynamic vlan vlan 1-10", &q), 0);
    EXPECT_STREQ(q.bridge, "vlan");
    EXPECT_STREQ(q.netns, "1");
    EXPECT_EQ(v(q.mode), 2u);
    EXPECT_STREQ(q.value, "vlan 1-10"); // the vlan mode keeps its word

    ASSERT_EQ(krt::l2::mac_parse_filter_str("all vlan all", &q), 0);
    EXPECT_EQ(v(q.type), -1);
    EXPECT_EQ(v(q.mode), 0u);
    EXPECT_STREQ(q.value, "");

    // A value that would be cut is refused, not shortened.
    std::string long_text = "all vlan interface gigabitethernet 1/0/1" + std::string(300, ',');
    EXPECT_EQ(krt::l2::mac_parse_filter_str(long_text.c_str(), &q), -1);
}

/* ---- Filter --------------------------------------------------------------------- */

mac_address_t entry(const char *port, const char *mac, uint32_t vid, uint32_t type)
{
    mac_address_t m{};
    m.desc = desc(port);
    EXPECT_EQ(network_mac_address_parse(mac, &m.mac), 0);
    m.vid = vid;
    m.type = type;
    return m;
}

TEST(MacFilter, ModesChooseTheirEntries)
{
    mac_address_t a = entry("gigabitethernet 1/0/1", "02:00:00:00:00:01", 10, 1);
    mac_address_t b = entry("gigabitethernet 1/0/2", "02:00:00:00:01:02", 20, 0);
    mac_address_t c = entry("port-channel 1", "04:00:00:00:00:03", 4095, 0);
    const struct {
        const char *text;
        int a, b, c; // 0 shown, 1 left out
    } cases[] = {
        {"all vlan all", 0, 0, 0},
        {"static vlan all", 0, 1, 1},
        {"dynamic vlan all", 1, 0, 0},
        {"all vlan interface gigabitethernet", 0, 0, 1},
        {"all vlan interface port-channel", 1, 1, 0},
        {"all vlan interface gigabitethernet 1/0/2", 1, 0, 1},
        {"all vlan vlan 10-19", 0, 1, 1},
        {"all vlan mac 02:00:00:00:00:01", 0, 1, 1},
        {"all vlan mac 02:00:00:00:00:00 ff:ff:ff:ff:00:00", 0, 0, 1},
        {"all bridge br1 vrf1 pseudowire port-channel 1", 1, 1, 0},
    };
    auto f = std::make_unique<KRTinfo_mac_addresses_filter_t>();
    for (const auto &cs : cases) {
        std::string t = cs.text;
        ASSERT_EQ(KRTinfo_mac_addresses_filter_init(f.get(), t.data()), 0) << cs.text;
        EXPECT_EQ(f->set, 1);
        EXPECT_EQ(KRTinfo_mac_addresses_filter_is_filtered_object(f.get(), &a), cs.a) << cs.text;
        EXPECT_EQ(KRTinfo_mac_addresses_filter_is_filtered_object(f.get(), &b), cs.b) << cs.text;
        EXPECT_EQ(KRTinfo_mac_addresses_filter_is_filtered_object(f.get(), &c), cs.c) << cs.text;
    }
    krt_test::LogCapture log("12:1");
    std::string bad = "all vlan interface foo";
    EXPECT_EQ(KRTinfo_mac_addresses_filter_init(f.get(), bad.data()), -1);
    EXPECT_TRUE(log.has("invalid interface name 'foo'"));
    bad = "all vlan tunnel ipip";
    EXPECT_EQ(KRTinfo_mac_addresses_filter_init(f.get(), bad.data()), -1);
    EXPECT_TRUE(log.has("invalid tunnel name 'ipip'"));
    bad = "all vlan nonsense";
    EXPECT_EQ(KRTinfo_mac_addresses_filter_init(f.get(), bad.data()), -1);
    EXPECT_TRUE(log.has("parse_filter_str failed"));
    EXPECT_EQ(KRTinfo_mac_addresses_filter_is_filtered_object(nullptr, &a), 0);
}

/* ---- VLAN dump ------------------------------------------------------------------ */

TEST(VlanDump, RangesUntaggedAndSkippedPorts)
{
    Buf o(krt::size_vlans);
    KRTinfo_init_vlans(o.p(), nullptr);
    l2test::Msg m1, m2, m3, m4;
    l2test::bridge_link(m1, "gi1_0_1",
                        {{BRIDGE_VLAN_INFO_RANGE_BEGIN, 10}, {BRIDGE_VLAN_INFO_RANGE_END, 12},
                         {BRIDGE_VLAN_INFO_PVID | BRIDGE_VLAN_INFO_UNTAGGED, 1}});
    // A range end without its beginning is one VLAN.
    l2test::bridge_link(m2, "gi1_0_2", {{BRIDGE_VLAN_INFO_RANGE_END, 20}, {0, 11}});
    l2test::bridge_link(m3, "eth0", {{0, 30}});     // not a switch port
    l2test::bridge_link(m4, "po1vlan", {{0, 31}});  // "po" with "vlan"
    const nlmsghdr *msgs[] = {m1.n(), m2.n(), m3.n(), m4.n()};
    ASSERT_EQ(krt::l2::vlans_from_messages(o.p(), msgs, 4), 0);
    std::map<uint32_t, std::pair<std::string, std::string>> got;
    for (size_t i = 0; i < 4094; ++i)
        if (auto *e = static_cast<vlan_t *>(krt::slot_get(o.p(), i)))
            got[v(e->vid)] = {e->tagged_ifaces, e->untagged_ifaces};
    ASSERT_EQ(got.size(), 5u) << "1, 10, 11, 12, 20";
    EXPECT_EQ(got[1].first, "");
    EXPECT_EQ(got[1].second, "gi1/0/1");
    EXPECT_EQ(got[10].first, "gi1/0/1");
    EXPECT_EQ(got[11].first, "gi1/0/1-2");
    EXPECT_EQ(got[20].first, "gi1/0/2");
    EXPECT_EQ(got.count(2), 0u);

    // The filter: a range of vlan interfaces.
    KRTinfo_iface_filter_t f{};
    std::string t = "vlan 1-10";
    ASSERT_EQ(KRTinfo_vlans_filter_init(&f, t.data()), 0);
    for (size_t i = 0; i < 5; ++i) {
        auto *e = static_cast<vlan_t *>(krt::slot_get(o.p(), i));
        EXPECT_EQ(KRTinfo_vlans_filter_is_filtered_object(&f, e), v(e->vid) <= 10 ? 0 : 1) << v(e->vid);
    }
    KRTinfo_err_t err{};
    EXPECT_EQ(KRTinfo_vlans_gc(o.p(), &err, nullptr), 0);
}

TEST(VlanDump, MalformedMessageFails)
{
    Buf o(krt::size_vlans);
    KRTinfo_init_vlans(o.p(), nullptr);
    l2test::Msg m;
    m.n()->nlmsg_type = RTM_NEWLINK;
    m.n()->nlmsg_len = NLMSG_LENGTH(4);
    const nlmsghdr *msgs[] = {m.n()};
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(krt::l2::vlans_from_messages(o.p(), msgs, 1), -1);
    EXPECT_TRUE(log.has("IS_LT check failed: len"));
    EXPECT_TRUE(log.has("NLMSG_LENGTH error"));
}

TEST(VlanName, FillsItsBufferExactly)
{
    vlan_t *e = static_cast<vlan_t *>(calloc(1, sizeof(vlan_t)));
    e->vid = 4094;
    EXPECT_STREQ(KRTinfo_vlan_name_get(e), "vlan 4094");
    free(e);
}

/* ---- Physical interfaces ---------------------------------------------------------- */

TEST(PhysicalSlots, PortChannelsAfterPortsAndNoOverwrite)
{
    Buf root(krt::size_physical_interfaces);
    KRTinfo_init_physical_interfaces(root.p(), nullptr);
    void *cfg = static_cast<char *>(root.p()) + 226;
    KRTconfig_iface_desc_t po2 = desc("port-channel 2");
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_create_physical_interface(cfg, &po2), 14);
    KRTconfig_iface_desc_t po13 = desc("port-channel 13");
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_create_physical_interface(cfg, &po13), -1);
    KRTconfig_iface_desc_t vl = desc("vlan 5");
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_create_physical_interface(cfg, &vl), -1);

    void *state = static_cast<char *>(root.p()) + 13;
    KRTconfig_iface_desc_t p1 = desc("gigabitethernet 1/0/1");
    const int slot = KRTinfo_physical_interfaces_state_create_physical_interface(state, &p1);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(slot, KRTconfig_iface_desc_to_per_unit_port(&p1));
    EXPECT_EQ(KRTinfo_physical_interfaces_state_create_physical_interface(state, &p1), slot); // same port: reused
    // A port channel whose slot a port already holds is refused, not written over.
    KRTconfig_iface_desc_t port13 = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_iface_port_to_desc(13, &port13) == 0 && KRTconfig_iface_desc_to_per_unit_port(&port13) == 13) {
        ASSERT_EQ(KRTinfo_physical_interfaces_state_create_physical_interface(state, &port13), 13);
        KRTconfig_iface_desc_t po1 = desc("port-channel 1");
        krt_test::LogCapture log("12:1");
        EXPECT_EQ(KRTinfo_physical_interfaces_state_create_physical_interface(state, &po1), -1);
        EXPECT_TRUE(log.has("slot 13 of 'port-channel 1' is taken by"));
        auto *held = static_cast<physical_interface_state_t *>(krt::slot_get(state, 13));
        EXPECT_EQ(KRTconfig_iface_desc_cmp(&held->desc, &port13), 0);
    }
    auto *s = static_cast<physical_interface_state_t *>(krt::slot_get(state, static_cast<size_t>(slot)));
    EXPECT_EQ(KRTconfig_iface_desc_cmp(&s->desc, &p1), 0);

    // The configuration clear frees its element like the other two.
    KRTinfo_err_t err{};
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_clear(cfg, 14, &err), 0);
    EXPECT_EQ(krt::slot_get(cfg, 14), nullptr);
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_clear(cfg, 14, &err), -1);
    EXPECT_EQ(KRTinfo_physical_interfaces_state_gc(state, &err, nullptr), 0);
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_gc(cfg, &err, nullptr), 0);
}

TEST(PhysicalConfiguration, TrunksFromLinkMessages)
{
    Buf cfg(krt::size_physical_interfaces_configuration);
    KRTinfo_init_physical_interfaces(nullptr, nullptr); // argument check only
    krt::hdr_write(cfg.p(), KRTinfo_type__physical_interfaces_configuration, nullptr);
    l2test::Msg bond, bridge, none, plain;
    l2test::link(bond, "po3", "bond");
    l2test::link(bridge, "po4", "bridge"); // not a bond: skipped
    l2test::link(none, "po5", nullptr);    // no kind: a port channel of the switch
    plain.n()->nlmsg_type = RTM_NEWLINK;   // no link info at all: skipped
    plain.n()->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    for (auto *m : {&bond, &bridge, &none, &plain})
        EXPECT_EQ(krt::l2::phys_filter_trunks(m->n(), cfg.p()), 0);
    EXPECT_NE(krt::slot_get(cfg.p(), 15), nullptr);
    EXPECT_EQ(krt::slot_get(cfg.p(), 16), nullptr);
    EXPECT_NE(krt::slot_get(cfg.p(), 17), nullptr);
    KRTconfig_iface_desc_t po3 = desc("port-channel 3");
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_search_by_desc(cfg.p(), &po3), 15);
    l2test::Msg shortm;
    shortm.n()->nlmsg_type = RTM_NEWLINK;
    shortm.n()->nlmsg_len = NLMSG_LENGTH(8);
    EXPECT_EQ(krt::l2::phys_filter_trunks(shortm.n(), cfg.p()), -1);

    // Byte order: two swaps restore the members and the port.
    auto *c = static_cast<physical_interface_configuration_t *>(krt::slot_get(cfg.p(), 15));
    c->members_count = 2;
    c->members[0] = desc("gigabitethernet 1/0/3");
    c->members[1] = desc("gigabitethernet 1/0/4");
    physical_interface_configuration_t before = *c;
    KRTinfo_physical_interface_configuration_convert_byteorder(c, 4321);
    EXPECT_NE(std::memcmp(&before, c, sizeof before), 0);
    KRTinfo_physical_interface_configuration_convert_byteorder(c, 4321);
    EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);
    KRTinfo_err_t err{};
    KRTinfo_physical_interfaces_configuration_gc(cfg.p(), &err, nullptr);
}

/* ---- Platform pieces -------------------------------------------------------------- */

TEST(VlanBitSet, TextRoundTripAndRefusals)
{
    uint8_t bf[KRTCONFIG_BF_VLANS_SIZE];
    ASSERT_EQ(KRTconfig_bf_vlans_deserialize("1, 10-12,4094", bf, sizeof bf), 0);
    char text[64];
    ASSERT_NE(KRTconfig_bf_vlans_serialize(bf, sizeof bf, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "1,10-12,4094");
    for (const char *bad : {"0", "4095", "5-3", "1,", "1;2", "x"})
        EXPECT_EQ(KRTconfig_bf_vlans_deserialize(bad, bf, sizeof bf), -1) << bad;
    EXPECT_TRUE(KRTconfig_bf_vlans_test(bf, 11)); // a refused text leaves the value alone
    EXPECT_EQ(KRTconfig_bf_vlans_serialize(bf, sizeof bf, text, 4), nullptr); // does not fit
    EXPECT_EQ(KRTconfig_bf_vlans_deserialize("1", bf, 100), -1);           // too small a value
}

TEST(Switchport, RecordsFromBridgeLinkMessages)
{
    auto ports = std::make_unique<nlapi_switchports_t>();
    std::memset(ports.get(), 0, sizeof *ports);
    l2test::Msg m, other;
    l2test::bridge_link(m, "gi1_0_1",
                        {{BRIDGE_VLAN_INFO_PVID | BRIDGE_VLAN_INFO_UNTAGGED, 1},
                         {BRIDGE_VLAN_INFO_RANGE_BEGIN, 100}, {BRIDGE_VLAN_INFO_RANGE_END, 102},
                         {BRIDGE_VLAN_INFO_RANGE_END, 300}});
    l2test::bridge_link(other, "eth0", {{0, 5}});
    EXPECT_EQ(nlapi_switchport_from_msg(m.n(), ports.get()), 0);
    EXPECT_EQ(nlapi_switchport_from_msg(other.n(), ports.get()), 0);
    ASSERT_EQ(ports->count, 1u);
    const nlapi_switchport_t &r = ports->ports[0];
    EXPECT_EQ(v(r.pvid), 1u);
    EXPECT_TRUE(KRTconfig_bf_vlans_test(r.untaggeds, 1));
    EXPECT_FALSE(KRTconfig_bf_vlans_test(r.taggeds, 1));
    for (unsigned vid : {100u, 101u, 102u, 300u})
        EXPECT_TRUE(KRTconfig_bf_vlans_test(r.taggeds, vid)) << vid;
    EXPECT_FALSE(KRTconfig_bf_vlans_test(r.taggeds, 299));
}

} // namespace
