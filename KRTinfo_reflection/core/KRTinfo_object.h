/*
 * KRTinfo_object.h - the object model's shared machinery (library-internal).
 *
 * - the argument-check and trace log forms every family uses;
 * - the error-text writers (append at `end`, write at the start);
 * - the type declaration tables (TypeDecl) from which one builder makes the
 *   176-byte reflection descriptor and one init lays out an object;
 * - the standard container operations, parameterised by what differs.
 *
 * A family declares each type as data and defines its two exported
 * functions with KRT_DEFINE_TYPE(name, decl); it writes only the
 * operations that are really its own.
 */
#ifndef KRTINFO_CORE_OBJECT_H
#define KRTINFO_CORE_OBJECT_H

#include "KRTinfo.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#define KRT_EXPORT extern "C" __attribute__((visibility("default")))

namespace krt {

/* ---- Type sizes (the catalogue's), for static_asserts and tables ---------- */

enum TypeSize : uint64_t {
#define KRT_TYPE(id, name, size, dflt) size_##name = size,
#include "KRTinfo_types.def"
#undef KRT_TYPE
};

/* The catalogue's object size of a type id (0 for an empty id). */
constexpr uint64_t catalogue_size(uint32_t type)
{
    switch (type) {
#define KRT_TYPE(id, name, size, dflt)                                                            \
    case id:                                                                                     \
        return size;
#include "KRTinfo_types.def"
#undef KRT_TYPE
    default:
        return 0;
    }
}

/* ---- Log forms --------------------------------------------------------- */

void log_ptr_null(const char *func, int line, const char *expr) noexcept;
void log_ptr_not_null(const char *func, int line, const char *expr) noexcept;
void log_is_ne_u(const char *func, int line, const char *expr, unsigned long a,
                 unsigned long b) noexcept;
void log_is_ne_s(const char *func, int line, const char *expr, long a, long b) noexcept;
void log_is_eq(const char *func, int line, const char *expr, long a, long b) noexcept;
void log_is_le(const char *func, int line, const char *expr, unsigned long a,
               unsigned long b) noexcept;
void log_is_lt(const char *func, int line, const char *expr, long a, long b) noexcept;
void log_is_mt(const char *func, int line, const char *expr, unsigned long a,
               unsigned long b) noexcept;
void log_is_me(const char *func, int line, const char *expr, unsigned long a,
               unsigned long b) noexcept;
void log_out_of_range_s(const char *func, int line, const char *expr, long lo, long v,
                        long hi) noexcept;
void log_out_of_range_u(const char *func, int line, const char *expr, unsigned long lo,
                        unsigned long v, unsigned long hi) noexcept;
/* "ASSERT in line %d, '%s'\n" at priority 3, then abort. */
[[noreturn]] void assert_abort(int line, const char *expr) noexcept;

/* Trace classes: the flag that guards them, level and prefix words. */
enum class Trace : uint8_t {
    Debug,      /* (12, 1) level 7 "REF" "D" "OI" */
    Reflection, /* (10, 2) level 6 "OI" "I" "REFLECTION" */
    Process,    /* (10, 1) level 6 "OI" "I" "PROCESS" */
    Memory,     /* (12, 4) level 6 "REF" "I" "MEMORY" */
};
bool trace_on(Trace t) noexcept;
/* "%%%s-%s-%s: <%s> " + fmt */
void trace(Trace t, const char *func, const char *fmt, ...) noexcept
    __attribute__((format(printf, 3, 4)));
/* "%%%s-%s-%s: " + fmt */
void trace_plain(Trace t, const char *fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

/* ---- Error texts --------------------------------------------------------- */

/* Append at err->end; a NULL result of the formatter logs "(err)->end".
 * Returns 0, or -1 when nothing could be written. */
int err_append(KRTinfo_err_t *err, const char *func, const char *fmt, ...) noexcept
    __attribute__((format(printf, 3, 4)));
/* Write at the start of the text and set end to the result. */
int err_write_start(KRTinfo_err_t *err, const char *func, const char *fmt, ...) noexcept
    __attribute__((format(printf, 3, 4)));
/* Write at the start, leaving end as it is. */
int err_write_start_keep_end(KRTinfo_err_t *err, const char *fmt, ...) noexcept
    __attribute__((format(printf, 2, 3)));
/* A fresh record: empty text, end at its start. */
void err_reset(KRTinfo_err_t *err) noexcept;

/* ---- Header access (the header is packed: go through memcpy) ------------- */

inline uint32_t hdr_type(const void *o) noexcept
{
    uint32_t t;
    std::memcpy(&t, o, sizeof t);
    return t;
}
inline uint8_t hdr_flags(const void *o) noexcept
{
    return static_cast<const uint8_t *>(o)[4];
}
inline bool hdr_active(const void *o) noexcept
{
    return (hdr_flags(o) & KRTINFO_FLAG_ACTIVE) != 0;
}
inline void hdr_set_active(void *o, bool on) noexcept
{
    uint8_t &f = static_cast<uint8_t *>(o)[4];
    f = on ? static_cast<uint8_t>(f | KRTINFO_FLAG_ACTIVE) : static_cast<uint8_t>(f & ~KRTINFO_FLAG_ACTIVE);
}
inline void *hdr_parent(const void *o) noexcept
{
    void *p;
    std::memcpy(&p, static_cast<const char *>(o) + 5, sizeof p);
    return p;
}
inline void hdr_write(void *o, uint32_t type, void *parent) noexcept
{
    /* Field by field: a header built in a local first is read back as one
     * word over two narrower stores, a stall per object at start-up. */
    char *p = static_cast<char *>(o);
    std::memcpy(p + offsetof(KRTinfo_object_hdr_t, type), &type, sizeof type);
    p[offsetof(KRTinfo_object_hdr_t, flags)] = 0;
    std::memcpy(p + offsetof(KRTinfo_object_hdr_t, parent), &parent, sizeof parent);
}

/* Pointer slot i of a list container (slots at 13 + 8i, unaligned). */
inline void *slot_get(const void *list, size_t i) noexcept
{
    void *p;
    std::memcpy(&p, static_cast<const char *>(list) + KRTINFO_HDR_SIZE + 8 * i, sizeof p);
    return p;
}
/* The first slot at or after i below n that holds a pointer, n when none
 * does. Lists are mostly empty: eight slots are tested at a time. */
inline size_t slot_next(const void *list, size_t i, size_t n) noexcept
{
    const char *at = static_cast<const char *>(list) + KRTINFO_HDR_SIZE;
    for (; i + 8 <= n; i += 8) {
        uint64_t w[8];
        std::memcpy(w, at + 8 * i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            break;
    }
    for (; i < n; ++i)
        if (slot_get(list, i))
            return i;
    return n;
}
inline void slot_set(void *list, size_t i, void *p) noexcept
{
    std::memcpy(static_cast<char *>(list) + KRTINFO_HDR_SIZE + 8 * i, &p, sizeof p);
}

/* Bounded copy into a fixed field: at most size-1 bytes, always terminated. */
inline void str_store(char *dst, size_t size, const char *src) noexcept
{
    if (size == 0)
        return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

/* ---- Type declarations --------------------------------------------------- */

struct AttrDecl {
    uint8_t type = 0; /* KRTobject_attr_type_t; 0 = a case with no attribute */
    uint64_t offset = 0;
    const char *name = nullptr;
    uint64_t size = 0;
    KRTobject_attr_stringize_fn stringize = nullptr;
    KRTobject_attr_parse_fn parse = nullptr;
    KRTobject_attr_parse_refattr_fn parse_refattr = nullptr;
};

struct MemberDecl {
    const char *name = nullptr;
    uint64_t offset = 0;
    KRTinfo_reflection_init_fn ref_init = nullptr; /* NULL = unsupported case */
    KRTinfo_init_fn init = nullptr;
    uint32_t type = 0; /* reported in the unsupported trace */
};

/* The element of a container. */
struct ElementDecl {
    KRTinfo_reflection_init_fn ref_init = nullptr;
    /* Writes the element's own slot only, the same bytes in every slot
     * except what points into the slot, and nothing else (no log, no
     * global): an ARRAY copies its first slot over the others when the
     * first two come out alike. */
    KRTinfo_init_fn init = nullptr;
    uint64_t size = 0;
    KRTobject_name_get_fn name_get = nullptr;
    KRTobject_name_set_fn name_set = nullptr;
    KRTobject_default_get_fn default_get = nullptr;
};

/* The sixteen operation slots, named as the descriptor names them. */
struct Ops {
    KRTobject_gc_fn gc = nullptr;
    KRTobject_names_get_fn names_get = nullptr;
    KRTobject_prepare_fn prepare = nullptr;
    KRTobject_compare_fn compare = nullptr;
    KRTobject_do_fn object_do = nullptr;
    KRTobject_do_fn map_do = nullptr;
    KRTobject_search_fn search = nullptr;
    KRTobject_create_fn create = nullptr;
    KRTobject_alloc_fn alloc = nullptr;
    KRTobject_private_fn private_ = nullptr;
    KRTobject_gc_fn container_gc = nullptr;
    KRTobject_prepare_fn container_prepare = nullptr;
    KRTobject_elements_clear_fn elements_clear = nullptr;
    KRTobject_clear_fn clear = nullptr;
    KRTobject_filter_init_fn filter_init = nullptr;
    KRTobject_filter_is_filtered_fn filter_is_filtered_object = nullptr;
    KRTobject_do_fn container_do = nullptr;
    KRTobject_convert_byteorder_fn convert_byteorder = nullptr;
};

struct TypeDecl {
    uint32_t id = 0;
    const char *tag = nullptr; /* short name: traces of the build say "<tag>_ref_init" */
    uint8_t kind = OBJECT;
    std::span<const AttrDecl> attrs{};
    uint32_t attr_base = 0;
    std::span<const MemberDecl> members{}; /* MAP */
    uint32_t member_base = 0;
    uint64_t capacity = 0; /* containers */
    ElementDecl element{};
    Ops ops{};
    /* Class of the two "unsupported" traces of the build, and the text of
     * the member one: "unsupported KRTinfo_OBJ, idx=%d type=%d" (index,
     * case), or with short_unsupported_text "unsupported object type %d"
     * (case), the form the layer-2, traffic and controller families use. */
    Trace unsupported_trace = Trace::Reflection;
    bool short_unsupported_text = false;
    /* Whether the init sets flag bit 0 (element types mostly leave it clear). */
    bool init_active = true;
    /* The type's own default values, after the standard payload step. */
    void (*payload_init)(void *o) = nullptr;
    /* The attribute records stay in the declared order (the build sorts
     * them by name otherwise). */
    bool keep_attr_order = false;
};

/* Static state of one descriptor. */
struct Descriptor {
    KRTobject_reflection_t ref;
    uint32_t built;
};

/* Standard descriptor build (once; later calls return the same record). */
KRTobject_reflection_t *build_descriptor(Descriptor &d, const TypeDecl &decl) noexcept;
/* Memory for a descriptor table that free() releases; a large one is laid
 * out so that the kernel can back it with huge pages. NULL on failure. */
void *table_alloc(size_t bytes) noexcept;
/* Standard init. */
void standard_init(const TypeDecl &decl, KRTinfo_reflection_init_fn self, void *o, void *parent,
                   const char *func) noexcept;
/* Standard default function: checks, type test, KRTobject_clear, re-init. */
int standard_default(uint32_t type, KRTinfo_init_fn init, void *o, void *root,
                     KRTinfo_err_t *err, const char *func) noexcept;

/* The descriptor of a type through the catalogue (NULL for an empty id). */
KRTobject_reflection_t *descriptor_of(uint32_t type) noexcept;
/* Catalogue entry of an id (NULL outside the catalogue). */
const KRTinfo_type_entry_t *catalogue_entry(uint32_t type) noexcept;
const KRTinfo_type_entry_t *catalogue() noexcept;

/* ---- Placeholders ---------------------------------------------------------- */

/* Called by the placeholder of a type whose family is not built yet. */
void placeholder_mark(uint32_t id) noexcept;
/* Ids whose placeholder descriptor was built in this process (ascending). */
size_t placeholder_ids(uint32_t *out, size_t max) noexcept;

/* ---- Filter records -------------------------------------------------------- */

/* Registers the static filter record of a type (see KRTinfo_obj_filter_get). */
void filter_register(uint32_t type, void *record) noexcept;
struct FilterRegistrar {
    FilterRegistrar(uint32_t type, void *record) noexcept { filter_register(type, record); }
};

/* ---- Release hooks ---------------------------------------------------------- */

/* A family that keeps heap blocks beside its elements, outside the slots the
 * framework knows (a process's sample block), registers a hook that frees
 * what one object of its type holds there. release_tree runs the hooks of
 * every object below `o` before the framework clears the tree (at
 * KRTinfo_fini_root and in the default functions), so nothing leaks. */
void release_register(uint32_t type, void (*fn)(void *o)) noexcept;
void release_tree(void *o) noexcept;
struct ReleaseRegistrar {
    ReleaseRegistrar(uint32_t type, void (*fn)(void *o)) noexcept { release_register(type, fn); }
};

/* ---- Standard container operations ----------------------------------------- */

struct ContainerSpec {
    uint64_t capacity = 0;
    uint64_t elem_size = 0;
    KRTinfo_init_fn elem_init = nullptr;
    KRTobject_name_get_fn name_get = nullptr; /* for the name search (NULL: key text at 13) */
    const char *elem_text = nullptr;          /* "*interface": the clear's empty-slot text */
    const char *limit_text = nullptr;         /* create's text for a full container */
    const char *malloc_expr = nullptr;        /* "ips_categories->element[idx]" */
    uint64_t key_offset = 0;                  /* name store: key field offset and size */
    uint64_t key_size = 0;
    bool clear_checks_err = true;
    bool clear_trace = false;        /* debug trace with the function name first */
    bool gc_trace = true;            /* the gc's opening debug trace */
    /* Called by clear and gc just before an element is freed: releases what
     * the family keeps beside the element (a sample block) or traces it. */
    void (*on_free)(void *o, size_t idx, void *element) = nullptr;
};

int std_ptr_clear(const ContainerSpec &s, const char *func, void *o, int idx,
                  KRTinfo_err_t *err) noexcept;
int std_ptr_gc(const ContainerSpec &s, const char *func, void *o, KRTinfo_err_t *err) noexcept;
int std_first_free_create(const ContainerSpec &s, const char *func, void *o, const char *name,
                          void *root, KRTinfo_err_t *err) noexcept;
int std_name_search(const ContainerSpec &s, const char *func, void *o, const char *name,
                    void *root) noexcept;
/* Keyed alloc: `key_eq(element, key)` tests a present element against the
 * parsed key; `parse` turns the name into the key (false: failure, already
 * traced by the caller's parse). */
int std_keyed_alloc(const ContainerSpec &s, const char *func, void *o, const char *name,
                    void *root, bool (*parse)(const char *name, void *key, const char *func),
                    bool (*key_eq)(const void *element, const void *key), void *key_buf,
                    const char *limit_trace) noexcept;
int std_name_store(const ContainerSpec &s, const char *func, void *o, const char *name, int idx,
                   void *root) noexcept;
int std_all_filter_init(const char *func, void *filter, char *str) noexcept;
/* The "all" filter's record, for a family whose record has its own layout
 * (an `active` flag and the query text `str`): active unless the text is
 * "all". */
template <class Rec> void all_filter_store(void *filter, char *str) noexcept
{
    Rec rec{};
    if (strcmp(str, "all") != 0) {
        rec.active = 1;
        rec.str = str;
    }
    std::memcpy(filter, &rec, sizeof rec);
}
/* Interface-descriptor filter test on the element's descriptor at `desc_offset`. */
int std_iface_filter_test(const char *func, void *filter, void *element,
                          uint64_t desc_offset) noexcept;
/* ---- Interface-keyed forms (KRTinfo_iface_forms.cpp) ------------------------ */

/* The descriptor that names no interface; objects start from it. */
inline constexpr uint8_t kEmptyIfaceDesc[9] = {0xFF, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00};
inline void iface_desc_set_empty(void *at) noexcept
{
    std::memcpy(at, kEmptyIfaceDesc, sizeof kEmptyIfaceDesc);
}
/* Standard name getter on the descriptor at element + desc_offset: its
 * configuration form ("gigabitethernet 1/0/1") in buf; NULL (logged) for a
 * NULL element or a descriptor that does not stringize. */
char *std_iface_name_get(const char *func, const void *element, uint64_t desc_offset, char *buf,
                         size_t size) noexcept;
/* Key parser of the interface-keyed std_keyed_alloc: the name into the
 * 9-byte descriptor at `key` (starting from the empty one). */
bool iface_key_parse(const char *name, void *key, const char *func) noexcept;
/* Key test of the interface-keyed std_keyed_alloc: descriptor at Off. */
bool iface_desc_equal(const void *a, const void *b) noexcept;
template <uint64_t Off> bool iface_key_eq(const void *element, const void *key) noexcept
{
    return iface_desc_equal(static_cast<const char *>(element) + Off, key);
}
/* Interface-list test: 0 when the descriptor `desc` is among the interfaces
 * that `list` names, 1 otherwise (also for a list that does not parse).
 * The list is walked on a bounded copy of `copy_size` bytes; a longer list
 * is cut at its last whole name. */
int iface_list_test(const char *func, const char *list, const void *desc, size_t copy_size) noexcept;

/* Byte-order helper: reverse `width` bytes at o + offset in place. */
void swap_field(void *o, uint64_t offset, size_t width) noexcept;

/* A multi-byte payload field that is not a declared attribute. */
struct SwapField {
    uint64_t offset;
    uint8_t width; /* 2, 4 or 8 */
    uint32_t count = 1; /* an array of such values back to back */
};
/* Standard byte-order callback: 1234 leaves the record alone; any other
 * order reverses each listed field in place. The header is never touched.
 * Returns 0. */
int std_convert_byteorder(void *o, int order, std::span<const SwapField> fields) noexcept;

/* ---- Fill helpers ----------------------------------------------------------- */

/* The first free slot at or after `next` of a fill that only adds (the
 * slots below `next` stay in use), `capacity` when every slot is taken.
 * The error text is started as "internal error" first: what a fill that
 * fails from here reports. */
template <class E>
size_t fill_free_slot(E *elements, size_t capacity, size_t &next, KRTinfo_err_t *err) noexcept
{
    err_write_start_keep_end(err, "internal error");
    while (next < capacity && hdr_active(&elements[next]))
        ++next;
    return next;
}

/* A filter text into `copy` for strtok_r; false (traced as func's "filter
 * string is too long") when it does not fit whole. */
template <size_t N> bool filter_text_copy(char (&copy)[N], const char *str, const char *func) noexcept
{
    if (strlen(str) >= N) {
        trace(Trace::Debug, func, "filter string is too long");
        return false;
    }
    str_store(copy, N, str);
    return true;
}

} // namespace krt

/* ---- Argument checks ------------------------------------------------------- */

#define KRT_ARG_CHECK(func, p, ret)                                                           \
    do {                                                                                     \
        if ((p) == nullptr) {                                                                \
            ::krt::log_ptr_null((func), __LINE__, #p);                                       \
            return ret;                                                                      \
        }                                                                                    \
    } while (0)
#define KRT_ARG(p, ret) KRT_ARG_CHECK(__func__, p, ret)
/* The check of p whose log line names `text` ("o" for an element, say)
 * instead of the expression. */
#define KRT_ARG_NAMED(p, text, ret)                                                           \
    do {                                                                                     \
        if ((p) == nullptr) {                                                                \
            ::krt::log_ptr_null(__func__, __LINE__, (text));                                 \
            return ret;                                                                      \
        }                                                                                    \
    } while (0)
#define KRT_ARG_VOID(p)                                                                       \
    do {                                                                                     \
        if ((p) == nullptr) {                                                                \
            ::krt::log_ptr_null(__func__, __LINE__, #p);                                     \
            return;                                                                          \
        }                                                                                    \
    } while (0)

namespace krt {
/* The standard gc of a fixed array container `C` (an `element` array):
 * every element back to its defaults. */
template <class C>
int fixed_array_gc(const char *func, void *o, KRTinfo_err_t *err, KRTinfo_init_fn init) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    for (auto &e : static_cast<C *>(o)->element)
        init(&e, o);
    return 0;
}
} // namespace krt

#define KRT_DBG(fmt, ...) ::krt::trace(::krt::Trace::Debug, __func__, fmt, ##__VA_ARGS__)

/* Defines the two exported functions of a type from its declaration;
 * written like a declaration: KRT_DEFINE_TYPE(vrf, kVrf); */
#define KRT_DEFINE_TYPE(name, decl)                                                           \
    KRT_EXPORT KRTobject_reflection_t *KRTinfo_##name##_reflection_init(void) noexcept        \
    {                                                                                        \
        static ::krt::Descriptor d_;                                                         \
        return ::krt::build_descriptor(d_, (decl));                                          \
    }                                                                                        \
    KRT_EXPORT void KRTinfo_init_##name(void *o, void *parent) noexcept                       \
    {                                                                                        \
        ::krt::standard_init((decl), KRTinfo_##name##_reflection_init, o, parent, __func__); \
    }                                                                                        \
    static_assert(true, "KRT_DEFINE_TYPE ends with a semicolon")

/* An attribute row whose offset and size are the struct field's:
 *   KRT_ATTR(ATTR_STRING, neighbor_t, lladdr, "lladdr")
 * (a nested field as `mac.addr`), optionally followed by the converters
 * (stringize, parse, parse_refattr). KRT_ATTR_SIZED declares another size
 * than the field's. */
#define KRT_ATTR(type, T, field, name, ...)                                                   \
    ::krt::AttrDecl{(type), offsetof(T, field), (name), sizeof(static_cast<T *>(nullptr)->field), ##__VA_ARGS__}
#define KRT_ATTR_SIZED(type, T, field, name, size, ...)                                       \
    ::krt::AttrDecl{(type), offsetof(T, field), (name), (size), ##__VA_ARGS__}

#endif
