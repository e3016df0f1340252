// Spanning tree against the fake daemon: real bridges and veth members in
// the default namespace and a VRF, the answer checks, the mappings, the
// lists' limits and counts, and the host tool.
#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTinfo_packed.h"
#include "fake_mstpd.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "layer2/KRTinfo_stp.h"
#include "krt_test_netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <pthread.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using krt_test::run;
#define RUN(...) ASSERT_EQ(run({__VA_ARGS__}), 0)

// Holds one STP object in raw bytes: the constructor initialises it and the destructor clears it,
// so a test need not release what its prepares added. The bridges list starts at byte 13 and the
// ports list at kStpIfaces, and the counts are read with packed_get because they need not be
// aligned.
struct Stp {
    std::vector<char> mem = std::vector<char>(krt::size_stp);
    Stp() { KRTinfo_init_stp(mem.data(), nullptr); }
    ~Stp() { KRTobject_clear(mem.data()); }
    void *bridges() { return mem.data() + 13; }
    void *ifaces() { return mem.data() + krt::kStpIfaces; }
    uint32_t bcount() { return krt::packed_get<uint32_t>(static_cast<char *>(bridges()) + krt::kStpBridgesCount); }
    uint32_t icount() { return krt::packed_get<uint32_t>(static_cast<char *>(ifaces()) + krt::kStpIfacesCount); }
    // Collects names in slot order from slots that are filled and active, scanning the full
    // capacity instead of the stored count. The capacities passed below, 501 bridges and 4000
    // ports, must match those of the library.
    static std::vector<std::string> names(void *list, size_t cap, char *(*get)(void *))
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < cap; ++i)
            if (void *e = krt::slot_get(list, i); e && krt::hdr_active(e))
                out.emplace_back(get(e));
        return out;
    }
    std::vector<std::string> bnames() { return names(bridges(), 501, KRTinfo_stp_bridge_name_get); }
    std::vector<std::string> inames() { return names(ifaces(), 4000, KRTinfo_stp_iface_name_get); }
    void *b(size_t i) { return krt::slot_get(bridges(), i); }
    void *i(size_t k) { return krt::slot_get(ifaces(), k); }
};

// Builds the daemon's answer byte for byte. Priorities travel in network order, the 32-bit fields
// in host order. With root true just the root and bridge MACs become equal while the priorities
// 0x1000 and 0x8000 still differ, and the mapping test expects such a bridge to be the root, so
// the MAC decides.
std::vector<uint8_t> bridge_record(bool root)
{
    mstpd_cist_bridge_status_t s{};
    s.bridge_prio = htons(0x8000);
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1}, other[6] = {2, 0, 0, 0, 0, 2};
    memcpy(s.bridge_mac, mac, 6);
    memcpy(s.root_mac, root ? mac : other, 6);
    s.root_prio = htons(0x1000);
    s.root_path_cost = 77;
    s.root_max_age = 21;
    s.bridge_max_age = 20;
    s.bridge_hello_time = 2;
    s.root_hello_time = 3;
    s.protocol_version = 3;
    s.topology_change_count = 9;
    strcpy(s.root_port_name, "gi1_0_1");
    std::vector<uint8_t> v(sizeof s);
    memcpy(v.data(), &s, sizeof s);
    return v;
}

std::vector<uint8_t> port_record(uint32_t state, uint32_t role)
{
    mstpd_cist_port_status_t p{};
    p.state = state;
    p.role = role;
    p.port_id = htons(0x8001);
    p.path_cost = 4;
    p.bpdu_sent = 11;
    std::vector<uint8_t> v(sizeof p);
    memcpy(v.data(), &p, sizeof p);
    return v;
}

template <class T> T at(void *e, uint64_t off)
{
    return krt::packed_get<T>(static_cast<char *>(e) + off);
}

