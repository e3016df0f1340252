// The host tool end to end: the built krtinfo run with an argument vector,
// its output, error text and exit status.
#include "krtinfo_run.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the built tool through krtinfo(), which takes the argument words and gives back a Result
// with the exit status, stdout and stderr. The tests expect status 0 for an answered request, 1
// for one that failed and 2 for a command line that was refused. JSON answers are parsed with
// cJSON and looked up by member name. Tests that need system files put them in a temporary
// directory and pass it with --root, so what one run saves there is what a later run can read.
extern char **environ;

namespace {

TEST(Krtinfo, TypesListsTheCatalogue)
{
    Result r = krtinfo({"types"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    // The count is exact, so a line added to or dropped from the listing needs a new number here.
    // A last line without its newline would count as missing.
    EXPECT_EQ(lines, 348u);
    // The blanks on both sides matter: "14 interfaces" or "4 interfaces_x" would not match.
    EXPECT_NE(r.out.find("  4 interfaces "), std::string::npos);
    EXPECT_NE(r.out.find("37453 ANY_LIST"), std::string::npos);
    EXPECT_NE(r.out.find("  1 root "), std::string::npos);
}

TEST(Krtinfo, ShowPrintsValidJsonOfTheObjectsShape)
{
    const struct {
        std::vector<std::string> args;
        bool array;
    } cases[] = {{{"show", "vrfs"}, true},
                 {{"show", "interfaces"}, true},
                 {{"show", "-p", "sysinfo"}, false},
                 {{"show", "interfaces", "-q", "gigabitethernet 1/0/1"}, true},
                 {{"show", "ip-neighbors"}, false}};
    for (const auto &c : cases) {
        Result r = krtinfo(c.args);
        ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
        cJSON *j = cJSON_Parse(r.out.c_str());
        ASSERT_NE(j, nullptr) << r.out.substr(0, 200);
        // Only array or not is checked, so false is met by any other JSON value.
        EXPECT_EQ(cJSON_IsArray(j), c.array) << c.args[1];
        cJSON_Delete(j);
    }
}

TEST(Krtinfo, FailedRequestsExitOneWithTheErrorText)
{
    Result r = krtinfo({"show", "nosuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krtinfo: object nosuch not found\n");
    EXPECT_TRUE(r.out.empty());

    // The interface name without -q is looked up as an object name, which is why the error calls
    // it an object.
    r = krtinfo({"show", "interfaces", "gigabitethernet 1/0/1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krtinfo: object gigabitethernet 1/0/1 not found\n");

    r = krtinfo({"do", "sysinfo", "reset"}); // no action there
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("krtinfo: "), std::string::npos);
    // With -q the command line is complete, so the failed request gives 1; clear without a query
    // is bad usage and gives 2.
    r = krtinfo({"clear", "sysinfo", "-q", "all"});
    EXPECT_EQ(r.status, 1);
}

TEST(Krtinfo, BadUsageExitsTwoAndHelpZero)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"show", "-x"},
        {"show", "-q"},
        {"clear", "interfaces"},
        {"do", "interfaces"},
        {"types", "extra"},
        {"create", "qos"},
        {"--root", "/nonexistent/dir", "show", "vrfs"},
        {"--root"},
    };
    for (const auto &args : bad) {
        Result r = krtinfo(args);
        // args[0] on the empty first case would be undefined, hence the check before naming it.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    Result h = krtinfo({"-h"});
    EXPECT_EQ(h.status, 0);
    // rfind from position 0 can match only at 0, which makes this a test for how the text begins.
    EXPECT_EQ(h.out.rfind("usage: krtinfo", 0), 0u);
    for (const char *member : {"ip-neighbors", "netinfo", "vrfs", "mac_addresses"})
        EXPECT_NE(h.out.find(std::string(" ") + member), std::string::npos) << member;
    Result v = krtinfo({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("krtinfo 1.", 0), 0u) << v.out;
    EXPECT_EQ(krtinfo({"show", "vrfs", "--element", "x"}).status, 2);
}

/* A root directory with files the test writes. */
struct Root {
    std::string dir;
    Root()
    {
        // mkdtemp writes over the six X in place, so the template has to be a writable array. The
        // name is new for each Root, which keeps tests out of each other's files.
        char t[] = "/tmp/krtinfo_root_XXXXXX";
        dir = mkdtemp(t);
    }
    ~Root() { std::filesystem::remove_all(dir); }
    // rel must start with a slash, since it is joined to dir as plain text; without one the file
    // would land beside the directory, where the destructor does not remove it. The temporary
    // stream closes at the end of its statement, so the file is complete before the tool runs.
    void write(const std::string &rel, const std::string &text) const
    {
        std::filesystem::path p = dir + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

/* Records without attributes print through the tool's views: each field of
 * the record by name, holding what the source said for it. */
TEST(Krtinfo, RecordViewsNameEveryFieldOfTheRecord)
{
    Root root;
    root.write("/proc/sys/net/ipv6/conf/all/forwarding", "1\n");
    root.write("/proc/sys/net/ipv6/conf/default/hop_limit", "63\n");
    // The values all differ, so a counter stored in its neighbour's field shows. Two of them need
    // more than 32 bits: 5000000001 cut to 32 bits would read 705032705.
    const struct {
        const char *key, *field;
        uint64_t value;
    } ip6[] = {
        {"Ip6InReceives", "in_receives", 5000000001ULL}, {"Ip6InHdrErrors", "in_hdr_errors", 102},
        {"Ip6InNoRoutes", "in_no_routes", 103},          {"Ip6InAddrErrors", "in_addr_errors", 104},
        {"Ip6InUnknownProtos", "in_unknown_protos", 105}, {"Ip6InTruncatedPkts", "in_truncated_pkts", 106},
        {"Ip6InDiscards", "in_discards", 107},           {"Ip6InDelivers", "in_delivers", 5000000008ULL},
        {"Ip6OutForwDatagrams", "out_forw_datagrams", 109}, {"Ip6OutRequests", "out_requests", 110},
        {"Ip6OutDiscards", "out_discards", 111},         {"Ip6OutNoRoutes", "out_no_routes", 112},
        {"Ip6ReasmReqds", "reasm_reqds", 113},           {"Ip6ReasmOKs", "reasm_oks", 114},
        {"Ip6ReasmFails", "reasm_fails", 115},           {"Ip6FragOKs", "out_frag_oks", 116},
        {"Ip6FragFails", "out_frag_fails", 117},         {"Ip6FragCreates", "out_frag_creates", 118},
        {"Ip6InMcastPkts", "in_mcast_pkts", 119},        {"Ip6OutMcastPkts", "out_mcast_pkts", 120},
        {"Ip6InOctets", "in_octets", 121},               {"Ip6OutOctets", "out_octets", 122},
        {"Ip6InMcastOctets", "in_mcast_octets", 123},    {"Ip6OutMcastOctets", "out_mcast_octets", 124},
    };
    std::string snmp6;
    for (const auto &c : ip6)
        snmp6 += std::string(c.key) + " " + std::to_string(c.value) + "\n";
    snmp6 += "Icmp6InMsgs 31\nIcmp6InErrors 32\nIcmp6OutMsgs 33\nIcmp6OutErrors 34\n"
             "Icmp6InType133 35\nIcmp6OutType135 36\nIcmp6OutType255 37\n";
    root.write("/proc/net/snmp6", snmp6);

    Result r = krtinfo({"--root", root.dir, "show", "netinfo", "ip-ipv6-stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    cJSON *j = cJSON_Parse(r.out.c_str());
    ASSERT_TRUE(cJSON_IsObject(j)) << r.out;
    EXPECT_EQ(cJSON_GetObjectItem(j, "raw"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(j, "forwarding")->valuedouble, 1);
    EXPECT_EQ(cJSON_GetObjectItem(j, "hop_limit")->valuedouble, 63);
    for (const auto &c : ip6) {
        const cJSON *f = cJSON_GetObjectItem(j, c.field);
        ASSERT_TRUE(cJSON_IsNumber(f)) << c.field;
        // A double holds whole numbers exactly up to 2^53, so the cast back loses nothing at these
        // sizes.
        EXPECT_EQ(static_cast<uint64_t>(f->valuedouble), c.value) << c.field;
    }
    cJSON_Delete(j);

    r = krtinfo({"--root", root.dir, "show", "netinfo", "icmp-ipv6-stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each type appears in one direction only in the source, so the other side must print as 0.
    // The text is compared whole, which fixes the order of the fields as well.
    EXPECT_EQ(r.out, "{\"in_msgs\":31,\"in_errors\":32,\"out_msgs\":33,\"out_errors\":34,\"by_type\":["
                     "{\"index\":133,\"in\":35,\"out\":0},{\"index\":135,\"in\":0,\"out\":36},"
                     "{\"index\":255,\"in\":0,\"out\":37}]}\n");
}

/* A failed request says why: the library's own lines of that request. */
TEST(Krtinfo, FailuresNameTheirCause)
{
    Root root;
    Result r = krtinfo({"--root", root.dir, "show", "netinfo"});
    EXPECT_EQ(r.status, 1);
    // The message gives the path as the tool knows it, without the root directory in front.
    EXPECT_NE(r.err.find("could not open /proc/net/snmp"), std::string::npos) << r.err;
    r = krtinfo({"--root", root.dir, "show", "pss"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/board_ps"), std::string::npos) << r.err;
}

TEST(Krtinfo, RootOptionTakesPathsUnderTheDirectory)
{
    char dir[] = "/tmp/krtinfo_root_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Result r = krtinfo({"--root", dir, "show", "vrfs"});
    EXPECT_EQ(r.status, 0) << r.err;
    cJSON *j = cJSON_Parse(r.out.c_str());
    EXPECT_TRUE(cJSON_IsArray(j));
    cJSON_Delete(j);
    rmdir(dir);
}

/* create below "qos" saves the tree, and the next run restores it. */
TEST(Krtinfo, CreatePrintsTheNewElementAndTheQosTreeIsKept)
{
    Root root;
    // Only the directory matters: write makes /etc/config on the way, and the saved tree goes
    // there.
    root.write("/etc/config/.keep", "");
    Result r = krtinfo({"--root", root.dir, "create", "qos", "qos_ifaces", "gi1_0_1"});
    ASSERT_EQ(r.status, 0) << r.err;
    cJSON *j = cJSON_Parse(r.out.c_str());
    ASSERT_NE(j, nullptr) << r.out;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(j, "name")), "gi1_0_1");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(j, "idx")), 0);
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(j, "qos_iface_policies")));
    cJSON_Delete(j);

    r = krtinfo({"--root", root.dir, "show", "qos", "qos_ifaces"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\":\"gi1_0_1\""), std::string::npos) << r.out;

    r = krtinfo({"--root", root.dir, "create", "qos", "qos_ifaces", "nosuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("krtinfo: create on 'qos' 'qos_ifaces' failed\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
    // A policy key takes exactly three words, so two are refused although the interface exists.
    r = krtinfo({"--root", root.dir, "create", "qos", "qos_ifaces", "gi1_0_1", "qos_iface_policies", "two words"});
    EXPECT_EQ(r.status, 1);
    r = krtinfo({"--root", root.dir, "create", "sysinfo", "x"});
    EXPECT_EQ(r.status, 1);

    // A backup that cannot be read: said, and the run goes on.
    root.write("/etc/config/krtinfo_backup.json", "{ not json");
    r = krtinfo({"--root", root.dir, "show", "qos", "qos_ifaces"});
    EXPECT_EQ(r.status, 0);
    // The tree starts empty when its backup is not readable, so the interface created above is no
    // longer listed.
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_NE(r.err.find("could not be restored"), std::string::npos);
}

/* The WAN trees from fixture dumps under the root. */
TEST(Krtinfo, WanOutboundsFromDumpsUnderTheRoot)
{
    Root root;
    std::string rec(4324, '\0'); // one outbound record: interface at 0, next hop at 96
    // Seven characters replace seven, so the record keeps its 4324 bytes and offset 96 stays where
    // it is. The zero fill ends the string.
    rec.replace(0, 7, "gi1_0_1");
    rec.replace(96, 8, "10.0.0.1");
    root.write("/tmp/wlb_dump/wlb_ipv4_outbounds.bin", rec);
    // The length of 12 takes in the zero after the 11 characters; built without it, the string
    // would stop at that zero and the record would shrink by one byte.
    rec.replace(96, 12, std::string("2001:db8::1\0", 12));
    root.write("/tmp/wlb_dump/wlb_ipv6_outbounds.bin", rec);
    for (const char *tree : {"wan", "ipv6_wan"}) {
        Result r = krtinfo({"--root", root.dir, "show", tree, "outbounds"});
        ASSERT_EQ(r.status, 0) << r.err;
        cJSON *j = cJSON_Parse(r.out.c_str());
        ASSERT_TRUE(cJSON_IsArray(j)) << r.out;
        ASSERT_EQ(cJSON_GetArraySize(j), 1) << tree;
        cJSON *e = cJSON_GetArrayItem(j, 0);
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(e, "name")), "gigabitethernet 1/0/1");
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(e, "nexthop")),
                     strcmp(tree, "wan") == 0 ? "10.0.0.1" : "2001:db8::1");
        cJSON_Delete(j);
    }
}

} // namespace
