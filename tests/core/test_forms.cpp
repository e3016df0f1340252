// The object model's shared forms: descriptor build, standard init, the
// standard container operations and the error-text writers.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using krt::AttrDecl;
using krt::ContainerSpec;
using krt::MemberDecl;
using krt::TypeDecl;

// Each test starts with the callbacks installed. gtest skips a test body when SetUp fails fatally,
// so no form is tried if that call returns non-zero. A derived fixture that overrides SetUp has to
// call this one itself.
class Forms : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KRTinfo_callbacks_init(), 0); }
};

// Works on a copy because the records are packed: one is 82 bytes long with its name pointer at
// byte 9, so a pointer inside the table may be misaligned. The index is not checked and must be
// below attr_cnt.
KRTobject_reflection_attr_t attr_at(const KRTobject_reflection_t *r, size_t i)
{
    KRTobject_reflection_attr_t a;
    memcpy(&a, &r->attr[i], sizeof a);
    return a;
}
// The same copy for the 49-byte member and slot records; the index must be below obj_cnt.
KRTobject_reflection_obj_t obj_at(const KRTobject_reflection_t *r, size_t i)
{
    KRTobject_reflection_obj_t o;
    memcpy(&o, &r->obj[i], sizeof o);
    return o;
}

// A MAP with unsorted attributes and members, one unsupported case of each.
constexpr AttrDecl kAttrs[] = {
    {ATTR_UINT, 13, "zeta", 4},
    {ATTR_STRING, 17, "alpha", 32},
    {},
    {ATTR_UINT64, 49, "mid", 8},
};
// "vrfs" stands before "bridges" so that a table left in declaration order fails the test. The
// last entry has no functions and is the unsupported member.
constexpr MemberDecl kMembers[] = {
    {"vrfs", 100, KRTinfo_vrfs_reflection_init, KRTinfo_init_vrfs, KRTinfo_type__vrfs},
    {"bridges", 2000, KRTinfo_bridges_reflection_init, KRTinfo_init_bridges, KRTinfo_type__bridges},
    {"none", 0, nullptr, nullptr, 999},
};
// The member base shifts the numbers in traces: the unsupported member has index 2 and is reported
// as type 2 + 1 = 3. The unsupported attribute also has index 2, but no attribute base is given
// here and it is reported as type 2.
const TypeDecl kMapDecl{
    .id = KRTinfo_type__sysinfo, .tag = "testmap", .kind = MAP, .attrs = kAttrs, .members = kMembers,
    .member_base = 1};

TEST_F(Forms, DescriptorBuildSortsByNameOnceAndTracesUnsupportedCases)
{
    krt_test::LogCapture log("10:2");
    // The descriptor keeps its built state between calls, which is what the second build below
    // relies on. Each test therefore uses one of its own.
    static krt::Descriptor d;
    KRTobject_reflection_t *r = krt::build_descriptor(d, kMapDecl);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, MAP);
    EXPECT_EQ(r->attr_cnt, 4u);
    EXPECT_EQ(r->obj_cnt, 3u);
    EXPECT_EQ(r->obj_enum_base, 1u);
    // The unsupported case stays zero and sorts first (NULL name).
    EXPECT_EQ(krt_test::v(attr_at(r, 0).name), nullptr);
    EXPECT_STREQ(krt_test::v(attr_at(r, 1).name), "alpha");
    EXPECT_STREQ(krt_test::v(attr_at(r, 2).name), "mid");
    EXPECT_STREQ(krt_test::v(attr_at(r, 3).name), "zeta");
    EXPECT_EQ(krt_test::v(attr_at(r, 3).offset), 13u);
    EXPECT_EQ(krt_test::v(obj_at(r, 0).name), nullptr);
    EXPECT_STREQ(krt_test::v(obj_at(r, 1).name), "bridges");
    EXPECT_STREQ(krt_test::v(obj_at(r, 2).name), "vrfs");
    // Compared by address, so this also needs KRTinfo_vrfs_reflection_init to return the same
    // record each time it is called.
    EXPECT_EQ(krt_test::v(obj_at(r, 2).ref), KRTinfo_vrfs_reflection_init());
    EXPECT_EQ(log.count("%OI-I-REFLECTION: <testmap_ref_init> unsupported attribute type 2"), 1u);
    EXPECT_EQ(log.count("%OI-I-REFLECTION: <testmap_ref_init> unsupported KRTinfo_OBJ, idx=2 type=3"), 1u);

    // A second call returns the same record and builds nothing again.
    KRTobject_reflection_attr_t *tables = r->attr;
    log.clear();
    EXPECT_EQ(krt::build_descriptor(d, kMapDecl), r);
    EXPECT_EQ(r->attr, tables);
    EXPECT_TRUE(log.lines().empty());
    // Clearing empties the record in place. r stays readable afterwards, with both table pointers
    // null and both counts back to zero.
    KRTobject_reflection_clear(r);
    EXPECT_EQ(r->attr, nullptr);
    EXPECT_EQ(r->obj, nullptr);
    EXPECT_EQ(r->attr_cnt, 0u);
    EXPECT_EQ(r->obj_cnt, 0u);
}

