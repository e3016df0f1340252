// Firewall state-sync statistics against the fake state-sync service on its
// nbus socket under a temporary KRTINFO_ROOT.
#include "KRTinfo_common_failover.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTobject.h"
#include "fake_nbus.h"
#include "krt_test_log.h"
#include "security/KRTinfo_zones.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using krt_peers::FakeNbusService;
using krt_peers::NbusReply;

extern "C" {
// Runs the state-sync statistics calls against a fake service with canned replies and checks the
// elements they leave in the container's slots. SetUp installs the default replies, starts the
// service and makes the container; the instance list is left to each test, which sets it before
// calling prepare(). Since prepare() empties the container first, an element pointer from el() has
// to be fetched again after it. Later replies replace earlier ones for the same command, so the
// order of the steps within a test matters.
int KRTinfo_firewall_failovers_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_failovers_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_failovers_clear(void *, int, KRTinfo_err_t *) noexcept;
int KRTinfo_firewall_failovers_elements_clear(void *, char *, KRTinfo_err_t *) noexcept;
int KRTinfo_firewall_failovers_filter_init(void *, char *) noexcept;
int KRTinfo_firewall_failovers_filter_is_filtered_object(void *, void *) noexcept;
int KRTinfo_firewall_failover_caches_stats_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_firewall_failover_caches_stats_clear(void *, int, KRTinfo_err_t *) noexcept;
int KRTinfo_firewall_failover_default(void *, void *, KRTinfo_err_t *) noexcept;
int KRTinfo_firewall_failover_caches_stats_gc(void *, KRTinfo_err_t *, char *) noexcept;
}

namespace
{

// Copies the object's memory as it stands, so a reply has exactly the layout and length of the
// struct.
template <class T> std::vector<uint8_t> bytes(const T &v)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    return std::vector<uint8_t>(p, p + sizeof v);
}
// Packs the names into zero-filled records of 32 bytes: {"1", "red"} gives 64 bytes with "red" at
// offset 32. A name has to be shorter than 32 characters to keep its terminating zero.
std::vector<uint8_t> names(std::vector<std::string> l)
{
    std::vector<uint8_t> out(32 * l.size(), 0);
    for (size_t i = 0; i < l.size(); ++i)
        memcpy(out.data() + 32 * i, l[i].data(), l[i].size());
    return out;
}

