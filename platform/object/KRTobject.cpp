#include "KRTobject.h"
#include "KRTobject_engine.h"

#include "SYSLOG.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unordered_map>
#include <vector>

extern "C" {
KRTobject_callbacks_t KRTobject_clbks;
}

namespace {

uint32_t type_of(const void *o)
{
    uint32_t t;
    memcpy(&t, o, sizeof t);
    return t;
}

void *ptr_at(const void *base, uint64_t off)
{
    void *p;
    memcpy(&p, static_cast<const char *>(base) + off, sizeof p);
    return p;
}

void ptr_put(void *base, uint64_t off, void *p)
{
    memcpy(static_cast<char *>(base) + off, &p, sizeof p);
}

KRTobject_reflection_obj_t child(const KRTobject_reflection_t *ref, uint64_t i)
{
    KRTobject_reflection_obj_t c;
    memcpy(&c, &ref->obj[i], sizeof c);
    return c;
}

bool is_list(uint8_t kind)
{
    return kind == ANY_LIST || kind == SORTED_LIST;
}

/* Whether anything below objects of this descriptor is heap-allocated;
 * memoised, so clearing the root skips the subtrees that are all embedded. */
std::unordered_map<const KRTobject_reflection_t *, bool> &holds_memo()
{
    static std::unordered_map<const KRTobject_reflection_t *, bool> m;
    return m;
}

bool holds_elements(const KRTobject_reflection_t *ref)
{
    if (!ref)
        return false;
    auto &memo = holds_memo();
    auto it = memo.find(ref);
    if (it != memo.end())
        return it->second;
    bool r = false;
    if (is_list(ref->kind)) {
        r = ref->obj_cnt > 0;
    } else if (ref->kind == ARRAY) {
        r = ref->obj_cnt > 0 && ref->obj && holds_elements(child(ref, 0).ref);
    } else if (ref->kind == MAP && ref->obj) {
        for (uint64_t i = 0; i < ref->obj_cnt && !r; ++i)
            r = holds_elements(child(ref, i).ref);
    }
    memo[ref] = r;
    return r;
}

void clear_with(void *o, const KRTobject_reflection_t *ref)
{
    if (!o || !ref || !ref->obj || !holds_elements(ref))
        return;
    char *base = static_cast<char *>(o);
    switch (ref->kind) {
    case MAP:
    case ARRAY:
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            KRTobject_reflection_obj_t c = child(ref, i);
            clear_with(base + c.offset, c.ref);
        }
        break;
    case ANY_LIST:
    case SORTED_LIST:
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            KRTobject_reflection_obj_t c = child(ref, i);
            void *e = ptr_at(base, c.offset);
            if (!e)
                continue;
            const KRTobject_reflection_t *er = KRTobject_reflection_get(type_of(e));
            clear_with(e, er ? er : c.ref);
            free(e);
            ptr_put(base, c.offset, nullptr);
        }
        break;
    default:
        break;
    }
}

int name_cmp(const char *a, const char *b)
{
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return strcmp(a, b);
}

/* A key element for a sorted list: the element type's default with the key
 * stored by name_set. */
enum class Key { None, Built, Failed };

Key make_key(const KRTobject_reflection_t *ref, const char *key, std::vector<unsigned char> &buf)
{
    buf.clear();
    if (!ref || !ref->obj || ref->obj_cnt == 0 || !key)
        return Key::Failed;
    KRTobject_reflection_obj_t c = child(ref, 0);
    if (!c.default_get || !c.name_set)
        return Key::None; // no key form: the list is ordered by display names
    const void *def = c.default_get();
    if (!def)
        return Key::Failed;
    uint64_t size = KRTobject_type_size_get(type_of(def));
    if (size < KRTINFO_HDR_SIZE)
        return Key::Failed;
    buf.assign(static_cast<const unsigned char *>(def), static_cast<const unsigned char *>(def) + size);
    /* A key that cannot be stored must not fall back to the default's key:
     * that would insert or find an element under the wrong key. */
    if (c.name_set(buf.data(), key) != 0) {
        buf.clear();
        return Key::Failed;
    }
    return Key::Built;
}

/* Sorted-list position: number of used slots, and the lower bound of key. */
struct Pos {
    uint64_t used;
    uint64_t at;
    bool equal;
};

