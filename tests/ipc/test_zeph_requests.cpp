// The IPC-hub requests against a fake hub: headers and payloads sent, the
// reply-length rules, result codes and broken frames.
#include "KRTinfo_object.h"
#include "KRTinfo_zeph.h"
#include "fake_ipchub.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using krt_peers::FakeIpcHub;
using krt_peers::HubReply;
using krt_peers::pattern;
using krt_test::v;

namespace {

std::vector<uint8_t> bytes_of(const std::string &s, bool nul = false)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

class Zeph : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KRTINFO_UNIT_ID", "3", 1);
        ASSERT_TRUE(hub.start());
        KRTinfo_zeph_init_interface();
        ASSERT_GE(KRTinfo_zeph_get_socket_ipchub(), 0);
        log.clear();
    }
    void TearDown() override
    {
        KRTinfo_zeph_close_interface();
        unsetenv("KRTINFO_UNIT_ID");
    }
    krt_peers::HubRequest last() const
    {
        auto r = hub.requests();
        return r.empty() ? krt_peers::HubRequest{} : r.back();
    }
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1,10:2"};
    FakeIpcHub hub;
};

TEST_F(Zeph, HeadersAndPayloadsOfEachRequest)
{
    uint8_t session[krt::kBrasSessionSize];
    memset(session, 0xab, sizeof session);
    uint8_t filter[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char *what;
        std::function<void()> call;
        uint16_t cmd;
        uint8_t dst, unit;
        uint32_t magic1, magic2;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"bridge", [] { void *b = nullptr; KRTinfo_cfgmgr_get_bridge(2000, &b, 7); free(b); }, 0x1400, 3, 3,
         0x00010101, 0, bytes_of("RU|bridges|bridge 7|#|OBJ_GET", true)},
        {"sync", [] { uint8_t s[73]; KRTinfo_bras_get_sync(5, s); }, 0x143A, 27, 1, 0x00010101, 0x12345678, {}},
        {"services",
         [&] { void *p = nullptr; KRTinfo_bras_get_services(5, &p, filter, 5); free(p); }, 0x1432, 27, 1,
         0x00010101, 0x12345678, {1, 2, 3, 4, 5}},
        {"sessions",
         [&] { void *p = nullptr; int32_t n; KRTinfo_bras_get_sessions(&n, 5, &p, filter, 5); free(p); },
         0x1431, 27, 1, 0x00010101, 0x12345678, {1, 2, 3, 4, 5}},
        {"sessions count", [] { uint8_t c[25]; KRTinfo_bras_get_sessions_count(5, c, "vrf a", 6); }, 0x1437, 27,
         1, 0x00010101, 0x12345678, bytes_of("vrf a", true)},
        {"services count",
         [&] { void *p = nullptr; int32_t n; KRTinfo_bras_get_services_count(&n, 5, &p, filter, 5); free(p); },
         0x1438, 27, 1, 0x00010101, 0x12345678, {1, 2, 3, 4, 5}},
        {"radius",
         [&] { void *p = nullptr; int32_t n; KRTinfo_bras_get_radius_servers(&n, 5, &p, filter, 5); free(p); },
         0x1436, 27, 1, 0x00010101, 0x12345678, {1, 2, 3, 4, 5}},
        {"clear one", [&] { KRTinfo_bras_clear_session(5, session); }, 0x1433, 27, 1, 0x00010101, 0x12345678,
         std::vector<uint8_t>(session, session + sizeof session)},
        {"clear vrf", [] { KRTinfo_bras_clear_sessions(5, "red"); }, 0x1434, 27, 1, 0x00010101, 0x12345678,
         bytes_of("red", true)},
        {"smart", [] { void *p = nullptr; int32_t n; KRTinfo_envmgr_get_smart(&p, &n); free(p); }, 0x1465, 23, 1,
         0x00010101, 0x12345678, {}},
        {"ifstats", [] { KRTinfo_if_mgr_reply_t r{}; KRTinfo_if_mgr_get_ifstats(7, 20, &r); free(r.data); },
         0x146F, 24, 1, 0x00010101, 0, {}},
        {"tunnels", [] { KRTinfo_if_mgr_reply_t r{}; KRTinfo_if_mgr_get_ifstats(0, 20, &r); free(r.data); },
         0x1470, 24, 1, 0x00010101, 0, {}},
        {"multilinks",
         [] {
             uint8_t p = 44;
             KRTinfo_if_mgr_reply_t r{};
             KRTinfo_if_mgr_get_data(krt::kCmdIfMgrMultilinks, 20, &r, &p, 1);
             free(r.data);
         },
         0x1471, 24, 1, 0x00010101, 0, {44}},
        {"peer", [] { KRTinfo_peer_is_active(0x01020304); }, 0x1322, 1, 0, 0, 0, {4, 3, 2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = hub.requests().size();
        c.call();
        ASSERT_EQ(hub.requests().size(), before + 1);
        krt_peers::HubRequest q = last();
        EXPECT_EQ(v(q.header.cmd), c.cmd);
        EXPECT_EQ(v(q.header.kind), ZEPH_KIND_REQUEST);
        EXPECT_EQ(v(q.header.dst), c.dst);
        EXPECT_EQ(v(q.header.unit), c.unit);
        EXPECT_EQ(v(q.header.magic1), c.magic1);
        EXPECT_EQ(v(q.header.magic2), c.magic2);
        EXPECT_EQ(v(q.header.length), c.payload.size());
        EXPECT_EQ(q.payload, c.payload);
        // Every byte the layout does not name is zero.
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(&q.header);
        for (size_t i : {3, 4, 5, 12, 13, 14, 15, 16, 17, 18, 19, 30, 43, 48, 51})
            EXPECT_EQ(raw[i], 0) << "byte " << i;
    }
}

TEST_F(Zeph, ListReplyLengthRules)
{
    struct Case {
        const char *what;
        uint8_t dst;
        uint16_t cmd;
        size_t rec;
        // Runs the request; returns its result and sets count and copy.
        std::function<int(int32_t *, void **)> call;
        const char *bad_len_text;
    } cases[] = {
        {"sessions", 27, 0x1431, 630,
         [](int32_t *n, void **p) { return KRTinfo_bras_get_sessions(n, 5, p, nullptr, 0); }, "len is invalid"},
        {"services", 27, 0x1432, 583,
         [](int32_t *n, void **p) {
             int rc = KRTinfo_bras_get_services(5, p, nullptr, 0);
             *n = rc;
             return rc < 0 ? -1 : 0;
         },
         "len is invalid"},
        {"services count", 27, 0x1438, 244,
         [](int32_t *n, void **p) { return KRTinfo_bras_get_services_count(n, 5, p, nullptr, 0); },
         "len is invalid"},
        {"radius", 27, 0x1436, 99,
         [](int32_t *n, void **p) { return KRTinfo_bras_get_radius_servers(n, 5, p, nullptr, 0); },
         "len is invalid"},
        {"smart", 23, 0x1465, 2909, [](int32_t *n, void **p) { return KRTinfo_envmgr_get_smart(p, n); },
         "IS_NE check failed: 0 (0 != "},
    };
    for (const auto &c : cases) {
        for (size_t len : {size_t{0}, c.rec, 2 * c.rec, c.rec - 1, c.rec + 1}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(len));
            log.clear();
            hub.always(c.dst, c.cmd, {.payload = pattern(len, 9)});
            int32_t n = -7;
            void *p = nullptr;
            int rc = c.call(&n, &p);
            bool whole = len % c.rec == 0;
            EXPECT_EQ(rc, whole ? 0 : -1);
            EXPECT_EQ(log.has(c.bad_len_text), !whole);
            if (whole) {
                EXPECT_EQ(n, static_cast<int32_t>(len / c.rec));
                if (len == 0) {
                    EXPECT_EQ(p, nullptr);
                } else {
                    ASSERT_NE(p, nullptr);
                    EXPECT_EQ(memcmp(p, pattern(len, 9).data(), len), 0);
                }
            } else {
                EXPECT_EQ(p, nullptr);
            }
            free(p);
        }
    }
}

