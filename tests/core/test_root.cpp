// The catalogue, the root and the library's start and end, on the real root.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct RootFree {
    void operator()(void *p) const { free(p); }
};
using RootPtr = std::unique_ptr<void, RootFree>;

RootPtr new_root()
{
    return RootPtr(calloc(1, krt::size_root));
}

class Root : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        root_ = new_root().release();
        ASSERT_EQ(KRTinfo_init(root_), 0);
    }
    static void TearDownTestSuite()
    {
        KRTinfo_fini_root(root_);
        free(root_);
    }
    static void *root_;
};
void *Root::root_ = nullptr;

KRTobject_reflection_obj_t child(const KRTobject_reflection_t *r, size_t i)
{
    KRTobject_reflection_obj_t c;
    memcpy(&c, &r->obj[i], sizeof c);
    return c;
}

TEST_F(Root, CatalogueHas348TypesWithConsistentEntries)
{
    const KRTinfo_type_entry_t *cat = KRTobject_clbks.catalogue;
    ASSERT_EQ(cat, krt::catalogue());
    EXPECT_EQ(KRTobject_clbks.catalogue_len, 357u);
    EXPECT_EQ(reinterpret_cast<void *>(KRTobject_clbks.not_found_answer),
              reinterpret_cast<void *>(KRTinfo_obj_not_found_answer));
    EXPECT_EQ(KRTobject_clbks.reserved3, nullptr);
    const std::set<uint32_t> empty = {0, 18, 146, 326, 327, 328, 329, 334, 335};
    size_t types = 0, defaults = 0;
    for (uint32_t id = 0; id < 357; ++id) {
        const KRTinfo_type_entry_t &e = cat[id];
        if (empty.count(id)) {
            EXPECT_EQ(e.reflection_init, nullptr) << id;
            EXPECT_EQ(e.size, 0u);
            EXPECT_EQ(e.name, nullptr);
            continue;
        }
        ++types;
        defaults += e.default_fn != nullptr;
        EXPECT_EQ(e.id, id);
        ASSERT_NE(e.name, nullptr) << id;
        EXPECT_EQ(std::string(e.enum_name), std::string("KRTinfo_type__") + e.name);
        ASSERT_NE(e.reflection_init, nullptr);
        ASSERT_NE(e.init, nullptr);
        KRTobject_reflection_t *r = e.reflection_init();
        ASSERT_NE(r, nullptr) << e.name;
        EXPECT_EQ(e.reflection_init(), r);
        // A container's slot records reach the whole object, and no further.
        if (r->kind == ARRAY && r->obj_cnt) {
            KRTobject_reflection_obj_t last = child(r, r->obj_cnt - 1);
            const KRTinfo_type_entry_t *el = nullptr;
            for (uint32_t k = 1; k < 357 && !el; ++k)
                if (cat[k].reflection_init && cat[k].reflection_init() == last.ref)
                    el = &cat[k];
            ASSERT_NE(el, nullptr) << e.name;
            EXPECT_LE(krt_test::v(last.offset) + el->size, e.size) << e.name;
        } else if ((r->kind == ANY_LIST || r->kind == SORTED_LIST) && r->obj_cnt) {
            EXPECT_LE(13 + 8 * r->obj_cnt, e.size) << e.name;
        }
    }
    EXPECT_EQ(types, 348u);
    EXPECT_EQ(defaults, 35u);
    EXPECT_EQ(cat[1].size, 80781892u);
}

