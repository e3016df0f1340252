// LACP on crafted bond link messages: the trunks' two passes, the ports and
// parameters passes with their inner dump of the master, the prepares'
// walk over two namespaces, filters and list operations. Devices named as
// port channels and ports exist (veth), so every index resolves; dumps are
// replayed through the family's handle seam.
#include "../layer2/l2_msgs.h"

#include "KRTinfo_object.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "krt_test_run.h"
#include "layer2/KRTinfo_lacp.h"

#include <filesystem>
#include <net/if.h>
#include <sys/mount.h>

extern "C" {
void KRTinfo_init_lacp(void *o, void *parent) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_interfaces_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_interfaces_trunks_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_interfaces_trunk_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_interfaces_ports_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_interfaces_port_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_parameters_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_lacp_parameter_reflection_init(void) noexcept;
int KRTinfo_lacp_interfaces_trunks_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lacp_interfaces_ports_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lacp_parameters_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lacp_interfaces_trunks_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_lacp_interfaces_trunks_filter_init(void *filter, char *str) noexcept;
int KRTinfo_lacp_interfaces_trunks_filter_is_filtered_object(void *filter, void *element) noexcept;
char *KRTinfo_lacp_interfaces_trunk_name_get(void *o) noexcept;
int KRTinfo_lacp_interfaces_trunk_convert_byteorder(void *o, int order) noexcept;
}

namespace {

namespace fs = std::filesystem;
using l2test::BondLink;
using l2test::Msg;

// Calls the init functions again at teardown to get the descriptor pointers, then clears the
// tables behind them. The included header registers a second environment like this one for the
// layer-2 descriptors.
class LacpDescriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (auto *f : {KRTinfo_lacp_reflection_init, KRTinfo_lacp_interfaces_reflection_init,
                        KRTinfo_lacp_interfaces_trunks_reflection_init, KRTinfo_lacp_interfaces_trunk_reflection_init,
                        KRTinfo_lacp_interfaces_ports_reflection_init, KRTinfo_lacp_interfaces_port_reflection_init,
                        KRTinfo_lacp_parameters_reflection_init, KRTinfo_lacp_parameter_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new LacpDescriptors);

// Looks the name up in the calling thread's current network namespace and gives 0 when it is
// unknown there. Used as a master, a 0 makes bond_link leave IFLA_MASTER out.
int ix(const char *name)
{
    return static_cast<int>(if_nametoindex(name));
}

/* ---- The handle seam: every open replays the links of its namespace ---- */

std::vector<BondLink> g_default_links, g_red_links;
// The far ends of the replay sockets, owned here and closed in TearDownTestSuite. They have to
// stay open while a handle is in use, because a send on a datagram pair fails once its peer is
// closed.
std::vector<int> g_peer_fds;

// Stamps the header last, after the builder has set length and type. libnetlink's dump reader
// skips messages whose pid or sequence number differ from the handle's, so both must fit the
// zeroed handle of replay_open. A failed ASSERT leaves this function only, and replay_open goes
// on.
void queue(int fd, Msg &m, uint32_t seq)
{
    m.n()->nlmsg_seq = seq;
    m.n()->nlmsg_pid = 0;
    ASSERT_GT(send(fd, m.buf, m.n()->nlmsg_len, 0), 0);
}

// Gives the handle one end of a socket pair whose other end has already been filled with complete
// answers. Nothing reads the requests, so what the caller asks for does not change what it
// receives.
int replay_open(rtnl_handle *rth, unsigned)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    *rth = rtnl_handle{};
    rth->fd = sv[0];
    g_peer_fds.push_back(sv[1]);
    // The namespace is recognised by a device: po5 is created only in the red one. A po5 in the
    // default namespace would make opens there replay g_red_links.
    const auto &links = if_nametoindex("po5") ? g_red_links : g_default_links;
    for (uint32_t seq = 1; seq <= 2; ++seq) { // the trunks ask twice on one handle
        for (const BondLink &b : links) {
            Msg m;
            l2test::bond_link(m, b);
            queue(sv[1], m, seq);
        }
        // A dump must end with NLMSG_DONE, or the reader would wait for more. Its payload is a
        // 32-bit status; Msg is zero-filled, so the 20 bytes (16 header, 4 status) report success.
        Msg done;
        done.n()->nlmsg_len = NLMSG_LENGTH(sizeof(int32_t));
        done.n()->nlmsg_type = NLMSG_DONE;
        queue(sv[1], done, seq);
    }
    return 0;
}

// The suite shares its devices and the replay seam, while each test gets a fresh lacp object and
// error record. Tests either pass a message straight to a callback through feed, or fill the link
// lists and let the code under test open handles that replay them.
class Lacp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, nullptr), 0); // this binary's own /run/netns
        for (auto [a, b] : {std::pair{"po1", "po2"}, {"po3", "bond0"}, {"gi1_0_1", "gi1_0_2"}, {"gi1_0_3", "gi1_0_4"},
                            {"gi1_0_5", "gi1_0_6"}, {"gi1_0_7", "gi1_0_8"}})
            ASSERT_EQ(krt_test::run({"ip", "link", "add", a, "type", "veth", "peer", "name", b}), 0);
        krt::lacp::set_rtnl_open(replay_open);
    }
    static void TearDownTestSuite()
    {
        krt::lacp::set_rtnl_open(nullptr);
        for (int fd : g_peer_fds)
            close(fd);
        umount2("/run", MNT_DETACH);
    }
    void SetUp() override { krt::err_reset(&err); }
    void TearDown() override
    {
        // The slots are emptied by gc, not by releasing the lacp memory. TearDown runs before the
        // fixture's members are destroyed, so the lists are still there.
        KRTinfo_lacp_interfaces_trunks_gc(trunks(), &err, nullptr);
        KRTinfo_lacp_interfaces_ports_gc(ports(), &err, nullptr);
        KRTinfo_lacp_parameters_gc(params(), &err, nullptr);
    }
    // The lists sit inside the lacp object at fixed byte offsets: parameters at 13, ports at 226 +
    // 13 = 239, trunks at 226 + 130 = 356. A change of the layout has to be repeated here by hand.
    void *params() { return lacp.get() + 13; }
    void *ports() { return lacp.get() + 226 + 13; }
    void *trunks() { return lacp.get() + 226 + 130; }
    // Slots count from 0 and channels from 1, so po1 is trunk(0) and po5 is trunk(4). An unused
    // slot gives nullptr, and a pointer from here must not be used after gc.
    lacp_interfaces_trunk_t *trunk(size_t i) { return static_cast<lacp_interfaces_trunk_t *>(krt::slot_get(trunks(), i)); }
    int feed(int (*cb)(nlmsghdr *, void *), void *list, const BondLink &b)
    {
        Msg m;
        l2test::bond_link(m, b);
        return cb(m.n(), list);
    }

    krt_test::Mem lacp = krt_test::object(krt::size_lacp, KRTinfo_init_lacp);
    KRTinfo_err_t err{};
};

