// Every type's built descriptor against a dump kept in fixtures/: its kind,
// bases and counts, each attribute record (name, type, offset, size, which
// converters it has) and each member or slot record (kind, offset, name,
// the type its descriptor is). A table written in another form must build
// the same records.
//
// KRT_DESCRIPTOR_DUMP=FILE writes the dump of this build to FILE instead.
#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string dump_all()
{
    /* A descriptor by its address: which type it is. */
    std::map<const KRTobject_reflection_t *, std::string> names;
    const KRTinfo_type_entry_t *cat = krt::catalogue();
    for (uint32_t id = 0; id < KRTINFO_CATALOGUE_LEN; ++id)
        if (cat[id].reflection_init)
            names[cat[id].reflection_init()] = cat[id].name;
    std::ostringstream out;
    char line[512];
    for (uint32_t id = 0; id < KRTINFO_CATALOGUE_LEN; ++id) {
        if (!cat[id].reflection_init)
            continue;
        const KRTobject_reflection_t *r = cat[id].reflection_init();
        snprintf(line, sizeof line, "type %u %s kind=%u attr_base=%u attrs=%llu obj_base=%u objs=%llu\n", id,
                 cat[id].name, r->kind, r->attr_enum_base, static_cast<unsigned long long>(r->attr_cnt),
                 r->obj_enum_base, static_cast<unsigned long long>(r->obj_cnt));
        out << line;
        for (uint64_t i = 0; i < r->attr_cnt; ++i) {
            KRTobject_reflection_attr_t a;
            memcpy(&a, &r->attr[i], sizeof a);
            snprintf(line, sizeof line, "  attr %s type=%u offset=%llu size=%llu conv=%d%d%d\n",
                     a.name ? a.name : "(none)", a.type, static_cast<unsigned long long>(a.offset),
                     static_cast<unsigned long long>(a.size), a.stringize != nullptr, a.parse != nullptr,
                     a.parse_refattr != nullptr);
            out << line;
        }
        const bool container = r->kind == ARRAY || r->kind == ANY_LIST || r->kind == SORTED_LIST;
        for (uint64_t i = 0; i < r->obj_cnt; ++i) {
            KRTobject_reflection_obj_t o;
            memcpy(&o, &r->obj[i], sizeof o);
            const KRTobject_reflection_t *ref = o.ref;
            auto it = names.find(ref);
            /* A container's slots differ in their offset only: the first
             * slot in full, then the stride every other slot keeps. */
            if (container && i > 0) {
                KRTobject_reflection_obj_t first, prev;
                memcpy(&first, &r->obj[0], sizeof first);
                memcpy(&prev, &r->obj[i - 1], sizeof prev);
                const uint64_t stride = (r->obj_cnt > 1 ? [&] {
                    KRTobject_reflection_obj_t s1;
                    memcpy(&s1, &r->obj[1], sizeof s1);
                    return s1.offset - first.offset;
                }()
                                                        : 0);
                o.offset -= prev.offset;
                first.offset = o.offset;
                if (memcmp(&o, &first, sizeof o) == 0 && o.offset == stride) {
                    if (i == 1) {
                        snprintf(line, sizeof line, "  slots %llu stride=%llu\n",
                                 static_cast<unsigned long long>(r->obj_cnt), static_cast<unsigned long long>(stride));
                        out << line;
                    }
                    continue;
                }
                snprintf(line, sizeof line, "  slot %llu differs\n", static_cast<unsigned long long>(i));
                out << line;
                continue;
            }
            snprintf(line, sizeof line, "  obj %s kind=%u offset=%llu ref=%s fns=%d%d%d\n",
                     o.name ? o.name : "-", o.kind, static_cast<unsigned long long>(o.offset),
                     ref ? (it != names.end() ? it->second.c_str() : "?") : "-", o.name_get != nullptr,
                     o.name_set != nullptr, o.default_get != nullptr);
            out << line;
        }
    }
    return out.str();
}

TEST(Descriptors, EveryTypeBuildsTheRecordsOfTheDump)
{
    ASSERT_EQ(KRTinfo_callbacks_init(), 0);
    const std::string now = dump_all();
    const KRTinfo_type_entry_t *cat = krt::catalogue();
    for (uint32_t id = 0; id < KRTINFO_CATALOGUE_LEN; ++id)
        if (cat[id].reflection_init)
            KRTobject_reflection_clear(cat[id].reflection_init());
    if (const char *path = getenv("KRT_DESCRIPTOR_DUMP")) {
        std::ofstream(path) << now;
        GTEST_SKIP() << "dump written to " << path;
    }
    std::ifstream in(KRT_DESCRIPTOR_FIXTURE);
    ASSERT_TRUE(in) << KRT_DESCRIPTOR_FIXTURE;
    std::stringstream want;
    want << in.rdbuf();
    /* Line by line, so a difference names its type. */
    std::istringstream a(want.str()), b(now);
    std::string la, lb, type;
    for (size_t n = 1; std::getline(a, la); ++n) {
        ASSERT_TRUE(std::getline(b, lb)) << "the build ends before line " << n << ": " << la;
        if (la.rfind("type ", 0) == 0)
            type = la;
        ASSERT_EQ(la, lb) << "line " << n << " in " << type;
    }
    EXPECT_FALSE(std::getline(b, lb)) << "the build has more: " << lb;
}

} // namespace
