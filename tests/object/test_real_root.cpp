// The engine against the library's real root (80.8 MB, every member laid
// out in place): every member can be shown, and what it shows is JSON.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class RealRoot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        root_ = calloc(1, krt::size_root);
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(KRTinfo_init(root_), 0);
    }
    static void TearDownTestSuite()
    {
        KRTinfo_fini(root_);
        free(root_);
    }
    static void *root_;
};
void *RealRoot::root_ = nullptr;

TEST_F(RealRoot, EveryMemberShowsAsJsonOfItsKind)
{
    const KRTobject_reflection_t *ref = KRTobject_reflection_get(KRTinfo_type__root);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(ref->obj_cnt, 58u);
    for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
        KRTobject_reflection_obj_t c;
        memcpy(&c, &ref->obj[i], sizeof c);
        const char *name = c.name;
        const char *path[] = {name};
        KRTinfo_err_t err;
        KRTobject_err_init(&err);
        cJSON *out = nullptr;
        int rc = KRTobject_request_show(root_, path, 1, root_, nullptr, &out, &err);
        ASSERT_GE(rc, -2) << name;
        if (rc == -1) // a family whose source is absent here: no output, no crash
            continue;
        ASSERT_NE(out, nullptr) << name;
        const uint8_t kind = c.ref->kind;
        if (kind == MAP || kind == OBJECT)
            EXPECT_TRUE(cJSON_IsObject(out)) << name;
        else
            EXPECT_TRUE(cJSON_IsArray(out)) << name;
        char *text = cJSON_PrintUnformatted(out);
        cJSON *back = cJSON_Parse(text);
        EXPECT_NE(back, nullptr) << name;
        cJSON_Delete(back);
        cJSON_free(text);
        cJSON_Delete(out);
    }
}

TEST_F(RealRoot, UnknownSegmentsGiveTheCataloguesNotFoundAnswer)
{
    const char *path[] = {"interfaces", "gigabitethernet 1/0/1"};
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    cJSON *out = nullptr;
    EXPECT_EQ(KRTobject_request_show(root_, path, 2, root_, nullptr, &out, &err), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(err.text, "object gigabitethernet 1/0/1 not found");
}

TEST_F(RealRoot, ByteOrderCopyOfAMemberRoundTrips)
{
    const char *path[] = {"sysinfo"};
    void *o = nullptr;
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    ASSERT_EQ(KRTobject_path_resolve(root_, path, 1, root_, &o, &err), 0);
    uint64_t size = KRTobject_type_size_get(krt::hdr_type(o));
    ASSERT_GT(size, 13u);
    void *copy = KRTobject_byteorder_copy(o, 4321);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(KRTobject_convert_byteorder(copy, 4321), 0);
    EXPECT_EQ(memcmp(copy, o, size), 0);
    KRTobject_copy_free(copy);
}

} // namespace
