// The LLDP family on the client's JSON shapes, printed by a fake lldpcli.
#include "lldp_fixture.h"

#include "krt_test_object.h"

#include <cstring>

extern "C" {
// The prepares share one contract that these tests lean on: 0 for success, which includes having
// nothing to fill, and -1 for a failure, with the chain of failed checks written to the log. The
// first argument is the list or record itself inside the lldp object, not the lldp object.
int KRTinfo_lldp_ifaces_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lldp_neighbors_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lldp_local_chassis_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept;
int KRTinfo_lldp_ifaces_filter_init(void *filter, char *str) noexcept;
int KRTinfo_lldp_ifaces_filter_is_filtered_object(void *filter, void *element) noexcept;
char *KRTinfo_lldp_neighbor_name_get(void *o) noexcept;
char *KRTinfo_lldp_iface_name_get(void *o) noexcept;
void KRTinfo_init_lldp(void *o, void *parent) noexcept;
}

namespace {

using lldp_test::Root;

// Byte offsets of the three members inside the lldp object. The accessors of the fixture cast
// straight from them, so a change to the object's layout has to be followed here and in the test
// with real daemons, which uses the same numbers.
constexpr uint64_t kIfacesOff = 13, kNeighborsOff = 130, kChassisOff = 2543;

// Builds one interface entry, where each counter sits in an object under its own name, as in
// {"eth1":{"tx":{"tx":"7"},...}}. The rx text goes in raw, so the caller supplies the quotes:
// "\"0\"" gives a JSON string, while "5" gives a JSON number, which the parser must refuse.
std::string stat_entry(const std::string &ifname, int tx, const std::string &rx = "\"0\"")
{
    return "{\"" + ifname + "\":{\"tx\":{\"tx\":\"" + std::to_string(tx) + "\"},\"rx\":{\"rx\":" + rx +
           "},\"rx_discarded_cnt\":{\"rx_discarded_cnt\":\"3\"},\"rx_unrecognized_cnt\":{\"rx_unrecognized_cnt\":\"0\"},"
           "\"ageout_cnt\":{\"ageout_cnt\":\"0\"},\"insert_cnt\":{\"insert_cnt\":\"1\"},\"delete_cnt\":{\"delete_cnt\":\"0\"}}}";
}

// Holds a fresh root and a fresh lldp object for each test. Root is declared first, so the
// environment and the fake client are in place before the object is built and stay until it is
// gone. A test stores a JSON answer, runs a prepare on it, then reads the filled slots through the
// typed accessors.
struct Lldp : ::testing::Test {
    Root root;
    krt_test::Mem lldp = krt_test::object(krt::size_lldp, KRTinfo_init_lldp);
    KRTinfo_err_t err{};
    void SetUp() override
    {
        krt::err_reset(&err);
        // The timeout is set through a free function and outlives the fixture, so it is set again
        // for each test; the test of a hanging client lowers it to 300 ms.
        krt::lldp::set_client_timeout_ms(5000);
    }
    void TearDown() override
    {
        // Both lists are emptied while the lldp object that contains them still exists, as members
        // are destroyed only after TearDown.
        KRTinfo_lldp_ifaces_gc(ifaces(), &err, nullptr);
        KRTinfo_lldp_neighbors_gc(neighbors(), &err, nullptr);
    }
    void *ifaces() { return lldp.get() + kIfacesOff; }
    void *neighbors() { return lldp.get() + kNeighborsOff; }
    lldp_chassis_t *local() { return reinterpret_cast<lldp_chassis_t *>(lldp.get() + kChassisOff); }
    lldp_iface_t *iface(size_t i) { return static_cast<lldp_iface_t *>(krt::slot_get(ifaces(), i)); }
    lldp_neighbor_t *neighbor(size_t i) { return static_cast<lldp_neighbor_t *>(krt::slot_get(neighbors(), i)); }
    // Looks at each slot up to cap and does not stop at the first empty one, so a gap in the list
    // cannot hide an element behind it.
    size_t count(void *list, size_t cap)
    {
        size_t n = 0;
        for (size_t i = 0; i < cap; ++i)
            n += krt::slot_get(list, i) != nullptr;
        return n;
    }
    // Stores the answer under the word the client is asked for, then runs the prepare with "all"
    // and hands back its result. It does not empty the list first, so a second call in one test
    // works on the elements of the first.
    int stats(const std::string &json)
    {
        root.answer("statistics", json);
        return KRTinfo_lldp_ifaces_prepare(ifaces(), &err, const_cast<char *>("all"));
    }
    int neigh(const std::string &json)
    {
        root.answer("neighbors", json);
        return KRTinfo_lldp_neighbors_prepare(neighbors(), &err, const_cast<char *>("all"));
    }
};

// A single interface comes as a plain object and several come as an array, so the parser has to
// take both shapes. Both rounds carry the same entry and must give the same element.
TEST_F(Lldp, StatisticsOneObjectOrAnArrayGiveTheSameElements)
{
    const std::string one = stat_entry("eth1", 7);
    for (const std::string &shape : {"{\"lldp\":{\"interface\":" + one + "}}", "{\"lldp\":{\"interface\":[" + one + "]}}"}) {
        SCOPED_TRACE(shape);
        // Plants an old file before the prepare; the check further down that it is gone shows that
        // the prepare clears it away.
        root.write("/tmp/lldp_stat.json", "stale");
        ASSERT_EQ(stats(shape), 0);
        // Stops the test here on a wrong count, because the lines below dereference slot 0.
        ASSERT_EQ(count(ifaces(), kLldpIfacesMax), 1u);
        EXPECT_STREQ(KRTinfo_lldp_iface_name_get(iface(0)), "gigabitethernet 1/0/1");
        EXPECT_EQ(krt_test::v(iface(0)->stat.tx), 7u);
        EXPECT_EQ(krt_test::v(iface(0)->stat.rx_discarded_cnt), 3u);
        EXPECT_EQ(krt_test::v(iface(0)->stat.insert_cnt), 1u);
        EXPECT_FALSE(root.exists("/tmp/lldp_stat.json"));
        // Without this the second shape would merely update the element left by the first, and
        // would pass even if it created nothing.
        KRTinfo_lldp_ifaces_gc(ifaces(), &err, nullptr);
    }
}

TEST_F(Lldp, StatisticsSkipOtherPortsAndUpdateInPlace)
{
    // A bridge entry is no Ethernet port; a second answer updates the element.
    ASSERT_EQ(stats("{\"lldp\":{\"interface\":[" + stat_entry("br1", 1) + "," + stat_entry("eth2", 2) + "]}}"), 0);
    ASSERT_EQ(count(ifaces(), kLldpIfacesMax), 1u);
    // The second answer holds nothing but tx for the same port, so tx goes from 2 to 9 while the
    // count stays at one and the other counters keep their first values.
    ASSERT_EQ(stats("{\"lldp\":{\"interface\":{\"eth2\":{\"tx\":{\"tx\":\"9\"}}}}}"), 0);
    ASSERT_EQ(count(ifaces(), kLldpIfacesMax), 1u);
    EXPECT_EQ(krt_test::v(iface(0)->stat.tx), 9u);
    EXPECT_EQ(krt_test::v(iface(0)->stat.rx_discarded_cnt), 3u); // absent keys keep their values
    // The filter: "all" is inactive, a list shows only its interfaces.
    KRTinfo_lldp_filter_t f{};
    // An active filter answers 1 for an element to hide. The element is port 1/0/2: the list of
    // ports 1 and 3 lacks it, which gives 1, and the range 1-2 covers it, which gives 0.
    KRTinfo_lldp_ifaces_filter_init(&f, const_cast<char *>("all"));
    EXPECT_EQ(f.active, 0);
    char text[] = "gi1/0/1,gi1/0/3";
    KRTinfo_lldp_ifaces_filter_init(&f, text);
    EXPECT_EQ(f.active, 1);
    EXPECT_EQ(KRTinfo_lldp_ifaces_filter_is_filtered_object(&f, iface(0)), 1);
    char text2[] = "gi1/0/1-2";
    KRTinfo_lldp_ifaces_filter_init(&f, text2);
    EXPECT_EQ(KRTinfo_lldp_ifaces_filter_is_filtered_object(&f, iface(0)), 0);
}

TEST_F(Lldp, StatisticsFailures)
{
    // One entry more than the list can hold. The gi1_0_N names are absent from the root's map
    // file, yet they are taken as ports, since thirteen of them get filled.
    std::string fourteen;
    for (int i = 1; i <= 14; ++i)
        fourteen += (i > 1 ? "," : "") + stat_entry("gi1_0_" + std::to_string(i), i);
    // The type numbers in the log texts are cJSON's: 8 is a number, 16 a string, 32 an array and
    // 64 an object.
    const struct {
        const char *what;
        std::string json;
        const char *log;
        // Elements left in the list after the failure. A failed prepare does not roll back: the
        // number counter case leaves its element behind, as the element exists before its counters
        // are read, and fourteen ports leave the thirteen that fitted.
        size_t filled;
    } cases[] = {
        {"number counter", "{\"lldp\":{\"interface\":" + stat_entry("eth1", 1, "5") + "}}", "type 8 required 16", 1},
        {"interface a string", "{\"lldp\":{\"interface\":\"eth1\"}}", "type 16 required 32 or 64", 0},
        {"array of strings", "{\"lldp\":{\"interface\":[\"eth1\"]}}", "IS_NE check failed: item_json->type", 0},
        {"unmapped name", "{\"lldp\":{\"interface\":" + stat_entry("eth9", 1) + "}}", "IS_NE check failed: rc", 0},
        {"not JSON", "{\"lldp\":", "PTR_IS_NULL: *json", 0},
        {"no output", "", "PTR_IS_NULL: json", 0},
        {"fourteen ports", "{\"lldp\":{\"interface\":[" + fourteen + "]}}", "can't parse stat iface", 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        krt_test::LogCapture log("all");
        // Clears the text of the case before, so that the limit message checked below can only
        // come from this one.
        krt::err_reset(&err);
        EXPECT_EQ(stats(c.json), -1);
        EXPECT_TRUE(log.has(c.log));
        EXPECT_TRUE(log.has("KRTinfo_lldp_ifaces_prepare_stat failed") || log.has("KRTinfo_lldp_prepare_json failed"));
        EXPECT_EQ(count(ifaces(), kLldpIfacesMax), c.filled);
        if (c.filled == 13) {
            EXPECT_STREQ(err.text, "reached the limit of the number of lldp ifaces");
        }
        // Drops what the failed prepare left, or it would be counted in the next case.
        KRTinfo_lldp_ifaces_gc(ifaces(), &err, nullptr);
    }
    // Well-formed answers without interfaces are no failure.
    for (const char *empty : {"{\"lldp\":{}}", "{}"})
        EXPECT_EQ(stats(empty), 0) << empty;
}

TEST_F(Lldp, ClientThatFailsOrHangs)
{
    krt_test::LogCapture log("all");
    // The output itself is valid, so the failure that follows can come only from the exit status.
    root.answer("statistics", "{\"lldp\":{}}");
    root.write("/fake/statistics.rc", "1");
    EXPECT_EQ(KRTinfo_lldp_ifaces_prepare(ifaces(), &err, nullptr), -1);
    // The rc is the raw wait status, which keeps the exit code in its second byte: exit 1 gives 1
    // * 256 = 256.
    EXPECT_TRUE(log.has("system failed cmd 'lldpcli show statistics -f json -u 127.0.0.1:49001', rc 256, exit status 1"));
    root.remove("/fake/statistics.rc");

    root.write("/fake/hang", "");
    // The fake client sleeps for 60 seconds, so returning within 3 seconds proves that it was cut
    // off and not waited for.
    krt::lldp::set_client_timeout_ms(300);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KRTinfo_lldp_ifaces_prepare(ifaces(), &err, nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(log.has("did not end within 300 ms, killed"));
    root.remove("/fake/hang");

    // No pid file: nothing is run and nothing filled, for each prepare.
    root.remove("/var/run/lldpd.pid");
    // The runs above have left this mark; it must go, or the last check could not tell whether a
    // client was started again.
    root.remove("/fake/ran");
    EXPECT_EQ(KRTinfo_lldp_ifaces_prepare(ifaces(), &err, nullptr), 0);
    EXPECT_EQ(KRTinfo_lldp_neighbors_prepare(neighbors(), &err, nullptr), 0);
    EXPECT_EQ(KRTinfo_lldp_local_chassis_prepare(local(), &err, nullptr), 0);
    EXPECT_FALSE(root.exists("/fake/ran"));
}

// One neighbour as the client prints it below an interface name, with the chassis keyed by its
// system name. It has one address of each IP version, and a lower-case "bridge" placed after
// "Bridge" to show that capability names are matched by case.
const char *kPeer = R"({"via":"LLDP","chassis":{"peer-two":{"id":{"type":"mac","value":"2e:c2:2c:fd:da:38"},
  "descr":"Debian","mgmt-ip":["10.96.0.2","fe80::2cc2:2cff:fefd:da38"],
  "capability":[{"type":"Bridge","enabled":false},{"type":"Station","enabled":true},{"type":"bridge","enabled":true}]}},
  "port":{"id":{"type":"mac","value":"2e:c2:2c:fd:da:38"},"descr":"eth1","ttl":"120"}})";

