/* The layer-2 families on the real kernel, inside the test's private
 * network and mount namespace: a bridge "vlan" with veth ports named as
 * switch ports, static and dynamic FDB entries, a VRF with a same-named
 * port, bridge VLAN filtering, and the configuration manager through the
 * fake hub for "vlan.br" ports. */
#include "layer2/KRTinfo_layer2.h"
#include "KRTinfo_object.h"
#include "KRTinfo_zeph.h"
#include "fake_ipchub.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "l2_msgs.h"
#include "lh.h"
#include "krt_test_netns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <net/if.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
void KRTinfo_init_mac_addresses(void *, void *) noexcept;
int KRTinfo_mac_addresses_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_mac_addresses_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_mac_addresses_elements_clear(void *, char *, KRTinfo_err_t *) noexcept;
int KRTinfo_mac_addresses_clear(void *, int, KRTinfo_err_t *) noexcept;
void KRTinfo_init_vlans(void *, void *) noexcept;
int KRTinfo_vlans_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_vlans_gc(void *, KRTinfo_err_t *, char *) noexcept;
void KRTinfo_init_physical_interfaces(void *, void *) noexcept;
int KRTinfo_physical_interfaces_state_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_vlans_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_state_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_vlans_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_configuration_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_configuration_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_physical_interfaces_configuration_create_physical_interface(void *, KRTconfig_iface_desc_t *) noexcept;
}

using krt_test::v;

namespace {

using krt_test::run;
// ASSERT_EQ returns from the enclosing function on failure, so RUN fits only functions returning
// void, such as test bodies and SetUpTestSuite. Where a failed command is tolerated, the tests
// call run() directly.
#define RUN(...) ASSERT_EQ(run({__VA_ARGS__}), 0)

// Gives the text of the kernel's own FDB, read with the bridge tool and not through the library,
// so a clear is checked independently. Without a namespace it lists bridge "vlan", with one it
// lists br1 inside it.
std::string fdb(const std::string &ns = "")
{
    std::string out;
    if (ns.empty())
        run({"bridge", "fdb", "show", "br", "vlan"}, &out);
    else
        run({"ip", "netns", "exec", ns, "bridge", "fdb", "show", "br", "br1"}, &out);
    return out;
}

struct Mem {
    std::vector<char> b;
    explicit Mem(size_t n) : b(n, 0) {}
    void *p() { return b.data(); }
};

struct Entry {
    std::string mac, port;
    uint32_t vid, type;
};
// Scans 2000 slot positions and skips the empty ones, so gaps left by a clear do no harm. The
// argument 1 to the stringize call gives the short port form, "gi1/0/1", which the expectations
// use.
std::vector<Entry> entries(void *o)
{
    std::vector<Entry> r;
    for (size_t i = 0; i < 2000; ++i)
        if (auto *m = static_cast<mac_address_t *>(krt::slot_get(o, i))) {
            char port[48] = "";
            KRTconfig_iface_stringize_desc(&m->desc, 1, port, sizeof port);
            r.push_back({network_mac_address_stringize_static(&m->mac), port, v(m->vid), v(m->type)});
        }
    return r;
}

// The bridges and ports are built once for the suite and shared by the tests, while the list o and
// err are fresh for each test. SetUp restores just the :01 and :02 entries, so a test that changes
// more of the kernel state, such as the VRF entry or VLAN filtering, has to put it back itself.
class Kernel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // sysfs of this network namespace: /sys/class/net shows our devices.
        ASSERT_EQ(mount("sysfs", "/sys", "sysfs", 0, nullptr), 0);
        RUN("ip", "link", "set", "lo", "up");
        RUN("ip", "link", "add", "vlan", "type", "bridge");
        for (const char *p : {"gi1_0_1", "gi1_0_2"}) {
            std::string peer = std::string("x") + p;
            RUN("ip", "link", "add", p, "type", "veth", "peer", "name", peer);
            RUN("ip", "link", "set", p, "master", "vlan");
            // No learning: the peers' own traffic would add entries.
            RUN("bridge", "link", "set", "dev", p, "learning", "off");
            RUN("ip", "link", "set", p, "up");
            // A veth has carrier only while both ends are up, and the ethtool test expects
            // oper_state 1 for gi1_0_2, so the unused peer is raised too.
            RUN("ip", "link", "set", peer, "up");
        }
        RUN("ip", "link", "set", "vlan", "up");
        // A VRF with a same-named port in its own bridge, in our own
        // /run/netns (another test's VRFs stay out of sight).
        ASSERT_TRUE(krt_test::own_netns_dir()) << strerror(errno);
        RUN("ip", "netns", "add", "vrf1");
        RUN("ip", "link", "add", "gi1_0_1", "netns", "vrf1", "type", "veth", "peer", "name", "xv1");
        RUN("ip", "-n", "vrf1", "link", "add", "br1", "type", "bridge");
        RUN("ip", "-n", "vrf1", "link", "set", "gi1_0_1", "master", "br1");
        // The suite adds address :09 in vrf1 alone, so a list that holds it was read there and not
        // in the default namespace, where the port name is the same.
        RUN("bridge", "-n", "vrf1", "fdb", "add", "02:00:00:00:00:09", "dev", "gi1_0_1", "master", "static");
    }
    static void TearDownTestSuite() { run({"ip", "netns", "del", "vrf1"}); }

    void SetUp() override
    {
        // replace works whether or not the entry is still there, so each test starts with static
        // :01 and dynamic :02 even when the one before deleted them.
        run({"bridge", "fdb", "replace", "02:00:00:00:00:01", "dev", "gi1_0_1", "master", "static"});
        run({"bridge", "fdb", "replace", "02:00:00:00:00:02", "dev", "gi1_0_2", "master", "dynamic"});
        KRTinfo_init_mac_addresses(o.p(), nullptr);
        krt::err_reset(&err);
    }
    void TearDown() override { KRTinfo_mac_addresses_gc(o.p(), &err, nullptr); }

    int prepare(const char *text)
    {
        std::string t = text;
        return KRTinfo_mac_addresses_prepare(o.p(), &err, t.data());
    }
    int clear_text(const char *text)
    {
        std::string t = text;
        return KRTinfo_mac_addresses_elements_clear(o.p(), t.data(), &err);
    }

    Mem o{krt::size_mac_addresses};
    KRTinfo_err_t err{};
};