TEST_F(Zeph, FixedReplyLengthRules)
{
    struct Case {
        uint16_t cmd;
        size_t size;
        std::function<int(void *)> call;
    } cases[] = {
        {0x143A, 73, [](void *d) { return KRTinfo_bras_get_sync(5, d); }},
        {0x1437, 25, [](void *d) { return KRTinfo_bras_get_sessions_count(5, d, "x", 2); }},
    };
    for (const auto &c : cases) {
        for (size_t len : {c.size - 1, c.size + 1, size_t{0}, c.size}) {
            SCOPED_TRACE(std::to_string(c.cmd) + " " + std::to_string(len));
            log.clear();
            hub.always(27, c.cmd, {.payload = pattern(len, 1)});
            std::vector<uint8_t> dst(c.size, 0xee);
            bool ok = len == c.size;
            EXPECT_EQ(c.call(dst.data()), ok ? 0 : -1);
            EXPECT_EQ(log.has("len is invalid"), !ok);
            EXPECT_EQ(dst, ok ? pattern(c.size, 1) : std::vector<uint8_t>(c.size, 0xee));
        }
    }
}

TEST_F(Zeph, ResultCodes)
{
    uint8_t session[630] = {};
    hub.always(27, 0x1433, {.rcode = 0});
    EXPECT_EQ(KRTinfo_bras_clear_session(5, session), 0);
    hub.always(27, 0x1434, {.rcode = 4});
    EXPECT_EQ(KRTinfo_bras_clear_sessions(5, "red"), -1);
    EXPECT_TRUE(log.has("<KRTinfo_brasd_send> error, rcode = 4"));
    EXPECT_TRUE(log.has("<KRTinfo_bras_clear_sessions> KRTinfo_brasd_send failed"));

    // A reply with records but a failure code is never used.
    hub.always(27, 0x1431, {.payload = pattern(630), .rcode = 1});
    int32_t n = -7;
    void *p = nullptr;
    EXPECT_EQ(KRTinfo_bras_get_sessions(&n, 5, &p, nullptr, 0), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, -7);

    // The environment manager's error text has no terminator of its own.
    hub.always(23, 0x1465, {.payload = bytes_of("disk gone"), .rcode = 2});
    EXPECT_EQ(KRTinfo_envmgr_get_smart(&p, &n), -1);
    EXPECT_TRUE(log.has("<KRTinfo_envmgr_get_smart> error message received '2' (disk gone)"));

    hub.always(3, 0x1400, {.payload = pattern(10), .rcode = 9});
    EXPECT_EQ(KRTinfo_cfgmgr_get_bridge(2000, &p, 1), 1);
    EXPECT_TRUE(log.has("<KRTinfo_cfgmgr_send> error, rcode = 9"));
    EXPECT_EQ(p, nullptr);

    hub.always(24, 0x146F, {.payload = pattern(10), .rcode = 1});
    KRTinfo_if_mgr_reply_t r{};
    EXPECT_EQ(KRTinfo_if_mgr_get_ifstats(1, 20, &r), 1);
    EXPECT_TRUE(log.has("<KRTinfo_if_mgr_get_data> KRTinfo_if_mgr_send failed"));
    EXPECT_EQ(r.data, nullptr);
}