TEST_F(Forms, DescriptorBuildDebugClassForUnsupportedCases)
{
    krt_test::LogCapture log("12:1");
    static krt::Descriptor d;
    // A changed copy of the shared declaration. The tag becomes the "<dbgmap_ref_init>" part of
    // the trace, Trace::Debug moves the message to the %REF-D-OI class, and the short text names
    // the object type without its index.
    TypeDecl decl = kMapDecl;
    decl.tag = "dbgmap";
    decl.unsupported_trace = krt::Trace::Debug;
    decl.short_unsupported_text = true;
    // The built record is not needed here, so it is cleared at once; the traces were already
    // written during the build.
    KRTobject_reflection_clear(krt::build_descriptor(d, decl));
    EXPECT_EQ(log.count("%REF-D-OI: <dbgmap_ref_init> unsupported attribute type 2"), 1u);
    EXPECT_EQ(log.count("%REF-D-OI: <dbgmap_ref_init> unsupported object type 3"), 1u);
}

TEST_F(Forms, ContainerSlotRecordsKeepSlotOrder)
{
    static krt::Descriptor d;
    const TypeDecl decl{.id = KRTinfo_type__iuvs,
                        .tag = "t_array",
                        .kind = ARRAY,
                        .capacity = 5,
                        .element = {KRTinfo_iuv_reflection_init, KRTinfo_init_iuv, krt::size_iuv}};
    KRTobject_reflection_t *r = krt::build_descriptor(d, decl);
    ASSERT_EQ(r->obj_cnt, 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(krt_test::v(obj_at(r, i).kind), ARRAY);
        // Slots follow the 13-byte header without gaps: slot 0 lies at 13 and slot 3 at 13 + 3 *
        // size_iuv.
        EXPECT_EQ(krt_test::v(obj_at(r, i).offset), 13 + i * krt::size_iuv);
        EXPECT_EQ(krt_test::v(obj_at(r, i).ref), KRTinfo_iuv_reflection_init());
    }
    KRTobject_reflection_clear(r);
    KRTobject_reflection_clear(KRTinfo_iuv_reflection_init()); // the element's attribute names
}

/* A list's init clears its slot table; pages that already read as zero are
 * left unwritten, every other byte is cleared wherever it lies. */