// The devices cover one case each: br1 has two ports and br2 one, br4 has just names that are not
// switch ports, gi1_0_9 is in no bridge, and br3 lives in the VRF red. The tests do not alter
// them, so nothing is restored in between; what varies is the fake daemon a test starts.
class StpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << strerror(errno);
        ASSERT_TRUE(krt_test::own_netns_dir()) << strerror(errno);
        RUN("ip", "link", "set", "lo", "up");
        int k = 0;
        for (const char *br : {"br1", "br2", "br4"})
            RUN("ip", "link", "add", br, "type", "bridge");
        for (auto [m, br] : {std::pair{"gi1_0_1", "br1"}, {"gi1_0_2", "br1"}, {"gi1_0_5", "br2"}, {"pw3", "br4"},
                             {"vlan20", "br4"}}) {
            RUN("ip", "link", "add", m, "type", "veth", "peer", "name", "peer" + std::to_string(k++));
            RUN("ip", "link", "set", m, "master", br);
        }
        RUN("ip", "link", "add", "gi1_0_9", "type", "veth", "peer", "name", "peer9");
        RUN("ip", "netns", "add", "red");
        RUN("ip", "-n", "red", "link", "add", "br3", "type", "bridge");
        RUN("ip", "-n", "red", "link", "add", "gi1_0_3", "type", "veth", "peer", "name", "peer8");
        RUN("ip", "-n", "red", "link", "set", "gi1_0_3", "master", "br3");
    }
    static void TearDownTestSuite() { run({"ip", "netns", "del", "red"}); }
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        krt::err_reset(&err_);
    }
    int bridges(Stp &s, const char *q)
    {
        std::string t = q;
        return KRTinfo_stp_bridges_prepare(s.bridges(), &err_, t.data());
    }
    int ifaces(Stp &s, const char *q)
    {
        std::string t = q;
        return KRTinfo_stp_ifaces_prepare(s.ifaces(), &err_, t.data());
    }
    krt_test::LogCapture log_{"12:1"};
    KRTinfo_err_t err_;
};

// A daemon that is not running counts as no spanning tree, not as an error: the lists stay empty
// and prepare returns 0. The log line shows that the missing daemon was the reason.
TEST_F(StpTest, NoDaemonGivesEmptyListsAndSuccess)
{
    Stp s;
    EXPECT_EQ(bridges(s, "bridge global"), 0);
    EXPECT_EQ(bridges(s, "bridge 1-2"), 0);
    EXPECT_EQ(ifaces(s, "br1"), 0);
    EXPECT_TRUE(s.bnames().empty());
    EXPECT_TRUE(s.inames().empty());
    EXPECT_EQ(s.bcount(), 0u);
    EXPECT_TRUE(log_.has("open_connect_to_mstpd: mstpd not running"));
}

TEST_F(StpTest, BridgeAnswersMapped)
{
    krt_peers::FakeMstpd d;
    // The once replies are used up in order, and the range 1-2 is read upwards, so bridge 1 gets
    // the non-root record and bridge 2 the root one. 101 is the request for a numbered bridge, 124
    // the one for the global instance.
    d.once(101, {.out = bridge_record(false)});
    d.once(101, {.out = bridge_record(true)});
    d.always(124, {.out = bridge_record(false)});
    ASSERT_TRUE(d.start());
    Stp s;
    ASSERT_EQ(bridges(s, "bridge 1-2"), 0);
    EXPECT_EQ(s.bnames(), (std::vector<std::string>{"bridge 1", "bridge 2"}));
    void *nr = s.b(0), *r = s.b(1);
    EXPECT_EQ(at<uint32_t>(nr, 22), 3u);      // protocol 3 -> 3
    EXPECT_EQ(at<uint16_t>(nr, 36), 0x1000u); // root-id-prio, host order
    EXPECT_EQ(at<uint16_t>(nr, 38), 0x8000u);
    EXPECT_EQ(at<uint32_t>(nr, 40), 77u); // path cost
    EXPECT_EQ(at<uint32_t>(nr, 48), 3u);  // learned hello time
    EXPECT_EQ(at<uint32_t>(nr, 52), 21u); // learned max age
    EXPECT_EQ(at<uint32_t>(nr, 60), 2u);  // own hello time
    EXPECT_EQ(at<uint8_t>(nr, 72), 0u);
    EXPECT_EQ(at<uint8_t>(nr, 79), 1u); // bridge-id's seventh byte
    EXPECT_EQ(at<uint32_t>(nr, 99), 9u);
    KRTconfig_iface_desc_t rp;
    memcpy(&rp, static_cast<char *>(nr) + 26, sizeof rp);
    char name[48] = "";
    KRTconfig_iface_stringize_desc(&rp, 0, name, sizeof name);
    EXPECT_STREQ(name, "gigabitethernet 1/0/1");
    // The root bridge: its root-learned fields are not written.
    EXPECT_EQ(at<uint8_t>(r, 72), 1u);
    // The record for bridge 2 does carry cost 77 and hello time 3, so the zeros show that these
    // were held back, not that they were absent; the bridge's own hello time 2 is still copied.
    EXPECT_EQ(at<uint32_t>(r, 40), 0u);
    EXPECT_EQ(at<uint32_t>(r, 48), 0u);
    EXPECT_EQ(at<uint32_t>(r, 60), 2u);
    EXPECT_EQ(at<uint8_t>(r, 79), 0u);

    Stp g;
    ASSERT_EQ(bridges(g, "bridge global"), 0);
    EXPECT_EQ(g.bnames(), std::vector<std::string>{"global-stp"});
    EXPECT_EQ(d.requests().back().cmd, 124);
    EXPECT_TRUE(d.requests().back().in.empty());
}