TEST_F(Root, EveryMemberHeaderNamesItsTypeAndTheRoot)
{
    KRTinfo_object_hdr_t h;
    memcpy(&h, root_, sizeof h);
    EXPECT_EQ(krt_test::v(h.type), 1u);
    EXPECT_EQ(krt_test::v(h.flags), 1u);
    EXPECT_EQ(krt_test::v(h.parent), nullptr);
    KRTobject_reflection_t *r = KRTinfo_root_reflection_init();
    EXPECT_EQ(r->kind, MAP);
    EXPECT_EQ(r->attr_cnt, 0u);
    EXPECT_EQ(r->obj_enum_base, 1u);
    ASSERT_EQ(r->obj_cnt, 58u);
    std::string prev;
    for (size_t i = 0; i < 58; ++i) {
        KRTobject_reflection_obj_t c = child(r, i);
        ASSERT_NE(krt_test::v(c.name), nullptr);
        EXPECT_LT(prev, krt_test::v(c.name)) << "members sorted by name";
        prev = c.name;
        EXPECT_EQ(krt_test::v(c.kind), OBJECT);
        const char *m = static_cast<const char *>(root_) + c.offset;
        KRTinfo_object_hdr_t mh;
        memcpy(&mh, m, sizeof mh);
        const KRTinfo_type_entry_t *e = KRTobject_type_entry_get(mh.type);
        ASSERT_NE(e, nullptr) << krt_test::v(c.name);
        EXPECT_EQ(e->reflection_init(), krt_test::v(c.ref)) << krt_test::v(c.name);
        // Every member is active after init but the softgre controller,
        // whose init leaves that to its prepare.
        EXPECT_EQ(krt_test::v(mh.flags & 1), std::string(krt_test::v(c.name)) == "softgre-controller" ? 0 : 1) << krt_test::v(c.name);
        EXPECT_EQ(krt_test::v(mh.parent), root_) << krt_test::v(c.name);
        EXPECT_EQ(KRTobject_parent_type_get(m), 1u);
    }
    // Spot checks of the fixed layout.
    auto at = [&](size_t off) {
        uint32_t t;
        memcpy(&t, static_cast<char *>(root_) + off, 4);
        return t;
    };
    EXPECT_EQ(at(13), (uint32_t)KRTinfo_type__iuvs);
    EXPECT_EQ(at(10297836), (uint32_t)KRTinfo_type__ip_neighbors);
    EXPECT_EQ(at(80781722), (uint32_t)KRTinfo_type__softgre_controller);
}

TEST_F(Root, GlobalCallbacks)
{
    for (uint32_t t : {0u, 1u, 208u, 210u, 356u, 1000u})
        EXPECT_EQ(KRTinfo_obj_supported_range(t), 0) << t;
    EXPECT_EQ(KRTinfo_obj_supported_range(209), 1);
    EXPECT_EQ(KRTinfo_obj_filter_get(5), nullptr);
    EXPECT_EQ(KRTinfo_obj_filter_get(100000), nullptr);

    static unsigned char rec[16];
    void *family_rec = KRTinfo_obj_filter_get(KRTinfo_type__interfaces);
    krt::filter_register(KRTinfo_type__interfaces, rec);
    EXPECT_EQ(KRTinfo_obj_filter_get(KRTinfo_type__interfaces), rec);
    krt::filter_register(KRTinfo_type__interfaces, family_rec);
}

TEST_F(Root, FilterRecordsExactlyForTheFilteredTypes)
{
    // The types the framework filters; every other id has no record.
    const std::set<uint32_t> filtered = {4, 6, 8, 10, 12, 17, 19, 23, 25, 27, 29, 35, 40, 42, 44, 47, 49, 52, 53, 57, 61, 62, 64, 67, 68, 73, 75, 77, 80, 82, 84, 87, 89, 98, 100, 112, 122, 124, 130, 137, 139, 143, 149, 151, 153, 155, 158, 160, 162, 165, 167, 169, 171, 173, 175, 178, 182, 186, 189, 193, 197, 202, 204, 206, 209, 212, 216, 220, 222, 225, 227, 230, 232, 235, 237, 239, 245, 248, 249, 255, 258, 261, 270, 273, 275, 277, 279, 281, 287, 290, 292, 301, 337, 339, 341, 343, 346, 348, 350, 352};
    ASSERT_EQ(filtered.size(), 100u);
    std::vector<uint32_t> ph(357);
    ph.resize(krt::placeholder_ids(ph.data(), ph.size()));
    const std::set<uint32_t> placeholders(ph.begin(), ph.end());
    for (uint32_t id = 0; id < 357; ++id) {
        void *rec = KRTinfo_obj_filter_get(id);
        if (!filtered.count(id)) {
            EXPECT_EQ(rec, nullptr) << id;
        } else if (!placeholders.count(id)) { // a built family registers its record
            EXPECT_NE(rec, nullptr) << id;
        }
    }
}