TEST_F(Zeph, IfMgrAndBridgeCopies)
{
    hub.always(24, 0x1470, {.payload = pattern(300, 4)});
    KRTinfo_if_mgr_reply_t r{};
    ASSERT_EQ(KRTinfo_if_mgr_get_ifstats(0, 20, &r), 0);
    ASSERT_EQ(r.length, 300u);
    EXPECT_EQ(memcmp(r.data, pattern(300, 4).data(), 300), 0);
    free(r.data);
    hub.always(24, 0x1470, {.payload = {}});
    ASSERT_EQ(KRTinfo_if_mgr_get_ifstats(0, 20, &r), 0);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.data, nullptr);

    // A short bridge object still gives the caller a whole, zero-filled one.
    hub.always(3, 0x1400, {.payload = pattern(10, 1)});
    void *b = nullptr;
    ASSERT_EQ(KRTinfo_cfgmgr_get_bridge(2000, &b, 2), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memcmp(b, pattern(10, 1).data(), 10), 0);
    EXPECT_EQ(static_cast<uint8_t *>(b)[krt::size_bridge - 1], 0);
    free(b);
}

TEST_F(Zeph, BrokenFrames)
{
    struct Case {
        const char *what;
        HubReply reply;
        int rc;
    } cases[] = {
        {"oversized", [] { HubReply r; r.length = ZEPH_MAX_PAYLOAD + 1; return r; }(), ZEPH_ERR_TOO_LONG},
        {"wrong kind", [] { HubReply r{.payload = pattern(630)}; r.kind = 0; return r; }(), ZEPH_ERR_HEADER},
        {"wrong command", [] { HubReply r{.payload = pattern(630)}; r.cmd = 0x1432; return r; }(), ZEPH_ERR_HEADER},
        {"silent", [] { HubReply r; r.silent = true; return r; }(), ZEPH_ERR_TIMEOUT},
        // Last: the hub hangs up after a frame cut short.
        {"truncated", [] { HubReply r{.payload = pattern(100)}; r.length = 630; r.hang_up = true; return r; }(),
         ZEPH_ERR_IO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        hub.always(27, 0x1431, c.reply);
        int32_t n = -7;
        void *p = nullptr;
        EXPECT_EQ(KRTinfo_bras_get_sessions(&n, 2, &p, nullptr, 0), -1);
        EXPECT_TRUE(log.has("<KRTinfo_brasd_send> error, rc = " + std::to_string(c.rc)));
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(n, -7);
    }
    // The socket is not reopened behind the caller's back.
    hub.always(27, 0x143A, {.payload = pattern(73)});
    uint8_t sync[73];
    EXPECT_EQ(KRTinfo_bras_get_sync(5, sync), -1);
    EXPECT_EQ(KRTinfo_zeph_restart_ipchub_interface(), 0);
    EXPECT_EQ(KRTinfo_bras_get_sync(5, sync), 0);
}

TEST_F(Zeph, LateReplyIsNotTakenForTheNext)
{
    HubReply late{.payload = pattern(73, 1)};
    late.delay_ms = 1300;
    hub.once(27, 0x143A, late);
    hub.always(27, 0x143A, {.payload = pattern(73, 2)});
    uint8_t sync[73];
    EXPECT_EQ(KRTinfo_bras_get_sync(1, sync), -1); // gives up after 1 s
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(KRTinfo_bras_get_sync(5, sync), 0);
    EXPECT_EQ(std::vector<uint8_t>(sync, sync + 73), pattern(73, 2));
}

TEST_F(Zeph, PeerIsActive)
{
    struct Case {
        const char *what;
        HubReply reply;
        int active;
    } cases[] = {
        {"one", {.payload = {1, 0, 0, 0}}, 1},
        {"two", {.payload = {2, 0, 0, 0}}, 0},
        {"one and more", {.payload = {1, 0, 0, 0, 9}}, 1},
        {"empty", {}, 0},
        {"too short", {.payload = {1, 0}}, 0},
        {"failure code", {.payload = {1, 0, 0, 0}, .rcode = 1}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hub.always(1, 0x1322, c.reply);
        EXPECT_EQ(KRTinfo_peer_is_active(5), c.active);
    }
    EXPECT_TRUE(log.has("<KRTinfo_peer_is_active> length is invalid (0)"));
    EXPECT_TRUE(log.has("<KRTinfo_peer_is_active> length is invalid (2)"));
    EXPECT_TRUE(log.has("<KRTinfo_peer_is_active> KRTinfo_ipchub_send failed"));
    KRTinfo_zeph_stop_ipchub_interface(); // hub unreachable
    EXPECT_EQ(KRTinfo_peer_is_active(5), 0);
}

TEST_F(Zeph, GenericRequest)
{
    void *reply = nullptr;
    uint8_t data[3] = {7, 8, 9};
    // One-way: no reply pointer needed and no waiting.
    hub.always(23, 0x2000, [] { HubReply r; r.delay_ms = 3000; return r; }());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KRTinfo_send_zeph_msg_to_xxx(0x2000, data, 3, 5000, nullptr, 23, ZEPH_KIND_ONEWAY), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    ASSERT_TRUE(hub.wait_requests(1, 2000));
    EXPECT_EQ(v(last().header.kind), ZEPH_KIND_ONEWAY);
    EXPECT_EQ(v(last().header.magic2), krt::kZephMagic2);
    EXPECT_EQ(last().payload, std::vector<uint8_t>({7, 8, 9}));

    EXPECT_EQ(KRTinfo_send_zeph_msg_to_xxx(0x2000, nullptr, 0, 1000, nullptr, 23, 0), -1);
    EXPECT_TRUE(log.has("<KRTinfo_send_zeph_msg_to_xxx> input pointer is NULL"));
    reply = data;
    EXPECT_EQ(KRTinfo_send_zeph_msg_to_xxx(0x2000, nullptr, 0, 1000, &reply, 23, 0), -1);
    EXPECT_TRUE(log.has("pointer to zeph_answer has not NULL"));
    reply = nullptr;
    EXPECT_EQ(KRTinfo_send_zeph_msg_to_xxx(0x2000, data, 0, 1000, &reply, 23, 0), -1);
    EXPECT_EQ(KRTinfo_send_zeph_msg_to_xxx(0x2000, nullptr, 3, 1000, &reply, 23, 0), -1);
    EXPECT_EQ(log.count("payload is incorrect"), 2u);

    // The result code is left to the caller.
    hub.always(23, 0x2001, {.payload = pattern(4), .rcode = 6});
    ASSERT_EQ(KRTinfo_send_zeph_msg_to_xxx(0x2001, data, 3, 1000, &reply, 23, 0), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(reply)[14], 6);
    free(reply);
}

TEST_F(Zeph, ArgumentChecks)
{
    uint8_t buf[8] = {};
    void *set = buf;
    int32_t n = 0;
    struct Case {
        std::function<int()> call;
        int rc;
        const char *text;
    } cases[] = {
        {[] { return KRTinfo_cfgmgr_get_bridge(100, nullptr, 1); }, 1, "PTR_IS_NULL: bridge"},
        {[] { return KRTinfo_bras_get_sync(5, nullptr); }, -1, "PTR_IS_NULL: sync"},
        {[] { return KRTinfo_bras_get_services(5, nullptr, nullptr, 0); }, -1, "PTR_IS_NULL: services"},
        {[&] { return KRTinfo_bras_get_sessions(nullptr, 5, &set, nullptr, 0); }, -1,
         "PTR_IS_NULL: sessions_count"},
        {[&] { return KRTinfo_bras_get_sessions(&n, 5, nullptr, nullptr, 0); }, -1, "PTR_IS_NULL: sessions"},
        {[] { return KRTinfo_bras_get_sessions_count(5, nullptr, "x", 2); }, -1, "PTR_IS_NULL: sessions_count"},
        {[&] { return KRTinfo_bras_get_services_count(nullptr, 5, &set, nullptr, 0); }, -1, "PTR_IS_NULL: count"},
        {[&] { return KRTinfo_bras_get_services_count(&n, 5, nullptr, nullptr, 0); }, -1,
         "PTR_IS_NULL: services_count"},
        {[&] { return KRTinfo_bras_get_radius_servers(nullptr, 5, &set, nullptr, 0); }, -1,
         "PTR_IS_NULL: radius_servers_count"},
        {[&] { return KRTinfo_bras_get_radius_servers(&n, 5, nullptr, nullptr, 0); }, -1,
         "PTR_IS_NULL: radius_servers"},
        {[] { return KRTinfo_bras_clear_session(5, nullptr); }, -1, "PTR_IS_NULL: session"},
        {[] { return KRTinfo_bras_clear_sessions(5, nullptr); }, -1, "PTR_IS_NULL: vrf_instance"},
        {[&] { return KRTinfo_envmgr_get_smart(&set, &n); }, -1, "PTR_NOT_NULL: *hdds_data_out"},
        {[] { return KRTinfo_envmgr_get_smart(nullptr, nullptr); }, -1, "PTR_IS_NULL: hdds_data_out"},
        {[] { void *p = nullptr; return KRTinfo_envmgr_get_smart(&p, nullptr); }, -1,
         "PTR_IS_NULL: devices_cnt_out"},
        {[] { return KRTinfo_if_mgr_get_ifstats(1, 20, nullptr); }, 1, "PTR_IS_NULL: reply"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_TRUE(log.has(c.text));
    }
    EXPECT_TRUE(hub.requests().empty()); // refused before anything was sent
    EXPECT_EQ(set, static_cast<void *>(buf));
}

} // namespace
