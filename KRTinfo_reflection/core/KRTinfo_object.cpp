/*
 * Builds reflection descriptors from static declarations and supplies the shared operations that
 * objects described by them use. build_descriptor turns a TypeDecl into attribute and child
 * tables, calling each child's ref_init, so a tree of descriptors grows from the outermost type
 * inwards. standard_init lays out an object by the same declaration, and the std_ functions work
 * on containers through a ContainerSpec. Release hooks are kept in one table indexed by type id;
 * release_tree walks an object along its descriptors to run them, and has to come before the
 * memory is cleared. Failures are reported through the check log, the trace classes or a
 * KRTinfo_err_t text.
 */
#include "KRTinfo_object.h"

#include "KRTconfig.h"
#include "KRTobject.h"
#include "SYSLOG.h"
#include "lh.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <syslog.h>

namespace krt {

/* ---- Log forms --------------------------------------------------------- */

namespace {

// The format attribute names parameter 3 as the format and 4 as the first value, so the compiler
// checks each log_ function's conversions against its arguments.
void check_log(const char *func, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void check_log(const char *func, int line, const char *fmt, ...)
{
    // Text beyond 1023 characters is cut by vsnprintf; the line stays terminated and is still
    // logged.
    char body[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    KRTlog_printf(LOG_ERR, "<%s(%lu):%s:%d> %s", lh_process_self_name_get(), lh_process_self_pid_get(),
                  func ? func : "?", line, body);
}

// One trace class: module and mask select the flag that switches it on, level goes to
// SYSLOG_message, and the three strings form the message prefix.
struct TraceClass {
    int module, mask, level;
    const char *facility, *severity, *mnemonic;
};

// Indexed by the numeric value of Trace, so the rows must stay in the order of that enumeration.
// The first row gives lines such as "%REF-D-OI: <func> text".
constexpr TraceClass kTrace[] = {
    {12, 1, LOG_DEBUG, "REF", "D", "OI"},
    {10, 2, LOG_INFO, "OI", "I", "REFLECTION"},
    {10, 1, LOG_INFO, "OI", "I", "PROCESS"},
    {12, 4, LOG_INFO, "REF", "I", "MEMORY"},
};

const TraceClass &cls(Trace t)
{
    return kTrace[static_cast<int>(t)];
}

// Formats the message first and then picks one of three layouts, with the function name alone,
// with name and text, or with text alone. It doesn't test the class flag: trace and trace_plain do
// so before calling it.
void vtrace(Trace t, const char *func, const char *fmt, va_list ap)
{
    const TraceClass &c = cls(t);
    char body[2048];
    vsnprintf(body, sizeof body, fmt, ap);
    if (func && body[0] == '\0') // a trace of the function name alone ends at its '>'
        SYSLOG_message(c.level, "%%%s-%s-%s: <%s>", c.facility, c.severity, c.mnemonic, func);
    else if (func)
        SYSLOG_message(c.level, "%%%s-%s-%s: <%s> %s", c.facility, c.severity, c.mnemonic, func, body);
    else
        SYSLOG_message(c.level, "%%%s-%s-%s: %s", c.facility, c.severity, c.mnemonic, body);
}

} // namespace

void log_ptr_null(const char *func, int line, const char *expr) noexcept
{
    check_log(func, line, "PTR_IS_NULL: %s", expr);
}
void log_ptr_not_null(const char *func, int line, const char *expr) noexcept
{
    check_log(func, line, "PTR_NOT_NULL: %s", expr);
}
// The name in the log text is the condition that was found, not the one that was wanted: IS_NE
// reports two values that differ, IS_EQ two that are equal. These functions only log; returning or
// going on is up to the caller.
void log_is_ne_u(const char *func, int line, const char *expr, unsigned long a, unsigned long b) noexcept
{
    check_log(func, line, "IS_NE check failed: %s (%lu != %lu) !!!", expr, a, b);
}
void log_is_ne_s(const char *func, int line, const char *expr, long a, long b) noexcept
{
    check_log(func, line, "IS_NE check failed: %s (%ld != %ld) !!!", expr, a, b);
}
void log_is_eq(const char *func, int line, const char *expr, long a, long b) noexcept
{
    check_log(func, line, "IS_EQ check failed: %s (%ld == %ld) !!!", expr, a, b);
}
void log_is_le(const char *func, int line, const char *expr, unsigned long a, unsigned long b) noexcept
{
    check_log(func, line, "IS_LE check failed: %s (%lu <= %lu) !!!", expr, a, b);
}
void log_is_lt(const char *func, int line, const char *expr, long a, long b) noexcept
{
    check_log(func, line, "IS_LT check failed: %s (%ld < %ld) !!!", expr, a, b);
}
void log_is_mt(const char *func, int line, const char *expr, unsigned long a, unsigned long b) noexcept
{
    check_log(func, line, "IS_MT check failed: %s (%lu > %lu) !!!", expr, a, b);
}
void log_is_me(const char *func, int line, const char *expr, unsigned long a, unsigned long b) noexcept
{
    check_log(func, line, "IS_ME check failed: %s (%lu >= %lu) !!!", expr, a, b);
}
// The value is printed between its limits. An index of 8 in a container of 8 slots is logged by
// std_ptr_clear as (0 8 7).
void log_out_of_range_s(const char *func, int line, const char *expr, long lo, long v, long hi) noexcept
{
    check_log(func, line, "OUT_OF_RANGE check failed: %s is really out of range (%ld %ld %ld) !!!", expr, lo,
              v, hi);
}
void log_out_of_range_u(const char *func, int line, const char *expr, unsigned long lo, unsigned long v,
                        unsigned long hi) noexcept
{
    check_log(func, line, "OUT_OF_RANGE check failed: %s is really out of range (%lu %lu %lu) !!!", expr, lo,
              v, hi);
}

// Ends the process after logging, so build_descriptor can use a table right after its check
// without an error path.
void assert_abort(int line, const char *expr) noexcept
{
    KRTlog_printf(LOG_ERR, "ASSERT in line %d, '%s'\n", line, expr);
    abort();
}

bool trace_on(Trace t) noexcept
{
    const TraceClass &c = cls(t);
    return SYSLOG_flag_get(c.module, c.mask) != 0;
}

void trace(Trace t, const char *func, const char *fmt, ...) noexcept
{
    // Tested before any formatting, so a class that is switched off costs one flag lookup.
    if (!trace_on(t))
        return;
    va_list ap;
    va_start(ap, fmt);
    // A null func becomes "?" here because vtrace takes null as the request for the layout without
    // a function name, which is trace_plain's.
    vtrace(t, func ? func : "?", fmt, ap);
    va_end(ap);
}

void trace_plain(Trace t, const char *fmt, ...) noexcept
{
    if (!trace_on(t))
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(t, nullptr, fmt, ap);
    va_end(ap);
}

/* ---- Error texts --------------------------------------------------------- */

int err_append(KRTinfo_err_t *err, const char *func, const char *fmt, ...) noexcept
{
    if (!err)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    // Writes from err->end, so the text joins what earlier calls left in the buffer. The returned
    // end is stored for the next append; on failure it is null, and err->end is then null as well
    // until err_write_start or err_reset sets it again.
    char *end = KRTconfig_vsnprintf(err->text, sizeof err->text, err->end, fmt, ap);
    va_end(ap);
    err->end = end;
    if (!end) {
        log_ptr_null(func, __LINE__, "(err)->end");
        return -1;
    }
    return 0;
}

int err_write_start(KRTinfo_err_t *err, const char *func, const char *fmt, ...) noexcept
{
    if (!err)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    // The write position is the start of the buffer, so earlier text is overwritten, and err->end
    // then follows the new text.
    char *end = KRTconfig_vsnprintf(err->text, sizeof err->text, err->text, fmt, ap);
    va_end(ap);
    err->end = end;
    if (!end) {
        log_ptr_null(func, __LINE__, "(err)->end");
        return -1;
    }
    return 0;
}

int err_write_start_keep_end(KRTinfo_err_t *err, const char *fmt, ...) noexcept
{
    if (!err)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    // Writes at the start like err_write_start, but the new end is only tested, not stored. A
    // later err_append therefore goes on from the old err->end, not from the end of this text.
    char *end = KRTconfig_vsnprintf(err->text, sizeof err->text, err->text, fmt, ap);
    va_end(ap);
    return end ? 0 : -1;
}

void err_reset(KRTinfo_err_t *err) noexcept
{
    // err must not be null here, unlike in the writing functions. Afterwards the text is empty and
    // err->end points to its start, ready for err_append.
    std::memset(err->text, 0, sizeof err->text);
    err->end = err->text;
}

/* ---- Descriptor build ------------------------------------------------------ */

void *table_alloc(size_t bytes) noexcept
{
    /* The child tables of the large containers are written whole at start-up:
     * in huge pages that is a few faults instead of hundreds per table. The
     * framework frees the tables with free(), so they come from the C
     * allocator, aligned and rounded to whole huge pages. */
    constexpr size_t kHuge = 2u << 20;
    // Tables under 1 MiB, half a huge page, come from plain malloc. Neither path zeroes the
    // memory, so build_descriptor has to write every record of the table.
    if (bytes < kHuge / 2)
        return malloc(bytes);
    // Rounds up to a multiple of 2 MiB, which aligned_alloc expects of its size: 1.5 MiB becomes 2
    // MiB, and 2 MiB plus one byte becomes 4 MiB.
    const size_t rounded = (bytes + kHuge - 1) & ~(kHuge - 1);
    void *p = aligned_alloc(kHuge, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE); // advice: without it the table still works
    return p;
}

KRTobject_reflection_t *build_descriptor(Descriptor &d, const TypeDecl &decl) noexcept
{
    // Later calls return the finished descriptor, so its address is the same for every caller.
    // reaches_hook depends on this when it compares descriptors by pointer.
    if (d.built)
        return &d.ref;

    char tag[96];
    snprintf(tag, sizeof tag, "%s_ref_init", decl.tag ? decl.tag : "?");

    KRTobject_reflection_t &ref = d.ref;
    std::memset(&ref, 0, sizeof ref);
    ref.kind = decl.kind;
    ref.attr_enum_base = decl.attr_base;
    ref.attr_cnt = decl.attrs.size();
    ref.obj_enum_base = decl.member_base;
    const bool is_map = decl.kind == MAP;
    const bool is_container = decl.kind == ARRAY || decl.kind == ANY_LIST || decl.kind == SORTED_LIST;
    // A map has one child record per declared member, a container one per slot of its capacity
    // whether the slot is filled or not. Other kinds get no child table.
    ref.obj_cnt = is_map ? decl.members.size() : is_container ? decl.capacity : 0;

    if (ref.attr_cnt) {
        // Zeroed memory matters here: an attribute skipped as unsupported below keeps an all-zero
        // record, is still counted in attr_cnt and still takes part in the sort.
        ref.attr = static_cast<KRTobject_reflection_attr_t *>(
            calloc(ref.attr_cnt, sizeof(KRTobject_reflection_attr_t)));
        if (!ref.attr)
            assert_abort(__LINE__, "NULL != (ref).attr");
    }
    if (ref.obj_cnt) {
        ref.obj = static_cast<KRTobject_reflection_obj_t *>(
            table_alloc(ref.obj_cnt * sizeof(KRTobject_reflection_obj_t)));
        if (!ref.obj)
            assert_abort(__LINE__, "NULL != (ref).obj");
    }

    for (size_t i = 0; i < ref.attr_cnt; ++i) {
        const AttrDecl &a = decl.attrs[i];
        KRTobject_reflection_attr_t &r = ref.attr[i];
        if (a.type == 0 || !a.name) {
            trace(decl.unsupported_trace, tag, "unsupported attribute type %d", static_cast<int>(i));
            continue;
        }
        r.type = a.type;
        r.offset = a.offset;
        // The descriptor holds its own copy of an attribute name. Member names further down are
        // kept as the declaration's pointer, so those strings must live as long as the descriptor.
        r.name = strdup(a.name);
        if (!r.name)
            assert_abort(__LINE__, "NULL != (ref).attr[i].name");
        r.size = a.size;
        r.stringize = a.stringize;
        r.parse = a.parse;
        r.parse_refattr = a.parse_refattr;
    }

    if (is_map) {
        for (size_t i = 0; i < ref.obj_cnt; ++i) {
            const MemberDecl &m = decl.members[i];
            // Starts zeroed and is copied into the table even when the member has no ref_init. The
            // table memory is not initialised, and a record with a null ref is what stops
            // release_walk at such a member.
            KRTobject_reflection_obj_t rec{};
            if (!m.ref_init) {
                // The number traced is the member's enumeration value: with a member_base of 100,
                // the member at index 3 is reported as 103.
                const int at_case = static_cast<int>(decl.member_base + i);
                if (decl.short_unsupported_text)
                    trace(decl.unsupported_trace, tag, "unsupported object type %d", at_case);
                else
                    trace(decl.unsupported_trace, tag, "unsupported KRTinfo_OBJ, idx=%d type=%d",
                          static_cast<int>(i), at_case);
            } else {
                rec.kind = OBJECT;
                rec.offset = m.offset;
                rec.name = m.name;
                // Builds the member's descriptor if that hasn't happened yet, so the descriptors
                // below this one are complete before this one is.
                rec.ref = m.ref_init();
            }
            std::memcpy(&ref.obj[i], &rec, sizeof rec);
        }
    } else if (is_container && ref.obj_cnt) {
        KRTobject_reflection_obj_t rec{};
        rec.kind = decl.kind;
        rec.name_get = decl.element.name_get;
        rec.name_set = decl.element.name_set;
        rec.default_get = decl.element.default_get;
        /* Every slot's record is alike except for its offset; the element's
         * reflection init builds its descriptor once and returns it after. */
        rec.ref = decl.element.ref_init ? decl.element.ref_init() : nullptr;
        // Array elements lie inline, one element size apart, while list slots are 8-byte pointers.
        // For slot 3 the offset past the header is 120 in an array of 40-byte elements and 24 in a
        // list. init_array_slots and zero_fill use the same layout.
        const uint64_t stride = decl.kind == ARRAY ? decl.element.size : 8;
        /* Slot 0's record is the template of the others: each is copied
         * from it and gets its own offset in place. (Building each record
         * in a local copy first makes every copy wait for the stores into
         * it: millions of records at start-up.) */
        rec.offset = KRTINFO_HDR_SIZE;
        std::memcpy(&ref.obj[0], &rec, sizeof rec);
        const char *first = reinterpret_cast<const char *>(ref.obj);
        char *out = reinterpret_cast<char *>(ref.obj) + sizeof rec;
        for (size_t i = 1; i < ref.obj_cnt; ++i, out += sizeof rec) {
            const uint64_t off = KRTINFO_HDR_SIZE + stride * i;
            std::memcpy(out, first, sizeof rec);
            // Overwrites only the offset just copied from slot 0; the other fields are shared by
            // all slots.
            std::memcpy(out + offsetof(KRTobject_reflection_obj_t, offset), &off, sizeof off);
        }
    }

    const Ops &o = decl.ops;
    ref.s1.gc = o.gc;
    // Optional: when the declaration has none, s1 stays as the assignment of gc left it. The same
    // holds for compare in s2.
    if (o.names_get)
        ref.s1.names_get = o.names_get;
    ref.s2.prepare = o.prepare;
    if (o.compare)
        ref.s2.compare = o.compare;
    ref.object_do = o.object_do;
    ref.map_do = o.map_do;
    ref.search = o.search;
    ref.create = o.create;
    ref.alloc = o.alloc;
    ref.private_ = o.private_;
    ref.container_gc = o.container_gc;
    ref.container_prepare = o.container_prepare;
    ref.elements_clear = o.elements_clear;
    ref.clear = o.clear;
    ref.filter_init = o.filter_init;
    ref.filter_is_filtered_object = o.filter_is_filtered_object;
    ref.container_do = o.container_do;
    ref.convert_byteorder = o.convert_byteorder;

    // Sorting comes after all records are filled in, since it moves whole records. From here on a
    // position in the table need not match the member's index in the declaration.
    if (is_map && ref.obj_cnt > 1) {
        if (!ref.obj)
            log_ptr_null(tag, __LINE__, "ref.obj");
        else
            qsort(ref.obj, ref.obj_cnt, sizeof *ref.obj, KRTobject_reflection_map_element_comparator);
    }
    // Declarations with keep_attr_order leave their attributes in declared order.
    if (ref.attr_cnt > 1 && !decl.keep_attr_order) {
        if (!ref.attr)
            log_ptr_null(tag, __LINE__, "ref.attr");
        else
            qsort(ref.attr, ref.attr_cnt, sizeof *ref.attr, KRTobject_reflection_attr_comparator);
    }

    // Set last, when tables and operations are complete. A call for the same descriptor before
    // this point would start the build again.
    d.built = 1;
    return &ref;
}

/* ---- Standard init ----------------------------------------------------------- */

namespace {

// Collects all words with OR and tests once at the end, without leaving early. memcpy reads each
// word, so p needs no alignment; the second loop takes the up to 7 bytes left over.
bool page_is_zero(const char *p, size_t n) noexcept
{
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        acc |= w;
    }
    for (; i < n; ++i)
        acc |= static_cast<unsigned char>(p[i]);
    return acc == 0;
}

/* Zeroes [p, p + n), writing only the pages that are not zero already. A
 * list's slot table in a fresh mapping (megabytes in the large lists) then
 * stays unwritten: its pages read as the kernel's zero page and are never
 * backed, where a memset would have the kernel clear each one first only to
 * clear it again. Memory that held data is cleared as before. */
void zero_fill(char *p, size_t n) noexcept
{
    constexpr uintptr_t kPage = 4096;
    while (n) {
        // The first piece runs only to the next page boundary, so that later pieces are whole
        // pages. If p lies 24 bytes into a page, the pieces are 4072 bytes, then 4096 each, then
        // the rest.
        const size_t room = kPage - (reinterpret_cast<uintptr_t>(p) & (kPage - 1));
        const size_t len = room < n ? room : n;
        if (!page_is_zero(p, len))
            std::memset(p, 0, len);
        p += len;
        n -= len;
    }
}

/* The slots of an ARRAY. An element's init writes its own slot only, and
 * the same bytes wherever the slot lies unless it points into the slot (a
 * member's parent): so the first two slots are initialised, and when they
 * came out alike the others are copies of the first, in doubling blocks.
 * Arrays of hundreds of thousands of small elements (the WLC's fast
 * transition links, 900,000 of them) are then a few large copies instead
 * of one call each. Elements that differ are initialised one by one. */
void init_array_slots(const TypeDecl &decl, char *first, void *parent) noexcept
{
    const uint64_t size = decl.element.size, cap = decl.capacity;
    uint64_t i = 0;
    for (; i < cap && i < 2; ++i)
        decl.element.init(first + i * size, parent);
    // The comparison covers all bytes of the slots, padding included. An element size of 0 would
    // compare as equal and is kept out by the size test.
    if (cap > 2 && size && std::memcmp(first, first + size, size) == 0) {
        for (uint64_t done = 2; done < cap;) {
            // A block is at most as long as what is already done, so source and target don't
            // overlap, as memcpy requires. With 7 slots, 2 are copied to reach 4, then 3 to reach
            // 7.
            const uint64_t n = done < cap - done ? done : cap - done;
            std::memcpy(first + done * size, first, n * size);
            done += n;
        }
        return;
    }
    // Goes on at slot 2 when the first two differ. With a capacity of 2 or less there is nothing
    // left to do.
    for (; i < cap; ++i)
        decl.element.init(first + i * size, parent);
}

} // namespace

void standard_init(const TypeDecl &decl, KRTinfo_reflection_init_fn self, void *o, void *parent,
                   const char *func) noexcept
{
    if (!o) {
        log_ptr_null(func, __LINE__, "o");
        return;
    }
    // The header comes first, so that children initialised below get a parent whose type and own
    // parent are already set.
    hdr_write(o, decl.id, parent);
    // Called for its effect of having the type's descriptor built; the result isn't used.
    if (self)
        self();
    if (decl.init_active)
        hdr_set_active(o, true);

    char *base = static_cast<char *>(o);
    switch (decl.kind) {
    case ARRAY:
        if (decl.element.init)
            init_array_slots(decl, base + KRTINFO_HDR_SIZE, o);
        break;
    case ANY_LIST:
    case SORTED_LIST:
        // Null slots mean an empty list, so no elements are created here, unlike in an array,
        // where every element is initialised in place.
        zero_fill(base + KRTINFO_HDR_SIZE, 8 * decl.capacity);
        break;
    case MAP:
        for (const MemberDecl &m : decl.members)
            if (m.init)
                m.init(base + m.offset, o);
        break;
    default:
        break;
    }
    // Runs last, so it finds the header and the children initialised and can change the defaults
    // they were given.
    if (decl.payload_init)
        decl.payload_init(o);
}

int standard_default(uint32_t type, KRTinfo_init_fn init, void *o, void *root, KRTinfo_err_t *err,
                     const char *func) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, root, -1);
    // An object of another type is refused without a log line, before anything in it is touched.
    if (hdr_type(o) != type)
        return -1;
    /* Free what the object holds before its slots are reset, so a reset
     * leaks nothing. */
    release_tree(o);
    KRTobject_clear(o);
    // The object's own parent is passed back in, so it stays attached where it was. It is read
    // after KRTobject_clear, so this relies on that call leaving the header's parent in place.
    init(o, hdr_parent(o));
    return 0;
}