// The device must exist in the current namespace, since the callbacks turn the index back into a
// name.
BondLink master(const char *name, std::vector<l2test::Attr> data, const char *kind = "bond")
{
    return BondLink{.index = ix(name), .kind = kind, .data = std::move(data)};
}
BondLink member(const char *name, const char *of, std::vector<l2test::Attr> slave_data)
{
    return BondLink{.index = ix(name), .slave_kind = "bond", .master = static_cast<uint32_t>(ix(of)),
                    .slave_data = std::move(slave_data)};
}
std::vector<l2test::Attr> lacp_bond(uint16_t agg)
{
    using namespace l2test;
    // Mode 4 is 802.3ad in the bonding driver. For such a bond the trunks pass needs both other
    // attributes: without the priority or the aggregator id it returns -1, as BadMessages shows.
    return {u8a(IFLA_BOND_MODE, 4), u16a(IFLA_BOND_AD_ACTOR_SYS_PRIO, 100),
            nesta(IFLA_BOND_AD_INFO, {u16a(IFLA_BOND_AD_INFO_AGGREGATOR, agg)})};
}

// The masters go first because they create the trunk elements that the member messages then fill
// in, matched through IFLA_MASTER.
TEST_F(Lacp, TrunksMastersThenMembers)
{
    using namespace l2test;
    using krt::lacp::filter_slaves;
    using krt::lacp::filter_trunks;
    ASSERT_EQ(feed(filter_trunks, trunks(), master("po1", lacp_bond(3))), 0);
    ASSERT_EQ(feed(filter_trunks, trunks(), master("po2", {u8a(IFLA_BOND_MODE, 1)})), 0);
    ASSERT_EQ(feed(filter_trunks, trunks(), master("bond0", lacp_bond(3))), 0); // not "po..."
    ASSERT_EQ(feed(filter_trunks, trunks(), master("po3", lacp_bond(3), "team")), 0);
    // Slot 2 is the one po3 would take, so the loop shows that a link of kind "team" is answered
    // with 0 but stored nowhere.
    for (size_t i = 2; i < kLacpTrunks; ++i)
        EXPECT_EQ(trunk(i), nullptr) << i;
    lacp_interfaces_trunk_t &t1 = *trunk(0), &t2 = *trunk(1);
    EXPECT_STREQ(KRTinfo_lacp_interfaces_trunk_name_get(&t1), "port-channel 1");
    EXPECT_EQ(t1.lacp_active, 1);
    EXPECT_EQ(krt_test::v(t1.active_aggregator), 3);
    EXPECT_EQ(krt_test::v(t1.aggregators[0].actor_sys_prio), 100u);
    EXPECT_EQ(t2.lacp_active, 0); // not 802.3ad: no aggregator data
    EXPECT_EQ(krt_test::v(t2.aggregators[0].id), 0u);

    // Member attribute 9 of a stock kernel has 4 bytes: not a MAC, ignored.
    ASSERT_EQ(feed(filter_slaves, trunks(),
                   member("gi1_0_1", "po1",
                          {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 3), bytesa(9, 4, 0xAA), bytesa(13, 6, 0xBB),
                           u16a(14, 7), u16a(10, 200), u16a(15, 9), u16a(11, 11)})),
              0);
    ASSERT_EQ(feed(filter_slaves, trunks(), member("gi1_0_3", "po1", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 4)})), 0);
    const lacp_aggregator_t &a0 = t1.aggregators[0];
    EXPECT_EQ(krt_test::v(a0.nports), 1u);
    // Byte 6, after the six address bytes, tells whether an address was stored: the 4-byte
    // attribute 9 leaves it 0, the 6-byte attribute 13 sets it to 1.
    EXPECT_EQ(a0.mac9[6], 0);
    EXPECT_EQ(a0.mac13[0], 0xBB);
    EXPECT_EQ(a0.mac13[6], 1);
    EXPECT_EQ(krt_test::v(a0.actor_sys_prio), 200u);
    EXPECT_EQ(krt_test::v(a0.attr14), 7u);
    EXPECT_EQ(krt_test::v(a0.attr15), 9);
    EXPECT_EQ(krt_test::v(a0.attr11), 11);
    EXPECT_EQ(krt_test::v(t1.aggregators[1].id), 4u);
    EXPECT_EQ(krt_test::v(t1.count), 2u);

    // The non-802.3ad channel's members, without an aggregator id of their
    // own (0), share one aggregator and count it once.
    for (const char *m : {"gi1_0_5", "gi1_0_7"})
        ASSERT_EQ(feed(filter_slaves, trunks(), member(m, "po2", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 0)})), 0);
    EXPECT_EQ(krt_test::v(t2.count), 1u);
    EXPECT_EQ(krt_test::v(t2.aggregators[0].nports), 2u);
    // bond0 got no slot, so its member has nowhere to go; the callback treats that as normal and
    // returns 0.
    ASSERT_EQ(feed(filter_slaves, trunks(), member("po2", "bond0", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 5)})), 0);

    // Eight aggregator ids fit, a ninth does not; an aggregator keeps 8 ports.
    for (uint16_t id = 5; id <= 10; ++id)
        ASSERT_EQ(feed(filter_slaves, trunks(), member("gi1_0_7", "po1", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, id)})), 0);
    // Ids 3 and 4 from above plus 5 to 10 make eight. One port serves for the six new ids, as its
    // earlier memberships do not matter.
    EXPECT_EQ(krt_test::v(t1.count), 8u);
    {
        krt_test::LogCapture log("12:1");
        EXPECT_EQ(feed(filter_slaves, trunks(), member("gi1_0_7", "po1", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 11)})),
                  -1);
        EXPECT_TRUE(log.has("<filter_slaves> Not enough aggregators"));
    }
    // Nine messages on top of the earlier one make ten ports for id 4. Those past the eighth are
    // dropped while the callback still returns 0, and a repeated port takes a new place each time.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(feed(filter_slaves, trunks(), member("gi1_0_3", "po1", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 4)})), 0);
    EXPECT_EQ(krt_test::v(t1.aggregators[1].nports), 8u);
    EXPECT_EQ(krt_test::v(t1.count), 8u);

    // Byte order: the count turns, "active-aggregator" stays.
    KRTinfo_lacp_interfaces_trunk_convert_byteorder(&t1, 1234);
    // Order 1234 leaves the values as they are; 4321 reverses the bytes, so 8 becomes 0x08000000.
    // The aggregators' ids turn as well, 4 into 0x04000000.
    EXPECT_EQ(krt_test::v(t1.count), 8u);
    KRTinfo_lacp_interfaces_trunk_convert_byteorder(&t1, 4321);
    EXPECT_EQ(krt_test::v(t1.count), 8u << 24);
    EXPECT_EQ(krt_test::v(t1.active_aggregator), 3);
    EXPECT_EQ(krt_test::v(t1.aggregators[1].id), 4u << 24);
}

