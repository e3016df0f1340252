// nbus transport and the requests to the SLA manager, the track manager and
// the service manager, against fake services.
#include "KRTinfo_nbus.h"
#include "KRTinfo_object.h"
#include "fake_ipchub.h"
#include "fake_nbus.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using krt_peers::FakeNbusService;
using krt_peers::FakeServiceManager;
using krt_peers::NbusReply;
using krt_peers::pattern;

namespace {

std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

class Nbus : public ::testing::Test {
protected:
    void SetUp() override { KRTinfo_nbus_init(); }
    void TearDown() override { KRTinfo_nbus_deinit(); }
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1,10:2"};
};

TEST(NbusTransport, InitNeedsTheBusAndDeinitDropsTheHandle)
{
    krt_peers::TempRoot root;
    krt_test::LogCapture log("12:1,10:2");
    std::filesystem::remove_all(root.path() + "/var/sockets");
    KRTinfo_nbus_init();
    EXPECT_TRUE(log.has("%OI-I-REFLECTION: <KRTinfo_nbus_init>"));
    EXPECT_TRUE(log.has("<KRTinfo_nbus_init> nbus_init failed: No such file or directory"));
    EXPECT_EQ(KRTinfo_nbus_get_transport(), nullptr);
    // Requests then fail in the transport.
    void *res = nullptr;
    int32_t count = -1;
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("nbus_request failed: Invalid argument"));
    KRTinfo_nbus_deinit();
    EXPECT_TRUE(log.has("<KRTinfo_nbus_deinit> nbus_deinit failed: Invalid argument"));

    std::filesystem::create_directories(root.path() + "/var/sockets");
    KRTinfo_nbus_init();
    EXPECT_NE(KRTinfo_nbus_get_transport(), nullptr);
    KRTinfo_nbus_deinit();
    EXPECT_EQ(KRTinfo_nbus_get_transport(), nullptr);
}

TEST_F(Nbus, SlaResultsByReplyLength)
{
    FakeNbusService sla(krt::kNbusSlaManager);
    ASSERT_TRUE(sla.start());
    struct Case {
        size_t len;
        int rc;
        int32_t count;
    } cases[] = {{0, 0, 0}, {121, 0, 1}, {242, 0, 2}, {120, -1, -7}, {243, -1, -7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        log.clear();
        sla.always(krt::kSlaCmdLatest, {.payload = pattern(c.len, 3)});
        void *res = reinterpret_cast<void *>(0x1); // must stay untouched unless records came
        int32_t count = -7;
        EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, "t1", 5), c.rc);
        EXPECT_EQ(count, c.count);
        if (c.count > 0) {
            ASSERT_NE(res, reinterpret_cast<void *>(0x1));
            EXPECT_EQ(memcmp(res, pattern(c.len, 3).data(), c.len), 0);
            free(res);
        } else {
            EXPECT_EQ(res, reinterpret_cast<void *>(0x1));
        }
        EXPECT_EQ(log.has("<KRTinfo_sla_get_test_results> len is invalid"), c.rc != 0);
    }
    // The name goes with its terminator; no name, no payload; the command as given.
    void *res = nullptr;
    int32_t count = 0;
    sla.always(krt::kSlaCmdHistory, {.payload = {}});
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdHistory, nullptr, 5), 0);
    auto reqs = sla.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cmd, krt::kSlaCmdLatest);
    EXPECT_EQ(reqs[0].payload, std::vector<uint8_t>({'t', '1', 0}));
    EXPECT_EQ(reqs.back().cmd, krt::kSlaCmdHistory);
    EXPECT_TRUE(reqs.back().payload.empty());
}

TEST_F(Nbus, DeliveredWithoutReplyIsRetriedThreeTimes)
{
    FakeNbusService sla(krt::kNbusSlaManager);
    ASSERT_TRUE(sla.start());
    NbusReply none;
    none.no_reply = true;
    sla.once(krt::kSlaCmdLatest, none);
    sla.once(krt::kSlaCmdLatest, none);
    sla.always(krt::kSlaCmdLatest, {.payload = pattern(121)});
    void *res = nullptr;
    int32_t count = 0;
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 5), 0);
    EXPECT_EQ(count, 1);
    free(res);
    EXPECT_EQ(sla.requests().size(), 3u);
    EXPECT_EQ(log.count("<KRTinfo_sla_get_test_results> DBG: retry request"), 2u);

    // A service that never answers: the first send and three more, then -1.
    log.clear();
    sla.always(krt::kSlaCmdLatest, none);
    res = nullptr;
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 5), -1);
    EXPECT_EQ(sla.requests().size(), 3u + 4u);
    EXPECT_EQ(log.count("DBG: retry request"), 3u);
    EXPECT_EQ(res, nullptr);
}