TEST_F(Root, NotFoundAnswerWritesAtStartAndKeepsEnd)
{
    KRTinfo_err_t err;
    krt::err_reset(&err);
    krt::err_append(&err, "t", "a much longer earlier text of the request");
    char *end = err.end;
    EXPECT_EQ(KRTinfo_obj_not_found_answer(nullptr, "vrfs/x", nullptr, &err), 0);
    EXPECT_STREQ(err.text, "object vrfs/x not found");
    EXPECT_EQ(krt_test::v(err.end), end);
    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_obj_not_found_answer(nullptr, nullptr, nullptr, &err), -1);
    EXPECT_EQ(KRTinfo_obj_not_found_answer(nullptr, "x", nullptr, nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: name"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: err"));
    // A name longer than the record is cut and the failure reported.
    std::string big(1000, 'n');
    EXPECT_EQ(KRTinfo_obj_not_found_answer(nullptr, big.c_str(), nullptr, &err), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: buff"));
    EXPECT_EQ(strlen(err.text), 767u);
}

TEST_F(Root, NullArgumentsAreLogged)
{
    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_init(nullptr), -1);
    EXPECT_EQ(KRTinfo_fini(nullptr), -1);
    EXPECT_EQ(log.count("PTR_IS_NULL: info"), 2u);
    KRTinfo_fini_root(nullptr);
    EXPECT_TRUE(log.has("KRTinfo_fini_root:"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: root"));
    KRTinfo_init_iuvs(nullptr, nullptr);
    EXPECT_TRUE(log.has("KRTinfo_init_iuvs:"));
    // The log form: "<name(pid):function:line> PTR_IS_NULL: text" at priority 3.
    for (const auto &l : log.lines())
        EXPECT_EQ(l.rfind("3 <", 0), 0u) << l;
}

TEST_F(Root, DefaultResetsAndFreesWhatTheObjectHeld)
{
    // The standard default on a firewall_failover, which holds a two-slot
    // pointer list (the type's own default resets the state-sync service).
    auto dflt = [](void *obj, void *root, KRTinfo_err_t *e) {
        return krt::standard_default(KRTinfo_type__firewall_failover, KRTinfo_init_firewall_failover, obj, root, e,
                                     "KRTinfo_firewall_failover_default");
    };
    std::vector<unsigned char> o(krt::size_firewall_failover);
    KRTinfo_init_firewall_failover(o.data(), root_);
    KRTobject_reflection_t *r = KRTinfo_firewall_failover_reflection_init();
    ASSERT_EQ(r->obj_cnt, 1u);
    KRTobject_reflection_obj_t m = child(r, 0);
    unsigned char *list = o.data() + m.offset;
    void *e = calloc(1, krt::size_firewall_failover_cache_stats);
    KRTinfo_init_firewall_failover_cache_stats(e, list);
    krt::slot_set(list, 1, e);
    o[20] = 0x77; // payload byte the reset leaves as it is
    KRTinfo_err_t err;
    krt::err_reset(&err);
    EXPECT_EQ(dflt(o.data(), root_, &err), 0);
    EXPECT_EQ(krt::slot_get(list, 1), nullptr); // freed (ASan would report a leak)
    EXPECT_EQ(krt::hdr_parent(o.data()), root_);
    // Wrong type: -1 without a log; NULL arguments: checks.
    krt_test::LogCapture log;
    std::vector<unsigned char> other(krt::size_iuvs);
    KRTinfo_init_iuvs(other.data(), root_);
    EXPECT_EQ(dflt(other.data(), root_, &err), -1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(dflt(o.data(), nullptr, &err), -1);
    EXPECT_EQ(dflt(o.data(), root_, nullptr), -1);
    EXPECT_EQ(dflt(nullptr, root_, &err), -1);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(Root, PlaceholdersStillInTheLibrary)
{
    // Each family that lands removes its types from this list; the number
    // left shows how much of the catalogue is still a placeholder.
    uint32_t ids[357];
    size_t n = krt::placeholder_ids(ids, 357);
    std::string list;
    for (size_t i = 0; i < n && i < 357; ++i)
        list += std::string(krt::catalogue()[ids[i]].name) + " ";
    RecordProperty("placeholders", static_cast<int>(n));
    std::printf("%zu of 348 types are placeholders: %s\n", n, list.c_str());
    EXPECT_LE(n, 347u); // the root is never one
}

TEST_F(Root, EveryPlaceholderLineIsStillInUse)
{
    // A family that lands removes its lines; a line whose type the family
    // defines itself would otherwise stay unnoticed (its weak functions are
    // simply not linked).
    const std::set<uint32_t> lines = {
#define KRT_M(...)
#define KRT_PH_OBJECT(name, ...) KRTinfo_type__##name,
#define KRT_PH_MAP(name, ...) KRTinfo_type__##name,
#define KRT_PH_MAP0(name, ...) KRTinfo_type__##name,
#define KRT_PH_CONTAINER(name, ...) KRTinfo_type__##name,
#include "KRTinfo_placeholders.def"
#undef KRT_M
#undef KRT_PH_OBJECT
#undef KRT_PH_MAP
#undef KRT_PH_MAP0
#undef KRT_PH_CONTAINER
    };
    std::vector<uint32_t> ph(357);
    ph.resize(krt::placeholder_ids(ph.data(), ph.size()));
    EXPECT_EQ(std::set<uint32_t>(ph.begin(), ph.end()), lines);
}

// Runs last in this binary: fini on a root of its own.
TEST(RootLifecycle, FiniFreesEveryDescriptorAndLogsEmptyIds)
{
    ASSERT_EQ(KRTinfo_callbacks_init(), 0);
    RootPtr root = new_root();
    ASSERT_EQ(KRTinfo_init(root.get()), 0);
    // An element below the root that fini must free.
    char *bridges = static_cast<char *>(root.get()) + 10223231;
    void *e = calloc(1, krt::size_bridge);
    KRTinfo_init_bridge(e, bridges);
    krt::slot_set(bridges, 7, e);

    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_fini(root.get()), 0);
    EXPECT_EQ(log.count("PTR_IS_NULL: _ref"), 8u); // 18 146 326 327 328 329 334 335
    EXPECT_EQ(log.lines().size(), 8u);
    EXPECT_EQ(krt::slot_get(bridges, 7), nullptr);
    for (uint32_t id = 1; id < 357; ++id) {
        const KRTinfo_type_entry_t &en = krt::catalogue()[id];
        if (!en.reflection_init)
            continue;
        KRTobject_reflection_t *r = en.reflection_init(); // built flag stays: no rebuild
        EXPECT_EQ(r->attr, nullptr) << en.name;
        EXPECT_EQ(r->obj, nullptr) << en.name;
    }
}

TEST(RootLifecycle, FiniWithoutCallbacksFails)
{
    KRTobject_callbacks_t saved = KRTobject_clbks;
    memset(&KRTobject_clbks, 0, sizeof KRTobject_clbks);
    unsigned char fake[13] = {};
    krt_test::LogCapture log;
    EXPECT_EQ(KRTinfo_fini(fake), -1);
    EXPECT_EQ(log.lines().size(), 1u);
    KRTobject_clbks = saved;
}

} // namespace