/* ---- Release hooks ------------------------------------------------------------ */

namespace {

// Release hooks by type id; a null entry means the type has none. g_any_release lets release_tree
// return at once while nothing has been registered.
void (*g_release[KRTINFO_CATALOGUE_LEN])(void *o);
bool g_any_release = false;

KRTobject_reflection_obj_t child_rec(const KRTobject_reflection_t *r, uint64_t i)
{
    KRTobject_reflection_obj_t c;
    memcpy(&c, &r->obj[i], sizeof c);
    return c;
}

/* Whether objects of this descriptor can hold an object with a hook. */
bool reaches_hook(const KRTobject_reflection_t *r, const KRTobject_reflection_t *const *hooked, size_t n)
{
    if (!r)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (hooked[i] == r)
            return true;
    if (!r->obj || r->obj_cnt == 0)
        return false;
    // A map's members differ in type, so each is checked. For a container slot 0 is enough,
    // because build_descriptor gives all slots the same element descriptor.
    if (r->kind == MAP) {
        for (uint64_t i = 0; i < r->obj_cnt; ++i)
            if (reaches_hook(child_rec(r, i).ref, hooked, n))
                return true;
        return false;
    }
    return reaches_hook(child_rec(r, 0).ref, hooked, n);
}

// Depth-first walk that skips every subtree whose descriptors lead to no hooked type, so large
// tables without hooks aren't visited slot by slot.
void release_walk(void *o, const KRTobject_reflection_t *r, const KRTobject_reflection_t *const *hooked, size_t n)
{
    if (!o || !reaches_hook(r, hooked, n))
        return;
    uint32_t type = hdr_type(o);
    // The hook runs before the object's children are visited, so it must leave them reachable: the
    // loop below still reads the slots and inline members of this object.
    if (type < KRTINFO_CATALOGUE_LEN && g_release[type])
        g_release[type](o);
    if (!r->obj)
        return;
    char *base = static_cast<char *>(o);
    for (uint64_t i = 0; i < r->obj_cnt; ++i) {
        KRTobject_reflection_obj_t c = child_rec(r, i);
        // Lists hold pointers, and empty slots give null and are skipped. Arrays and maps hold
        // their children inline at the recorded offset.
        void *child = (r->kind == ANY_LIST || r->kind == SORTED_LIST) ? slot_get(o, i) : base + c.offset;
        if (child)
            release_walk(child, c.ref, hooked, n);
    }
}

} // namespace

