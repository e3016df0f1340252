// The VLAN-id table, interfaces and tunnels: the host's create and search
// functions, the name getters, the filters and the byte-order callbacks.
#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "if_decls.h"
#include "krt_test_log.h"
#include "krt_test_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

template <class T> T at(const void *o, size_t off)
{
    T v;
    memcpy(&v, static_cast<const char *>(o) + off, sizeof v);
    return v;
}

KRTconfig_iface_desc_t desc_of(const char *name)
{
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    EXPECT_EQ(KRTconfig_iface_parse_desc(name, &d), 0) << name;
    return d;
}

KRTconfig_iface_desc_t desc_type(uint8_t type, uint16_t number)
{
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    d.b[0] = type;
    memcpy(&d.b[7], &number, 2);
    return d;
}

using krt_test::Mem;
using krt_test::object;

std::string str(char *s)
{
    return s ? std::string(s) : std::string("(null)");
}

class Ifaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        krt::err_reset(&err_);
    }
    KRTinfo_err_t err_{};
};

/* ---- iuvs ----------------------------------------------------------------- */

TEST_F(Ifaces, IuvsStartActiveWithNoVidAndSearchChecksTheKey)
{
    krt_test::LogCapture log;
    Mem iuvs = object(krt::size_iuvs, KRTinfo_init_iuvs);
    char *e9 = iuvs.get() + 13 + 34 * 9;
    EXPECT_EQ(krt::hdr_type(e9), KRTinfo_type__iuv);
    EXPECT_TRUE(krt::hdr_active(e9));
    EXPECT_EQ(krt::hdr_parent(e9), iuvs.get());
    EXPECT_EQ(at<int32_t>(e9, 13), 4095);
    EXPECT_EQ(memcmp(e9 + 25, krt::kEmptyIfaceDesc, 9), 0);

    uint32_t key = 10;
    EXPECT_EQ(KRTinfo_iuvs_search_iuv(iuvs.get(), &key, 4), -1);
    EXPECT_TRUE(log.has("IS_NE check failed: *vid (10 != 4095) !!!"));
    for (uint32_t bad : {0u, 4095u}) {
        log.clear();
        EXPECT_EQ(KRTinfo_iuvs_search_iuv(iuvs.get(), &bad, 4), -1);
        EXPECT_TRUE(log.has("OUT_OF_RANGE check failed: idx is really out of range (0 " +
                            std::to_string(static_cast<long>(bad) - 1) + " 4093) !!!"));
    }
    EXPECT_EQ(KRTinfo_iuvs_search_iuv(iuvs.get(), &key, 8), -1);
    EXPECT_TRUE(log.has("IS_NE check failed: size (8 != 4) !!!"));

    ASSERT_EQ(KRTinfo_iuvs_create(iuvs.get(), "10", nullptr, &err_), 9);
    EXPECT_EQ(KRTinfo_iuvs_search_iuv(iuvs.get(), &key, 4), 9);
    krt::hdr_set_active(e9, false);
    EXPECT_EQ(KRTinfo_iuvs_search_iuv(iuvs.get(), &key, 4), -1);

    const KRTobject_reflection_t *r = KRTinfo_iuvs_reflection_init();
    EXPECT_EQ(r->kind, ARRAY);
    ASSERT_EQ(r->obj_cnt, 4094u);
    KRTobject_reflection_obj_t last;
    memcpy(&last, &r->obj[4093], sizeof last);
    EXPECT_EQ(krt_test::v(last.offset), 13u + 34u * 4093u);
    EXPECT_EQ(reinterpret_cast<void *>(krt_test::v(last.name_get)), reinterpret_cast<void *>(KRTinfo_iuv_name_get));
}