// An entry without a VLAN is reported with vid 4095. Type 1 is static and 0 dynamic, and the
// kernel name gi1_0_1 comes back as gi1/0/1.
TEST_F(Kernel, ListsStaticAndDynamicEntriesOfTheVlanBridges)
{
    ASSERT_EQ(prepare("all vlan all"), 0); // "vlan_if" and GRE bridges absent: nothing from them
    auto e = entries(o.p());
    ASSERT_EQ(e.size(), 2u) << "local (permanent) entries are not listed";
    std::map<std::string, Entry> by;
    for (auto &x : e)
        by[x.mac] = x;
    EXPECT_EQ(by["02:00:00:00:00:01"].port, "gi1/0/1");
    EXPECT_EQ(by["02:00:00:00:00:01"].type, 1u);
    EXPECT_EQ(by["02:00:00:00:00:01"].vid, 4095u);
    EXPECT_EQ(by["02:00:00:00:00:02"].type, 0u);
    EXPECT_EQ(by["02:00:00:00:00:02"].port, "gi1/0/2");
    EXPECT_EQ(KRTinfo_mac_addresses_gc(o.p(), &err, nullptr), 0);
    EXPECT_EQ(entries(o.p()).size(), 0u);
}

TEST_F(Kernel, VrfBridgeIsReadInItsOwnNamespace)
{
    ASSERT_EQ(prepare("all bridge br1 vrf1 all"), 0);
    auto e = entries(o.p());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].mac, "02:00:00:00:00:09");
    EXPECT_EQ(e[0].port, "gi1/0/1");
    // This thread never left the default namespace: the default bridge is here.
    EXPECT_EQ(lh_netns_is_default(nullptr), 1);
    // A VRF or bridge named in the query must exist, otherwise prepare fails with -1. That differs
    // from the "vlan" query of the test above, where absent bridges just add nothing.
    EXPECT_EQ(prepare("all bridge br1 nosuchvrf all"), -1);
    EXPECT_EQ(prepare("all bridge nosuchbridge vrf1 all"), -1);

    // A single-entry clear deletes in the entry's VRF.
    ASSERT_EQ(prepare("all bridge br1 vrf1 all"), 0);
    ASSERT_EQ(KRTinfo_mac_addresses_clear(o.p(), 0, &err), 0);
    EXPECT_EQ(fdb("vrf1").find("02:00:00:00:00:09"), std::string::npos);
    EXPECT_NE(fdb().find("02:00:00:00:00:01"), std::string::npos) << "default entries untouched";
    RUN("bridge", "-n", "vrf1", "fdb", "add", "02:00:00:00:00:09", "dev", "gi1_0_1", "master", "static");
}

