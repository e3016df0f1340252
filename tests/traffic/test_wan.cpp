// The WAN load balancer's trees read from fixture dumps written by the test
// under a root of its own: names, tree selection by the IPv6 flag, counts,
// bad dumps, the filters, and a symlink at the copy's name.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "traffic/KRTinfo_wan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
int KRTinfo_wan_outbounds_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_ipv6_wan_outbounds_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_wan_rules_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_ipv6_wan_rules_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_wan_routes_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_wan_outbounds_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_wan_rules_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_ipv6_wan_rules_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_wan_routes_gc(void *, KRTinfo_err_t *, char *) noexcept;
char *KRTinfo_wan_common_rule_name_get(void *) noexcept;
char *KRTinfo_wan_common_route_name_get(void *) noexcept;
int KRTinfo_wan_common_rules_filter_init(void *, char *) noexcept;
int KRTinfo_wan_common_rules_filter_is_filtered_object(void *, void *) noexcept;
int KRTinfo_wan_common_routes_filter_init(void *, char *) noexcept;
int KRTinfo_wan_common_routes_filter_is_filtered_object(void *, void *) noexcept;
int KRTinfo_wan_common_outbounds_filter_init(void *, char *) noexcept;
int KRTinfo_wan_common_outbounds_filter_is_filtered_object(void *, void *) noexcept;
int KRTinfo_wan_outbound_convert_byteorder(void *, int) noexcept;
int KRTinfo_wan_test_convert_byteorder(void *, int) noexcept;
int KRTinfo_wan_route_convert_byteorder(void *, int) noexcept;
}

namespace {

using krt_test::v;
namespace fs = std::filesystem;

struct Free {
    void operator()(void *p) const { free(p); }
};

class Wan : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/krt_wan_XXXXXX";
        dir_ = mkdtemp(t);
        setenv("KRTINFO_ROOT", dir_.c_str(), 1);
        fs::create_directories(dir_ + "/tmp/wlb_dump");
        krt::err_reset(&err_);
    }
    void TearDown() override
    {
        unsetenv("KRTINFO_ROOT");
        fs::remove_all(dir_);
    }
    template <class R> void dump(const char *name, const std::vector<R> &recs, size_t extra = 0)
    {
        std::ofstream f(dir_ + "/tmp/wlb_dump/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(recs.data()), static_cast<std::streamsize>(recs.size() * sizeof(R)));
        f << std::string(extra, 'x');
    }
    std::unique_ptr<char, Free> list(uint64_t size, KRTinfo_init_fn init)
    {
        std::unique_ptr<char, Free> m(static_cast<char *>(calloc(1, size)));
        init(m.get(), nullptr);
        return m;
    }
    template <class E> E *at(void *l, size_t i) { return static_cast<E *>(krt::slot_get(l, i)); }
    size_t count(void *l, size_t cap)
    {
        size_t n = 0;
        for (size_t i = 0; i < cap; ++i)
            n += krt::slot_get(l, i) != nullptr;
        return n;
    }
    std::string dir_;
    KRTinfo_err_t err_;
    char all_[4] = "all";
};

wlb_outbound_t outbound(const char *ifname, const char *nexthop, uint8_t tests)
{
    wlb_outbound_t r{};
    strcpy(r.ifname, ifname);
    strcpy(r.nexthop, nexthop);
    r.tests_cnt = tests;
    r.success_cnt = 7;
    for (int k = 0; k < 50; ++k)
        strcpy(r.tests[k].address, "192.0.2.1");
    return r;
}

