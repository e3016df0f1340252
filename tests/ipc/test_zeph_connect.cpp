// The IPC-hub connection: start, stop, restart and the attempts at start-up.
#include "KRTinfo_zeph.h"
#include "fake_ipchub.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using krt_peers::FakeIpcHub;

namespace {

double seconds_of(void (*fn)())
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(ZephConnect, ConnectsRestartsAndStops)
{
    krt_peers::TempRoot root;
    krt_test::LogCapture log("12:1,10:2");
    FakeIpcHub hub;
    ASSERT_TRUE(hub.start());
    KRTinfo_zeph_init_interface();
    EXPECT_TRUE(log.has("%OI-I-REFLECTION: <KRTinfo_zeph_init_interface>"));
    EXPECT_TRUE(log.has("<KRTinfo_zeph_connect_to_ipchub> trying connect to IPC-HUB interface..."));
    int fd = KRTinfo_zeph_get_socket_ipchub();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(KRTinfo_zeph_get_transport_socket_to_server(), fd);
    EXPECT_EQ(KRTinfo_zeph_get_socket_mutex(), KRTinfo_zeph_get_transport_socket_mutex());
    EXPECT_TRUE(std::filesystem::exists(root.resolve(krt::kZephClientPath)));
    EXPECT_EQ(hub.connections(), 1u);

    EXPECT_EQ(KRTinfo_zeph_restart_ipchub_interface(), 0);
    EXPECT_GE(KRTinfo_zeph_get_socket_ipchub(), 0);
    EXPECT_EQ(hub.connections(), 2u);
    // A second start replaces the connection instead of leaking it.
    EXPECT_EQ(KRTinfo_zeph_start_ipchub_interface(), 0);
    EXPECT_EQ(hub.connections(), 3u);

    EXPECT_TRUE(std::filesystem::exists(root.resolve(krt::kZephClientPath)));
    EXPECT_EQ(KRTinfo_zeph_stop_ipchub_interface(), 0);
    EXPECT_EQ(KRTinfo_zeph_get_socket_ipchub(), -1);
    // The closed connection's socket file goes with it.
    EXPECT_FALSE(std::filesystem::exists(root.resolve(krt::kZephClientPath)));
    EXPECT_EQ(KRTinfo_zeph_stop_ipchub_interface(), 0); // already closed
    KRTinfo_zeph_close_interface();
}

TEST(ZephConnect, ConnectionLimitMeansOneAttempt)
{
    krt_peers::TempRoot root;
    krt_test::LogCapture log("12:1,10:2");
    FakeIpcHub hub;
    hub.set_admission(FakeIpcHub::Admission::Limit);
    ASSERT_TRUE(hub.start());
    double s = seconds_of(KRTinfo_zeph_init_interface);
    EXPECT_LT(s, 1.0);
    EXPECT_EQ(hub.connections(), 1u);
    EXPECT_EQ(KRTinfo_zeph_get_socket_ipchub(), -1);
    EXPECT_TRUE(log.has("<KRTinfo_zeph_start_ipchub_interface> socket_connect failed, rc = -3, errno = "));
    EXPECT_EQ(log.count("<KRTinfo_zeph_connect_to_ipchub> connection limit exceeded, retry later."), 1u);
    EXPECT_EQ(log.count("retrying to connect"), 0u);
    EXPECT_EQ(KRTinfo_zeph_start_ipchub_interface(), -3);
    KRTinfo_zeph_close_interface();
}

TEST(ZephConnect, AbsentHubGetsSevenAttemptsOneSecondApart)
{
    krt_peers::TempRoot root;
    krt_test::LogCapture log("12:1,10:2");
    double s = seconds_of(KRTinfo_zeph_init_interface);
    EXPECT_GE(s, 5.9);
    EXPECT_LT(s, 8.0);
    EXPECT_EQ(log.count("<KRTinfo_zeph_start_ipchub_interface> socket_connect failed, rc = -1, errno = 2("
                        "No such file or directory)"),
              7u);
    EXPECT_EQ(log.count("<KRTinfo_zeph_connect_to_ipchub> retrying to connect to IPC-HUB interface..."), 7u);
    EXPECT_EQ(log.count("<KRTinfo_zeph_connect_to_ipchub> starting IPC-HUB interface failed: -1"), 1u);
    EXPECT_EQ(KRTinfo_zeph_get_socket_ipchub(), -1);

    // It stays closed until a restart finds the hub.
    FakeIpcHub hub;
    ASSERT_TRUE(hub.start());
    EXPECT_EQ(KRTinfo_zeph_get_socket_ipchub(), -1);
    EXPECT_EQ(KRTinfo_zeph_restart_ipchub_interface(), 0);
    EXPECT_GE(KRTinfo_zeph_get_socket_ipchub(), 0);
    KRTinfo_zeph_close_interface();
}

TEST(ZephConnect, SocketInitFailure)
{
    krt_peers::TempRoot root;
    krt_test::LogCapture log("12:1,10:2");
    std::filesystem::remove_all(root.path() + "/var/sockets");
    EXPECT_EQ(KRTinfo_zeph_start_ipchub_interface(), -1);
    EXPECT_TRUE(log.has("<KRTinfo_zeph_start_ipchub_interface> socket_init failed, rc = -1, errno = 2("
                        "No such file or directory)"));
    EXPECT_EQ(KRTinfo_zeph_get_socket_ipchub(), -1);
}

} // namespace
