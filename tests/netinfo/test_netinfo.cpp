// The netinfo tree on fixture files under KRTINFO_ROOT: the two /proc
// formats (a kernel 6.1 one and one with this machine's added columns), the
// computed counters, the ICMP mappings, the per-interface list and filter.
#include "KRTinfo_object.h"
#include "krt_test_log.h"
#include "netinfo_fixture.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
int KRTinfo_netinfo_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_ip_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_ip_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_interfaces_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_interfaces_stats_filter_init(void *filter, char *str) noexcept;
int KRTinfo_netinfo_interfaces_stats_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_netinfo_interface_stats_name_get(void *o) noexcept;
int KRTinfo_netinfo_icmp_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_icmp_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_icmp_stats_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_ip_stats_data_convert_byteorder(void *block, int order) noexcept;
}

namespace {

using krt_test::RootDir;

// Offsets in the netinfo record and in a counter block.
constexpr size_t kIp = 13, kIp6 = 220, kIfaces = 423, kIcmp = 259540, kIcmp6 = 264945;
constexpr size_t kIpBlock = kIp + 22, kIp6Block = kIp6 + 18;
enum Blk : size_t {
    InReceives = 13, InOctets = 21, InHdrErrors = 29, InNoRoutes = 33, InForw = 49, InDelivers = 73,
    OutRequests = 81, OutNoRoutes = 89, OutForw = 93, OutDiscards = 101, FragReqds = 105, FragOKs = 109,
    FragCreates = 117, OutTransmits = 121, OutOctets = 129, InMcastPkts = 137, InBcast = 169, OutBcast = 177
};

template <class T> T at(const std::vector<char> &b, size_t off)
{
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
uint64_t u64(const std::vector<char> &b, size_t off) { return at<uint64_t>(b, off); }
uint32_t u32(const std::vector<char> &b, size_t off) { return at<uint32_t>(b, off); }
uint32_t icmp_in(const std::vector<char> &b, size_t rec, unsigned t) { return u32(b, rec + 29 + 21 * t + 13); }
uint32_t icmp_out(const std::vector<char> &b, size_t rec, unsigned t) { return u32(b, rec + 29 + 21 * t + 17); }

const char kIpHeader61[] =
    "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams InUnknownProtos InDiscards "
    "InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout ReasmReqds ReasmOKs ReasmFails FragOKs "
    "FragFails FragCreates\n"
    "Ip: 1 64 1000 1 2 300 3 4 900 800 5 6 30 7 8 9 10 11 12\n";
const char kIcmp61[] =
    "Icmp: InMsgs InErrors InCsumErrors InDestUnreachs InTimeExcds InParmProbs InSrcQuenchs InRedirects InEchos "
    "InEchoReps InTimestamps InTimestampReps InAddrMasks InAddrMaskReps OutMsgs OutErrors OutDestUnreachs "
    "OutTimeExcds OutParmProbs OutSrcQuenchs OutRedirects OutEchos OutEchoReps OutTimestamps OutTimestampReps "
    "OutAddrMasks OutAddrMaskReps\n"
    "Icmp: 41 42 0 0 0 0 0 0 0 0 0 0 0 0 43 44 0 0 0 0 0 0 0 0 0 0 0\n"
    "IcmpMsg: InType3 InType8 OutType0\n"
    "IcmpMsg: 10 20 30\n";
// This machine's kernel: "OutTransmits" in the Ip line, two more Icmp values.
const char kIpHeaderNew[] =
    "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams InUnknownProtos InDiscards "
    "InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout ReasmReqds ReasmOKs ReasmFails FragOKs "
    "FragFails FragCreates OutTransmits\n"
    "Ip: 1 64 1000 1 2 300 3 4 900 800 5 6 30 7 8 9 10 11 12 9999\n";
const char kIcmpNew[] =
    "Icmp: InMsgs InErrors InCsumErrors InDestUnreachs InTimeExcds InParmProbs InSrcQuenchs InRedirects InEchos "
    "InEchoReps InTimestamps InTimestampReps InAddrMasks InAddrMaskReps OutMsgs OutErrors OutRateLimitGlobal "
    "OutRateLimitHost OutDestUnreachs OutTimeExcds OutParmProbs OutSrcQuenchs OutRedirects OutEchos OutEchoReps "
    "OutTimestamps OutTimestampReps OutAddrMasks OutAddrMaskReps\n"
    "Icmp: 41 42 0 0 0 0 0 0 0 0 0 0 0 0 43 44 7 7 0 0 0 0 0 0 0 0 0 0 0\n"
    "IcmpMsg: InType3 InType8 OutType0\n"
    "IcmpMsg: 10 20 30\n";
const char kTail[] = "Tcp: RtoAlgorithm RtoMin\nTcp: 1 200\n";
const char kNetstat[] =
    "TcpExt: SyncookiesSent SyncookiesRecv\nTcpExt: 0 0\n"
    "IpExt: InNoRoutes InTruncatedPkts InMcastPkts OutMcastPkts InBcastPkts OutBcastPkts InOctets OutOctets "
    "InMcastOctets OutMcastOctets InBcastOctets OutBcastOctets InCsumErrors InNoECTPkts InECT1Pkts InECT0Pkts "
    "InCEPkts ReasmOverlaps\n"
    "IpExt: 50 51 52 53 54 55 5600 5700 58 59 0 0 0 0 0 0 0 0\n";
const char kSnmp6Common[] =
    "Ip6InReceives                   \t100\n"
    "Ip6InHdrErrors                  \t1\n"
    "Ip6InNoRoutes                   \t3\n"
    "Ip6InDelivers                   \t90\n"
    "Ip6OutForwDatagrams             \t2\n"
    "Ip6OutRequests                  \t80\n"
    "Ip6OutNoRoutes                  \t70\n"
    "Ip6OutDiscards                  \t20\n"
    "Ip6InOctets                     \t4000\n"
    "Ip6InBcastOctets                \t5\n"
    "Ip6InCEPkts                     \t0\n"
    "Icmp6InMsgs                     \t2147483650\n"
    "Icmp6InErrors                   \t1\n"
    "Icmp6OutMsgs                    \t3\n"
    "Icmp6OutErrors                  \t0\n"
    "Icmp6InType133                  \t6\n"
    "Icmp6OutType135                 \t7\n"
    "Icmp6InType300                  \t9\n"
    "Udp6InDatagrams                 \t5\n";

struct Netinfo {
    std::vector<char> b = std::vector<char>(krt::size_netinfo);
    KRTinfo_err_t err{};
    Netinfo()
    {
        krt::err_reset(&err);
        KRTinfo_init_netinfo(b.data(), nullptr);
    }
    ~Netinfo() { KRTinfo_netinfo_gc(b.data(), &err, nullptr); }
    void *p(size_t off) { return b.data() + off; }
};

void write_system(const RootDir &root, bool new_format)
{
    root.write("/proc/net/snmp", std::string(new_format ? kIpHeaderNew : kIpHeader61) +
                                     (new_format ? kIcmpNew : kIcmp61) + kTail);
    root.write("/proc/net/netstat", kNetstat);
    root.write("/proc/net/snmp6", std::string(kSnmp6Common) + (new_format ? "Ip6OutTransmits \t99\n" : ""));
    root.write("/proc/sys/net/ipv6/conf/all/forwarding", "1\n");
    root.write("/proc/sys/net/ipv6/conf/default/hop_limit", "64\n");
    root.write("/proc/net/dev_snmp6/gi1_0_1", "ifIndex \t2\nIp6InReceives \t11\nIp6InOctets \t1100\n");
    root.write("/proc/net/dev_snmp6/po1", "ifIndex \t3\nIp6InReceives \t22\n");
    root.write("/proc/net/dev_snmp6/notaniface", "Ip6InReceives \t1\n");
}

class NetinfoFormats : public ::testing::TestWithParam<bool> {};

TEST_P(NetinfoFormats, WholeTreeFromBothKernelFormats)
{
    RootDir root;
    write_system(root, GetParam());
    Netinfo n;
    ASSERT_EQ(KRTinfo_netinfo_prepare(n.b.data(), &n.err, nullptr), 0);

    EXPECT_EQ(static_cast<uint8_t>(n.b[kIp + 13]), 1);
    EXPECT_EQ(u32(n.b, kIp + 14), 64u);
    EXPECT_EQ(u32(n.b, kIp + 18), 30u);
    EXPECT_EQ(u64(n.b, kIpBlock + InReceives), 1000u);
    EXPECT_EQ(u32(n.b, kIpBlock + InHdrErrors), 1u);
    EXPECT_EQ(u64(n.b, kIpBlock + OutForw), 300u);
    EXPECT_EQ(u64(n.b, kIpBlock + OutRequests), 800u);
    EXPECT_EQ(u32(n.b, kIpBlock + FragOKs), 10u);
    // From IpExt.
    EXPECT_EQ(u32(n.b, kIpBlock + InNoRoutes), 50u);
    EXPECT_EQ(u64(n.b, kIpBlock + InOctets), 5600u);
    EXPECT_EQ(u64(n.b, kIpBlock + OutOctets), 5700u);
    EXPECT_EQ(u64(n.b, kIpBlock + InBcast), 54u);
    // Computed: 10 + 11; (300 + 800 + 12) - (6 + 5 + 21); 300 - 50. The
    // kernel's own OutTransmits column does not replace the computed value.
    EXPECT_EQ(u32(n.b, kIpBlock + FragReqds), 21u);
    EXPECT_EQ(u64(n.b, kIpBlock + OutTransmits), 1080u);
    EXPECT_EQ(u64(n.b, kIpBlock + InForw), 250u);

    EXPECT_EQ(static_cast<uint8_t>(n.b[kIp6 + 13]), 1);
    EXPECT_EQ(u32(n.b, kIp6 + 14), 64u);
    EXPECT_EQ(u64(n.b, kIp6Block + InReceives), 100u);
    EXPECT_EQ(u64(n.b, kIp6Block + InOctets), 4000u);
    EXPECT_EQ(u64(n.b, kIp6Block + InBcast), 40u); // octets times 8
    // Subtrahend 70 + 20 + 0 above 2 + 80 + 0: 0; in no routes 3 not below 2: 0.
    EXPECT_EQ(u64(n.b, kIp6Block + OutTransmits), 0u);
    EXPECT_EQ(u64(n.b, kIp6Block + InForw), 0u);

    EXPECT_EQ(u32(n.b, kIcmp + 0 + 13), 41u);
    EXPECT_EQ(u32(n.b, kIcmp + 4 + 13), 42u);
    EXPECT_EQ(u32(n.b, kIcmp + 8 + 13), 43u);
    EXPECT_EQ(u32(n.b, kIcmp + 12 + 13), 44u);
    EXPECT_EQ(icmp_in(n.b, kIcmp, 3), 10u);
    EXPECT_EQ(icmp_in(n.b, kIcmp, 8), 20u);
    EXPECT_EQ(icmp_out(n.b, kIcmp, 0), 30u);

    EXPECT_EQ(u32(n.b, kIcmp6 + 13), 2147483650u);
    EXPECT_EQ(u32(n.b, kIcmp6 + 17), 1u);
    EXPECT_EQ(icmp_in(n.b, kIcmp6, 133), 6u);
    EXPECT_EQ(icmp_out(n.b, kIcmp6, 135), 7u);

    // Two valid interface names; the third is passed over.
    int count = 0;
    for (size_t i = 0; i < 32388; ++i)
        if (krt::slot_get(n.p(kIfaces), i))
            ++count;
    EXPECT_EQ(count, 2);
}

INSTANTIATE_TEST_SUITE_P(Kernels, NetinfoFormats, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ThisMachine" : "Kernel61"; });

TEST(Netinfo, IpFailuresAndKeptValues)
{
    krt_test::LogCapture log("12:1");
    RootDir root;
    write_system(root, true);
    Netinfo n;
    char *ip = static_cast<char *>(n.p(kIp));

    // No IpExt pair: success, the IpExt counters keep what they had.
    root.write("/proc/net/netstat", "TcpExt: A\nTcpExt: 1\n");
    uint64_t v = 777;
    std::memcpy(ip + 22 + InOctets, &v, 8);
    ASSERT_EQ(KRTinfo_netinfo_ip_stats_prepare(ip, &n.err, nullptr), 0);
    EXPECT_EQ(u64(n.b, kIpBlock + InOctets), 777u);

    struct Case {
        const char *snmp;
        const char *trace;
    } cases[] = {
        // A required column missing.
        {"Ip: Forwarding DefaultTTL\nIp: 1 64\n", "could not sscanf /proc/net/snmp"},
        // Fewer values than names.
        {"Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams InUnknownProtos InDiscards "
         "InDelivers OutRequests OutDiscards OutNoRoutes ReasmTimeout ReasmReqds ReasmOKs ReasmFails FragOKs "
         "FragFails FragCreates\nIp: 1 64 1\n",
         "could not sscanf /proc/net/snmp"},
        {"Icmp: InMsgs\nIcmp: 1\n", "unexpected header /proc/net/snmp"},
        {"Ip: Forwarding\n", "could not get values line in /proc/net/snmp"},
        {"Ip: Forwarding\n   \n", "systemstats data format error"},
    };
    for (const auto &c : cases) {
        log.clear();
        root.write("/proc/net/snmp", c.snmp);
        EXPECT_EQ(KRTinfo_netinfo_ip_stats_prepare(ip, &n.err, nullptr), -1) << c.snmp;
        EXPECT_TRUE(log.has(c.trace)) << c.snmp;
        EXPECT_TRUE(log.has("error get ip stats"));
    }

    // A malformed IpExt pair fails the additional stats.
    root.write("/proc/net/snmp", std::string(kIpHeader61));
    root.write("/proc/net/netstat", "IpExt: InNoRoutes InTruncatedPkts\nIpExt: 1\n");
    log.clear();
    EXPECT_EQ(KRTinfo_netinfo_ip_stats_prepare(ip, &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("error scanning addtional systemstats data"));
    EXPECT_TRUE(log.has("could not get additional stats"));

    // The whole fill stops at the first failure.
    root.remove("/proc/net/netstat");
    log.clear();
    EXPECT_EQ(KRTinfo_netinfo_prepare(n.b.data(), &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("KRTinfo_netinfo_ip_stats_prepare failed"));
}

TEST(Netinfo, Ipv6Failures)
{
    krt_test::LogCapture log("12:1");
    RootDir root;
    write_system(root, false);
    Netinfo n;
    root.write("/proc/sys/net/ipv6/conf/all/forwarding", "2\n");
    EXPECT_EQ(KRTinfo_netinfo_ip_ipv6_stats_prepare(n.p(kIp6), &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("unexpected value 2 in /proc/sys/net/ipv6/conf/all/forwarding"));
    root.write("/proc/sys/net/ipv6/conf/all/forwarding", "0\n");
    root.remove("/proc/sys/net/ipv6/conf/default/hop_limit");
    EXPECT_EQ(KRTinfo_netinfo_ip_ipv6_stats_prepare(n.p(kIp6), &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("could not get ip ipv6 default hop limit"));
    root.write("/proc/sys/net/ipv6/conf/default/hop_limit", "64\n");
    // An unknown key is passed over; every known one is still stored.
    root.write("/proc/net/snmp6", "Ip6InFutureThing \t5\nIp6InReceives \t12\nIp6NoValue\n");
    log.clear();
    EXPECT_EQ(KRTinfo_netinfo_ip_ipv6_stats_prepare(n.p(kIp6), &n.err, nullptr), 0);
    EXPECT_EQ(u64(n.b, kIp6Block + InReceives), 12u);
    EXPECT_TRUE(log.has("unknown stat Ip6InFutureThing"));
    EXPECT_TRUE(log.has("systemstats data format error: Ip6NoValue"));
}

TEST(Netinfo, IcmpEdgeCases)
{
    krt_test::LogCapture log("12:1");
    RootDir root;
    write_system(root, false);
    Netinfo n;
    void *icmp = n.p(kIcmp);
    // A type outside 0..255 is skipped; unlisted types keep their counts.
    uint32_t keep = 5;
    std::memcpy(n.b.data() + kIcmp + 29 + 21 * 4 + 13, &keep, 4);
    root.write("/proc/net/snmp", std::string(kIcmp61).substr(0, std::string(kIcmp61).find("IcmpMsg")) +
                                     "IcmpMsg: InType300 OutType8 Bogus\nIcmpMsg: 1 2 3\n");
    ASSERT_EQ(KRTinfo_netinfo_icmp_stats_prepare(icmp, &n.err, nullptr), 0);
    EXPECT_EQ(icmp_out(n.b, kIcmp, 8), 2u);
    EXPECT_EQ(icmp_in(n.b, kIcmp, 4), 5u);
    // A value missing: the pair is not parsed.
    root.write("/proc/net/snmp", "IcmpMsg: InType3 InType8\nIcmpMsg: 10\n");
    EXPECT_EQ(KRTinfo_netinfo_icmp_stats_prepare(icmp, &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("/proc/net/snmp - bad value"));
    // Neither pair: 0 (the kernel writes IcmpMsg only once a type counted).
    root.write("/proc/net/snmp", kTail);
    EXPECT_EQ(KRTinfo_netinfo_icmp_stats_prepare(icmp, &n.err, nullptr), 0);

    root.write("/proc/net/snmp6", "Icmp6InMsgs \tx\n");
    EXPECT_EQ(KRTinfo_netinfo_icmp_ipv6_stats_prepare(n.p(kIcmp6), &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("- error get_value Icmp6InMsgs"));
}

TEST(Netinfo, InterfaceListAndFilter)
{
    krt_test::LogCapture log("12:1");
    RootDir root;
    write_system(root, false);
    Netinfo n;
    void *list = n.p(kIfaces);
    ASSERT_EQ(KRTinfo_netinfo_interfaces_stats_prepare(list, &n.err, nullptr), 0);
    void *gi = nullptr, *po = nullptr;
    for (size_t i = 0; i < 2; ++i) {
        void *e = krt::slot_get(list, i);
        ASSERT_NE(e, nullptr);
        const std::string name = KRTinfo_netinfo_interface_stats_name_get(e);
        (name == "netinfo stats gigabitethernet 1/0/1" ? gi : po) = e;
    }
    ASSERT_TRUE(gi && po);
    EXPECT_EQ(std::string(KRTinfo_netinfo_interface_stats_name_get(po)), "netinfo stats port-channel 1");
    EXPECT_TRUE(krt::hdr_active(gi));
    uint64_t rx;
    std::memcpy(&rx, static_cast<char *>(gi) + 22 + InReceives, 8);
    EXPECT_EQ(rx, 11u);

    // A slot still taken (no gc since the last fill) fails the fill.
    EXPECT_EQ(KRTinfo_netinfo_interfaces_stats_prepare(list, &n.err, nullptr), -1);
    EXPECT_TRUE(log.has("can't create netinfo_interface_stats from"));

    uint8_t f[24];
    struct Case {
        const char *text;
        int gi, po; // 1 = excluded
    } cases[] = {
        {"all", 0, 0},
        {"gigabitethernet 1/0/1", 0, 1},
        {"gi1/0/1,po1", 0, 0},
        {"exclude port-channel,nosuchtype", 0, 1},
        {"exclude gigabitethernet,port-channel", 1, 1},
        {"", 0, 0},
        {"exclude", 0, 0},
        // A list that stops parsing restricts nothing from there on.
        {"nosuchiface", 0, 0},
        {"gi1/0/1,nosuchiface", 0, 0},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        ASSERT_EQ(KRTinfo_netinfo_interfaces_stats_filter_init(f, text.data()), 0) << c.text;
        const bool active = f[0] != 0;
        EXPECT_EQ(active, text != "all") << c.text;
        if (!active)
            continue;
        EXPECT_EQ(KRTinfo_netinfo_interfaces_stats_filter_is_filtered_object(f, gi), c.gi) << c.text;
        EXPECT_EQ(KRTinfo_netinfo_interfaces_stats_filter_is_filtered_object(f, po), c.po) << c.text;
    }
    EXPECT_TRUE(log.has("wrong iface type 'nosuchtype' given"));
    EXPECT_TRUE(log.has("failed to recognize type token"));
    EXPECT_TRUE(log.has("if_desc") || log.has("KRTconfig_iface_it_next failed"));
}

// One interface more than the list holds: the list is full, the rest of the
// tree still fills and the answer is the soft failure with its reason; a
// directory of exactly the capacity is a complete answer.
TEST(Netinfo, InterfaceListCutAtCapacityIsSoftFailure)
{
    constexpr size_t kCap = 32388;
    RootDir root;
    write_system(root, false);
    root.remove("/proc/net/dev_snmp6/gi1_0_1");
    root.remove("/proc/net/dev_snmp6/po1");
    for (size_t i = 0; i < kCap; ++i)
        root.write("/proc/net/dev_snmp6/gi" + std::to_string(i / 1000 + 1) + "_0_" + std::to_string(i % 1000 + 1),
                   "ifIndex \t2\nIp6InReceives \t11\n");
    {
        Netinfo n;
        EXPECT_EQ(KRTinfo_netinfo_interfaces_stats_prepare(n.p(kIfaces), &n.err, nullptr), 0);
        EXPECT_NE(krt::slot_get(n.p(kIfaces), kCap - 1), nullptr);
    }
    root.write("/proc/net/dev_snmp6/po1", "ifIndex \t3\nIp6InReceives \t22\n");
    Netinfo n;
    EXPECT_EQ(KRTinfo_netinfo_prepare(n.b.data(), &n.err, nullptr), -2);
    EXPECT_STREQ(n.err.text, "reached the limit of 32388 interfaces stats");
    for (size_t i : {size_t{0}, kCap - 1})
        EXPECT_NE(krt::slot_get(n.p(kIfaces), i), nullptr) << i;
    EXPECT_EQ(icmp_in(n.b, kIcmp, 3), 10u); // filled after the list
}

TEST(Netinfo, ByteOrderReversesEachFieldOnce)
{
    std::vector<char> rec(krt::size_netinfo_icmp_stats);
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<char>(i * 7);
    const std::vector<char> orig = rec;
    KRTinfo_netinfo_icmp_stats_convert_byteorder(rec.data(), 1234);
    EXPECT_EQ(rec, orig);
    KRTinfo_netinfo_icmp_stats_convert_byteorder(rec.data(), 4321);
    EXPECT_EQ(u32(rec, 13), __builtin_bswap32(u32(orig, 13)));
    EXPECT_EQ(u32(rec, 25), __builtin_bswap32(u32(orig, 25)));
    for (unsigned t : {0u, 128u, 255u}) {
        EXPECT_EQ(icmp_in(rec, 0, t), __builtin_bswap32(icmp_in(orig, 0, t)));
        EXPECT_EQ(icmp_out(rec, 0, t), __builtin_bswap32(icmp_out(orig, 0, t)));
        EXPECT_EQ(std::memcmp(rec.data() + 29 + 21 * t, orig.data() + 29 + 21 * t, 13), 0);
    }
    EXPECT_EQ(std::memcmp(rec.data(), orig.data(), 13), 0);
    KRTinfo_netinfo_icmp_stats_convert_byteorder(rec.data(), 4321);
    EXPECT_EQ(rec, orig);

    std::vector<char> blk(185);
    for (size_t i = 0; i < blk.size(); ++i)
        blk[i] = static_cast<char>(i);
    const std::vector<char> b0 = blk;
    KRTinfo_ip_stats_data_convert_byteorder(blk.data(), 4321);
    EXPECT_EQ(u64(blk, OutOctets), __builtin_bswap64(u64(b0, OutOctets)));
    EXPECT_EQ(u32(blk, OutDiscards), __builtin_bswap32(u32(b0, OutDiscards)));
    EXPECT_EQ(u64(blk, OutBcast), __builtin_bswap64(u64(b0, OutBcast)));
}

} // namespace
