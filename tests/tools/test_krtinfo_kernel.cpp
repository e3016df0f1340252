// The host tool against the kernel of the test's own network namespace:
// actions that work on what a prepare filled look first.
#include "krt_test_run.h"
#include "krtinfo_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/mount.h>

namespace {

using krt_test::run;

class KrtinfoKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* VRFs live under /var/run/netns: a private tmpfs on /run (nothing
         * is made on the machine's own /run). */
        ASSERT_EQ(mount("none", "/run", "tmpfs", 0, nullptr), 0);
        ASSERT_EQ(run({"ip", "netns", "add", "red"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "link", "add", "gi1_0_1", "type", "veth", "peer", "name", "gi1_0_2"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "link", "set", "gi1_0_1", "up"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "addr", "add", "10.78.0.1/24", "dev", "gi1_0_1"}), 0);
        for (const char *n : {"11", "12"})
            ASSERT_EQ(run({"ip", "-n", "red", "neigh", "add", std::string("10.78.0.") + n, "lladdr",
                           std::string("02:00:00:00:00:") + n, "dev", "gi1_0_1", "nud", "stale"}),
                      0);
    }
    void TearDown() override
    {
        run({"ip", "netns", "del", "red"});
        umount2("/run", MNT_DETACH);
    }
    static std::string neighbours()
    {
        std::string out;
        run({"ip", "-n", "red", "-4", "neigh", "show", "dev", "gi1_0_1"}, &out);
        return out;
    }
};

TEST_F(KrtinfoKernel, ClearDeletesExactlyTheEntryItNames)
{
    ASSERT_NE(neighbours().find("10.78.0.11 "), std::string::npos);
    EXPECT_EQ(run({KRTINFO_BIN, "clear", "ip-neighbors", "neighbors", "-q", "vrf red ip-address 10.78.0.11"}), 0);
    const std::string left = neighbours();
    EXPECT_EQ(left.find("10.78.0.11 "), std::string::npos) << left;
    EXPECT_NE(left.find("10.78.0.12 "), std::string::npos) << left;
}

/* A bridge with more entries than the table holds: the host shows the
 * first 2,000, exits 0 and says the answer is incomplete. */
TEST_F(KrtinfoKernel, FullMacTableIsShownAsIncomplete)
{
    ASSERT_EQ(run({"mount", "-t", "sysfs", "sysfs", "/sys"}), 0); // this namespace's bridges
    ASSERT_EQ(run({"ip", "link", "add", "br1", "type", "bridge"}), 0);
    ASSERT_EQ(run({"ip", "link", "add", "gi1_0_3", "type", "veth", "peer", "name", "gi1_0_4"}), 0);
    ASSERT_EQ(run({"ip", "link", "set", "gi1_0_3", "master", "br1"}), 0);
    const char *batch = "/tmp/krtinfo_fdb_batch";
    {
        std::ofstream b(batch);
        for (int i = 0; i < 2001; ++i) {
            char line[96];
            snprintf(line, sizeof line, "fdb add 02:00:00:00:%02x:%02x dev gi1_0_3 master static\n", i >> 8, i & 255);
            b << line;
        }
    }
    ASSERT_EQ(run({"bridge", "-batch", batch}), 0);
    remove(batch);
    const Result r = krtinfo({"show", "mac_addresses", "-q", "static bridge br1 1 all"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string &out = r.out, &err = r.err;
    EXPECT_NE(err.find("krtinfo: incomplete: reached the limit of 2000 mac addresses"), std::string::npos) << err;
    size_t entries = 0;
    for (size_t p = out.find("\"mac_addr_type\""); p != std::string::npos; p = out.find("\"mac_addr_type\"", p + 1))
        ++entries;
    EXPECT_EQ(entries, 2000u);
}

} // namespace