TEST_F(Ifaces, IuvsCreateTakesOnlyAWholeDecimalNumberInRange)
{
    Mem iuvs = object(krt::size_iuvs, KRTinfo_init_iuvs);
    struct Case {
        const char *text;
        int idx;
    } cases[] = {
        {"1", 0},   {"4094", 4093}, {"0", -1},     {"4095", -1},  {"abc", -1}, {"12abc", -1},
        {"-5", -1}, {"", -1},       {" 7", -1},    {"0x10", -1},  {"99999999999999999999", -1},
        {"4294967297", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        krt::err_reset(&err_);
        EXPECT_EQ(KRTinfo_iuvs_create(iuvs.get(), c.text, nullptr, &err_), c.idx);
        // The text stands in err whatever the result; end is left alone.
        EXPECT_STREQ(err_.text, "internal error");
        EXPECT_EQ(krt_test::v(err_.end), err_.text);
        if (c.idx >= 0) {
            EXPECT_EQ(at<int32_t>(iuvs.get(), 13 + 34 * c.idx + 13), atoi(c.text));
        }
    }
    EXPECT_EQ(KRTinfo_iuvs_create(iuvs.get(), "5", nullptr, nullptr), -1);
    EXPECT_EQ(KRTinfo_iuvs_create(iuvs.get(), nullptr, nullptr, &err_), -1);
    // Nothing else was touched: element 4 (vid 5 would go there) keeps 4095.
    EXPECT_EQ(at<int32_t>(iuvs.get(), 13 + 34 * 4 + 13), 4095);
}

TEST_F(Ifaces, IuvNameGetAndSet)
{
    krt_test::LogCapture log("12:1");
    Mem iuv = object(krt::size_iuv, KRTinfo_init_iuv);
    EXPECT_EQ(str(KRTinfo_iuv_name_get(iuv.get())), "iuv 4095");
    KRTinfo_iuv_name_set(iuv.get(), "iuv 33");
    EXPECT_EQ(str(KRTinfo_iuv_name_get(iuv.get())), "iuv 33");
    KRTinfo_iuv_name_set(iuv.get(), "");
    EXPECT_TRUE(log.has("IS_LE check failed: strlen(name) (0 <= 0) !!!"));
    KRTinfo_iuv_name_set(iuv.get(), "vlan 7");
    EXPECT_TRUE(log.has("<KRTinfo_iuv_name_set> sscanf failed"));
    EXPECT_EQ(at<int32_t>(iuv.get(), 13), 33);
    // The argument checks name the object "o", as everywhere else.
    EXPECT_EQ(KRTinfo_iuv_name_get(nullptr), nullptr);
    KRTinfo_iuv_name_set(nullptr, "iuv 1");
    EXPECT_TRUE(log.has(":KRTinfo_iuv_name_get:"));
    EXPECT_TRUE(log.has(":KRTinfo_iuv_name_set:"));
    EXPECT_EQ(log.count("PTR_IS_NULL: o"), 2u);
    EXPECT_FALSE(log.has("PTR_IS_NULL: iuv"));
}

/* ---- interfaces ------------------------------------------------------------- */

TEST_F(Ifaces, InterfaceCreateInitialisesAnInactiveElementOnce)
{
    krt_test::LogCapture log;
    Mem list = object(krt::size_interfaces, KRTinfo_init_interfaces);
    char *slot0 = list.get() + 13;
    const KRTconfig_iface_desc_t gi1 = desc_of("gi1/0/1");
    ASSERT_EQ(KRTinfo_interfaces_create_interface(slot0, &gi1, 9, list.get()), 0);
    char *e = static_cast<char *>(krt::slot_get(list.get(), 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__interface);
    EXPECT_EQ(krt::hdr_flags(e), 0);
    EXPECT_EQ(krt::hdr_parent(e), list.get());
    EXPECT_EQ(memcmp(e + 293, &gi1, 9), 0);
    for (size_t i = 13; i < 293; ++i)
        ASSERT_EQ(e[i], 0) << i;
    EXPECT_EQ(str(KRTinfo_interface_name_get(e)), "gigabitethernet 1/0/1");

    const KRTconfig_iface_desc_t gi2 = desc_of("gi1/0/2");
    EXPECT_EQ(KRTinfo_interfaces_create_interface(slot0, &gi2, 9, list.get()), -1);
    EXPECT_EQ(krt::slot_get(list.get(), 0), e);
    EXPECT_EQ(memcmp(e + 293, &gi1, 9), 0);
    EXPECT_TRUE(log.lines().empty());

    char *slot1 = list.get() + 21;
    EXPECT_EQ(KRTinfo_interfaces_create_interface(slot1, &gi2, 8, list.get()), -1);
    EXPECT_TRUE(log.has("IS_NE check failed: size (8 != 9) !!!"));
    EXPECT_EQ(KRTinfo_interfaces_create_interface(slot1, nullptr, 9, list.get()), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: ptr"));
    EXPECT_EQ(krt::slot_get(list.get(), 1), nullptr);

    // A tunnel element likewise, keyed at 13.
    Mem tunnels = object(krt::size_tunnels, KRTinfo_init_tunnels);
    const KRTconfig_iface_desc_t gre = desc_type(KRTCONFIG_IFACE_GRE, 4);
    ASSERT_EQ(KRTinfo_tunnels_create_tunnel(tunnels.get() + 13, &gre, 9, tunnels.get()), 0);
    char *t = static_cast<char *>(krt::slot_get(tunnels.get(), 0));
    EXPECT_EQ(krt::hdr_type(t), KRTinfo_type__tunnel);
    EXPECT_EQ(krt::hdr_flags(t), 0);
    EXPECT_EQ(memcmp(t + 13, &gre, 9), 0);
    EXPECT_EQ(str(KRTinfo_tunnel_name_get(t)), "gre 4");

    EXPECT_EQ(KRTinfo_interfaces_clear(list.get(), 1, nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: *interface"));
    EXPECT_EQ(KRTinfo_interfaces_clear(list.get(), 0, nullptr), 0);
    EXPECT_EQ(krt::slot_get(list.get(), 0), nullptr);
    EXPECT_EQ(KRTinfo_tunnels_clear(tunnels.get(), 0, nullptr), 0);
}

TEST_F(Ifaces, NameGetterTracesADescriptorThatDoesNotStringize)
{
    krt_test::LogCapture log("12:1");
    Mem e = object(krt::size_interface, KRTinfo_init_interface);
    e.get()[293] = static_cast<char>(200);
    EXPECT_EQ(KRTinfo_interface_name_get(e.get()), nullptr);
    EXPECT_TRUE(log.has("<KRTinfo_interface_name_get> KRTconfig_iface_stringize_desc failed for type = '200'"));
    EXPECT_EQ(KRTinfo_interface_name_get(nullptr), nullptr);
    EXPECT_TRUE(log.has("PTR_IS_NULL: o"));
}

TEST_F(Ifaces, InterfaceFilterShowsOnlyTheListedInterfaces)
{
    KRTinfo_iface_filter_t f;
    std::string all = "all";
    ASSERT_EQ(KRTinfo_interfaces_filter_init(&f, all.data()), 0);
    EXPECT_EQ(f.active, 0);
    EXPECT_EQ(f.str, nullptr);

    std::string q = "gi1/0/1,gi1/0/3";
    ASSERT_EQ(KRTinfo_interfaces_filter_init(&f, q.data()), 0);
    EXPECT_EQ(f.active, 1);
    EXPECT_EQ(f.str, q.data());
    Mem e = object(krt::size_interface, KRTinfo_init_interface);
    for (auto [name, filtered] : {std::pair{"gi1/0/1", 0}, {"gi1/0/2", 1}, {"gi1/0/3", 0}}) {
        const KRTconfig_iface_desc_t d = desc_of(name);
        memcpy(e.get() + 293, &d, 9);
        EXPECT_EQ(KRTinfo_interfaces_filter_is_filtered_object(&f, e.get()), filtered) << name;
    }
    EXPECT_EQ(KRTinfo_interfaces_filter_is_filtered_object(nullptr, e.get()), 0);
    EXPECT_EQ(KRTinfo_interfaces_filter_is_filtered_object(&f, nullptr), 0);
}

TEST_F(Ifaces, TunnelFilterByKindOrByList)
{
    unsigned char f[24];
    Mem t = object(krt::size_tunnel, KRTinfo_init_tunnel);
    auto shows = [&](const KRTconfig_iface_desc_t &d) {
        memcpy(t.get() + 13, &d, 9);
        return KRTinfo_tunnels_filter_is_filtered_object(f, t.get()) == 0;
    };
    const auto pw = desc_type(KRTCONFIG_IFACE_PSEUDOWIRE, 1);
    const auto dypw = desc_type(KRTCONFIG_IFACE_DYNAMIC_PSEUDOWIRE, 1);
    const auto gre1 = desc_type(KRTCONFIG_IFACE_GRE, 1);
    const auto gre2 = desc_type(KRTCONFIG_IFACE_GRE, 2);

    std::string s = "pseudowire all";
    ASSERT_EQ(KRTinfo_tunnels_filter_init(f, s.data()), 0);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(static_cast<int8_t>(f[16]), 49);
    EXPECT_EQ(at<char *>(f, 8), nullptr);
    EXPECT_TRUE(shows(pw));
    EXPECT_FALSE(shows(dypw));
    EXPECT_FALSE(shows(gre1));

    s = "dypseudowire all";
    ASSERT_EQ(KRTinfo_tunnels_filter_init(f, s.data()), 0);
    EXPECT_TRUE(shows(dypw));
    EXPECT_FALSE(shows(pw));

    s = "gre 1";
    ASSERT_EQ(KRTinfo_tunnels_filter_init(f, s.data()), 0);
    EXPECT_EQ(static_cast<int8_t>(f[16]), -1);
    EXPECT_EQ(at<char *>(f, 8), s.data());
    EXPECT_TRUE(shows(gre1));
    EXPECT_FALSE(shows(gre2));

    s = "all";
    ASSERT_EQ(KRTinfo_tunnels_filter_init(f, s.data()), 0);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(static_cast<int8_t>(f[16]), 0);
}

TEST_F(Ifaces, TunnelListLongerThanTheWorkingBufferKeepsWholeNamesOnly)
{
    // "gre 1,gre 2,..." beyond 512 bytes: the names that fit still match,
    // the one cut in the middle does not turn into another interface.
    std::string list;
    int n = 0;
    while (list.size() < 600) {
        list += (n ? "," : "") + std::string("gre ") + std::to_string(n + 1);
        ++n;
    }
    unsigned char f[24];
    ASSERT_EQ(KRTinfo_tunnels_filter_init(f, list.data()), 0);
    Mem t = object(krt::size_tunnel, KRTinfo_init_tunnel);
    auto shows = [&](uint16_t num) {
        const auto d = desc_type(KRTCONFIG_IFACE_GRE, num);
        memcpy(t.get() + 13, &d, 9);
        return KRTinfo_tunnels_filter_is_filtered_object(f, t.get()) == 0;
    };
    EXPECT_TRUE(shows(1));
    EXPECT_TRUE(shows(40));
    EXPECT_FALSE(shows(static_cast<uint16_t>(n))); // beyond the buffer
    // The item that straddles byte 511 is not read as a shorter number.
    const size_t cut = list.rfind(',', 510);
    const std::string straddling = list.substr(cut + 1, list.find(',', cut + 1) - cut - 1);
    const int straddling_num = atoi(straddling.c_str() + 4);
    EXPECT_FALSE(shows(static_cast<uint16_t>(straddling_num)));
}

/* ---- the shared interface-keyed forms ----------------------------------------------- */

TEST_F(Ifaces, InterfaceKeyedAllocPrefersTheEqualKeyThenInactiveThenEmpty)
{
    krt_test::LogCapture log("12:1");
    constexpr uint64_t kCap = 4;
    std::vector<unsigned char> list(13 + 8 * kCap);
    const krt::ContainerSpec spec{.capacity = kCap, .elem_size = krt::size_interface};
    std::vector<Mem> elems;
    auto put_elem = [&](size_t slot, const char *name, bool active) {
        elems.push_back(object(krt::size_interface, KRTinfo_init_interface));
        const KRTconfig_iface_desc_t d = desc_of(name);
        memcpy(elems.back().get() + 293, &d, 9);
        krt::hdr_set_active(elems.back().get(), active);
        krt::slot_set(list.data(), slot, elems.back().get());
    };
    put_elem(0, "gi1/0/1", true);
    put_elem(1, "gi1/0/2", false);
    put_elem(3, "gi1/0/3", true);
    unsigned char key[9];
    auto alloc = [&](const char *name) {
        return krt::std_keyed_alloc(spec, "test_alloc", list.data(), name, list.data(), krt::iface_key_parse,
                                    krt::iface_key_eq<293>, key, "reached the limit of the number of iface");
    };
    EXPECT_EQ(alloc("gi1_0_3"), 3); // the Linux form of an existing key
    EXPECT_EQ(alloc("gi1/0/2"), 1); // equal key, even inactive
    EXPECT_EQ(alloc("gi1/0/9"), 1); // new key: the inactive element first
    krt::hdr_set_active(elems[1].get(), true);
    EXPECT_EQ(alloc("gi1/0/9"), 2); // then the empty slot
    EXPECT_EQ(alloc("no such interface"), -1);
    EXPECT_TRUE(log.has("<test_alloc> parse desc failed on dev 'no such interface'"));
    put_elem(2, "gi1/0/4", true);
    EXPECT_EQ(alloc("gi1/0/9"), -1);
    EXPECT_TRUE(log.has("<test_alloc> reached the limit of the number of iface"));
    memset(list.data(), 0, list.size());
}

/* ---- byte order ---------------------------------------------------------------- */

std::vector<unsigned char> filled(char *o, size_t size)
{
    for (size_t i = 13; i < size; ++i)
        o[i] = static_cast<char>(i * 7 + 1);
    return std::vector<unsigned char>(o, o + size);
}

bool reversed(const std::vector<unsigned char> &a, const char *b, size_t off, size_t w)
{
    for (size_t i = 0; i < w; ++i)
        if (a[off + i] != static_cast<unsigned char>(b[off + w - 1 - i]))
            return false;
    return true;
}

bool same(const std::vector<unsigned char> &a, const char *b, size_t off, size_t w)
{
    return memcmp(a.data() + off, b + off, w) == 0;
}

TEST_F(Ifaces, InterfaceByteOrderReversesEveryBlockFieldAndFullHostValues)
{
    Mem m = object(krt::size_interface, KRTinfo_init_interface);
    char *e = m.get();
    const auto orig = filled(e, krt::size_interface);
    EXPECT_EQ(KRTinfo_interface_convert_byteorder(e, 1234), 0);
    EXPECT_EQ(std::vector<unsigned char>(e, e + krt::size_interface), orig);

    EXPECT_EQ(KRTinfo_interface_convert_byteorder(e, 4321), 0);
    for (size_t i = 0; i < 23; ++i)
        EXPECT_TRUE(reversed(orig, e, 13 + 8 * i, 8)) << "counter " << i;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(reversed(orig, e, 261 + 8 * i, 8)) << "utilisation " << i;
    for (size_t off : {302 + 4, 302 + 8, 302 + 102, 302 + 71 + 0, 302 + 71 + 4, 302 + 71 + 13, 302 + 71 + 23})
        EXPECT_TRUE(reversed(orig, e, off, 4)) << off;
    // Both 8-byte host values at their full width: the high half survives.
    EXPECT_TRUE(reversed(orig, e, 408, 8));
    EXPECT_TRUE(reversed(orig, e, 420, 8));
    EXPECT_TRUE(same(orig, e, 0, 13));
    EXPECT_TRUE(same(orig, e, 197, 64));
    EXPECT_TRUE(same(orig, e, 293, 9));
    EXPECT_TRUE(same(orig, e, 416, 4));
    EXPECT_TRUE(same(orig, e, 302, 4));     // single bytes of the base information
    EXPECT_TRUE(same(orig, e, 302 + 12, 59));
    EXPECT_TRUE(same(orig, e, 302 + 71 + 8, 5));

    KRTinfo_interface_convert_byteorder(e, 4321);
    EXPECT_EQ(std::vector<unsigned char>(e, e + krt::size_interface), orig);
}

TEST_F(Ifaces, TunnelByteOrderLeavesAttributesAndRestores)
{
    Mem m = object(krt::size_tunnel, KRTinfo_init_tunnel);
    char *e = m.get();
    const auto orig = filled(e, krt::size_tunnel);
    KRTinfo_tunnel_convert_byteorder(e, 4321);
    EXPECT_TRUE(reversed(orig, e, 424, 8));
    EXPECT_TRUE(reversed(orig, e, 128, 8));
    EXPECT_TRUE(reversed(orig, e, 128 + 8 * 22, 8));
    EXPECT_TRUE(reversed(orig, e, 312 + 24, 8));
    EXPECT_TRUE(reversed(orig, e, 22 + 102, 4));
    EXPECT_TRUE(same(orig, e, 13, 9));
    EXPECT_TRUE(same(orig, e, 344, 80)); // addresses and uptime are attributes
    KRTinfo_tunnel_convert_byteorder(e, 4321);
    EXPECT_EQ(std::vector<unsigned char>(e, e + krt::size_tunnel), orig);
}

TEST_F(Ifaces, ElementInitsClearTheirBlocksAndLeaveFlagsClear)
{
    Mem m(static_cast<char *>(malloc(krt::size_interface)));
    memset(m.get(), 0x5A, krt::size_interface);
    KRTinfo_init_interface(m.get(), nullptr);
    EXPECT_EQ(krt::hdr_flags(m.get()), 0);
    for (size_t i = 13; i < 293; ++i)
        ASSERT_EQ(m.get()[i], 0);
    EXPECT_EQ(memcmp(m.get() + 293, krt::kEmptyIfaceDesc, 9), 0);
    for (size_t i = 302; i < 408; ++i)
        ASSERT_EQ(m.get()[i], 0);
    EXPECT_EQ(at<uint64_t>(m.get(), 420), 0u);
    EXPECT_EQ(static_cast<unsigned char>(m.get()[408]), 0x5A); // host bytes are the host's

    Mem t(static_cast<char *>(malloc(krt::size_tunnel)));
    memset(t.get(), 0x5A, krt::size_tunnel);
    KRTinfo_init_tunnel(t.get(), nullptr);
    EXPECT_EQ(krt::hdr_flags(t.get()), 0);
    for (size_t i = 22; i < 344; ++i)
        ASSERT_EQ(t.get()[i], 0);
    EXPECT_EQ(at<uint64_t>(t.get(), 424), 0u);
    EXPECT_EQ(static_cast<unsigned char>(t.get()[416]), 0x5A);
}

} // namespace