TEST_F(Kernel, StaticClearDeletesOnlyTheChosenStaticEntries)
{
    // The third entry is static like :01 but sits on the other port, which separates the two
    // filters: the interface clear must take :01 and leave :03, and the unfiltered static clear
    // must then take :03 while dynamic :02 stays.
    RUN("bridge", "fdb", "replace", "02:00:00:00:00:03", "dev", "gi1_0_2", "master", "static");
    ASSERT_EQ(clear_text("static vlan interface gigabitethernet 1/0/1"), 0);
    std::string f = fdb();
    EXPECT_EQ(f.find("02:00:00:00:00:01"), std::string::npos);
    EXPECT_NE(f.find("02:00:00:00:00:03"), std::string::npos) << "static entry of another port kept";
    EXPECT_NE(f.find("02:00:00:00:00:02"), std::string::npos) << "dynamic entry kept";
    ASSERT_EQ(clear_text("static vlan all"), 0);
    f = fdb();
    EXPECT_EQ(f.find("02:00:00:00:00:03"), std::string::npos);
    EXPECT_NE(f.find("02:00:00:00:00:02"), std::string::npos);
}

TEST_F(Kernel, DynamicClearFlushesAndKeepsStatics)
{
    ASSERT_EQ(clear_text("dynamic vlan all"), 0);
    std::string f = fdb();
    EXPECT_EQ(f.find("02:00:00:00:00:02"), std::string::npos);
    EXPECT_NE(f.find("02:00:00:00:00:01"), std::string::npos);
    run({"bridge", "fdb", "replace", "02:00:00:00:00:02", "dev", "gi1_0_2", "master", "dynamic"});
    // The list names a port that does not exist here, 1/0/7, next to the real one; the call still
    // succeeds and 1/0/2 is flushed. The entry had to be added again first, since the clear before
    // had removed it.
    ASSERT_EQ(clear_text("dynamic vlan interface gigabitethernet 1/0/2,gigabitethernet 1/0/7"), 0);
    EXPECT_EQ(fdb().find("02:00:00:00:00:02"), std::string::npos);
    // Table "all": flush and the statics one by one; the list ends empty.
    ASSERT_EQ(clear_text("all vlan all"), 0);
    EXPECT_EQ(fdb().find("02:00:00:00:00:0"), std::string::npos);
    EXPECT_EQ(entries(o.p()).size(), 0u);
}

TEST_F(Kernel, MacModeDeletesAndARefusedDeleteIsAFailure)
{
    ASSERT_EQ(clear_text("all vlan mac 02:00:00:00:00:02"), 0);
    EXPECT_EQ(fdb().find("02:00:00:00:00:02"), std::string::npos);
    EXPECT_NE(fdb().find("02:00:00:00:00:01"), std::string::npos);

    ASSERT_EQ(prepare("all vlan all"), 0);
    ASSERT_EQ(entries(o.p()).size(), 1u);
    // The entry is removed behind the library's back after prepare, so slot 0 now describes
    // something the kernel no longer has. The clear must pass the refusal on as -1, log it and
    // keep the slot.
    RUN("bridge", "fdb", "del", "02:00:00:00:00:01", "dev", "gi1_0_1", "master");
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(KRTinfo_mac_addresses_clear(o.p(), 0, &err), -1) << "the kernel refuses: no such entry";
    EXPECT_TRUE(log.has("bridge fdb del failed"));
    EXPECT_TRUE(log.has("fdb_delete_entry failed"));
    EXPECT_NE(krt::slot_get(o.p(), 0), nullptr) << "the slot stays";
}