TEST_F(Lacp, BadMessages)
{
    using krt::lacp::filter_trunks;
    const struct {
        const char *what;
        BondLink link;
        const char *log;
    } cases[] = {
        {"no device", BondLink{.index = 0x7fff0000, .kind = "bond"}, "if_indextoname failed!"},
        {"no actor priority", master("po1", {l2test::u8a(IFLA_BOND_MODE, 4)}), "Can't find actor_sys_prio!"},
        {"no active aggregator",
         master("po1", {l2test::u16a(IFLA_BOND_AD_ACTOR_SYS_PRIO, 1), l2test::nesta(IFLA_BOND_AD_INFO, {})}),
         "Can't find active aggregator id!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        krt_test::LogCapture log("12:1");
        EXPECT_EQ(feed(filter_trunks, trunks(), c.link), -1);
        EXPECT_TRUE(log.has(c.log));
    }
    // The message claims 16 + 4 = 20 bytes, but a link message needs 16 + 16 = 32 for header and
    // ifinfomsg. The callbacks must refuse it before reading the index.
    Msg shortm;
    shortm.n()->nlmsg_len = NLMSG_LENGTH(4);
    shortm.n()->nlmsg_type = RTM_NEWLINK;
    krt_test::LogCapture log("12:1");
    for (auto *cb : {krt::lacp::filter_trunks, krt::lacp::filter_slaves, krt::lacp::filter_ports,
                     krt::lacp::filter_parameters})
        EXPECT_EQ(cb(shortm.n(), trunks()), -1);
    EXPECT_EQ(log.count("IS_LT check failed: len"), 4u);
    EXPECT_EQ(log.count("NLMSG_LENGTH error"), 4u);
}

TEST_F(Lacp, PortsAndParametersOf8023adChannelsOnly)
{
    using namespace l2test;
    // These two callbacks open a handle of their own to look up the member's master, so the
    // masters come through the replay and not through feed. The list stays filled afterwards; a
    // later test that opens handles must set its own.
    g_default_links = {master("po1", lacp_bond(3)), master("po2", {u8a(IFLA_BOND_MODE, 1)})};
    // In the bonding driver 0 stands for an active slave and for a link that is up, so these two
    // zeros come out as 1. The port state bytes are bit fields: bit 0 is LACP activity, bit 1 the
    // short timeout. Actor 3 has both set and partner 2 lacks bit 0, hence actor_active 1,
    // partner_active 0 and port_fast_timeout 1.
    const std::vector<Attr> sd = {u8a(IFLA_BOND_SLAVE_STATE, 0),
                                  u8a(IFLA_BOND_SLAVE_MII_STATUS, 0),
                                  u16a(12, 5),
                                  u16a(16, 6),
                                  u8a(IFLA_BOND_SLAVE_AD_ACTOR_OPER_PORT_STATE, 3),
                                  u8a(IFLA_BOND_SLAVE_AD_PARTNER_OPER_PORT_STATE, 2),
                                  u8a(17, 1),
                                  u8a(18, 3)};
    for (auto *cb : {krt::lacp::filter_ports, krt::lacp::filter_parameters}) {
        void *list = cb == krt::lacp::filter_ports ? ports() : params();
        EXPECT_EQ(feed(cb, list, member("gi1_0_3", "po1", sd)), 0);
        EXPECT_EQ(feed(cb, list, member("gi1_0_5", "po2", sd)), 0); // active-backup: not listed
    }
    // gi1_0_3 belongs in slot 2; gi1_0_5 would have taken slot 4 had its master been accepted.
    for (size_t i = 0; i < kLacpPorts; ++i)
        EXPECT_EQ(krt::slot_get(ports(), i) != nullptr, i == 2) << i;
    auto *p = static_cast<lacp_interfaces_port_t *>(krt::slot_get(ports(), 2));
    EXPECT_TRUE(krt::hdr_active(p));
    EXPECT_EQ(p->oper_state, 1);
    EXPECT_EQ(p->port_active, 1);
    EXPECT_EQ(krt_test::v(p->actor_port_prio), 5u);
    EXPECT_EQ(krt_test::v(p->partner_port_prio), 6u);
    EXPECT_EQ(p->actor_active, 1);
    EXPECT_EQ(p->partner_active, 0);
    EXPECT_EQ(krt_test::v(p->duplex), 1u);
    EXPECT_EQ(krt_test::v(p->speed), 3u);
    for (size_t i = 0; i < kLacpParameters; ++i)
        EXPECT_EQ(krt::slot_get(params(), i) != nullptr, i == 2) << i;
    auto *q = static_cast<lacp_parameter_t *>(krt::slot_get(params(), 2));
    EXPECT_EQ(krt_test::v(q->port_prio), 5u);
    EXPECT_EQ(q->port_active, 1);
    EXPECT_EQ(q->port_fast_timeout, 1);
}

TEST_F(Lacp, FilterClearAndGc)
{
    ASSERT_EQ(feed(krt::lacp::filter_trunks, trunks(), master("po1", lacp_bond(1))), 0);
    // The answer for an element is 1 to leave it out and 0 to show it.
    KRTinfo_iface_filter_t f{};
    for (const char *all : {"all", "all interfaces"}) {
        ASSERT_EQ(KRTinfo_lacp_interfaces_trunks_filter_init(&f, const_cast<char *>(all)), 0);
        EXPECT_EQ(f.active, 0) << all;
        EXPECT_EQ(KRTinfo_lacp_interfaces_trunks_filter_is_filtered_object(&f, trunk(0)), 0);
    }
    char other[] = "po2-3";
    KRTinfo_lacp_interfaces_trunks_filter_init(&f, other);
    EXPECT_EQ(KRTinfo_lacp_interfaces_trunks_filter_is_filtered_object(&f, trunk(0)), 1);
    char mine[] = "po1";
    KRTinfo_lacp_interfaces_trunks_filter_init(&f, mine);
    EXPECT_EQ(KRTinfo_lacp_interfaces_trunks_filter_is_filtered_object(&f, trunk(0)), 0);

    EXPECT_EQ(KRTinfo_lacp_interfaces_trunks_clear(trunks(), 0, &err), 0);
    EXPECT_NE(trunk(0), nullptr); // clear frees nothing
    EXPECT_EQ(KRTinfo_lacp_interfaces_trunks_gc(trunks(), &err, nullptr), 0);
    EXPECT_EQ(trunk(0), nullptr);
}

/* An aggregator holds 8 ports: with a ninth member the trunks prepare
 * keeps the first eight and answers -2 with the limit; eight are a full
 * answer. */
TEST_F(Lacp, TrunksPrepareFlagsAggregatorPortsBeyondTheLimit)
{
    using namespace l2test;
    ASSERT_EQ(krt_test::run({"ip", "link", "add", "gi1_0_9", "type", "veth", "peer", "name", "gi1_0_10"}), 0);
    for (int members : {8, 9}) {
        SCOPED_TRACE(members);
        g_default_links = {master("po1", lacp_bond(3))};
        for (int k = 1; k <= members; ++k)
            g_default_links.push_back(member(("gi1_0_" + std::to_string(k)).c_str(), "po1",
                                             {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 3)}));
        krt::err_reset(&err);
        EXPECT_EQ(KRTinfo_lacp_interfaces_trunks_prepare(trunks(), &err, nullptr), members == 9 ? -2 : 0);
        EXPECT_STREQ(err.text, members == 9 ? "reached the limit of 8 aggregator ports" : "");
        ASSERT_NE(trunk(0), nullptr);
        const lacp_aggregator_t &a = trunk(0)->aggregators[0];
        // The count is 8 in both passes. It is the last entry, gi1_0_8, that shows the ninth port
        // was dropped and did not overwrite the eighth.
        EXPECT_EQ(krt_test::v(a.nports), 8u);
        KRTconfig_iface_desc_t g8 = KRTCONFIG_IFACE_DESC_EMPTY;
        ASSERT_EQ(KRTconfig_ifname_parse_desc_try("gi1_0_8", &g8), 0);
        EXPECT_EQ(KRTconfig_iface_desc_cmp(&a.ports[7], &g8), 0);
        KRTinfo_lacp_interfaces_trunks_gc(trunks(), &err, nullptr);
    }
    g_default_links.clear();
    ASSERT_EQ(krt_test::run({"ip", "link", "del", "gi1_0_9"}), 0);
}