void release_register(uint32_t type, void (*fn)(void *o)) noexcept
{
    // A type id outside the catalogue is ignored. Registering a type a second time replaces its
    // hook.
    if (type < KRTINFO_CATALOGUE_LEN) {
        g_release[type] = fn;
        g_any_release = true;
    }
}

void release_tree(void *o) noexcept
{
    if (!o || !g_any_release)
        return;
    const KRTobject_reflection_t *hooked[16];
    size_t n = 0;
    // Gathers the descriptors of the hooked types for the walk. A type takes part only if it has a
    // catalogue entry, which is tested before its descriptor is fetched.
    for (uint32_t t = 0; t < KRTINFO_CATALOGUE_LEN && n < 16; ++t)
        if (g_release[t] && KRTobject_type_entry_get(t))
            hooked[n++] = KRTobject_reflection_get(t);
    release_walk(o, KRTobject_reflection_get(hdr_type(o)), hooked, n);
}

/* ---- Standard container operations ----------------------------------------- */

int std_ptr_clear(const ContainerSpec &s, const char *func, void *o, int idx, KRTinfo_err_t *err) noexcept
{
    if (s.clear_trace)
        trace(Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    if (s.clear_checks_err)
        KRT_ARG_CHECK(func, err, -1);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. With a capacity of 8, indexes 0 to 7 pass.
    if (idx < 0 || static_cast<uint64_t>(idx) >= s.capacity) {
        log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(s.capacity) - 1);
        return -1;
    }
    void *e = slot_get(o, static_cast<size_t>(idx));
    // Clearing an empty slot is an error here, while std_ptr_gc passes over empty slots.
    if (!e) {
        log_ptr_null(func, __LINE__, s.elem_text ? s.elem_text : "*element");
        return -1;
    }
    // on_free sees the element while it is intact and still in its slot. The slot is set to null
    // only after the free, and that makes it available to std_first_free_create again.
    if (s.on_free)
        s.on_free(o, static_cast<size_t>(idx), e);
    KRTobject_clear(e);
    free(e);
    slot_set(o, static_cast<size_t>(idx), nullptr);
    return 0;
}