bool sorted_find(void *list, const char *key, Pos &pos, std::vector<unsigned char> &keybuf)
{
    const KRTobject_reflection_t *ref = KRTobject_reflection_get(type_of(list));
    if (!ref || ref->kind != SORTED_LIST || !ref->obj)
        return false;
    uint64_t n = ref->obj_cnt;
    uint64_t used = 0;
    while (used < n && ptr_at(list, KRTINFO_HDR_SIZE + 8 * used))
        ++used;
    Key k = make_key(ref, key, keybuf);
    if (k == Key::Failed)
        return false;
    KRTobject_compare_fn cmp = ref->s2.compare;
    KRTobject_name_get_fn nget = child(ref, 0).name_get;
    const bool by_key = k == Key::Built && cmp;
    if (!by_key && !nget)
        return false;
    auto compare = [&](void *elem) -> int {
        if (by_key)
            return cmp(elem, keybuf.data(), const_cast<KRTobject_reflection_t *>(ref));
        return name_cmp(nget(elem), key);
    };
    uint64_t lo = 0, hi = used;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (compare(ptr_at(list, KRTINFO_HDR_SIZE + 8 * mid)) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    pos.used = used;
    pos.at = lo;
    pos.equal = lo < used && compare(ptr_at(list, KRTINFO_HDR_SIZE + 8 * lo)) == 0;
    return true;
}

} // namespace

extern "C" int KRTobject_callbacks_init(const KRTobject_callbacks_t *record)
{
    if (!record)
        return -1;
    memcpy(&KRTobject_clbks, record, sizeof KRTobject_clbks);
    return 0;
}

extern "C" uint64_t KRTobject_reflection_attr_cnt_get(const KRTobject_reflection_t *ref)
{
    return ref ? ref->attr_cnt : 0;
}

extern "C" uint64_t KRTobject_reflection_obj_cnt_get(const KRTobject_reflection_t *ref)
{
    return ref ? ref->obj_cnt : 0;
}

extern "C" int KRTobject_reflection_attr_comparator(const void *a, const void *b)
{
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    KRTobject_reflection_attr_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return name_cmp(x.name, y.name);
}

extern "C" int KRTobject_reflection_map_element_comparator(const void *a, const void *b)
{
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    KRTobject_reflection_obj_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return name_cmp(x.name, y.name);
}

extern "C" void KRTobject_reflection_clear(KRTobject_reflection_t *ref)
{
    if (!ref)
        return;
    holds_memo().clear(); // the memo refers to tables that go away
    if (ref->attr) {
        for (uint64_t i = 0; i < ref->attr_cnt; ++i) {
            char *n;
            memcpy(&n, reinterpret_cast<char *>(&ref->attr[i]) + offsetof(KRTobject_reflection_attr_t, name),
                   sizeof n);
            free(n);
        }
        free(ref->attr);
    }
    free(ref->obj);
    ref->attr = nullptr;
    ref->attr_cnt = 0;
    ref->obj = nullptr;
    ref->obj_cnt = 0;
}

namespace {

struct Registered {
    KRTinfo_type_entry_t entry;
    void *filter;
};

/* Types outside the catalogue (see KRTobject_type_register). */
std::unordered_map<uint32_t, Registered> &registry()
{
    static std::unordered_map<uint32_t, Registered> r;
    return r;
}

uint32_t catalogue_len()
{
    return KRTobject_clbks.catalogue ? KRTobject_clbks.catalogue_len : KRTINFO_CATALOGUE_LEN;
}

} // namespace

extern "C" int KRTobject_type_register(const KRTinfo_type_entry_t *entry, void *filter)
{
    if (!entry || !entry->reflection_init || entry->size < KRTINFO_HDR_SIZE)
        return -1;
    if (entry->id > UINT32_MAX || entry->id < catalogue_len() || entry->id < KRTINFO_CATALOGUE_LEN)
        return -1;
    auto [it, fresh] = registry().emplace(static_cast<uint32_t>(entry->id), Registered{*entry, filter});
    (void)it;
    return fresh ? 0 : -1;
}

extern "C" void KRTobject_type_unregister(uint32_t id)
{
    registry().erase(id);
    holds_memo().clear();
}