TEST_F(Lacp, PreparesWalkEveryNamespace)
{
    using namespace l2test;
    ASSERT_EQ(krt_test::run({"ip", "netns", "add", "red"}), 0);
    ASSERT_EQ(krt_test::run({"ip", "-n", "red", "link", "add", "po5", "type", "veth", "peer", "name", "gi1_0_9"}), 0);
    g_default_links = {master("po1", lacp_bond(3)), member("gi1_0_1", "po1", {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 3)})};
    // The red namespace's indexes, read inside it.
    int po5 = 0, gi9 = 0;
    {
        // if_nametoindex would search the default namespace, so the number is read from ip's
        // one-line output. That line starts with the index, and atoi stops at the colon behind it.
        std::string out;
        krt_test::run({"ip", "-n", "red", "-o", "link", "show", "po5"}, &out);
        po5 = atoi(out.c_str());
        krt_test::run({"ip", "-n", "red", "-o", "link", "show", "gi1_0_9"}, &out);
        gi9 = atoi(out.c_str());
    }
    // Written out because the lookups in master() and member() would run in the default namespace,
    // where there is no po5.
    g_red_links = {BondLink{.index = po5, .kind = "bond", .data = lacp_bond(7)},
                   BondLink{.index = gi9, .slave_kind = "bond", .master = static_cast<uint32_t>(po5),
                            .slave_data = {u16a(IFLA_BOND_SLAVE_AD_AGGREGATOR_ID, 7)}}};
    // Both namespaces fill the same list, so channel numbers decide the slots: po1 of the default
    // namespace goes to slot 0 and po5 of the red one to slot 4.
    ASSERT_EQ(KRTinfo_lacp_interfaces_trunks_prepare(trunks(), &err, nullptr), 0);
    ASSERT_NE(trunk(0), nullptr);
    ASSERT_NE(trunk(4), nullptr);
    EXPECT_EQ(krt_test::v(trunk(4)->active_aggregator), 7);
    EXPECT_EQ(krt_test::v(trunk(4)->aggregators[0].nports), 1u);
    EXPECT_EQ(krt_test::v(trunk(0)->aggregators[0].nports), 1u);
    EXPECT_NE(if_nametoindex("po1"), 0u); // back in the default namespace
    EXPECT_EQ(KRTinfo_lacp_interfaces_ports_prepare(ports(), &err, nullptr), 0);
    EXPECT_EQ(KRTinfo_lacp_parameters_prepare(params(), &err, nullptr), 0);
    EXPECT_NE(krt::slot_get(ports(), 0), nullptr);
    EXPECT_NE(krt::slot_get(params(), 8), nullptr); // gi1/0/9 of the red namespace
    ASSERT_EQ(krt_test::run({"ip", "netns", "del", "red"}), 0);
    g_default_links.clear();
    g_red_links.clear();

    // The host tool on this machine's links: no bonding driver, no bonds.
    for (const char *path : {"trunks", "ports"}) {
        // The tool is a separate process without replay_open, so it reads the kernel's real links.
        // The veth devices are named like channels and ports but are not bonds, hence the empty
        // list.
        std::string out;
        EXPECT_EQ(krt_test::run({KRTINFO_BIN, "show", "lacp", "interfaces", path}, &out), 0);
        EXPECT_EQ(out, "[]\n") << path;
    }
    std::string out;
    EXPECT_EQ(krt_test::run({KRTINFO_BIN, "show", "lacp", "parameters"}, &out), 0);
    EXPECT_EQ(out, "[]\n");
}

} // namespace