TEST_F(Wan, OutboundsFromTheDump)
{
    auto l = list(krt::size_wan_outbounds, KRTinfo_init_wan_outbounds);
    // A fresh outbound: the initial counts and 50 inactive tests.
    auto fresh = list(krt::size_wan_outbound, KRTinfo_init_wan_outbound);
    auto *f = reinterpret_cast<wan_outbound_t *>(fresh.get());
    EXPECT_EQ(v(f->success_cnt), 3);
    EXPECT_EQ(v(f->failure_cnt), 5);
    for (auto &t : f->tests.element)
        EXPECT_FALSE(krt::hdr_active(&t));

    EXPECT_EQ(KRTinfo_wan_outbounds_prepare(l.get(), &err_, all_), 0); // no dump
    EXPECT_EQ(count(l.get(), 50), 0u);

    dump("wlb_ipv4_outbounds.bin", std::vector{outbound("gi1_0_1", "", 3), outbound("gi1_0_2", "10.0.0.1", 0)});
    EXPECT_EQ(KRTinfo_wan_outbounds_prepare(l.get(), &err_, all_), 0);
    ASSERT_EQ(count(l.get(), 50), 2u);
    auto *o = at<wan_outbound_t>(l.get(), 0);
    EXPECT_EQ(v(o->success_cnt), 7);
    network_ip_address_t init;
    network_ip_address_init(&init);
    EXPECT_EQ(memcmp(&o->nexthop, &init, sizeof init), 0); // empty IPv4 next hop: kept
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(krt::hdr_active(&o->tests.element[k]), k < 3) << k;
    EXPECT_FALSE(fs::exists(dir_ + "/tmp/wlb_dump/wlb_ipv4_outbounds.bin-copy"));
    EXPECT_EQ(KRTinfo_wan_outbounds_gc(l.get(), &err_, all_), 0);
    EXPECT_EQ(count(l.get(), 50), 0u);

    // A count above 50 and an IPv6 next hop that does not parse end the reading.
    krt_test::LogCapture log("12:1");
    dump("wlb_ipv4_outbounds.bin", std::vector{outbound("gi1_0_1", "", 200)});
    EXPECT_EQ(KRTinfo_wan_outbounds_prepare(l.get(), &err_, all_), -1);
    KRTinfo_wan_outbounds_gc(l.get(), &err_, all_);
    auto l6 = list(krt::size_ipv6_wan_outbounds, KRTinfo_init_ipv6_wan_outbounds);
    dump("wlb_ipv6_outbounds.bin", std::vector{outbound("gi1_0_1", "not-an-address", 0)});
    EXPECT_EQ(KRTinfo_ipv6_wan_outbounds_prepare(l6.get(), &err_, all_), -1);
    EXPECT_TRUE(log.has("network_ip_parse_address failed for 'not-an-address'"));
    KRTinfo_wan_outbounds_gc(l6.get(), &err_, all_);

    // 51 records: 50 elements, then -1.
    dump("wlb_ipv4_outbounds.bin", std::vector<wlb_outbound_t>(51, outbound("gi1_0_1", "", 0)));
    EXPECT_EQ(KRTinfo_wan_outbounds_prepare(l.get(), &err_, all_), -1);
    EXPECT_EQ(count(l.get(), 50), 50u);
    EXPECT_TRUE(log.has("reached the limit of the number of outbounds"));

    KRTinfo_wan_outbounds_gc(l.get(), &err_, all_);

    // "interfaces all" hides tunnels and modems; "tunnels all" and
    // "cellular all" show only those; a list names its own.
    dump("wlb_ipv4_outbounds.bin",
         std::vector{outbound("gi1_0_1", "", 0), outbound("gre1", "", 0), outbound("cel1", "", 0)});
    ASSERT_EQ(KRTinfo_wan_outbounds_prepare(l.get(), &err_, all_), 0);
    ASSERT_EQ(count(l.get(), 50), 3u);
    struct Case {
        const char *text;
        int port, tunnel, modem; // 1: left out
    };
    for (const Case &c : {Case{"interfaces all", 0, 1, 1}, Case{"tunnels all", 1, 0, 1}, Case{"cellular all", 1, 1, 0},
                          Case{"gigabitethernet 1/0/1", 0, 1, 1}}) {
        KRTinfo_wan_filter_t rec{};
        std::string t = c.text;
        KRTinfo_wan_common_outbounds_filter_init(&rec, t.data());
        EXPECT_EQ(KRTinfo_wan_common_outbounds_filter_is_filtered_object(&rec, at<void>(l.get(), 0)), c.port) << c.text;
        EXPECT_EQ(KRTinfo_wan_common_outbounds_filter_is_filtered_object(&rec, at<void>(l.get(), 1)), c.tunnel) << c.text;
        EXPECT_EQ(KRTinfo_wan_common_outbounds_filter_is_filtered_object(&rec, at<void>(l.get(), 2)), c.modem) << c.text;
    }
    KRTinfo_wan_outbounds_gc(l.get(), &err_, all_);
}