TEST_F(StpTest, AnswerChecks)
{
    krt_peers::FakeMstpd d;
    ASSERT_TRUE(d.start());
    // Each row spoils one aspect of an otherwise good reply. -1 stands for a reply that breaks the
    // format or the limits, -2 for a well-formed reply carrying the daemon's own error text. That
    // text may be 255 characters long, which with a terminator fills the 256-byte log buffer; 256
    // is refused.
    const struct {
        krt_peers::MstpdReply reply;
        int rc;
        const char *log;
    } cases[] = {
        {{.size_delta = -1}, -1, "Bad format"},
        {{.size_delta = 1}, -1, "Bad format"},
        {{.cmd = 105}, -1, "Bad format"},
        {{.out_len = -4}, -1, "Bad format"},
        {{.out = std::vector<uint8_t>(127), .out_len = 127}, -1, "unexpected result length 127, expected 128"},
        {{.log = std::string(255, 'e')}, -2, "get error message: eee"},
        {{.log = std::string(256, 'e')}, -1, "Invalid log message length 256"},
        {{.log_len = 100000}, -1, "Bad format"},
        {{.log_len = -1}, -1, "Bad format"},
    };
    for (const auto &c : cases) {
        // Several rows expect the same "Bad format" line, so the capture is emptied first to keep
        // an earlier row from satisfying a later one.
        log_.clear();
        d.once(101, c.reply);
        const int fd = krt::open_connect_to_mstpd("1");
        ASSERT_GE(fd, 0);
        mstpd_cist_bridge_status_t out{};
        char log[256];
        const uint32_t in = 1;
        EXPECT_EQ(krt::send_message_to_mstpd(fd, 101, &in, 4, &out, sizeof out, log), c.rc) << c.log << " " << (&c - cases);
        EXPECT_TRUE(log_.has(c.log)) << c.log;
        close(fd);
    }
}

// The handler does nothing but must exist: by default SIGUSR1 ends the process, and an ignored
// signal would not interrupt poll.
void on_usr1(int) {}

TEST_F(StpTest, SilentDaemonEndsByTheDeadlineThroughInterruptions)
{
    krt_peers::FakeMstpd d;
    d.always(101, {.silent = true});
    ASSERT_TRUE(d.start());
    struct sigaction sa {};
    sa.sa_handler = on_usr1; // no SA_RESTART: poll returns EINTR
    sigaction(SIGUSR1, &sa, nullptr);
    const pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread kicker([&] {
        // Eight signals 400 ms apart reach to 3.2 s, inside a wait of about 5 s. Were an
        // interruption taken for a failure, the call would end near 0.4 s, below the 4.5 bound;
        // were the full wait restarted each time, it would end near 8.2 s, above the 6.5 bound.
        for (int k = 0; k < 8 && !done; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            pthread_kill(self, SIGUSR1);
        }
    });
    const int fd = krt::open_connect_to_mstpd("1");
    ASSERT_GE(fd, 0);
    mstpd_cist_bridge_status_t out{};
    char log[256];
    const uint32_t in = 1;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(krt::send_message_to_mstpd(fd, 101, &in, 4, &out, sizeof out, log), -1);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done = true;
    kicker.join();
    close(fd);
    EXPECT_GT(secs, 4.5);
    EXPECT_LT(secs, 6.5);
    EXPECT_TRUE(log_.has("Timeout"));
}