TEST_F(Forms, ListInitClearsEverySlotOfAnyMemory)
{
    constexpr uint64_t kSlots = 2000; // 16,000 bytes: five pages or more
    const TypeDecl decl{.id = KRTinfo_type__vrfs, .tag = "t_list", .kind = ANY_LIST, .capacity = kSlots};
    const size_t size = 13 + 8 * kSlots;
    // The spare bytes make room for the largest shift. The object takes 13 + 16,000 = 16,013
    // bytes, so at shift 4095 it ends before byte 20,108, while the guard is byte 20,109, the last
    // of the buffer.
    std::vector<unsigned char> buf(size + 4096 + 1);
    // Offsets count from the slot table, not from the object. "last byte" is table byte 15,999,
    // "inside" covers 5000 to 7999, and "across a page" covers 4090 to 4101, around offset 4096.
    struct Dirty {
        const char *what;
        size_t from, len; // bytes from the slot table's start set to 0xAA
    } cases[] = {{"none", 0, 0},          {"all", 0, 8 * kSlots},      {"first byte", 0, 1},
                 {"last byte", 8 * kSlots - 1, 1}, {"inside", 5000, 3000}, {"across a page", 4090, 12}};
    // The table starts at buffer offset 13, 16 or 4108, so both its pointer alignment and the
    // places where page edges cut it change from one shift to the next.
    for (size_t shift : {size_t{0}, size_t{3}, size_t{4095}})
        for (const Dirty &c : cases) {
            std::fill(buf.begin(), buf.end(), 0);
            unsigned char *o = buf.data() + shift;
            std::fill(o + 13 + c.from, o + 13 + c.from + c.len, 0xAA);
            buf.back() = 0x55; // past the table: never touched
            krt::standard_init(decl, nullptr, o, nullptr, "t_list_init");
            size_t left = 0;
            // Counting starts behind the 13 header bytes, whose content this test does not check.
            for (size_t i = 13; i < size; ++i)
                left += o[i] != 0;
            EXPECT_EQ(left, 0u) << c.what << " at shift " << shift;
            EXPECT_EQ(buf.back(), 0x55) << c.what;
        }
}

/* An ARRAY's slots after init are what each element's own init writes
 * there: alike elements (copied from the first) and elements that point
 * into themselves (each initialised in place), for capacities that are
 * not powers of two. */
#pragma pack(push, 1)
struct Slot {
    // Packing puts self at byte 13 and mark at byte 21 and makes the slot 25 bytes long.
    // Neighbouring slots thus have different alignments, and self has to be written with memcpy.
    unsigned char hdr[13];
    void *self;
    uint32_t mark;
};
#pragma pack(pop)
// Fills the whole slot, header included, with a non-zero pattern, so a byte that was not written
// or copied shows up against the zeroed buffer. The result depends on the parent alone, which
// makes all slots of one array identical.
void uniform_init(void *o, void *parent)
{
    auto *s = static_cast<Slot *>(o);
    memset(s, 0x5A, sizeof *s);
    memcpy(&s->self, &parent, sizeof parent); // the container: the same in every slot
    s->mark = 7;
}
// Makes each slot different from its neighbours: a plain copy of slot 0 into slot 1 would leave
// slot 0's address in self, and the comparison would fail.
void self_init(void *o, void *parent)
{
    uniform_init(o, parent);
    auto *s = static_cast<Slot *>(o);
    memcpy(&s->self, &o, sizeof o); // points into its own slot
}

TEST_F(Forms, ArraySlotsHoldWhatTheirElementInitWrites)
{
    // Capacity 1 has nothing to copy to. The others include sizes such as 3, 5 and 37, where
    // copying in doubling blocks would end on a partial block.
    for (KRTinfo_init_fn init : {uniform_init, self_init})
        for (uint64_t cap : {1u, 2u, 3u, 5u, 37u, 1000u}) {
            const TypeDecl decl{.id = KRTinfo_type__iuvs,
                                .tag = "t_slots",
                                .kind = ARRAY,
                                .capacity = cap,
                                .element = {nullptr, init, sizeof(Slot)}};
            std::vector<unsigned char> got(13 + cap * sizeof(Slot)), want(got.size());
            // What each element's own init writes, in the slots' own places.
            for (uint64_t i = 0; i < cap; ++i)
                init(got.data() + 13 + i * sizeof(Slot), got.data());
            // The expected bytes must be made in got and then saved, because they contain
            // addresses within got; initialising want directly would store other pointers.
            // Clearing got afterwards ensures that a slot skipped by standard_init is noticed.
            want = got;
            std::fill(got.begin(), got.end(), 0);
            krt::standard_init(decl, nullptr, got.data(), nullptr, "t_slots_init");
            // The header is left out: the loop above ran the element inits alone, so want holds no
            // container header to compare with.
            EXPECT_EQ(0, memcmp(got.data() + 13, want.data() + 13, cap * sizeof(Slot)))
                << (init == self_init ? "self" : "uniform") << " cap " << cap;
        }
}

// ---- Standard container operations over a small pointer list ----------------

constexpr uint64_t kCap = 4;
// Raw storage for the 13-byte header and four 8-byte slot pointers, 45 bytes in all. Slot i lies
// at 13 + 8 * i, which is not pointer-aligned, so the tests read slots through slot_get.
struct List {
    unsigned char bytes[13 + 8 * kCap];
};