TEST_F(Wan, RulesAndRoutesByTreeNamesAndFilters)
{
    auto rule = [](uint32_t id, uint8_t ipv6) {
        wlb_rule_t r{};
        r.id = id;
        r.ipv6 = ipv6;
        r.outbounds_cnt = 2;
        strcpy(r.outbounds[0].ifname, "gi1_0_1");
        strcpy(r.outbounds[1].ifname, "gi1_0_2");
        r.outbounds[1].ipv6 = 1;
        return r;
    };
    dump("wlb_rules.bin", std::vector{rule(7, 0), rule(123456, 1), rule(9, 2)});
    auto r4 = list(krt::size_wan_rules, KRTinfo_init_wan_rules);
    auto r6 = list(krt::size_ipv6_wan_rules, KRTinfo_init_ipv6_wan_rules);
    ASSERT_EQ(KRTinfo_wan_rules_prepare(r4.get(), &err_, all_), 0);
    ASSERT_EQ(KRTinfo_ipv6_wan_rules_prepare(r6.get(), &err_, all_), 0);
    ASSERT_EQ(count(r4.get(), 50), 2u); // 7 and 9
    ASSERT_EQ(count(r6.get(), 50), 2u); // 123456 and 9
    EXPECT_STREQ(KRTinfo_wan_common_rule_name_get(at<void>(r4.get(), 0)), "rule7");
    EXPECT_STREQ(KRTinfo_wan_common_rule_name_get(at<void>(r6.get(), 0)), "rule123456");
    auto *w = at<wan_rule_t>(r4.get(), 0);
    EXPECT_TRUE(krt::hdr_active(&w->outbounds.element[0]));
    EXPECT_FALSE(krt::hdr_active(&w->outbounds.element[1])); // an IPv6 entry
    KRTinfo_wan_filter_t rec{};
    char r7[] = "rules7", bare[] = "rules";
    KRTinfo_wan_common_rules_filter_init(&rec, r7);
    EXPECT_EQ(KRTinfo_wan_common_rules_filter_is_filtered_object(&rec, w), 0);
    EXPECT_EQ(KRTinfo_wan_common_rules_filter_is_filtered_object(&rec, at<void>(r4.get(), 1)), 1);
    KRTinfo_wan_common_rules_filter_init(&rec, bare);
    EXPECT_EQ(KRTinfo_wan_common_rules_filter_is_filtered_object(&rec, w), 1);
    KRTinfo_wan_rules_gc(r4.get(), &err_, all_);
    KRTinfo_ipv6_wan_rules_gc(r6.get(), &err_, all_);

    auto route = [](uint32_t id, uint32_t rule_id, uint32_t metric) {
        wlb_route_t r{};
        strcpy(r.target, "10.1.0.0/16");
        r.id = id;
        r.rule_id = rule_id;
        r.metric = metric;
        return r;
    };
    dump("wlb_routes.bin", std::vector{route(1234567, 3, 0xFFFFFFFFu), route(1234568, 4, 10)});
    auto rt = list(krt::size_wan_routes, KRTinfo_init_wan_routes);
    ASSERT_EQ(KRTinfo_wan_routes_prepare(rt.get(), &err_, all_), 0);
    auto *a = at<wan_route_t>(rt.get(), 0);
    EXPECT_STREQ(KRTinfo_wan_common_route_name_get(a), "route1234567");
    EXPECT_STREQ(KRTinfo_wan_common_route_name_get(at<void>(rt.get(), 1)), "route1234568"); // no longer shared
    EXPECT_EQ(v(a->metric), 0);
    char by3[] = "by_rule3", routes[] = "routes", other[] = "whatever";
    KRTinfo_wan_common_routes_filter_init(&rec, by3);
    EXPECT_EQ(KRTinfo_wan_common_routes_filter_is_filtered_object(&rec, a), 0);
    EXPECT_EQ(KRTinfo_wan_common_routes_filter_is_filtered_object(&rec, at<void>(rt.get(), 1)), 1);
    for (char *t : {routes, other}) {
        KRTinfo_wan_common_routes_filter_init(&rec, t);
        EXPECT_EQ(KRTinfo_wan_common_routes_filter_is_filtered_object(&rec, a), 1) << t;
    }
    KRTinfo_wan_routes_gc(rt.get(), &err_, all_);

    // A size that is not a whole multiple: nothing, 0, the copy left.
    dump("wlb_routes.bin", std::vector{route(1, 1, 1)}, 5);
    EXPECT_EQ(KRTinfo_wan_routes_prepare(rt.get(), &err_, all_), 0);
    EXPECT_EQ(count(rt.get(), 11000), 0u);
    EXPECT_TRUE(fs::exists(dir_ + "/tmp/wlb_dump/wlb_routes.bin-copy"));

    // A symlink planted at the copy's name is replaced, never written through.
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    fs::remove(dir_ + "/tmp/wlb_dump/wlb_routes.bin-copy");
    fs::create_symlink(victim, dir_ + "/tmp/wlb_dump/wlb_routes.bin-copy");
    dump("wlb_routes.bin", std::vector{route(1, 1, 1)});
    EXPECT_EQ(KRTinfo_wan_routes_prepare(rt.get(), &err_, all_), 0);
    EXPECT_EQ(count(rt.get(), 11000), 1u);
    std::ifstream in(victim);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "keep");
    KRTinfo_wan_routes_gc(rt.get(), &err_, all_);
}

