// Per-VRF work on a short-lived worker (SYSTEM test: its own mount and
// network namespace, a VRF "red" with a device only it has).
#include "KRTinfo_netns.h"

#include "krt_test_run.h"
#include "krt_test_netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using krt::NsEnter;
using krt::vrf_run;
using krt_test::run;

bool has_link(const char *name) { return if_nametoindex(name) != 0; }

class VrfRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(krt_test::own_netns_dir()) << strerror(errno);
        ASSERT_EQ(run({"ip", "netns", "add", "red"}), 0);
        ASSERT_EQ(run({"ip", "-n", "red", "link", "add", "gi1_0_5", "type", "veth", "peer", "name", "gi1_0_6"}), 0);
    }
};

TEST_F(VrfRun, WorkRunsInTheVrfAndItsResultComesBack)
{
    const auto me = std::this_thread::get_id();
    auto r = vrf_run("t", "red", NsEnter::Net, [me] {
        return std::make_pair(has_link("gi1_0_5"), std::this_thread::get_id() != me);
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_TRUE(r->second); // on a worker
    EXPECT_FALSE(has_link("gi1_0_5")); // the caller never moved

    // With the mount namespace, /sys shows the VRF's devices.
    auto sys = vrf_run("t", "red", NsEnter::NetAndMount,
                       [] { return access("/sys/class/net/gi1_0_5", F_OK) == 0; });
    ASSERT_TRUE(sys);
    EXPECT_TRUE(*sys);
    EXPECT_NE(access("/sys/class/net/lo", F_OK), -1);
    EXPECT_EQ(access("/sys/class/net/gi1_0_5", F_OK), -1);

    // The default VRF's work runs in the calling thread.
    for (const char *dflt : {"", "1"}) {
        auto here = vrf_run("t", dflt, NsEnter::Net, [me] { return std::this_thread::get_id() == me; });
        ASSERT_TRUE(here) << dflt;
        EXPECT_TRUE(*here) << dflt;
    }
}

TEST_F(VrfRun, NoResultForAVrfThatCannotBeEntered)
{
    for (const char *bad : {"blue", "../../proc/1/ns/net", "a/b", ".."}) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto r = vrf_run("t", bad, NsEnter::Net, [ran] { return *ran = true; });
        EXPECT_FALSE(r) << bad;
        EXPECT_FALSE(*ran) << bad;
    }
}

TEST_F(VrfRun, ASlowWorkerIsGivenUpAndFreesItsBlockWhenItEnds)
{
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vrf_run(
        "t", "red", NsEnter::Net,
        [held = std::move(held)] {
            std::this_thread::sleep_for(std::chrono::seconds(krt::kNsRoundSeconds + 1));
            return *held;
        },
        1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r);
    EXPECT_LT(waited, std::chrono::seconds(krt::kNsRoundSeconds + 1));
    EXPECT_FALSE(watch.expired()); // the worker still holds its callable
    for (int i = 0; i < 50 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(watch.expired());
}

} // namespace