TEST_F(Lldp, NeighboursOneObjectAndTwoOnOnePort)
{
    const std::string p = kPeer;
    // The ttl is 2^32 + 1, so only its low 32 bits, the value 1, remain. The address here is a
    // plain string where the other neighbour has an array.
    const std::string unkeyed =
        R"({"chassis":{"id":{"type":"mac","value":"aa:bb:cc:00:00:01"},"descr":"anon","mgmt-ip":"10.96.0.9"},
            "port":{"id":{"type":"ifname","value":"e0"},"ttl":"4294967297"}})";
    ASSERT_EQ(neigh("{\"lldp\":{\"interface\":{\"eth1\":" + p + "}}}"), 0);
    ASSERT_EQ(count(neighbors(), kLldpNeighborsMax), 1u);
    KRTinfo_lldp_neighbors_gc(neighbors(), &err, nullptr);
    // The br1 entry is skipped and takes no slot, so numbering starts at 0 with the first eth2
    // entry. The same interface name twice gives two elements: neighbours are not merged by port
    // as the interface statistics are.
    ASSERT_EQ(neigh("{\"lldp\":{\"interface\":[{\"br1\":" + p + "},{\"eth2\":" + p + "},{\"eth2\":" + unkeyed + "}]}}"), 0);
    ASSERT_EQ(count(neighbors(), kLldpNeighborsMax), 2u);
    EXPECT_STREQ(KRTinfo_lldp_neighbor_name_get(neighbor(0)), "neighbor 0");
    EXPECT_STREQ(KRTinfo_lldp_neighbor_name_get(neighbor(1)), "neighbor 1");
    const lldp_neighbor_t *n = neighbor(0);
    // The neighbour keeps the short form of the port name, while the name of a statistics element
    // is the long form.
    EXPECT_STREQ(n->ifname, "gi1/0/2");
    EXPECT_EQ(krt_test::v(n->port.ttl), 120u);
    EXPECT_STREQ(n->port.id_type, "mac");
    EXPECT_STREQ(n->port.port_desc, "eth1");
    const lldp_chassis_t &c = n->chassis;
    EXPECT_STREQ(c.system_name, "peer-two");
    EXPECT_STREQ(c.id_value, "2e:c2:2c:fd:da:38");
    EXPECT_EQ(lldp_test::ip(c.mgmt_ipv4), "10.96.0.2");
    EXPECT_EQ(krt_test::v(c.mgmt_ipv6.version), NETWORK_IP_VERSION_6);
    EXPECT_EQ(c.capability_bridge_available, 1);
    EXPECT_EQ(c.capability_bridge, 0); // "bridge" in lower case changes nothing
    EXPECT_EQ(c.capability_station_available, 1);
    EXPECT_EQ(c.capability_station, 1);
    EXPECT_EQ(c.capability_router_available, 0);
    // Without a system name the chassis is printed unkeyed.
    const lldp_chassis_t &u = neighbor(1)->chassis;
    EXPECT_STREQ(u.system_name, "");
    EXPECT_STREQ(u.id_value, "aa:bb:cc:00:00:01");
    EXPECT_STREQ(u.system_desc, "anon");
    EXPECT_EQ(krt_test::v(u.mgmt_ipv4.version), NETWORK_IP_VERSION_4);
    EXPECT_EQ(krt_test::v(neighbor(1)->port.ttl), 1u); // cut to its 32 bits
}