extern "C" uint64_t KRTobject_type_size_get(uint32_t type)
{
    const KRTinfo_type_entry_t *e = KRTobject_type_entry_get(type);
    return e ? e->size : 0;
}

extern "C" void *KRTobject_type_filter_get(uint32_t type)
{
    if (type >= catalogue_len()) {
        auto it = registry().find(type);
        return it == registry().end() ? nullptr : it->second.filter;
    }
    return KRTobject_clbks.filter_get ? KRTobject_clbks.filter_get(type) : nullptr;
}

extern "C" const KRTinfo_type_entry_t *KRTobject_type_entry_get(uint32_t type)
{
    if (type >= catalogue_len()) {
        auto it = registry().find(type);
        return it == registry().end() ? nullptr : &it->second.entry;
    }
    if (!KRTobject_clbks.catalogue)
        return nullptr;
    const KRTinfo_type_entry_t *e = &KRTobject_clbks.catalogue[type];
    return e->reflection_init ? e : nullptr;
}

extern "C" KRTobject_reflection_t *KRTobject_reflection_get(uint32_t type)
{
    const KRTinfo_type_entry_t *e = KRTobject_type_entry_get(type);
    return e ? e->reflection_init() : nullptr;
}

extern "C" void KRTobject_clear(void *object)
{
    if (!object)
        return;
    clear_with(object, KRTobject_reflection_get(type_of(object)));
}

extern "C" void KRTobject_print_size_objects(int level, void *root)
{
    (void)level;
    if (!root || !SYSLOG_flag_get(12, 4))
        return;
    const KRTobject_reflection_t *ref = KRTobject_reflection_get(type_of(root));
    if (!ref || !ref->obj)
        return;
    for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
        KRTobject_reflection_obj_t c = child(ref, i);
        const void *m = static_cast<const char *>(root) + c.offset;
        const KRTinfo_type_entry_t *e = KRTobject_type_entry_get(type_of(m));
        SYSLOG_message(LOG_INFO, "%%REF-I-MEMORY: %s = %.3f Kbytes", c.name ? c.name : "?",
                       e ? static_cast<double>(e->size) / 1024.0 : 0.0);
    }
}

extern "C" int KRTobject_ANY_LIST_search_first_free_element_idx(void *list)
{
    if (!list)
        return -1;
    const KRTobject_reflection_t *ref = KRTobject_reflection_get(type_of(list));
    if (!ref || !is_list(ref->kind))
        return -1;
    for (uint64_t i = 0; i < ref->obj_cnt; ++i)
        if (!ptr_at(list, KRTINFO_HDR_SIZE + 8 * i))
            return static_cast<int>(i);
    return -1;
}

extern "C" int KRTobject_SORTED_LIST_insert_fast(void *list, const char *key)
{
    if (!list || !key)
        return -1;
    Pos pos{};
    std::vector<unsigned char> keybuf;
    if (!sorted_find(list, key, pos, keybuf))
        return -1;
    if (pos.equal)
        return static_cast<int>(pos.at);
    const KRTobject_reflection_t *ref = KRTobject_reflection_get(type_of(list));
    if (pos.used >= ref->obj_cnt)
        return -1; // full
    char *slots = static_cast<char *>(list) + KRTINFO_HDR_SIZE;
    memmove(slots + 8 * (pos.at + 1), slots + 8 * pos.at, 8 * (pos.used - pos.at));
    ptr_put(slots, 8 * pos.at, nullptr);
    return static_cast<int>(pos.at);
}

extern "C" int KRTobject_SORTED_LIST_search_element_idx(void *list, const char *key)
{
    if (!list || !key)
        return -1;
    Pos pos{};
    std::vector<unsigned char> keybuf;
    if (!sorted_find(list, key, pos, keybuf))
        return -1;
    return pos.equal ? static_cast<int>(pos.at) : -1;
}

extern "C" uint32_t KRTobject_parent_type_get(const void *object)
{
    if (!object)
        return 0;
    void *p = ptr_at(object, 5);
    return p ? type_of(p) : 0;
}

extern "C" int KRTobject_IS_INACTIVE(const void *object)
{
    if (!object)
        return 1;
    return (static_cast<const uint8_t *>(object)[4] & KRTINFO_FLAG_ACTIVE) == 0;
}
