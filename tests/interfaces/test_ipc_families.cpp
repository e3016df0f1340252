// The three families that ask a manager over the IPC hub (interface and
// tunnel statistics, multilinks, disk SMART data) against the fake hub on
// its real socket: reply slicing, container limits, failures.
#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_zeph.h"
#include "fake_ipchub.h"
#include "if_decls.h"
#include "krt_test_log.h"
#include "krt_test_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using krt_peers::FakeIpcHub;
using krt_peers::HubReply;
using krt_peers::pattern;

extern "C" int KRTinfo_tunnels_stats_create_tunnel(void *o, void **element, size_t size,
                                                   KRTinfo_err_t *err) noexcept;
extern "C" int KRTinfo_hdds_smart_data_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
extern "C" char *KRTinfo_multilink_name_get(void *o) noexcept;

namespace {

constexpr size_t kStat = 5786;
constexpr size_t kLink = 3246;
constexpr size_t kSmart = 2909;

/* Built field by field, whatever constructors the peer's record has. */
HubReply reply_of(std::vector<uint8_t> payload, uint8_t rcode = 0)
{
    HubReply r;
    r.payload = std::move(payload);
    r.rcode = rcode;
    return r;
}

using krt_test::Mem;
using krt_test::object;

size_t used_slots(const void *list, size_t cap)
{
    size_t n = 0;
    for (size_t i = 0; i < cap; ++i)
        n += krt::slot_get(list, i) != nullptr;
    return n;
}

class Hub : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        ASSERT_TRUE(hub.start());
        KRTinfo_zeph_init_interface();
        ASSERT_GE(KRTinfo_zeph_get_socket_ipchub(), 0);
        krt::err_reset(&err);
    }
    void TearDown() override { KRTinfo_zeph_close_interface(); }

    krt_peers::TempRoot root;
    FakeIpcHub hub;
    KRTinfo_err_t err{};
};

/* ---- interface and tunnel statistics ------------------------------------------ */

std::vector<uint8_t> stat_records(size_t n, size_t extra = 0)
{
    std::vector<uint8_t> r = pattern(n * kStat + extra, 3);
    for (size_t i = 0; i < n; ++i) {
        KRTconfig_iface_desc_t d;
        KRTconfig_iface_desc_init(&d);
        d.b[0] = KRTCONFIG_IFACE_GIGABITETHERNET;
        d.b[1] = 1;
        const uint16_t port = static_cast<uint16_t>(i + 1);
        memcpy(&d.b[7], &port, 2);
        memcpy(&r[i * kStat + 13], &d, 9);
    }
    return r;
}

TEST_F(Hub, InterfaceStatsSliceTheReplyIntoWholeRecords)
{
    Mem o = object(krt::size_interfaces_stats, KRTinfo_init_interfaces_stats);
    const std::vector<uint8_t> reply = stat_records(3, 100);
    hub.always(24, 0x146F, reply_of(reply));
    ASSERT_EQ(KRTinfo_interfaces_stats_prepare(o.get(), &err, nullptr), 0);
    ASSERT_EQ(used_slots(o.get(), 4680), 3u);
    for (size_t i = 0; i < 3; ++i) {
        char *e = static_cast<char *>(krt::slot_get(o.get(), i));
        EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__interface_stats);
        EXPECT_TRUE(krt::hdr_active(e));
        EXPECT_EQ(krt::hdr_parent(e), o.get());
        EXPECT_EQ(memcmp(e + 13, &reply[i * kStat + 13], kStat - 13), 0) << i;
    }
    EXPECT_STREQ(KRTinfo_interface_stats_name_get(krt::slot_get(o.get(), 2)), "gigabitethernet 1/0/3");
    EXPECT_EQ(hub.requests().back().header.cmd, 0x146F);
    EXPECT_EQ(hub.requests().back().header.dst, 24);

    // The framework's gc after the request empties the container.
    EXPECT_EQ(KRTinfo_interfaces_stats_gc(o.get(), &err, nullptr), 0);
    EXPECT_EQ(used_slots(o.get(), 4680), 0u);
}

