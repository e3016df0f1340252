// Modems: the host's create function, the interface-list filter with its
// 9-character text, names and the clear.
#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "if_decls.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Modems : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        list_ = static_cast<char *>(calloc(1, krt::size_modems));
        KRTinfo_init_modems(list_, nullptr);
    }
    void TearDown() override
    {
        for (int i = 0; i < 10; ++i)
            if (krt::slot_get(list_, i))
                KRTinfo_modems_clear(list_, i, nullptr);
        free(list_);
    }
    void *add(int slot, const char *ifname)
    {
        KRTconfig_iface_desc_t d;
        KRTconfig_iface_desc_init(&d);
        EXPECT_EQ(KRTconfig_iface_parse_desc(ifname, &d), 0) << ifname;
        EXPECT_EQ(KRTinfo_modems_create_modem(list_ + 13 + 8 * slot, &d, 9, list_), 0);
        return krt::slot_get(list_, slot);
    }
    char *list_ = nullptr;
};

TEST_F(Modems, CreateActivatesTheElementOnceAndNamesItByItsInterface)
{
    krt_test::LogCapture log("12:1");
    void *m = add(0, "gi1/0/4");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(krt::hdr_type(m), KRTinfo_type__modem);
    EXPECT_TRUE(krt::hdr_active(m));
    EXPECT_EQ(krt::hdr_parent(m), list_);
    EXPECT_STREQ(KRTinfo_modem_name_get(m), "gigabitethernet 1/0/4");

    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    EXPECT_EQ(KRTinfo_modems_create_modem(list_ + 13, &d, 9, list_), -1);
    EXPECT_EQ(krt::slot_get(list_, 0), m);
    EXPECT_EQ(KRTinfo_modems_create_modem(list_ + 21, nullptr, 9, list_), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: ptr"));

    EXPECT_EQ(KRTinfo_modems_clear(list_, 1, nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: *modem_ptr"));
    EXPECT_EQ(KRTinfo_modems_clear(list_, 0, nullptr), 0);
    EXPECT_TRUE(log.has("<free_all> delete modem with ptr"));
    EXPECT_EQ(krt::slot_get(list_, 0), nullptr);

    const KRTobject_reflection_t *r = KRTinfo_modem_reflection_init();
    ASSERT_EQ(r->attr_cnt, 14u);
    KRTobject_reflection_attr_t first, last;
    memcpy(&first, &r->attr[0], sizeof first);
    memcpy(&last, &r->attr[13], sizeof last);
    EXPECT_STREQ(krt_test::v(first.name), "allowed_modes");
    EXPECT_STREQ(krt_test::v(last.name), "signal");
}

TEST_F(Modems, FilterKeepsNineCharactersOfAnInterfaceList)
{
    krt_test::LogCapture log("12:1");
    void *m4 = add(0, "gi1/0/4");
    void *m5 = add(1, "gi1/0/5");
    unsigned char f[11];
    struct Case {
        const char *text;
        int rc, active, m4, m5;
    } cases[] = {
        {"all", 0, 0, 0, 0},
        {"gi1/0/4", 0, 1, 0, 1},
        {"gi1/0/5", 0, 1, 1, 0},
        // 12 characters: "gi1/0/5,gi1/0/4" cut to "gi1/0/5,g" still names gi1/0/5.
        {"gi1/0/5,gi1", 0, 1, 1, 0},
        {"gi1/0/4,gi1/0/5", 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string s = c.text;
        ASSERT_EQ(KRTinfo_modems_filter_init(f, s.data()), c.rc);
        EXPECT_EQ(f[0], c.active);
        EXPECT_LE(strlen(reinterpret_cast<char *>(f + 1)), 9u);
        if (c.active) {
            EXPECT_EQ(KRTinfo_modems_filter_is_filtered_object(f, m4), c.m4);
            EXPECT_EQ(KRTinfo_modems_filter_is_filtered_object(f, m5), c.m5);
        }
    }
    std::string big(40, 'g');
    EXPECT_EQ(KRTinfo_modems_filter_init(f, big.data()), -1);
    EXPECT_TRUE(log.has("buffer oversize"));
    EXPECT_EQ(KRTinfo_modems_filter_init(nullptr, big.data()), -1);
    EXPECT_TRUE(log.has(":KRTinfo_modems_filter_struct_init:"));
    EXPECT_TRUE(log.has("Cannot init filter"));
    EXPECT_EQ(KRTinfo_modems_filter_is_filtered_object(nullptr, m4), 0);
}

} // namespace