TEST_F(StpTest, PortsOfABridge)
{
    krt_peers::FakeMstpd d;
    d.once(105, {.out = port_record(5, 6)});
    d.always(105, {.out = port_record(3, 1)});
    ASSERT_TRUE(d.start());
    Stp s;
    ASSERT_EQ(ifaces(s, "br1"), 0);
    EXPECT_EQ(s.inames(), (std::vector<std::string>{"gigabitethernet 1/0/1", "gigabitethernet 1/0/2"}));
    EXPECT_EQ(at<uint32_t>(s.i(0), 31), 0u); // state 5 -> 0
    EXPECT_EQ(at<uint32_t>(s.i(0), 39), 7u); // role 6 -> 7
    EXPECT_EQ(at<uint32_t>(s.i(1), 31), 4u); // 3 -> 4
    EXPECT_EQ(at<uint32_t>(s.i(1), 39), 1u);
    EXPECT_EQ(at<uint16_t>(s.i(1), 35), 0x8001u);
    EXPECT_EQ(at<uint8_t>(s.i(1), 57), 1u); // mac-address's seventh byte
    // A port request is two 32-bit interface indexes in host order, first the bridge and then the
    // port.
    uint32_t in[2];
    memcpy(in, d.requests()[0].in.data(), sizeof in);
    EXPECT_EQ(in[0], if_nametoindex("br1"));
    EXPECT_EQ(in[1], if_nametoindex("gi1_0_1"));

    // Pseudowires and VLANs are no ports; a named port need not be a member;
    // a refused port is left out and the next is shown.
    Stp t;
    ASSERT_EQ(ifaces(t, "br4"), 0);
    EXPECT_TRUE(t.inames().empty());
    ASSERT_EQ(ifaces(t, "br1 iface \"gigabitethernet 1/0/9\""), 0);
    EXPECT_EQ(t.inames(), std::vector<std::string>{"gigabitethernet 1/0/9"});
    Stp u;
    // A once reply goes ahead of the standing reply set at the start, so gi1_0_1 is refused and
    // gi1_0_2 gets the normal answer. The refused port does not add to the count, which is 1.
    d.once(105, {.log = "port down"});
    ASSERT_EQ(ifaces(u, "br1"), 0);
    EXPECT_EQ(u.inames(), std::vector<std::string>{"gigabitethernet 1/0/2"});
    EXPECT_EQ(u.icount(), 1u);
    EXPECT_EQ(ifaces(u, "br1 iface \"gigabitethernet 1/0/9"), -1);
    EXPECT_TRUE(log_.has("iface name without end qoute"));
}

TEST_F(StpTest, RefusedBridgeIsLeftOutAndTheNextRead)
{
    krt_peers::FakeMstpd d;
    // No reply is scripted for the second request, and the fake then sends an acceptable record by
    // itself. Two requests in total show that the refusal of bridge 1 did not end the range.
    d.once(101, {.log = "no such bridge"});
    ASSERT_TRUE(d.start());
    Stp s;
    ASSERT_EQ(bridges(s, "bridge 1-2"), 0);
    EXPECT_EQ(s.bnames(), std::vector<std::string>{"bridge 2"});
    EXPECT_EQ(s.bcount(), 1u);
    EXPECT_EQ(d.requests().size(), 2u);
}

TEST_F(StpTest, VrfInstanceOnly)
{
    // Each namespace has its own daemon. Counting requests on both shows where a query went: two
    // in red for the bridge and the port, none in the default one until the query without a vrf.
    krt_peers::FakeMstpd dflt, red("red", "red");
    ASSERT_TRUE(dflt.start());
    ASSERT_TRUE(red.start());
    Stp s;
    ASSERT_EQ(bridges(s, "bridge 3 vrf red"), 0);
    EXPECT_EQ(s.bnames(), std::vector<std::string>{"bridge 3"});
    ASSERT_EQ(ifaces(s, "br3 vrf red"), 0);
    EXPECT_EQ(s.inames(), std::vector<std::string>{"gigabitethernet 1/0/3"});
    EXPECT_EQ(red.requests().size(), 2u);
    EXPECT_TRUE(dflt.requests().empty());
    ASSERT_EQ(bridges(s, "bridge 1"), 0);
    EXPECT_EQ(dflt.requests().size(), 1u);

    for (const char *bad : {"vrf red", "bridge 3 vrf", "bridge 3 vrf ../red", "bridge 3 vrf a/b"})
        EXPECT_EQ(bridges(s, bad), -1) << bad;
    EXPECT_EQ(ifaces(s, "br3 vrf ../red"), -1);
}