TEST_F(Hub, InterfaceStatsEmptyReplyFailureAndFullContainer)
{
    Mem o = object(krt::size_interfaces_stats, KRTinfo_init_interfaces_stats);
    hub.once(24, 0x146F, reply_of(std::vector<uint8_t>{}));
    EXPECT_EQ(KRTinfo_interfaces_stats_prepare(o.get(), &err, nullptr), 0);
    EXPECT_EQ(used_slots(o.get(), 4680), 0u);

    krt_test::LogCapture log("12:1");
    hub.once(24, 0x146F, reply_of(stat_records(2), 4));
    EXPECT_EQ(KRTinfo_interfaces_stats_prepare(o.get(), &err, nullptr), -1);
    EXPECT_EQ(used_slots(o.get(), 4680), 0u);
    EXPECT_TRUE(log.has("KRTinfo_if_mgr_get_ifstats failed"));

    // 4681 records: 4680 elements, the limit text at the start of err, 0.
    krt::err_append(&err, "t", "an earlier text");
    hub.once(24, 0x146F, reply_of(stat_records(4681)));
    EXPECT_EQ(KRTinfo_interfaces_stats_prepare(o.get(), &err, nullptr), 0);
    EXPECT_EQ(used_slots(o.get(), 4680), 4680u);
    EXPECT_STREQ(err.text, "reached the limit of the number of interfaces stats");
    EXPECT_TRUE(log.has("KRTinfo_interface_stats_create_interface failed"));
    EXPECT_EQ(KRTinfo_interfaces_stats_gc(o.get(), &err, nullptr), 0);

    EXPECT_EQ(KRTinfo_interfaces_stats_prepare(nullptr, &err, nullptr), -1);
    EXPECT_EQ(KRTinfo_interfaces_stats_prepare(o.get(), nullptr, nullptr), -1);
}

TEST_F(Hub, TunnelStatsAskForTunnelsAndFilterByKind)
{
    Mem o = object(krt::size_tunnels_stats, KRTinfo_init_tunnels_stats);
    std::vector<uint8_t> reply = stat_records(3);
    reply[1 * kStat + 13] = KRTCONFIG_IFACE_PSEUDOWIRE;
    hub.always(24, 0x1470, reply_of(reply));
    ASSERT_EQ(KRTinfo_tunnels_stats_prepare(o.get(), &err, nullptr), 0);
    ASSERT_EQ(used_slots(o.get(), 27708), 3u);
    EXPECT_EQ(hub.requests().back().header.cmd, 0x1470);

    unsigned char f[24];
    std::string q = "pseudowire all";
    ASSERT_EQ(KRTinfo_tunnels_stats_filter_init(f, q.data()), 0);
    std::vector<int> filtered;
    for (size_t i = 0; i < 3; ++i)
        filtered.push_back(KRTinfo_tunnels_stats_filter_is_filtered_object(f, krt::slot_get(o.get(), i)));
    EXPECT_EQ(filtered, (std::vector<int>{1, 0, 1}));

    void *e = nullptr;
    EXPECT_EQ(KRTinfo_tunnels_stats_create_tunnel(o.get(), &e, 0, &err), 3);
    EXPECT_EQ(e, krt::slot_get(o.get(), 3));
    EXPECT_EQ(KRTinfo_tunnels_stats_create_tunnel(o.get(), nullptr, 0, &err), -1);
    EXPECT_EQ(KRTinfo_tunnels_stats_gc(o.get(), &err, nullptr), 0);
}

TEST_F(Hub, StatsByteOrderReversesEverySampleOnly)
{
    Mem e = object(kStat, KRTinfo_init_interface_stats);
    const std::vector<uint8_t> p = pattern(kStat - 13, 9);
    memcpy(e.get() + 13, p.data(), p.size());
    const std::vector<char> orig(e.get(), e.get() + kStat);
    KRTinfo_interface_stats_convert_byteorder(e.get(), 4321);
    struct Ring {
        size_t pos, n;
    };
    for (Ring r : {Ring{22, 12}, Ring{22 + 481, 60}, Ring{22 + 2882, 72}}) {
        EXPECT_EQ(e.get()[r.pos], orig[r.pos]);
        for (size_t k = 0; k < r.n * 5; ++k) {
            const size_t off = r.pos + 1 + 8 * k;
            for (size_t b = 0; b < 8; ++b)
                ASSERT_EQ(e.get()[off + b], orig[off + 7 - b]) << off;
        }
    }
    EXPECT_EQ(memcmp(e.get(), orig.data(), 22), 0);
    EXPECT_EQ(e.get()[5785], orig[5785]);
    KRTinfo_interface_stats_convert_byteorder(e.get(), 4321);
    EXPECT_EQ(std::vector<char>(e.get(), e.get() + kStat), orig);
}