int std_ptr_gc(const ContainerSpec &s, const char *func, void *o, KRTinfo_err_t *err) noexcept
{
    if (s.gc_trace)
        trace(Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    // Frees every element in the container, active or not, in the same order of steps as
    // std_ptr_clear. The container itself stays and is empty afterwards.
    for (uint64_t i = 0; i < s.capacity; ++i) {
        void *e = slot_get(o, i);
        if (e) {
            if (s.on_free)
                s.on_free(o, i, e);
            KRTobject_clear(e);
            free(e);
            slot_set(o, i, nullptr);
        }
    }
    return 0;
}

int std_first_free_create(const ContainerSpec &s, const char *func, void *o, const char *name, void *root,
                          KRTinfo_err_t *err) noexcept
{
    (void)name;
    (void)root;
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    uint64_t idx = 0;
    // Takes the lowest null slot, so holes left by std_ptr_clear are filled first: with slots 0
    // and 1 in use and 2 empty, the result is 2. An inactive element still occupies its slot.
    while (idx < s.capacity && slot_get(o, idx))
        ++idx;
    if (idx == s.capacity) {
        err_write_start(err, func, "%s", s.limit_text ? s.limit_text : "reached the limit");
        return -1;
    }
    void *e = calloc(1, s.elem_size);
    if (!e) {
        log_ptr_null(func, __LINE__, s.malloc_expr ? s.malloc_expr : "element[idx]");
        trace(Trace::Debug, func, "can't malloc memory");
        return -1;
    }
    slot_set(o, idx, e);
    if (s.elem_init)
        s.elem_init(e, o);
    // Set after elem_init, because an init that writes the header, as standard_init does, could
    // otherwise undo it. Without the active flag std_name_search would pass over the new element.
    hdr_set_active(e, true);
    return static_cast<int>(idx);
}

int std_name_search(const ContainerSpec &s, const char *func, void *o, const char *name, void *root) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, root, -1);
    for (uint64_t i = 0; i < s.capacity; ++i) {
        void *e = slot_get(o, i);
        if (!e || !hdr_active(e))
            continue;
        // Without a getter the name is taken to be a terminated string that starts right after the
        // header.
        const char *n = s.name_get ? s.name_get(e) : static_cast<const char *>(e) + KRTINFO_HDR_SIZE;
        if (n && strcmp(n, name) == 0) // a getter that fails names nothing
            return static_cast<int>(i);
    }
    return -1;
}