// Describes a list of four vrf elements whose key field takes bytes 13 to 20, directly behind the
// header. elem_text is the text shown in null-pointer traces and limit_text is what a full list
// writes to the error record. name_get stays null; the name search test sets it on its own copy.
ContainerSpec spec()
{
    ContainerSpec s{};
    s.capacity = kCap;
    s.elem_size = krt::size_vrf;
    s.elem_init = KRTinfo_init_vrf;
    s.elem_text = "*vrf";
    s.limit_text = "reached the limit of vrfs";
    s.malloc_expr = "vrfs->element[idx]";
    s.key_offset = 13;
    s.key_size = 8;
    return s;
}

class ListForms : public Forms {
protected:
    // An all-zero list has only NULL slots and so counts as empty. The error record must be reset
    // before use, since appending needs a valid end pointer.
    void SetUp() override
    {
        Forms::SetUp();
        memset(&list, 0, sizeof list);
        krt::err_reset(&err);
    }
    // Runs after each list test, so gc has to return 0 for whatever was left behind: an empty
    // list, a partly filled one, or a full one with an inactive element.
    void TearDown() override
    {
        EXPECT_EQ(krt::std_ptr_gc(spec(), "gc", list.bytes, &err), 0);
    }
    List list{};
    KRTinfo_err_t err{};
    char root[1]{};
};

TEST_F(ListForms, FirstFreeCreateFillsLowestSlotThenWritesLimitAtStart)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(krt::std_first_free_create(spec(), "create", list.bytes, "x", root, &err), i);
    void *e = krt::slot_get(list.bytes, 2);
    EXPECT_EQ(krt::hdr_type(e), KRTinfo_type__vrf);
    EXPECT_TRUE(krt::hdr_active(e));
    // The parent is the list that holds the element, not the root passed to the call.
    EXPECT_EQ(krt::hdr_parent(e), list.bytes);
    // A freed slot is the next one taken.
    EXPECT_EQ(krt::std_ptr_clear(spec(), "clear", list.bytes, 1, &err), 0);
    EXPECT_EQ(krt::std_first_free_create(spec(), "create", list.bytes, "x", root, &err), 1);
    // Full: the limit text replaces whatever the record held.
    krt::err_append(&err, "t", "an earlier and much longer text");
    EXPECT_EQ(krt::std_first_free_create(spec(), "create", list.bytes, "x", root, &err), -1);
    EXPECT_STREQ(err.text, "reached the limit of vrfs");
    // The end moves back along with the text, to its terminator at byte 25. Otherwise a later
    // append would land behind the terminator and not be seen.
    EXPECT_EQ(krt_test::v(err.end), err.text + strlen("reached the limit of vrfs"));
}

TEST_F(ListForms, ClearAndNameStoreCheckTheirSlot)
{
    krt_test::LogCapture log;
    // The list is still empty, so index 0 is in range but its slot is NULL. The trace carries both
    // the caller's function name and the spec's elem_text.
    EXPECT_EQ(krt::std_ptr_clear(spec(), "KRTinfo_vrfs_clear", list.bytes, 0, &err), -1);
    EXPECT_TRUE(log.has("KRTinfo_vrfs_clear:"));
    EXPECT_TRUE(log.has("> PTR_IS_NULL: *vrf"));
    struct Case {
        int idx;
    } bad[] = {{-1}, {4}, {1000}};
    // The allowed range follows from the capacity: four slots give 0 to 3. The log is cleared for
    // each index, so the count of 2 stands for one message from the clear and one from the name
    // store.
    for (auto c : bad) {
        log.clear();
        EXPECT_EQ(krt::std_ptr_clear(spec(), "clear", list.bytes, c.idx, &err), -1);
        EXPECT_EQ(krt::std_name_store(spec(), "store", list.bytes, "n", c.idx, root), -1);
        EXPECT_EQ(log.count("OUT_OF_RANGE check failed: idx is really out of range (0 " + std::to_string(c.idx) +
                            " 3) !!!"),
                  2u);
    }
    EXPECT_EQ(krt::std_name_store(spec(), "store", list.bytes, "n", 2, root), -1); // NULL slot
    EXPECT_EQ(krt::std_ptr_clear(spec(), "clear", nullptr, 0, &err), -1);
    EXPECT_EQ(krt::std_ptr_clear(spec(), "clear", list.bytes, 0, nullptr), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: o"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: err"));
}