/* ---- multilinks ------------------------------------------------------------------ */

std::vector<uint8_t> bundle(uint16_t number, size_t links, bool mark_after_gap = false)
{
    std::vector<uint8_t> r = pattern(kLink, static_cast<uint8_t>(number));
    for (size_t k = 0; k < 52; ++k)
        r[13 + 62 * k + 4] &= 0xFE;
    for (size_t k = 0; k < links; ++k)
        r[13 + 62 * k + 4] |= 1;
    if (mark_after_gap && links + 1 < 52)
        r[13 + 62 * (links + 1) + 4] |= 1; // a marked entry after the first gap is not read
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    d.b[0] = KRTCONFIG_IFACE_PORT_CHANNEL;
    memcpy(&d.b[7], &number, 2);
    memcpy(&r[3237], &d, 9);
    return r;
}

TEST_F(Hub, MultilinksCopyTheLeadingPresentLinks)
{
    Mem o = object(krt::size_multilinks, KRTinfo_init_multilinks);
    std::vector<uint8_t> reply;
    for (auto b : {bundle(1, 3, true), bundle(2, 0), bundle(3, 52)})
        reply.insert(reply.end(), b.begin(), b.end());
    reply.resize(reply.size() + 17); // remainder ignored
    hub.always(24, 0x1471, reply_of(reply));
    ASSERT_EQ(KRTinfo_multilinks_prepare(o.get(), &err, nullptr), 0);
    EXPECT_EQ(hub.requests().back().payload, (std::vector<uint8_t>{44}));
    ASSERT_EQ(used_slots(o.get(), 4), 3u);

    const size_t expect_links[] = {3, 0, 52};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const char *e = static_cast<const char *>(krt::slot_get(o.get(), i));
        const uint8_t *rec = &reply[i * kLink];
        EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__multilink);
        EXPECT_TRUE(krt::hdr_active(e));
        EXPECT_EQ(memcmp(e + 3237, rec + 3237, 9), 0);
        for (size_t k = 0; k < 52; ++k) {
            const char *ent = e + 13 + 62 * k;
            if (k < expect_links[i]) {
                ASSERT_EQ(ent[4], 1) << k; // only bit 0 of the entry header
                ASSERT_EQ(memcmp(ent + 13, rec + 13 + 62 * k + 13, 49), 0) << k;
            } else {
                for (size_t b = 0; b < 62; ++b)
                    ASSERT_EQ(ent[b], 0) << k;
            }
        }
    }
    EXPECT_STREQ(KRTinfo_multilink_name_get(krt::slot_get(o.get(), 1)), "port-channel 2");
    EXPECT_EQ(KRTinfo_multilinks_gc(o.get(), &err, nullptr), 0);
    EXPECT_EQ(used_slots(o.get(), 4), 0u);
}

TEST_F(Hub, MultilinksBeyondFourGiveTheLimitTextAndFailuresLeaveItEmpty)
{
    Mem o = object(krt::size_multilinks, KRTinfo_init_multilinks);
    std::vector<uint8_t> reply;
    for (uint16_t n = 1; n <= 5; ++n) {
        auto b = bundle(n, 1);
        reply.insert(reply.end(), b.begin(), b.end());
    }
    hub.once(24, 0x1471, reply_of(reply));
    ASSERT_EQ(KRTinfo_multilinks_prepare(o.get(), &err, nullptr), 0);
    EXPECT_EQ(used_slots(o.get(), 4), 4u);
    EXPECT_STREQ(err.text, "reached the limit of the number of multilinks links");
    EXPECT_EQ(krt_test::v(err.end), err.text + strlen(err.text));
    EXPECT_EQ(KRTinfo_multilinks_gc(o.get(), &err, nullptr), 0);

    krt_test::LogCapture log("12:1");
    hub.once(24, 0x1471, reply_of(bundle(1, 1), 1));
    EXPECT_EQ(KRTinfo_multilinks_prepare(o.get(), &err, nullptr), -1);
    EXPECT_EQ(used_slots(o.get(), 4), 0u);
    EXPECT_TRUE(log.has("<KRTinfo_multilinks_prepare> KRTinfo_if_mgr_get_data failed"));
    hub.once(24, 0x1471, reply_of(std::vector<uint8_t>{}));
    EXPECT_EQ(KRTinfo_multilinks_prepare(o.get(), &err, nullptr), 0);
    EXPECT_EQ(used_slots(o.get(), 4), 0u);
}

