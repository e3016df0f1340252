// The host tool against the kernel of the test's own network namespace:
// actions that work on what a prepare filled look first.
#include "krt_test_run.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using krt_test::run;

class KrtinfoKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* VRFs live under /var/run/netns: a private tmpfs there. */
        mkdir("/run/netns", 0755);
        ASSERT_EQ(mount("none", "/run/netns", "tmpfs", 0, nullptr), 0);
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
        umount2("/run/netns", MNT_DETACH);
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

} // namespace