TEST_F(Kernel, VlanFilteringBridge)
{
    // The command fails on a kernel built without bridge VLAN filtering, and then the branch
    // checks the empty case and skips the rest. On success filtering stays on until the last line
    // of the test.
    if (run({"ip", "link", "set", "vlan", "type", "bridge", "vlan_filtering", "1"}) != 0) {
        // Without VLAN filtering the kernel has no port VLAN tables: both
        // views read an empty dump and succeed.
        Mem vl(krt::size_vlans);
        KRTinfo_init_vlans(vl.p(), nullptr);
        EXPECT_EQ(KRTinfo_vlans_prepare(vl.p(), &err, nullptr), 0);
        EXPECT_EQ(krt::slot_get(vl.p(), 0), nullptr);
        Mem root(krt::size_physical_interfaces);
        KRTinfo_init_physical_interfaces(root.p(), nullptr);
        // The port VLAN view is a sub-object 439 bytes into the physical interfaces root, and the
        // same number is used again further down. It follows the packed layout, so a size change
        // in front of it moves the offset.
        void *pv = static_cast<char *>(root.p()) + 439;
        EXPECT_EQ(KRTinfo_physical_interfaces_vlans_prepare(pv, &err, nullptr), 0);
        KRTinfo_physical_interfaces_vlans_gc(pv, &err, nullptr);
        GTEST_SKIP() << "this kernel has no bridge VLAN filtering";
    }
    // Order matters: the kernel refuses an FDB entry for a VLAN the port does not belong to, so
    // VLAN 11 must be on gi1_0_1 before the :05 entry is added. Without the untagged flag, 10 to
    // 12 join as tagged.
    RUN("bridge", "vlan", "add", "dev", "gi1_0_1", "vid", "10-12");
    RUN("bridge", "fdb", "replace", "02:00:00:00:00:05", "dev", "gi1_0_1", "master", "static", "vlan", "11");
    Mem vl(krt::size_vlans);
    KRTinfo_init_vlans(vl.p(), nullptr);
    ASSERT_EQ(KRTinfo_vlans_prepare(vl.p(), &err, nullptr), 0);
    std::map<uint32_t, std::pair<std::string, std::string>> got;
    for (size_t i = 0; i < 4094; ++i)
        if (auto *e = static_cast<vlan_t *>(krt::slot_get(vl.p(), i)))
            got[v(e->vid)] = {e->tagged_ifaces, e->untagged_ifaces};
    // VLAN 1 is the bridge's default PVID: both ports got it untagged when they joined, and the
    // two neighbouring ports are folded into the range gi1/0/1-2.
    EXPECT_EQ(got[1].second, "gi1/0/1-2");
    EXPECT_EQ(got[1].first, "");
    for (uint32_t vid : {10u, 11u, 12u})
        EXPECT_EQ(got[vid].first, "gi1/0/1") << vid;
    KRTinfo_vlans_gc(vl.p(), &err, nullptr);

    // The MAC entry carries its VLAN and the vlan filter picks it.
    ASSERT_EQ(prepare("static vlan vlan 11"), 0);
    bool found = false;
    for (auto &x : entries(o.p()))
        found |= x.mac == "02:00:00:00:00:05" && x.vid == 11;
    EXPECT_TRUE(found);
    ASSERT_EQ(clear_text("static vlan vlan 11"), 0);
    EXPECT_EQ(fdb().find("02:00:00:00:00:05"), std::string::npos);

    // Switch-port view of the same ports.
    Mem root(krt::size_physical_interfaces);
    KRTinfo_init_physical_interfaces(root.p(), nullptr);
    void *pv = static_cast<char *>(root.p()) + 439;
    ASSERT_EQ(KRTinfo_physical_interfaces_vlans_prepare(pv, &err, nullptr), 0);
    KRTconfig_iface_desc_t p1 = KRTCONFIG_IFACE_DESC_EMPTY;
    ASSERT_EQ(KRTconfig_ifname_parse_desc_try("gi1_0_1", &p1), 0);
    // This view is addressed by port, not scanned: the descriptor is turned into the per-unit port
    // number, which is the slot index.
    auto *e = static_cast<physical_interface_vlans_t *>(
        krt::slot_get(pv, static_cast<size_t>(KRTconfig_iface_desc_to_per_unit_port(&p1))));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(krt::hdr_active(e));
    EXPECT_EQ(v(e->pvid), 1u);
    EXPECT_EQ(e->ingress_filtering, 1);
    EXPECT_TRUE(KRTconfig_bf_vlans_test(e->untaggeds, 1));
    for (unsigned vid : {10u, 11u, 12u})
        EXPECT_TRUE(KRTconfig_bf_vlans_test(e->taggeds, vid));
    KRTinfo_physical_interfaces_vlans_gc(pv, &err, nullptr);
    RUN("ip", "link", "set", "vlan", "type", "bridge", "vlan_filtering", "0");
}