class Failovers : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Zeroed first, so the counters not set below go out as 0 and not as stack contents.
        fw_sync_stats_t s{};
        strcpy(s.iface, "gi1_0_3");
        s.status = 2;
        // Exactly one day after the epoch, which gives day 2 of the month in UTC; broken down in a
        // zone west of it, the day would still be 1.
        s.last_sync = 86400;
        s.bytes_sent = 1000;
        s.recv_errors = 6;
        svc.always(KRTINFO_FW_SYNC_CMD_STATS, {.payload = bytes(s)});
        // The two queues carry four different numbers, so a swapped queue or a swapped field shows
        // up in the checks for 4 and 5.
        svc.always(KRTINFO_FW_SYNC_CMD_RESEND_QUEUE, {.payload = bytes(fw_sync_queue_t{3, 4})});
        svc.always(KRTINFO_FW_SYNC_CMD_HOLD_QUEUE, {.payload = bytes(fw_sync_queue_t{5, 6})});
        fw_sync_cache_t c{};
        c.disabled = 1;
        // Each value tells its own index: commit_failed is expected as 112, which is value 12, the
        // last one.
        for (uint32_t i = 0; i < 13; ++i)
            c.value[i] = 100 + i;
        svc.always(KRTINFO_FW_SYNC_CMD_CACHE, {.payload = bytes(c)});
        svc.always(KRTINFO_FW_SYNC_CMD_CLEAR_ALL, {});
        svc.always(KRTINFO_FW_SYNC_CMD_CLEAR_CACHE, {});
        ASSERT_TRUE(svc.start());
        o_ = static_cast<firewall_failovers_t *>(calloc(1, sizeof(firewall_failovers_t)));
        KRTinfo_init_firewall_failovers(o_, nullptr);
        krt::err_reset(&err_);
    }
    void TearDown() override
    {
        // The elements go first, while the container still points at them; after free() nothing
        // would lead to them.
        KRTinfo_firewall_failovers_gc(o_, &err_, nullptr);
        free(o_);
    }
    static void TearDownTestSuite()
    {
        for (auto *f : {KRTinfo_firewall_failovers_reflection_init, KRTinfo_firewall_failover_reflection_init,
                        KRTinfo_firewall_failover_caches_stats_reflection_init,
                        KRTinfo_firewall_failover_cache_stats_reflection_init})
            KRTobject_reflection_clear(f());
    }
    // Empties the container and the error record first, so nothing left by an earlier call can
    // pass for a result of this one. The query is copied because the call takes a writable string.
    int prepare(const char *q)
    {
        KRTinfo_firewall_failovers_gc(o_, &err_, nullptr);
        krt::err_reset(&err_);
        std::string t = q;
        return KRTinfo_firewall_failovers_prepare(o_, &err_, t.data());
    }
    // Gives nullptr for an empty slot, which the tests use to see where the list ends. The
    // container keeps ownership.
    firewall_failover_t *el(size_t i) { return static_cast<firewall_failover_t *>(krt::slot_get(o_, i)); }
    size_t count_of(uint32_t cmd)
    {
        size_t n = 0;
        for (auto &r : svc.requests())
            n += r.cmd == cmd;
        return n;
    }
    std::string text() const { return err_.text; }

    // Stands before svc because members are built in this order and destroyed in reverse: the
    // temporary root exists before the service object and outlasts it.
    krt_peers::TempRoot root;
    FakeNbusService svc{KRTINFO_FW_SYNC_SERVICE};
    firewall_failovers_t *o_ = nullptr;
    KRTinfo_err_t err_{};
};

TEST_F(Failovers, WhichInstancesAreShown)
{
    svc.once(KRTINFO_FW_SYNC_CMD_INSTANCES, {}); // no instance
    // A reply without payload is a valid list of no names, so the call succeeds.
    EXPECT_EQ(prepare("all"), 0);
    EXPECT_EQ(el(0), nullptr);

    svc.always(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = names({"1", "red"})});
    ASSERT_EQ(prepare(""), 0); // names only
    ASSERT_NE(el(1), nullptr);
    EXPECT_STREQ(el(1)->vrf, "red");
    // This count can be 0 only because the "all" query before it found no instance; it has to stay
    // ahead of the next "all".
    EXPECT_EQ(count_of(KRTINFO_FW_SYNC_CMD_STATS), 0u);

    ASSERT_EQ(prepare("all"), 0);
    firewall_failover_t *e = el(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(krt::packed_get<uint32_t>(&e->status), 2u);
    EXPECT_EQ(krt::packed_get<uint64_t>(&e->bytes_sent), 1000u);
    EXPECT_EQ(krt::packed_get<uint64_t>(&e->recv_errors), 6u);
    EXPECT_EQ(krt::packed_get<uint32_t>(&e->resend_queue_enospace), 4u);
    EXPECT_EQ(krt::packed_get<uint32_t>(&e->hold_queue_active), 5u);
    EXPECT_EQ(krt::packed_get<int>(&e->last_sync.tm_mday), 2); // 1970-01-02
    // The service sent the text "gi1_0_3"; the element holds it parsed, with the interface kind in
    // the first byte.
    EXPECT_EQ(e->iface.b[0], KRTCONFIG_IFACE_GIGABITETHERNET);

    // A named instance lands in slot 0 whatever its place in the list: "red" is second in the
    // reply. Slot 1 stays empty in both cases.
    const struct {
        const char *q;
        int rc;
        const char *vrf; // element 0, or nullptr for none
        const char *err;
    } cases[] = {
        {"red", 0, "red", ""},
        {"blue", -1, nullptr, "VRF 'blue' does not exist!"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(prepare(k.q), k.rc) << k.q;
        EXPECT_EQ(text(), k.err) << k.q;
        if (k.vrf)
            EXPECT_STREQ(el(0)->vrf, k.vrf);
        else
            EXPECT_EQ(el(0), nullptr);
        EXPECT_EQ(el(1), nullptr) << k.q;
    }
    // With "1" gone from the list, asking for it succeeds with nothing to show, whereas the
    // missing "blue" above was an error.
    svc.always(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = names({"red"})});
    EXPECT_EQ(prepare("1"), 0); // the default namespace without an instance
    EXPECT_EQ(el(0), nullptr);

    // A list of another shape fails.
    svc.once(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = std::vector<uint8_t>(33, 'a')});
    // 33 bytes are one record of 32 and one byte over.
    EXPECT_EQ(prepare("all"), -1);
}