TEST_F(Nbus, RequestFailures)
{
    void *res = nullptr;
    int32_t count = 0;
    // Service absent.
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("nbus_request failed: No such file or directory"));

    FakeNbusService sla(krt::kNbusSlaManager);
    ASSERT_TRUE(sla.start());
    NbusReply bad;
    bad.status = EIO;
    sla.always(krt::kSlaCmdLatest, bad);
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("nbus_request failed: Input/output error"));

    NbusReply slow{.payload = pattern(121)};
    slow.delay_ms = 1500;
    sla.always(krt::kSlaCmdLatest, slow);
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("nbus_request failed: Connection timed out"));

    NbusReply cut{.payload = pattern(100)};
    cut.length = 121; // claims more than it sends, then hangs up
    sla.always(krt::kSlaCmdLatest, cut);
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("nbus_request failed: Protocol error"));

    NbusReply huge;
    huge.length = NBUS_MAX_PAYLOAD + 1;
    sla.always(krt::kSlaCmdLatest, huge);
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("nbus_request failed: Message too long"));
    EXPECT_EQ(res, nullptr);

    EXPECT_EQ(KRTinfo_sla_get_test_results(nullptr, &count, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: test_results"));
    EXPECT_EQ(KRTinfo_sla_get_test_results(&res, nullptr, krt::kSlaCmdLatest, nullptr, 1), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: count"));
}

TEST_F(Nbus, Tracks)
{
    FakeNbusService tm(krt::kNbusTrackManager);
    ASSERT_TRUE(tm.start());
    cJSON *root = nullptr;
    // Valid JSON with no terminator in the payload: parsed by its length.
    tm.always(krt::kTmCmdGetTracks, {.payload = bytes_of("{\"tracks\":[1,2]}")});
    ASSERT_EQ(KRTinfo_tm_get_tracks(&root), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "tracks")), 2);
    cJSON_Delete(root);
    ASSERT_EQ(tm.requests().size(), 1u);
    EXPECT_TRUE(tm.requests()[0].payload.empty());

    root = nullptr;
    tm.always(krt::kTmCmdGetTracks, {.payload = bytes_of("not json")});
    EXPECT_EQ(KRTinfo_tm_get_tracks(&root), -1);
    EXPECT_TRUE(log.has("<KRTinfo_tm_get_tracks> cJSON_Parse failed"));
    // JSON cut off where a terminator-reading parser would run on.
    tm.always(krt::kTmCmdGetTracks, {.payload = bytes_of("{\"a\":")});
    EXPECT_EQ(KRTinfo_tm_get_tracks(&root), -1);
    tm.always(krt::kTmCmdGetTracks, {.payload = {}});
    EXPECT_EQ(KRTinfo_tm_get_tracks(&root), -1);
    EXPECT_TRUE(log.has("<KRTinfo_tm_get_tracks> no data received"));
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(KRTinfo_tm_get_tracks(nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: root_json"));
}

TEST_F(Nbus, ServiceState)
{
    uint8_t st = 0x55;
    EXPECT_EQ(KRTinfo_ntp_get_is_active(&st), -1); // manager absent
    EXPECT_EQ(st, 0x55);

    FakeServiceManager mgr;
    mgr.set_state("SLA_MGR", 1);
    mgr.set_state("NTP", 0);
    ASSERT_TRUE(mgr.start());
    EXPECT_EQ(KRTinfo_sla_mgr_get_is_active(&st), 0);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(KRTinfo_ntp_get_is_active(&st), 0);
    EXPECT_EQ(st, 0);
    mgr.set_state("NTP", 3);
    EXPECT_EQ(KRTinfo_ntp_get_is_active(&st), 0);
    EXPECT_EQ(st, 3);
    auto reqs = mgr.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].payload, bytes_of(std::string("SLA_MGR", 8)));

    // The manager does not know the service: unchanged byte, -1.
    FakeServiceManager empty;
    mgr.stop();
    ASSERT_TRUE(empty.start());
    st = 0x55;
    EXPECT_EQ(KRTinfo_sla_mgr_get_is_active(&st), -1);
    EXPECT_EQ(st, 0x55);

    EXPECT_EQ(KRTinfo_sla_mgr_get_is_active(nullptr), -1);
    EXPECT_EQ(KRTinfo_ntp_get_is_active(nullptr), -1);
    EXPECT_EQ(log.count("PTR_IS_NULL: is_active"), 2u);
}

} // namespace