int std_keyed_alloc(const ContainerSpec &s, const char *func, void *o, const char *name, void *root,
                    bool (*parse)(const char *name, void *key, const char *func),
                    bool (*key_eq)(const void *element, const void *key), void *key_buf,
                    const char *limit_trace) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, root, -1);
    // Allocates nothing: it picks the slot index the caller should use. parse fills key_buf, which
    // the caller owns and which must be large enough for the key that key_eq compares.
    if (!parse(name, key_buf, func))
        return -1;
    long first_inactive = -1, first_null = -1;
    for (uint64_t i = 0; i < s.capacity; ++i) {
        void *e = slot_get(o, i);
        if (!e) {
            if (first_null < 0)
                first_null = static_cast<long>(i);
            continue;
        }
        // A matching key wins even in an inactive element. The scan therefore runs on after a
        // reusable slot is found, as a later slot may already hold the key and a second one would
        // be a duplicate.
        if (key_eq(e, key_buf))
            return static_cast<int>(i);
        if (!hdr_active(e) && first_inactive < 0)
            first_inactive = static_cast<long>(i);
    }
    // An inactive element is preferred to an empty slot. With slot 0 active under key A, slot 1
    // inactive under B and slot 2 empty, asking for A gives 0, and asking for B or a new key C
    // gives 1.
    if (first_inactive >= 0)
        return static_cast<int>(first_inactive);
    if (first_null >= 0)
        return static_cast<int>(first_null);
    trace(Trace::Debug, func, "%s", limit_trace ? limit_trace : "reached the limit");
    return -1;
}