TEST_F(Failovers, StatisticsFailuresSayWhere)
{
    svc.always(KRTINFO_FW_SYNC_CMD_STATS, {.status = EIO});
    // The text names the VRF, except for the default one, "1".
    const struct {
        const char *vrf, *err;
    } cases[] = {
        {"red", "cannot get statistics for vrf red from service"},
        {"1", "cannot get statistics from service"},
    };
    for (const auto &k : cases) {
        svc.always(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = names({k.vrf})});
        EXPECT_EQ(prepare("all"), -1);
        EXPECT_EQ(text(), k.err);
    }
    // A reply of another length is a failure too.
    svc.always(KRTINFO_FW_SYNC_CMD_STATS, {.payload = std::vector<uint8_t>(91, 0)});
    // The list still names "1" from the last round of the loop, so the call does get as far as the
    // statistics.
    EXPECT_EQ(prepare("all"), -1);
}

TEST_F(Failovers, Caches)
{
    svc.always(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = names({"red"})});
    ASSERT_EQ(prepare("red"), 0);
    // Embedded in element 0, so the pointer lasts only as long as that element; the fixture's
    // prepare() must not run again below.
    auto *caches = &el(0)->caches_stats;
    ASSERT_EQ(KRTinfo_firewall_failover_caches_stats_prepare(caches, &err_, nullptr), 0);
    auto *c1 = static_cast<firewall_failover_cache_stats_t *>(krt::slot_get(caches, 1));
    ASSERT_NE(c1, nullptr);
    // Slot 1 holds type 2: the slots count from 0, the types from 1.
    EXPECT_EQ(krt::packed_get<uint32_t>(&c1->type), 2u);
    EXPECT_EQ(c1->cache_disabled, 1);
    EXPECT_EQ(krt::packed_get<uint32_t>(&c1->commit_failed), 112u);
    ASSERT_EQ(KRTinfo_firewall_failover_caches_stats_clear(caches, 1, &err_), 0);
    EXPECT_EQ(krt::slot_get(caches, 1), nullptr);

    // A failing first cache leaves no second one.
    KRTinfo_firewall_failover_caches_stats_clear(caches, 0, &err_);
    // Both slots are empty by now. Only the first cache request fails, and one for a second cache
    // would succeed, so an empty slot 1 shows that the call stopped at the failure.
    svc.once(KRTINFO_FW_SYNC_CMD_CACHE, {.status = EIO});
    krt::err_reset(&err_);
    EXPECT_EQ(KRTinfo_firewall_failover_caches_stats_prepare(caches, &err_, nullptr), -1);
    EXPECT_EQ(text(), "can't get statistics of internal cache for vrf red from service");
    // The failed cache's own element remains, so a caller that gets -1 still has to clean up the
    // container.
    EXPECT_NE(krt::slot_get(caches, 0), nullptr);
    EXPECT_EQ(krt::slot_get(caches, 1), nullptr);

    // A caches container below another type is refused.
    krt_test::LogCapture log;
    firewall_failover_caches_stats_t lone{};
    KRTinfo_init_firewall_failover_caches_stats(&lone, o_);
    // On the heap, unlike its container, because it is left to the gc call at the end to release
    // it.
    auto *stray = static_cast<firewall_failover_cache_stats_t *>(calloc(1, sizeof(firewall_failover_cache_stats_t)));
    KRTinfo_init_firewall_failover_cache_stats(stray, &lone);
    krt::slot_set(&lone, 0, stray);
    EXPECT_EQ(KRTinfo_firewall_failover_caches_stats_clear(&lone, 0, &err_), -1);
    EXPECT_TRUE(log.has("3 Invalid path to expected type! Argument 0 has type [20] but found [19]"));
    KRTinfo_firewall_failover_caches_stats_gc(&lone, &err_, nullptr);
}