TEST_F(StpTest, LimitsCountsAndClear)
{
    krt_peers::FakeMstpd d;
    ASSERT_TRUE(d.start());
    Stp s;
    // prepare appends and does not replace, so 501 calls fill the list and the next one must fail
    // with the limit text.
    for (int k = 0; k < 501; ++k)
        ASSERT_EQ(bridges(s, "bridge global"), 0) << k;
    EXPECT_EQ(s.bcount(), 501u);
    EXPECT_EQ(bridges(s, "bridge global"), -1);
    EXPECT_STREQ(err_.text, "reached the limit of the number of bridges with STP");

    // A middle clear keeps the count; the next create goes after it; a
    // clear of the last used slot lowers it.
    EXPECT_EQ(KRTinfo_stp_bridges_gc(s.bridges(), &err_, nullptr), 0);
    EXPECT_EQ(s.bcount(), 0u);
    // The count is the last used slot plus one, not the number of elements. Slots 0 to 2 give 3;
    // clearing slot 1 leaves 3; the next element goes to slot 3 and makes it 4, with slot 1 still
    // empty; clearing slot 3 brings it back to 3.
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(bridges(s, "bridge global"), 0);
    EXPECT_EQ(KRTinfo_stp_bridges_clear(s.bridges(), 1, &err_), 0);
    EXPECT_EQ(s.bcount(), 3u);
    ASSERT_EQ(bridges(s, "bridge global"), 0);
    EXPECT_EQ(s.bcount(), 4u);
    EXPECT_EQ(s.b(1), nullptr);
    EXPECT_NE(s.b(3), nullptr);
    EXPECT_EQ(KRTinfo_stp_bridges_clear(s.bridges(), 3, &err_), 0);
    EXPECT_EQ(s.bcount(), 3u);
    EXPECT_EQ(KRTinfo_stp_bridges_clear(s.bridges(), 1, &err_), 0); // empty slot: 0

    // The ports list at its capacity.
    krt::packed_put<uint32_t>(static_cast<char *>(s.ifaces()) + krt::kStpIfacesCount, 4000);
    // Reset so that the text checked below cannot be the one left by the bridges list. The count
    // of 4000 was written directly, with no elements behind it, and is put back to 0 before the
    // destructor clears the object.
    krt::err_reset(&err_);
    EXPECT_EQ(ifaces(s, "br1"), -1);
    EXPECT_STREQ(err_.text, "reached the limit of the number of ifaces at STP");
    krt::packed_put<uint32_t>(static_cast<char *>(s.ifaces()) + krt::kStpIfacesCount, 0);
}

TEST_F(StpTest, BridgesFilter)
{
    krt_peers::FakeMstpd d;
    ASSERT_TRUE(d.start());
    Stp s;
    ASSERT_EQ(bridges(s, "bridge 1-2"), 0);
    // Mirrors the filter's record: a flag byte followed at once by a pointer. Without packed, the
    // pointer would move to its aligned offset and the library and the test would disagree.
    struct {
        uint8_t active;
        char *str;
    } __attribute__((packed)) rec{};
    std::string t = "bridge 2 vrf red";
    ASSERT_EQ(KRTinfo_stp_bridges_filter_init(&rec, t.data()), 0);
    // 1 means left out. The query names bridge 2, so bridge 1 is dropped and bridge 2 kept; the
    // vrf part does not count here, as both were read from the default namespace.
    EXPECT_EQ(KRTinfo_stp_bridges_filter_is_filtered_object(&rec, s.b(0)), 1);
    EXPECT_EQ(KRTinfo_stp_bridges_filter_is_filtered_object(&rec, s.b(1)), 0);
    std::string g = "bridge global";
    ASSERT_EQ(KRTinfo_stp_bridges_filter_init(&rec, g.data()), 0);
    EXPECT_EQ(rec.active, 0);
    // Starts at 7 so that the 0 seen afterwards must have been written by the init call.
    uint8_t irec = 7;
    EXPECT_EQ(KRTinfo_stp_ifaces_filter_init(&irec, t.data()), 0);
    EXPECT_EQ(irec, 0);
    EXPECT_EQ(KRTinfo_stp_ifaces_filter_is_filtered_object(&irec, s.b(0)), 0);
}

TEST_F(StpTest, HostTool)
{
    std::string out;
    // Runs the built program as a child process, which inherits the test's namespaces and so sees
    // the same bridges. This first call comes before the fake starts and must still exit with 0
    // and an empty list.
    EXPECT_EQ(run({KRTINFO_BIN, "show", "stp", "bridges", "-q", "bridge global"}, &out), 0);
    EXPECT_NE(out.find("[]"), std::string::npos) << out;
    krt_peers::FakeMstpd d;
    ASSERT_TRUE(d.start());
    EXPECT_EQ(run({KRTINFO_BIN, "show", "stp", "bridges", "-q", "bridge global"}, &out), 0);
    EXPECT_NE(out.find("global-stp"), std::string::npos) << out;
    krt_peers::FakeMstpd red("red", "red");
    ASSERT_TRUE(red.start());
    EXPECT_EQ(run({KRTINFO_BIN, "show", "stp", "ifaces", "-q", "br3 vrf red"}, &out), 0);
    EXPECT_NE(out.find("gigabitethernet 1/0/3"), std::string::npos) << out;
}

} // namespace