TEST_F(ListForms, GcTraceNamesOnlyTheFunction)
{
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(krt::std_ptr_gc(spec(), "KRTinfo_vrfs_gc", list.bytes, &err), 0);
    // The function-name trace ends at its '>': no trailing blank.
    bool found = false;
    // A line may have a prefix before the message, so only its end is compared. The length test
    // comes first because the size difference is unsigned and would wrap on a shorter line.
    for (const std::string &l : log.lines()) {
        const std::string tail = "%REF-D-OI: <KRTinfo_vrfs_gc>";
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(ListForms, NameStoreIsBoundedAndTerminated)
{
    ASSERT_EQ(krt::std_first_free_create(spec(), "create", list.bytes, "x", root, &err), 0);
    char *e = static_cast<char *>(krt::slot_get(list.bytes, 0));
    // The fill covers bytes 13 to 21, one more than the 8-byte key field. Of the twelve characters
    // stored below, seven fit, the terminator takes byte 20, and byte 21 must still be 'Z'.
    memset(e + 13, 'Z', 9); // the byte after the field must stay
    EXPECT_EQ(krt::std_name_store(spec(), "store", list.bytes, "abcdefghijkl", 0, root), 0);
    EXPECT_STREQ(e + 13, "abcdefg");
    EXPECT_EQ(e[21], 'Z');
}

// Builds a name from the first key byte, so 7 gives "e7". The buffer is shared by all calls: a
// result holds only until the next call and must be compared before it.
char *name_of(void *e)
{
    static char buf[16];
    uint8_t k = static_cast<uint8_t *>(e)[13];
    if (k == 0xee)
        return nullptr; // a getter that fails
    snprintf(buf, sizeof buf, "e%u", k);
    return buf;
}

TEST_F(ListForms, NameSearchMatchesActiveElementsOnly)
{
    ContainerSpec s = spec();
    s.name_get = name_of;
    // Slots 0 and 3 share a key. With slot 0 made inactive, "e7" must give 3, and finding "e9" in
    // slot 2 shows that the failing getter of slot 1 does not end the search.
    uint8_t keys[] = {7, 0xee, 9, 7};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(krt::std_first_free_create(s, "create", list.bytes, "x", root, &err), i);
        static_cast<uint8_t *>(krt::slot_get(list.bytes, i))[13] = keys[i];
    }
    krt::hdr_set_active(krt::slot_get(list.bytes, 0), false);
    EXPECT_EQ(krt::std_name_search(s, "search", list.bytes, "e7", root), 3);
    EXPECT_EQ(krt::std_name_search(s, "search", list.bytes, "e9", root), 2);
    EXPECT_EQ(krt::std_name_search(s, "search", list.bytes, "e1", root), -1);
    EXPECT_EQ(krt::std_name_search(s, "search", list.bytes, nullptr, root), -1);
}

// Turns the name into a one-byte key and reports failure for an empty name. The caller supplies
// the key storage, here a single uint8_t.
bool parse_key(const char *name, void *key, const char *)
{
    if (!*name)
        return false;
    *static_cast<uint8_t *>(key) = static_cast<uint8_t>(atoi(name));
    return true;
}
// Compares the parsed key with byte 13 of the element, the first byte of the key field; it does
// not look at whether the element is active.
bool key_eq(const void *e, const void *key)
{
    return static_cast<const uint8_t *>(e)[13] == *static_cast<const uint8_t *>(key);
}

TEST_F(ListForms, KeyedAllocPrefersEqualKeyThenInactiveThenEmpty)
{
    uint8_t key = 0;
    // The call picks a slot but does not fill it: after it returns 0 for the empty list, the
    // create in the loop below still gets slot 0.
    auto alloc = [&](const char *n) {
        return krt::std_keyed_alloc(spec(), "alloc", list.bytes, n, root, parse_key, key_eq, &key, "limit");
    };
    EXPECT_EQ(alloc("5"), 0); // all empty: lowest NULL slot
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(krt::std_first_free_create(spec(), "create", list.bytes, "x", root, &err), i);
        // Gives slots 0 to 2 the keys 10, 11 and 12 and leaves slot 3 NULL, so "5" matches nothing
        // and "12" matches slot 2.
        static_cast<uint8_t *>(krt::slot_get(list.bytes, i))[13] = static_cast<uint8_t>(10 + i);
    }
    EXPECT_EQ(alloc("5"), 3); // no inactive element: the NULL slot
    krt::hdr_set_active(krt::slot_get(list.bytes, 2), false);
    krt::hdr_set_active(krt::slot_get(list.bytes, 1), false);
    EXPECT_EQ(alloc("5"), 1);  // lowest inactive beats the NULL slot
    EXPECT_EQ(alloc("12"), 2); // equal key beats both, even inactive
    EXPECT_EQ(alloc(""), -1);  // key does not parse
    ASSERT_EQ(krt::std_first_free_create(spec(), "create", list.bytes, "x", root, &err), 3);
    // With slot 3 filled and both inactive elements active again, no equal key, inactive element
    // or NULL slot is left for "5".
    krt::hdr_set_active(krt::slot_get(list.bytes, 1), true);
    krt::hdr_set_active(krt::slot_get(list.bytes, 2), true);
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(alloc("5"), -1);
    // This call gets no error record, so its limit text shows up in the trace instead.
    EXPECT_TRUE(log.has("%REF-D-OI: <alloc> limit"));
}