TEST_F(Wan, ByteOrderReversesExactlyTheListedFields)
{
    auto route = list(krt::size_wan_route, KRTinfo_init_wan_route);
    auto *r = reinterpret_cast<wan_route_t *>(route.get());
    r->id = 0x01020304;
    r->metric = 7;
    std::vector<char> before(route.get(), route.get() + krt::size_wan_route);
    EXPECT_EQ(KRTinfo_wan_route_convert_byteorder(r, 1234), 0);
    EXPECT_EQ(memcmp(before.data(), r, before.size()), 0);
    EXPECT_EQ(KRTinfo_wan_route_convert_byteorder(r, 4321), 0);
    EXPECT_EQ(v(r->id), 0x04030201u);
    EXPECT_EQ(v(r->metric), 7); // an attribute: the framework's
    EXPECT_EQ(KRTinfo_wan_route_convert_byteorder(r, 4321), 0);
    EXPECT_EQ(memcmp(before.data(), r, before.size()), 0);

    auto ob = list(krt::size_wan_outbound, KRTinfo_init_wan_outbound);
    auto *o = reinterpret_cast<wan_outbound_t *>(ob.get());
    o->tests.element[0].v49 = 0x11223344;
    o->tests.element[0].w[5] = 0x55667788;
    std::vector<char> ob_before(ob.get(), ob.get() + krt::size_wan_outbound);
    EXPECT_EQ(KRTinfo_wan_outbound_convert_byteorder(o, 1234), 0);
    EXPECT_EQ(KRTinfo_wan_test_convert_byteorder(&o->tests.element[0], 1234), 0);
    EXPECT_EQ(memcmp(ob_before.data(), o, ob_before.size()), 0);
    EXPECT_EQ(KRTinfo_wan_outbound_convert_byteorder(o, 4321), 0);
    EXPECT_EQ(KRTinfo_wan_test_convert_byteorder(&o->tests.element[0], 4321), 0);
    EXPECT_EQ(v(o->tests.element[0].v49), 0x44332211u);
    EXPECT_EQ(v(o->tests.element[0].w[5]), 0x88776655u);
    EXPECT_EQ(v(o->success_cnt), 3); // next hop and counters left as they are
    EXPECT_EQ(memcmp(&o->nexthop, ob_before.data() + offsetof(wan_outbound_t, nexthop), sizeof o->nexthop), 0);
}

} // namespace