TEST_F(Failovers, ARefusedClearKeepsTheElement)
{
    svc.always(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = names({"red", "blue"})});
    ASSERT_EQ(prepare(""), 0);
    svc.always(KRTINFO_FW_SYNC_CMD_CLEAR_ALL, {.status = EPERM});
    krt_test::LogCapture log("all");
    // While the service refuses, all three ways to clear return -1 and slots 0 and 1 stay filled.
    EXPECT_EQ(KRTinfo_firewall_failovers_clear(o_, 0, &err_), -1);
    EXPECT_NE(el(0), nullptr);
    EXPECT_TRUE(log.has("KRTinfo_common_firewall_failover_clear_all_stats failed"));
    EXPECT_EQ(KRTinfo_firewall_failovers_elements_clear(o_, nullptr, &err_), -1);
    EXPECT_NE(el(1), nullptr);
    EXPECT_EQ(KRTinfo_firewall_failover_default(el(0), nullptr, &err_), -1);

    svc.always(KRTINFO_FW_SYNC_CMD_CLEAR_ALL, {});
    // Resets the element without taking it out: the clear after it still finds slot 0 filled,
    // while on an empty slot it returns -1.
    EXPECT_EQ(KRTinfo_firewall_failover_default(el(0), nullptr, &err_), 0);
    EXPECT_EQ(KRTinfo_firewall_failovers_clear(o_, 0, &err_), 0);
    EXPECT_EQ(el(0), nullptr);
    EXPECT_EQ(KRTinfo_firewall_failovers_clear(o_, 0, &err_), -1); // an empty slot
    // Slot 0 is already empty here. Clearing all elements passes over it, where clearing that one
    // slot failed.
    EXPECT_EQ(KRTinfo_firewall_failovers_elements_clear(o_, nullptr, &err_), 0);
    EXPECT_EQ(el(1), nullptr);
}

TEST_F(Failovers, Filter)
{
    svc.always(KRTINFO_FW_SYNC_CMD_INSTANCES, {.payload = names({"1", "red"})});
    ASSERT_EQ(prepare(""), 0);
    // An empty query shows one of the two here, although prepare() with an empty query listed
    // both. An unknown name is no error for the filter; it just shows nothing.
    const struct {
        const char *q;
        size_t shown;
    } cases[] = {{"all", 2}, {"red", 1}, {"", 1}, {"blue", 0}};
    for (const auto &k : cases) {
        KRTinfo_firewall_failovers_filter_t f;
        std::string q = k.q;
        ASSERT_EQ(KRTinfo_firewall_failovers_filter_init(&f, q.data()), 0);
        size_t shown = 0;
        // The predicate returns 0 for an element that is to be shown, so the zeros are counted.
        for (size_t i = 0; i < 2; ++i)
            shown += KRTinfo_firewall_failovers_filter_is_filtered_object(&f, el(i)) == 0;
        EXPECT_EQ(shown, k.shown) << k.q;
    }
}

} // namespace
