// Runs inside its own mount and network namespace (SYSTEM test): makes a
// VRF namespace with a device in it and switches threads into it.
#include "KRTconfig.h"
#include "lh.h"

#include "krt_test_run.h"
#include "krt_test_netns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <net/if.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using krt_test::run;

bool has_link(const char *name) { return if_nametoindex(name) != 0; }

class Netns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Our own /run/netns: the host's namespaces stay out of sight.
        ASSERT_TRUE(krt_test::own_netns_dir()) << strerror(errno);
        ASSERT_EQ(run({"ip", "netns", "add", "red"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "link", "add", "gi1_0_5", "type", "veth", "peer", "name", "gi1_0_6"}), 0);
        ASSERT_EQ(run({"ip", "link", "add", "gi1_0_1", "type", "veth", "peer", "name", "gi1_0_2"}), 0);
    }
};

} // namespace

TEST_F(Netns, SwitchIsPerThreadAndReturnsToDefault)
{
    ASSERT_FALSE(has_link("gi1_0_5"));
    bool inside = false, back = true, main_saw = true;
    std::thread t([&] {
        ASSERT_EQ(lh_netns_set("red"), 0) << strerror(errno);
        inside = has_link("gi1_0_5") && !has_link("gi1_0_1");
        main_saw = false;
        ASSERT_EQ(lh_netns_set_default(), 0);
        back = has_link("gi1_0_5");
    });
    t.join();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(back);
    EXPECT_FALSE(has_link("gi1_0_5")); // the main thread never moved
    EXPECT_TRUE(has_link("gi1_0_1"));
    (void)main_saw;

    // "1" and "" are the default too; a missing VRF fails without moving.
    std::thread u([&] {
        ASSERT_EQ(lh_netns_set("red"), 0);
        EXPECT_EQ(lh_netns_set("1"), 0);
        EXPECT_TRUE(has_link("gi1_0_1"));
        EXPECT_EQ(lh_netns_set("blue"), -1);
        EXPECT_TRUE(has_link("gi1_0_1"));
        EXPECT_EQ(lh_netns_set("../../proc/1/ns/net"), -1);
        EXPECT_EQ(errno, EINVAL);
    });
    u.join();
}

TEST_F(Netns, VrfUnderRoot)
{
    // VRFs are looked up under KRTINFO_ROOT.
    char t[] = "/tmp/krt_netns_XXXXXX";
    std::string root = mkdtemp(t);
    ASSERT_EQ(run({"mkdir", "-p", root + "/var/run/netns"}), 0);
    std::string f = root + "/var/run/netns/green";
    ASSERT_EQ(run({"touch", f}), 0);
    ASSERT_EQ(mount("/run/netns/red", f.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    setenv("KRTINFO_ROOT", root.c_str(), 1);
    bool seen = false;
    std::thread th([&] {
        ASSERT_EQ(lh_netns_set("green"), 0) << strerror(errno);
        seen = has_link("gi1_0_5");
        lh_netns_set_default();
    });
    th.join();
    EXPECT_TRUE(seen);
    int calls = 0, found = 0;
    struct Ctx {
        int *calls, *found;
    } ctx{&calls, &found};
    EXPECT_EQ(KRTconfig_foreach_namespace(
                  [](void *a) {
                      auto *c = static_cast<Ctx *>(a);
                      ++*c->calls;
                      *c->found += has_link("gi1_0_5");
                      return 0;
                  },
                  &ctx),
              0);
    EXPECT_EQ(calls, 2); // default and green
    EXPECT_EQ(found, 1);
    EXPECT_FALSE(has_link("gi1_0_5"));
    EXPECT_EQ(KRTconfig_foreach_namespace([](void *) { return 1; }, nullptr), -1);
    unsetenv("KRTINFO_ROOT");
    umount2(f.c_str(), MNT_DETACH);
    run({"rm", "-rf", root});
}

TEST_F(Netns, MntnsShowsNamespaceSysfs)
{
    bool seen = false, other = true;
    int rc = -1;
    std::thread t([&] {
        ASSERT_EQ(lh_netns_set("red"), 0);
        rc = lh_mntns_set("red");
        struct stat st;
        seen = stat("/sys/class/net/gi1_0_5", &st) == 0;
        other = stat("/sys/class/net/gi1_0_1", &st) == 0;
    });
    t.join();
    ASSERT_EQ(rc, 0) << strerror(errno);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(other);
    struct stat st;
    // The rest of the process keeps the sysfs it had.
    EXPECT_NE(stat("/sys/class/net/gi1_0_5", &st), 0);
    EXPECT_EQ(stat("/sys/class/net/lo", &st), 0);
}

// Devices named the way the families expect are named back by the library.
TEST_F(Netns, KernelNamesParse)
{
    char buf[48];
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    ASSERT_EQ(KRTconfig_ifname_parse_desc_try("gi1_0_1", &d), 0);
    ASSERT_EQ(KRTconfig_iface_stringize_desc(&d, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "gigabitethernet 1/0/1");
    ASSERT_EQ(KRTconfig_iface_desc_to_ifname(&d, buf, sizeof buf), 0);
    EXPECT_NE(if_nametoindex(buf), 0u);
}