TEST_F(Hub, MultilinkByteOrderConvertsEveryEntryAndRestores)
{
    Mem e = object(kLink, KRTinfo_init_multilink);
    const std::vector<uint8_t> p = pattern(kLink - 13, 5);
    memcpy(e.get() + 13, p.data(), p.size());
    const std::vector<char> orig(e.get(), e.get() + kLink);
    KRTinfo_multilink_convert_byteorder(e.get(), 4321);
    for (size_t k : {0u, 51u}) {
        const size_t b = 13 + 62 * k;
        EXPECT_EQ(e.get()[b + 49], orig[b + 56]);  // u64 at 49
        EXPECT_EQ(e.get()[b + 43], orig[b + 44]);  // u16 at 43
        EXPECT_EQ(e.get()[b + 57], orig[b + 60]);  // u32 at 57
        EXPECT_EQ(e.get()[b + 61], orig[b + 61]);  // the byte
        EXPECT_EQ(memcmp(e.get() + b, orig.data() + b, 13), 0); // entry header
        EXPECT_EQ(memcmp(e.get() + b + 22, orig.data() + b + 22, 13), 0);
    }
    EXPECT_EQ(memcmp(e.get() + 3237, orig.data() + 3237, 9), 0);
    KRTinfo_multilink_convert_byteorder(e.get(), 4321);
    EXPECT_EQ(std::vector<char>(e.get(), e.get() + kLink), orig);
}

/* ---- SMART ----------------------------------------------------------------------- */

std::vector<uint8_t> smart_record(uint32_t disk, size_t used_attrs)
{
    std::vector<uint8_t> r = pattern(kSmart, static_cast<uint8_t>(disk + 1));
    memcpy(&r[13], &disk, 4);
    for (size_t i = 0; i < 30; ++i) {
        const uint32_t id = i < used_attrs ? static_cast<uint32_t>(i + 1) : 0;
        memcpy(&r[29 + 96 * i + 8], &id, 4);
    }
    return r;
}