TEST_F(Forms, AllFilterKeepsTheQueryTextItself)
{
    KRTinfo_iface_filter_t f;
    static_assert(sizeof f == 16 && offsetof(KRTinfo_iface_filter_t, str) == 8);
    char all[] = "all", empty[] = "", some[] = "gigabitethernet 1/0/1";
    struct {
        char *text;
        uint8_t active;
        char *ptr;
    } cases[] = {{all, 0, nullptr}, {empty, 1, empty}, {some, 1, some}};
    for (auto &c : cases) {
        // The non-zero fill shows that both fields are written in each case; for "all" the text
        // pointer has to be set to null, not just left alone.
        memset(&f, 0xab, sizeof f);
        ASSERT_EQ(krt::std_all_filter_init("fi", &f, c.text), 0);
        EXPECT_EQ(krt_test::v(f.active), c.active);
        // The filter stores the caller's pointer, not a copy, so the text must live as long as the
        // filter is used. An empty text still counts as an active filter; "all" is the case that
        // turns it off.
        EXPECT_EQ(krt_test::v(f.str), c.ptr);
    }
    EXPECT_EQ(krt::std_all_filter_init("fi", nullptr, all), -1);
    EXPECT_EQ(krt::std_all_filter_init("fi", &f, nullptr), -1);
}