int std_name_store(const ContainerSpec &s, const char *func, void *o, const char *name, int idx,
                   void *root) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, root, -1);
    if (idx < 0 || static_cast<uint64_t>(idx) >= s.capacity) {
        log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(s.capacity) - 1);
        return -1;
    }
    char *e = static_cast<char *>(slot_get(o, static_cast<size_t>(idx)));
    if (!e) {
        log_ptr_null(func, __LINE__, s.elem_text ? s.elem_text : "*element");
        return -1;
    }
    // key_offset counts from the start of the element, header included. The slot must already hold
    // an element, as this function only writes the name into it.
    str_store(e + s.key_offset, s.key_size, name);
    return 0;
}

int std_all_filter_init(const char *func, void *filter, char *str) noexcept
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    trace(Trace::Debug, func, "filter string = '%s'", str);
    // The caller's filter storage must have the layout of KRTinfo_iface_filter_t, since the string
    // is stored through that type.
    all_filter_store<KRTinfo_iface_filter_t>(filter, str);
    return 0;
}

// Reverses the bytes in place, so the field needs no alignment: 11 22 33 44 becomes 44 33 22 11. A
// width of 0 or 1 changes nothing.
void swap_field(void *o, uint64_t offset, size_t width) noexcept
{
    unsigned char *p = static_cast<unsigned char *>(o) + offset;
    for (size_t i = 0; i < width / 2; ++i) {
        unsigned char t = p[i];
        p[i] = p[width - 1 - i];
        p[width - 1 - i] = t;
    }
}

int std_convert_byteorder(void *o, int order, std::span<const SwapField> fields) noexcept
{
    // A null object counts as nothing to do and gives 0, not an error. Any order other than the
    // native one swaps, so a second call with the same order restores the values.
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    for (const SwapField &f : fields)
        for (uint32_t i = 0; i < f.count; ++i)
            swap_field(o, f.offset + static_cast<uint64_t>(i) * f.width, f.width);
    return 0;
}

} // namespace krt
