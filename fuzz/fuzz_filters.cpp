// libFuzzer target: the query-text filters of every type that has one, as
// the request engine runs them. The first byte picks the type (among those
// with a filter, in catalogue order); the rest, up to a NUL, is the host's
// text. A filter that takes the text is then asked about a fresh element of
// the type's list.
#include "fuzz_tables.h"
#include "fuzz_util.h"

#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Filterable {
    KRTobject_reflection_t *ref;
    void *record;
    const KRTinfo_type_entry_t *element; /* NULL when the list's element has no entry */
};

std::vector<Filterable> g_types;

const KRTinfo_type_entry_t *entry_of(const KRTobject_reflection_t *ref)
{
    for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN; ++id)
        if (const KRTinfo_type_entry_t *e = krt::catalogue_entry(id))
            if (e->reflection_init && e->reflection_init() == ref)
                return e;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    krt_fuzz::root(); // no map file, the built-in board
    for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN; ++id) {
        const KRTinfo_type_entry_t *e = krt::catalogue_entry(id);
        if (!e || !e->reflection_init)
            continue;
        KRTobject_reflection_t *r = e->reflection_init();
        void *record = KRTinfo_obj_filter_get(id);
        if (!r || !r->filter_init || !record)
            continue;
        KRTobject_reflection_obj_t first{};
        if (r->obj && r->obj_cnt)
            std::memcpy(&first, &r->obj[0], sizeof first);
        g_types.push_back({r, record, first.ref ? entry_of(first.ref) : nullptr});
    }
    /* One list made and cleared first, so the framework's own statics
     * outlive the tables freed at exit. */
    std::vector<std::pair<uint64_t, KRTinfo_init_fn>> first;
    for (const Filterable &t : g_types)
        if (const KRTinfo_type_entry_t *e = entry_of(t.ref); e && e->init && t.ref->obj) {
            first.emplace_back(e->size, e->init);
            break;
        }
    krt_fuzz::build_tables(first);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || g_types.empty())
        return 0;
    const Filterable &t = g_types[data[0] % g_types.size()];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str(); // the host hands a C string
    /* The text in a block of its own size, as the engine's copy is. */
    std::vector<char> q(text.begin(), text.end());
    q.push_back('\0');
    *static_cast<unsigned char *>(t.record) = 0;
    if (t.ref->filter_init(t.record, q.data()) == 0 && *static_cast<unsigned char *>(t.record) &&
        t.ref->filter_is_filtered_object && t.element && t.element->init) {
        std::vector<char> e(t.element->size);
        t.element->init(e.data(), nullptr);
        (void)t.ref->filter_is_filtered_object(t.record, e.data());
        KRTobject_clear(e.data());
    }
    *static_cast<unsigned char *>(t.record) = 0;
    return 0;
}