TEST_F(Forms, ErrorTextWriters)
{
    KRTinfo_err_t err;
    // A known pattern in the reserved bytes, checked again at the end, shows that neither the
    // reset nor a text that is too long writes there.
    memset(err.reserved, 0x5a, sizeof err.reserved);
    krt::err_reset(&err);
    EXPECT_EQ(krt::err_append(&err, "f", "one %d", 1), 0);
    EXPECT_EQ(krt::err_append(&err, "f", ", two"), 0);
    EXPECT_STREQ(err.text, "one 1, two");
    EXPECT_EQ(krt_test::v(err.end), err.text + 10);
    // Replaces the text but leaves the end at byte 10, where "one 1, two" stopped. The next call,
    // err_write_start, sets both, which puts the end at byte 3.
    EXPECT_EQ(krt::err_write_start_keep_end(&err, "X"), 0);
    EXPECT_STREQ(err.text, "X");
    EXPECT_EQ(krt_test::v(err.end), err.text + 10);
    EXPECT_EQ(krt::err_write_start(&err, "f", "abc"), 0);
    EXPECT_EQ(krt_test::v(err.end), err.text + 3);
    // A text that does not fit is cut, terminated, and ends the appends.
    krt_test::LogCapture log;
    std::string big(2000, 'y');
    EXPECT_EQ(krt::err_append(&err, "KRTinfo_x_prepare", "%s", big.c_str()), -1);
    // The text field holds 767 characters and a terminator: "abc" stays and 764 of the 2000 'y'
    // fit behind it.
    EXPECT_EQ(strlen(err.text), 767u);
    // A null end marks the record as closed. The next append finds it, returns -1 and leaves the
    // text as it is.
    EXPECT_EQ(krt_test::v(err.end), nullptr);
    EXPECT_TRUE(log.has("KRTinfo_x_prepare:"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: (err)->end"));
    EXPECT_EQ(krt::err_append(&err, "f", "more"), -1);
    EXPECT_EQ(strlen(err.text), 767u);
    for (uint8_t b : err.reserved)
        EXPECT_EQ(b, 0x5a);
}

TEST_F(Forms, ByteOrderCallbackSwapsListedFieldsAndTwiceRestores)
{
    unsigned char rec[40];
    for (int i = 0; i < 40; ++i)
        rec[i] = static_cast<unsigned char>(i);
    unsigned char orig[40];
    memcpy(orig, rec, sizeof rec);
    // Each entry is an offset, a width and an optional repeat count. These cover bytes 13 to 16,
    // 17 to 24, and three 2-byte fields in 25 to 30.
    constexpr krt::SwapField fields[] = {{13, 4}, {17, 8}, {25, 2, 3}};
    // Data already in native order is left unchanged, and the call still succeeds.
    EXPECT_EQ(krt::std_convert_byteorder(rec, KRTINFO_BYTEORDER_NATIVE, fields), 0);
    EXPECT_EQ(memcmp(rec, orig, sizeof rec), 0);
    EXPECT_EQ(krt::std_convert_byteorder(rec, 4321, fields), 0);
    // Bytes are reversed within each field, so the first byte gets the value of the last: 13
    // becomes 16 and 17 becomes 24. In the repeated entry each pair swaps on its own, so 25
    // becomes 26 and 29 becomes 30.
    EXPECT_EQ(rec[13], 16);
    EXPECT_EQ(rec[17], 24);
    EXPECT_EQ(rec[25], 26);
    EXPECT_EQ(rec[29], 30);
    EXPECT_EQ(rec[12], 12); // the header and unlisted bytes stay
    EXPECT_EQ(rec[31], 31);
    krt::std_convert_byteorder(rec, 4321, fields);
    EXPECT_EQ(memcmp(rec, orig, sizeof rec), 0);
}

// The checks are made at compile time, so a changed layout stops the build before any test runs.
// Code that adds offsets by hand, such as the 13 used for the header throughout these tests,
// depends on them.
TEST(Records, LayoutsAreByteExact)
{
    static_assert(sizeof(KRTinfo_object_hdr_t) == 13);
    static_assert(offsetof(KRTinfo_object_hdr_t, parent) == 5);
    static_assert(sizeof(KRTobject_reflection_t) == 176);
    static_assert(offsetof(KRTobject_reflection_t, attr_cnt) == 8);
    static_assert(offsetof(KRTobject_reflection_t, obj_enum_base) == 24);
    static_assert(offsetof(KRTobject_reflection_t, obj) == 40);
    static_assert(offsetof(KRTobject_reflection_t, s1) == 48);
    static_assert(offsetof(KRTobject_reflection_t, convert_byteorder) == 168);
    // 82 is not a multiple of 8, so pointer fields move to a new alignment from record to record:
    // name is at byte 9 in the first and at byte 91 in the second.
    static_assert(sizeof(KRTobject_reflection_attr_t) == 82);
    static_assert(offsetof(KRTobject_reflection_attr_t, name) == 9);
    static_assert(offsetof(KRTobject_reflection_attr_t, size) == 17);
    static_assert(offsetof(KRTobject_reflection_attr_t, stringize) == 34);
    static_assert(offsetof(KRTobject_reflection_attr_t, parse_refattr) == 50);
    static_assert(sizeof(KRTobject_reflection_obj_t) == 49);
    static_assert(offsetof(KRTobject_reflection_obj_t, name_get) == 17);
    static_assert(offsetof(KRTobject_reflection_obj_t, ref) == 41);
    static_assert(sizeof(KRTinfo_err_t) == 780);
    static_assert(offsetof(KRTinfo_err_t, end) == 772);
    SUCCEED();
}

} // namespace