TEST_F(Kernel, EthtoolStateOfVethPorts)
{
    Mem root(krt::size_physical_interfaces);
    KRTinfo_init_physical_interfaces(root.p(), nullptr);
    // The state view starts 13 bytes into the root and the configuration view used below starts at
    // 226; each is prepared and collected by itself, so the root is initialised but not prepared
    // as a whole.
    void *st = static_cast<char *>(root.p()) + 13;
    ASSERT_EQ(KRTinfo_physical_interfaces_state_prepare(st, &err, nullptr), 0);
    KRTconfig_iface_desc_t p2 = KRTCONFIG_IFACE_DESC_EMPTY;
    ASSERT_EQ(KRTconfig_ifname_parse_desc_try("gi1_0_2", &p2), 0);
    auto *s = static_cast<physical_interface_state_t *>(
        krt::slot_get(st, static_cast<size_t>(KRTconfig_iface_desc_to_per_unit_port(&p2))));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(krt::hdr_active(s));
    EXPECT_EQ(v(s->flow_ctrl), 2u) << "veth has no pause parameters";
    EXPECT_EQ(s->oper_state, 1);
    EXPECT_EQ(s->back_pressure, 0);
    KRTinfo_physical_interfaces_state_gc(st, &err, nullptr);

    // No bonding here: the configuration lists no port channel, and succeeds.
    void *cfg = static_cast<char *>(root.p()) + 226;
    EXPECT_EQ(KRTinfo_physical_interfaces_configuration_prepare(cfg, &err, nullptr), 0);
    KRTinfo_physical_interfaces_configuration_gc(cfg, &err, nullptr);
}

/* A port channel with more members than its element holds keeps the first
 * eight and the cut is flagged for the prepare's soft failure. */
TEST_F(Kernel, PortChannelMembersBeyondTheLimitAreFlagged)
{
    // A veth stands in for the port channel, so no bonding driver is needed. Its name and a real
    // interface index are what matter, because the members refer to their master by index.
    RUN("ip", "link", "add", "po1", "type", "veth", "peer", "name", "xpo1");
    const unsigned po = if_nametoindex("po1");
    ASSERT_NE(po, 0u);
    Mem cfg(krt::size_physical_interfaces_configuration);
    // No prepare runs here, so the test goes step by step: write the header, create the po1
    // element, mark it active, and then feed link messages straight to the filter.
    krt::hdr_write(cfg.p(), KRTinfo_type__physical_interfaces_configuration, nullptr);
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    ASSERT_EQ(KRTconfig_ifname_parse_desc_try("po1", &d), 0);
    const int idx = KRTinfo_physical_interfaces_configuration_create_physical_interface(cfg.p(), &d);
    ASSERT_GE(idx, 0);
    krt::hdr_set_active(krt::slot_get(cfg.p(), static_cast<size_t>(idx)), true);
    // The flag is global to the process, so it is cleared before the loop and again at the end, or
    // the result of another test could mix in.
    krt::l2::g_phys_members_cut = false;
    // Each message describes a link gi1_0_k whose master is the bond po1. Members 1 to 8 fill the
    // element and leave the flag false; for k = 9 the filter still returns 0, but the flag turns
    // true.
    for (int k = 1; k <= 9; ++k) {
        l2test::Msg m;
        l2test::link(m, ("gi1_0_" + std::to_string(k)).c_str(), nullptr, "bond", po);
        ASSERT_EQ(krt::l2::phys_filter_slaves(m.n(), cfg.p()), 0) << k;
        EXPECT_EQ(krt::l2::g_phys_members_cut.load(), k == 9) << k;
    }
    auto *c = static_cast<physical_interface_configuration_t *>(krt::slot_get(cfg.p(), static_cast<size_t>(idx)));
    EXPECT_EQ(c->members_count, 8u);
    KRTconfig_iface_desc_t g8 = KRTCONFIG_IFACE_DESC_EMPTY;
    ASSERT_EQ(KRTconfig_ifname_parse_desc_try("gi1_0_8", &g8), 0);
    // Index 7 is the last place and still holds gi1_0_8, so the ninth member was dropped and did
    // not overwrite it.
    EXPECT_EQ(KRTconfig_iface_desc_cmp(&c->members[7], &g8), 0);
    KRTinfo_physical_interfaces_configuration_gc(cfg.p(), &err, nullptr);
    krt::l2::g_phys_members_cut = false;
    RUN("ip", "link", "del", "po1");
}