TEST_F(Hub, SmartFillsItsOneElementAndRefusesASecondDisk)
{
    Mem o = object(krt::size_hdds_smart_data, KRTinfo_init_hdds_smart_data);
    EXPECT_TRUE(krt::hdr_active(o.get()));
    hub.once(23, 0x1465, reply_of(std::vector<uint8_t>{}));
    ASSERT_EQ(KRTinfo_hdds_smart_data_prepare(o.get(), &err, nullptr), 0);
    EXPECT_EQ(krt::slot_get(o.get(), 0), nullptr);

    const auto r0 = smart_record(0, 5);
    hub.once(23, 0x1465, reply_of(r0));
    ASSERT_EQ(KRTinfo_hdds_smart_data_prepare(o.get(), &err, nullptr), 0);
    char *e = static_cast<char *>(krt::slot_get(o.get(), 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__hdd_smart_data);
    EXPECT_EQ(krt::hdr_parent(e), o.get());
    EXPECT_EQ(memcmp(e + 13, &r0[13], kSmart - 13), 0);
    EXPECT_STREQ(KRTinfo_hdd_smart_data_name_get(e), "0");

    unsigned char f[5];
    std::string q = "0";
    ASSERT_EQ(KRTinfo_hdds_smart_data_filter_init(f, q.data()), 0);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(KRTinfo_hdds_smart_data_filter_is_filtered_object(f, e), 0);
    q = "1";
    ASSERT_EQ(KRTinfo_hdds_smart_data_filter_init(f, q.data()), 0);
    EXPECT_EQ(KRTinfo_hdds_smart_data_filter_is_filtered_object(f, e), 1);
    q = "disk";
    EXPECT_EQ(KRTinfo_hdds_smart_data_filter_init(f, q.data()), -1);
    EXPECT_EQ(f[0], 0);
    q = "all";
    EXPECT_EQ(KRTinfo_hdds_smart_data_filter_init(f, q.data()), 0);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(KRTinfo_hdds_smart_data_gc(o.get(), &err, nullptr), 0);
    EXPECT_EQ(krt::slot_get(o.get(), 0), nullptr);

    // Two disks: the first is filled, the second fails with the limit text.
    std::vector<uint8_t> two = smart_record(0, 1);
    const auto r1 = smart_record(1, 1);
    two.insert(two.end(), r1.begin(), r1.end());
    hub.once(23, 0x1465, reply_of(two));
    EXPECT_EQ(KRTinfo_hdds_smart_data_prepare(o.get(), &err, nullptr), -1);
    EXPECT_STREQ(err.text, "reached the limit of SMART data");
    ASSERT_NE(krt::slot_get(o.get(), 0), nullptr);
    EXPECT_EQ(memcmp(static_cast<char *>(krt::slot_get(o.get(), 0)) + 13, &two[13], kSmart - 13), 0);
    EXPECT_EQ(KRTinfo_hdds_smart_data_gc(o.get(), &err, nullptr), 0);

    // A length that is no multiple of the record, or an error code: -1.
    hub.once(23, 0x1465, reply_of(pattern(kSmart + 1)));
    EXPECT_EQ(KRTinfo_hdds_smart_data_prepare(o.get(), &err, nullptr), -1);
    hub.once(23, 0x1465, reply_of(r0, 2));
    EXPECT_EQ(KRTinfo_hdds_smart_data_prepare(o.get(), &err, nullptr), -1);
    EXPECT_EQ(krt::slot_get(o.get(), 0), nullptr);
}

TEST_F(Hub, SmartDescriptorHasOnlyRealRecordsAndByteOrderStopsAtTheFirstEmptyEntry)
{
    const KRTobject_reflection_t *r = KRTinfo_hdd_smart_data_reflection_init();
    EXPECT_EQ(r->attr_cnt, 0u);
    EXPECT_EQ(r->attr, nullptr);
    EXPECT_NE(r->convert_byteorder, nullptr); // set by the build, no element needed

    Mem e = object(kSmart, KRTinfo_init_hdd_smart_data);
    const auto rec = smart_record(0x01020304, 3);
    memcpy(e.get() + 13, &rec[13], kSmart - 13);
    const std::vector<char> orig(e.get(), e.get() + kSmart);
    KRTinfo_hdd_smart_data_convert_byteorder(e.get(), 4321);
    uint32_t disk;
    memcpy(&disk, e.get() + 13, 4);
    EXPECT_EQ(disk, 0x04030201u);
    EXPECT_EQ(e.get()[17], orig[24]);
    for (size_t i = 0; i < 3; ++i) {
        const size_t b = 29 + 96 * i;
        EXPECT_EQ(e.get()[b + 8], orig[b + 11]) << i;
        EXPECT_EQ(e.get()[b], orig[b + 7]) << i;
        EXPECT_EQ(e.get()[b + 24], orig[b + 27]) << i;
        EXPECT_EQ(memcmp(e.get() + b + 28, orig.data() + b + 28, 68), 0);
    }
    // Entries from the first empty one on are untouched.
    EXPECT_EQ(memcmp(e.get() + 29 + 96 * 3, orig.data() + 29 + 96 * 3, 96 * 27), 0);
    KRTinfo_hdd_smart_data_convert_byteorder(e.get(), 4321);
    EXPECT_EQ(std::vector<char>(e.get(), e.get() + kSmart), orig);

    krt_test::LogCapture log;
    KRTinfo_err_t err2{};
    krt::err_reset(&err2);
    EXPECT_EQ(KRTinfo_hdd_smart_data_default(e.get(), e.get(), &err2), 0);
    EXPECT_EQ(krt::hdr_type(e.get()), KRTinfo_type__hdd_smart_data);
    Mem other = object(krt::size_iuv, KRTinfo_init_iuv);
    EXPECT_EQ(KRTinfo_hdd_smart_data_default(other.get(), e.get(), &err2), -1);
}

TEST(HubAbsent, PreparesFailWithoutAHub)
{
    krt_peers::TempRoot root;
    ASSERT_EQ(KRTinfo_callbacks_init(), 0);
    KRTinfo_zeph_close_interface();
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    Mem s = object(krt::size_hdds_smart_data, KRTinfo_init_hdds_smart_data);
    EXPECT_EQ(KRTinfo_hdds_smart_data_prepare(s.get(), &err, nullptr), -1);
    Mem m = object(krt::size_multilinks, KRTinfo_init_multilinks);
    EXPECT_EQ(KRTinfo_multilinks_prepare(m.get(), &err, nullptr), -1);
    Mem i = object(krt::size_interfaces_stats, KRTinfo_init_interfaces_stats);
    EXPECT_EQ(KRTinfo_interfaces_stats_prepare(i.get(), &err, nullptr), -1);
}

} // namespace