TEST_F(Lldp, NeighbourFailures)
{
    // Wraps a chassis body as the one neighbour on eth1, keyed by the system name "x", so that a
    // case shows only the part that is wrong.
    auto with = [](const std::string &chassis) {
        return "{\"lldp\":{\"interface\":{\"eth1\":{\"chassis\":{\"x\":" + chassis + "}}}}}";
    };
    // One neighbour over the limit of 300. Empty entries are enough, since an entry with neither
    // chassis nor port still takes a slot.
    std::string many;
    for (int i = 0; i < 301; ++i)
        many += (i ? "," : "") + std::string("{\"eth1\":{}}");
    const struct {
        const char *what;
        std::string json;
        const char *log;
    } cases[] = {
        {"enabled a number", with(R"({"capability":{"type":"Router","enabled":1}})"), "can't parse chassis capability"},
        {"capability without enabled", with(R"({"capability":[{"type":"Router"}]})"), "PTR_IS_NULL: enabled_json"},
        {"bad address", with(R"({"mgmt-ip":["10.0.0.1","nonsense"]})"), "can't parse ip address nonsense"},
        {"interface a number", "{\"lldp\":{\"interface\":5}}", "type 8 required 64 or 32"},
        {"port a string", "{\"lldp\":{\"interface\":{\"eth1\":{\"port\":\"x\"}}}}", "type 16 required 64"},
        {"301 neighbours", "{\"lldp\":{\"interface\":[" + many + "]}}", "can't parse neighbor iface"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        krt_test::LogCapture log("all");
        krt::err_reset(&err);
        EXPECT_EQ(neigh(c.json), -1);
        EXPECT_TRUE(log.has(c.log));
        EXPECT_TRUE(log.has("KRTinfo_lldp_neighbor_prepare_json failed"));
        KRTinfo_lldp_neighbors_gc(neighbors(), &err, nullptr);
    }
    // Relies on the 301 neighbours being the last case, because each round resets the error before
    // it runs.
    EXPECT_STREQ(err.text, "reached the limit of the number of lldp neighbors 300");
    EXPECT_EQ(neigh("{\"lldp\": {}}"), 0);
    EXPECT_EQ(count(neighbors(), kLldpNeighborsMax), 0u);
}

// The address and the capability are given bare here, not in arrays, and must be read all the
// same.
TEST_F(Lldp, LocalChassis)
{
    root.answer("chassis", R"({"local-chassis":{"chassis":{"dut":{"id":{"type":"mac","value":"02:00:00:00:00:01"},
        "descr":"appliance","mgmt-ip":"10.96.0.1","capability":{"type":"Router","enabled":true}}}}})");
    ASSERT_EQ(KRTinfo_lldp_local_chassis_prepare(local(), &err, nullptr), 0);
    EXPECT_STREQ(local()->system_name, "dut");
    EXPECT_STREQ(local()->id_type, "mac");
    EXPECT_EQ(local()->capability_router, 1);
    EXPECT_EQ(lldp_test::ip(local()->mgmt_ipv4), "10.96.0.1");
    // Absent keys keep the previous fill; a chassis without addresses or
    // capabilities is no failure.
    root.answer("chassis", R"({"local-chassis":{"chassis":{"dut2":{"descr":"other"}}}})");
    // The same record is filled again without being cleared, so new keys overwrite and missing
    // ones leave the old values.
    ASSERT_EQ(KRTinfo_lldp_local_chassis_prepare(local(), &err, nullptr), 0);
    EXPECT_STREQ(local()->system_name, "dut2");
    EXPECT_STREQ(local()->id_type, "mac");
    EXPECT_EQ(local()->capability_router, 1);

    // In turn: a chassis object with no entry, no chassis at all, an address that is a number, and
    // a capability without "enabled". Unlike a missing list of interfaces, a missing local chassis
    // is a failure.
    for (const char *bad : {R"({"local-chassis":{"chassis":{}}})", R"({"local-chassis":{}})",
                            R"({"local-chassis":{"chassis":{"d":{"mgmt-ip":[7]}}}})",
                            R"({"local-chassis":{"chassis":{"d":{"capability":{"type":"Wlan"}}}}})"}) {
        SCOPED_TRACE(bad);
        krt_test::LogCapture log("all");
        root.answer("chassis", bad);
        EXPECT_EQ(KRTinfo_lldp_local_chassis_prepare(local(), &err, nullptr), -1);
        EXPECT_TRUE(log.has("KRTinfo_lldp_prepare_local_chassis_json failed"));
    }
}

} // namespace