/* "vlan.br<N>" ports: their descriptor comes from the configuration
 * manager, asked once per bridge number and prepare. */
TEST_F(Kernel, VlanBrPortsAskTheConfigurationManagerOncePerBridge)
{
    RUN("ip", "link", "add", "vlan.br5", "type", "veth", "peer", "name", "xbr5");
    RUN("ip", "link", "set", "vlan.br5", "master", "vlan");
    for (const char *mac : {"02:00:00:00:05:01", "02:00:00:00:05:02"})
        RUN("bridge", "fdb", "replace", mac, "dev", "vlan.br5", "master", "static");
    krt_peers::TempRoot root;
    // The kernel's views under the test root.
    ASSERT_EQ(symlink("/sys", (root.path() + "/sys").c_str()), 0);
    krt_peers::FakeIpcHub hub;
    // The faked answer is a raw bridge object filled by byte offset. The VLAN id 100 goes to
    // offset 279, which is not a multiple of four, hence the memcpy; it comes back in the
    // descriptors checked below.
    std::vector<uint8_t> bridge(krt::size_bridge, 0);
    bridge[4] = 1;
    bridge[17] = 1;
    const uint32_t vlan = 100;
    std::memcpy(&bridge[279], &vlan, sizeof vlan);
    // The same answer is served to each request, so a superfluous lookup would not fail but would
    // be counted by requests() below. Two addresses sit behind the one port to provoke it.
    hub.always(krt::kZephCfgMgr, krt::kCmdCfgMgrObjGet, {.payload = bridge});
    ASSERT_TRUE(hub.start());
    KRTinfo_zeph_init_interface();
    ASSERT_EQ(prepare("static vlan all"), 0);
    size_t n = 0;
    for (size_t i = 0; i < 2000; ++i)
        if (auto *m = static_cast<mac_address_t *>(krt::slot_get(o.p(), i)); m && m->desc.b[0] == KRTCONFIG_IFACE_BRIDGE) {
            uint16_t vl, unit;
            std::memcpy(&vl, &m->desc.b[3], 2);
            std::memcpy(&unit, &m->desc.b[7], 2);
            EXPECT_EQ(vl, 100);
            EXPECT_EQ(unit, 5);
            ++n;
        }
    EXPECT_EQ(n, 2u);
    // Checked before the clear that follows, because that call may ask again for its own lookup.
    EXPECT_EQ(hub.requests().size(), 1u);
    // Deleting one goes back to "vlan.br5".
    ASSERT_EQ(clear_text("static vlan mac 02:00:00:00:05:01"), 0);
    EXPECT_EQ(fdb().find("02:00:00:00:05:01"), std::string::npos);
    EXPECT_NE(fdb().find("02:00:00:00:05:02"), std::string::npos);
    KRTinfo_zeph_close_interface();
    // The kernel drops a port's FDB entries along with the port, so the remaining 05:02 address
    // needs no delete of its own.
    run({"ip", "link", "del", "vlan.br5"});
}

} // namespace
