// The controller family pattern: the configuration warnings against the
// fake controller, and the shared template over one small test-only
// element type (each create and full-container policy, the free-slot hint,
// the keyed walk and the field rows).
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "fake_wlc.h"
#include "krt_test_log.h"
#include "krt_test_object.h"
#include "wlc/KRTinfo_wlc_family.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using krt_peers::FakeWlcController;
using krt_test::v;

extern "C" {
// With C linkage the linker matches these functions by name alone, so a changed parameter list in
// a definition is not caught here. Keep each declaration in step with its definition by hand.
int KRTinfo_wlc_conf_warns_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_conf_warns_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_wlc_conf_warns_search(void *o, const char *name, void *root) noexcept;
int KRTinfo_wlc_conf_warns_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_wlc_conf_warns_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_conf_warns_filter_init(void *filter, char *str) noexcept;
int KRTinfo_wlc_conf_warns_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_wlc_conf_warn_name_get(void *o) noexcept;
}

namespace {

/* The descriptors' tables go at the end, as KRTinfo_fini frees them. */
class Descriptors : public ::testing::Environment {
public:
    // Runs once after the last test. Each init function is called for its return value, the
    // descriptor that is then cleared, so no test may use the descriptors afterwards.
    void TearDown() override
    {
        for (auto *f : {KRTinfo_wlc_conf_warns_reflection_init, KRTinfo_wlc_conf_warn_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
// The initialiser runs before main, in time for the test run, and googletest takes ownership of
// the object, so it must not be deleted here.
const auto *g_descriptors = ::testing::AddGlobalTestEnvironment(new Descriptors);

constexpr size_t kWarnSize = 429;
// The capacity of the warnings container. The slot scans and the fill loop run up to it, and the
// 200-warning case depends on it.
constexpr size_t kSlots = 128;

// Builds a reply with n warnings numbered from 1, the odd ones ending in " vlan" for the content
// filter. number_at puts a bare number in that place: warnings_json(3, 2) gives "warning 1 vlan",
// 2, "warning 3 vlan". The default of -1 matches no position.
std::string warnings_json(int n, int number_at = -1)
{
    std::string s = R"({"warnings":[)";
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            s += ",";
        s += i == number_at ? std::to_string(i) : "\"warning " + std::to_string(i) + (i % 2 ? " vlan" : "") + "\"";
    }
    return s + "]}";
}

// The text starts 45 bytes into the element record. A change to the record's layout before the
// text has to be repeated here.
const char *message(void *e)
{
    return static_cast<char *>(e) + 45;
}

class ConfWarns : public ::testing::Test {
protected:
    // err has no initialiser, so its text is indeterminate until this reset, and the tests compare
    // that text exactly.
    void SetUp() override { krt::err_reset(&err); }
    // Runs while the members still exist, so the elements go before the container memory does.
    // Some tests have already emptied the container, so gc must accept one without elements.
    void TearDown() override { KRTinfo_wlc_conf_warns_gc(o.get(), &err, nullptr); }
    int prepare() { return KRTinfo_wlc_conf_warns_prepare(o.get(), &err, all); }
    // Counts occupied slots over the whole range, so gaps are allowed and inactive elements count
    // too. A cleared slot is null and does not.
    size_t count() const
    {
        size_t n = 0;
        for (size_t i = 0; i < kSlots; ++i)
            n += krt::slot_get(o.get(), i) != nullptr;
        return n;
    }
    void *at(size_t i) const { return krt::slot_get(o.get(), i); }
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1"};
    FakeWlcController wlc;
    krt_test::Mem o = krt_test::object(krt::size_wlc_conf_warns, KRTinfo_init_wlc_conf_warns);
    KRTinfo_err_t err;
    // A writable array, as prepare takes a plain char *; three letters and the terminator.
    char all[4] = "all";
};

// One container serves all the rows and is emptied after each. A malformed entry ends the fill
// with -1 but keeps the elements before it, while a list that is too long gives -2 and no error
// text.
TEST_F(ConfWarns, RepliesOfTheController)
{
    struct Case {
        const char *what;
        std::string body;
        int rc;
        size_t elements;
        const char *err;
        // Null where the list stays empty. For 200 warnings the last of the 128 slots goes to the
        // note about the cut, which leaves 127 for real warnings; with exactly 128 no note is
        // needed and the last slot holds a warning.
        const char *last; // message of the last element
    } cases[] = {
        {"200 warnings: cut, incomplete", warnings_json(200), -2, 128, "",
         "127 warnings have been printed out of 200 total"},
        {"exactly 128", warnings_json(128), 0, 128, "", "warning 128"},
        {"warnings a string", R"({"warnings":"x"})", 0, 0, "", nullptr},
        {"no warnings", R"({"status":"success"})", 0, 0, "", nullptr},
        {"a number third", warnings_json(5, 3), -1, 2, "fill conf warns: malformed answer\n", "warning 2"},
        {"not JSON", "warnings", -1, 0, "fill conf warns: malformed answer\n", nullptr},
        {"status error is not read", R"({"status":"error","cause":"x","warnings":["a"]})", 0, 1, "", "a"},
    };
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is scripted before prepare sends its request, one reply for each row.
        wlc.once("CFD_REPORT", {.body = c.body});
        krt::err_reset(&err);
        EXPECT_EQ(prepare(), c.rc);
        EXPECT_EQ(wlc.last_request(), R"({"command":"CFD_REPORT"})");
        EXPECT_EQ(count(), c.elements);
        EXPECT_STREQ(err.text, c.err);
        // Also guards the index: with zero elements, c.elements - 1 would wrap round to the
        // largest size_t.
        if (c.last) {
            void *e = at(c.elements - 1);
            ASSERT_NE(e, nullptr);
            // Names count from 1 and slots from 0, so the element in slot 127 is named "128".
            EXPECT_STREQ(KRTinfo_wlc_conf_warn_name_get(e), std::to_string(c.elements).c_str());
            EXPECT_STREQ(message(e), c.last);
            EXPECT_TRUE(krt::hdr_active(e));
        }
        KRTinfo_wlc_conf_warns_gc(o.get(), &err, nullptr);
    }
    // The log is not cleared between rows, so one check after the loop finds the trace left by the
    // row with a number in third place.
    EXPECT_TRUE(log.has("<fill_conf_warns> incorrect response from WLC: not a string"));
}

// The fake is not started here. An unreachable controller counts as success with nothing to show,
// and err stays empty.
TEST_F(ConfWarns, NoControllerGivesAnEmptyList)
{
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(count(), 0u);
    EXPECT_STREQ(err.text, "");
}

TEST_F(ConfWarns, LongWarningIsCutToItsField)
{
    ASSERT_TRUE(wlc.start());
    wlc.once("CFD_REPORT", {.body = "{\"warnings\":[\"" + std::string(500, 'w') + "\"]}"});
    EXPECT_EQ(prepare(), 0);
    // Of the 500 characters 383 remain, which with the terminator makes a field of 384 bytes. The
    // return value is still 0, so the cut is not reported as an error.
    EXPECT_EQ(std::string(message(at(0))), std::string(383, 'w'));
}

TEST_F(ConfWarns, CreateSearchClear)
{
    // Gives the searches a non-null root. Its byte is never set, so the results must not depend on
    // its contents.
    char root_rec[1];
    ASSERT_TRUE(wlc.start());
    wlc.once("CFD_REPORT", {.body = warnings_json(6)});
    ASSERT_EQ(prepare(), 0);
    // A search returns the slot index, not the name's number: "5" was the fifth warning and sits
    // in slot 4.
    EXPECT_EQ(KRTinfo_wlc_conf_warns_search(o.get(), "5", root_rec), 4);
    EXPECT_EQ(KRTinfo_wlc_conf_warns_search(o.get(), "9", root_rec), -1);

    // An inactive element of the same name is reused in its slot although
    // an empty slot comes first.
    ASSERT_EQ(KRTinfo_wlc_conf_warns_clear(o.get(), 1, &err), 0);
    // Switches the element off but leaves it in slot 4 with its name, whereas the clear above made
    // slot 1 null. The two kinds of free slot now exist side by side.
    krt::hdr_set_active(at(4), false);
    EXPECT_EQ(KRTinfo_wlc_conf_warns_create(o.get(), "5", nullptr, &err), 4);
    EXPECT_TRUE(krt::hdr_active(at(4)));
    EXPECT_STREQ(message(at(4)), ""); // taken afresh
    // A new name takes the empty slot.
    EXPECT_EQ(KRTinfo_wlc_conf_warns_create(o.get(), "x", nullptr, &err), 1);

    // Clearing an empty slot.
    EXPECT_EQ(KRTinfo_wlc_conf_warns_clear(o.get(), 100, &err), -1);
    EXPECT_STREQ(err.text, "wlc conf warns element clear: no conf warn\n");
    EXPECT_TRUE(log.has("PTR_IS_NULL: *conf_warn"));

    // Full: 128 active elements with other names.
    KRTinfo_wlc_conf_warns_gc(o.get(), &err, nullptr);
    // Drops the text of the failed clear, so that what is compared below comes from the creates
    // alone.
    krt::err_reset(&err);
    // Each name is new and the container was just emptied, so the slots fill in order from 0 to
    // 127.
    for (size_t i = 0; i < kSlots; ++i)
        ASSERT_EQ(KRTinfo_wlc_conf_warns_create(o.get(), std::to_string(i).c_str(), nullptr, &err), int(i));
    EXPECT_EQ(KRTinfo_wlc_conf_warns_create(o.get(), "new", nullptr, &err), -1);
    EXPECT_STREQ(err.text, "reached the limit of the number of configuration warnings\n");

    // A null container is refused with -1 and a trace before any slot is looked at.
    EXPECT_EQ(KRTinfo_wlc_conf_warns_create(nullptr, "x", nullptr, &err), -1);
    EXPECT_TRUE(log.has("PTR_IS_NULL: o"));
}

TEST_F(ConfWarns, Filters)
{
    ASSERT_TRUE(wlc.start());
    wlc.once("CFD_REPORT", {.body = warnings_json(6)});
    ASSERT_EQ(prepare(), 0);
    struct Case {
        const char *text;
        // The record's first byte. It is 0 when a keyword ends the text without its value, yet
        // filter_init still returns 0 and the terms read before it still apply: "content vlan
        // name" goes on filtering by "vlan".
        uint8_t parsed;
        // Name and content must both match: warning 2 has no "vlan", so "name 2 content vlan"
        // leaves nothing. "all" overrides a name after it, and unknown words filter nothing out.
        const char *shown; // element names left in, joined by ","
    } cases[] = {
        {"name 3", 1, "3"},
        {"content vlan", 1, "1,3,5"},
        {"all name 3", 1, "1,2,3,4,5,6"},
        {"name 3 content vlan", 1, "3"},
        {"name 2 content vlan", 1, ""},
        {"other words", 1, "1,2,3,4,5,6"},
        {"content vlan name", 0, "1,3,5"},
    };
    // One flag byte, 32 bytes for the name from offset 1 and 384 for the content from offset 33
    // make 417.
    unsigned char rec[417];
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // filter_init takes a writable char *, so it gets a copy and not the row's string literal.
        std::string text = c.text;
        ASSERT_EQ(KRTinfo_wlc_conf_warns_filter_init(rec, text.data()), 0);
        EXPECT_EQ(rec[0], c.parsed);
        std::string shown;
        for (size_t i = 0; i < 6; ++i)
            if (!KRTinfo_wlc_conf_warns_filter_is_filtered_object(rec, at(i)))
                shown += (shown.empty() ? "" : ",") + std::string(KRTinfo_wlc_conf_warn_name_get(at(i)));
        EXPECT_EQ(shown, c.shown);
    }
    // Comes from the row whose text ends in "name", where no token follows the keyword.
    EXPECT_TRUE(log.has("PTR_IS_NULL: token"));
    EXPECT_EQ(KRTinfo_obj_filter_get(KRTinfo_type__wlc_conf_warns) != nullptr, true);

    // Words longer than the record's fields are cut, never written past them.
    memset(rec, 0x5a, sizeof rec);
    // Forty and 500 characters exceed the two fields. As the record was filled with 0x5a, the
    // strings below end at 31 and 383 characters only if filter_init wrote the terminators itself.
    std::string text = "name " + std::string(40, 'n') + " content " + std::string(500, 'c');
    ASSERT_EQ(KRTinfo_wlc_conf_warns_filter_init(rec, text.data()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 1)), std::string(31, 'n'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 33)), std::string(383, 'c'));
}

// ---- The template over a test-only element type -------------------------------------

#pragma pack(push, 1)
struct item_t {
    // The header comes first because the krt::hdr functions are given the bare element pointer.
    KRTinfo_object_hdr_t hdr;
    // Receives the slot index from create, through number_offset in the family.
    uint32_t number;
    char key[16];
    network_mac_address_t mac;
    uint32_t u32;
    int16_t i16;
    uint8_t flag;
    uint64_t u64;
    network_ip_address_t ip;
    // item_init sets 99, which differs both from zeroed memory and from the 1 that the field row
    // stores, so the tests can tell which of them wrote last.
    uint32_t state;
    char text[8];
};
#pragma pack(pop)

// Used in the declaration and in the registry entry; the two must agree.
constexpr uint32_t kItemType = 357;

// With init_active false an element is inactive after item_init, so an active one in a test was
// switched on by create or by the test itself.
const krt::TypeDecl kItemDecl{.id = kItemType, .tag = "titem", .kind = MAP, .init_active = false};
// One descriptor shared by every call of item_ref. It is defined above g_registered, so it is
// already constructed when the registration hands out item_ref.
krt::Descriptor g_item_desc;
KRTobject_reflection_t *item_ref()
{
    return krt::build_descriptor(g_item_desc, kItemDecl);
}
void item_init(void *o, void *parent)
{
    krt::standard_init(kItemDecl, item_ref, o, parent, "item_init");
    // Set after the standard initialisation, which could otherwise overwrite it.
    static_cast<item_t *>(o)->state = 99;
}

// The constructor of a namespace-scope object registers the type before main, so no test has to do
// it.
struct Registered {
    Registered()
    {
        KRTinfo_type_entry_t e{kItemType, sizeof(item_t), item_ref, nullptr, item_init, nullptr, nullptr};
        KRTobject_type_register(&e, nullptr);
    }
} g_registered;

// Small enough to write the state of a whole container as four letters in the policy table.
constexpr size_t kCap = 4;
#pragma pack(push, 1)
// Packed, so the pointers follow the header without padding, where slot_get and slot_set look for
// them.
struct list_t {
    KRTinfo_object_hdr_t hdr;
    void *slot[kCap];
};
#pragma pack(pop)

// The arguments are what the tests vary most. The hint, on_full, release_rejected and
// stop_after_last keep the defaults of Family until a test sets them on the result.
krt::wlc::Family family(krt::wlc::Create c, krt::wlc::KeyKind k = krt::wlc::KeyKind::Text,
                        krt::wlc::Full full = krt::wlc::Full::Append)
{
    return krt::wlc::Family{.capacity = kCap,
                            .elem_size = sizeof(item_t),
                            .elem_init = item_init,
                            .key = k,
                            .key_offset = k == krt::wlc::KeyKind::Mac ? offsetof(item_t, mac) : offsetof(item_t, key),
                            .key_size = sizeof(item_t::key),
                            .create = c,
                            .full = full,
                            .limit_text = "reached the limit of items",
                            .clear_text = "no item",
                            .number_offset = offsetof(item_t, number)};
}

class Template : public ::testing::Test {
protected:
    void SetUp() override
    {
        // list has no initialiser; zeroing it makes all four slots empty.
        memset(&list, 0, sizeof list);
        krt::err_reset(&err);
    }
    void TearDown() override { krt::wlc::gc(f, "t", &list, &err); }
    item_t *at(size_t i) { return static_cast<item_t *>(krt::slot_get(&list, i)); }
    int create(const char *name) { return krt::wlc::create(f, "t", &list, name, &err); }
    list_t list;
    KRTinfo_err_t err;
    krt::wlc::Family f = family(krt::wlc::Create::ReadyIndex);
    krt_test::LogCapture log{"12:1"};
};

TEST_F(Template, CreatePolicies)
{
    using krt::wlc::Create;
    // Slots before each case: a = active "a", i = inactive "i", _ = empty.
    // Each case creates "i" and expects the slot taken.
    struct Case {
        Create c;
        const char *slots;
        int want;
    } cases[] = {
        {Create::ReadyIndex, "_ai_", 2},        // key match beats the earlier empty slot
        {Create::ReadyIndex, "_aa_", 0},        // no match: no inactive, first empty
        {Create::InactiveElseEmpty, "_ai_", 2}, // first inactive before the first empty
        {Create::FirstEmpty, "aia_", 3},        // never reuses
        {Create::EmptyOrInactive, "ai__", 1},   // whichever comes first
        {Create::EmptyOrInactive, "a_i_", 1},
        {Create::ReadyIndex, "aaaa", -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.slots);
        f = family(c.c);
        krt::wlc::gc(f, "t", &list, &err);
        for (size_t i = 0; i < kCap; ++i) {
            if (c.slots[i] == '_')
                continue;
            // Active elements carry their index, as in "a1", so none of them matches the "i" that
            // is created.
            std::string n = c.slots[i] == 'i' ? "i" : "a" + std::to_string(i);
            // A separate heap block for each element, since the slot takes over the pointer and gc
            // releases it for the next row.
            auto *e = static_cast<item_t *>(calloc(1, sizeof(item_t)));
            item_init(e, &list);
            krt::str_store(e->key, sizeof e->key, n.c_str());
            krt::slot_set(&list, i, e);
            // A mark from an earlier use. If create took over an inactive element without
            // initialising it, the 7 would still be there.
            at(i)->u32 = 7;
            // Comes after item_init, which leaves the element inactive.
            krt::hdr_set_active(at(i), c.slots[i] == 'a');
        }
        krt::err_reset(&err);
        int got = create("i");
        EXPECT_EQ(got, c.want);
        if (got >= 0) {
            EXPECT_STREQ(at(got)->key, "i");
            EXPECT_EQ(v(at(got)->number), uint32_t(got));
            EXPECT_EQ(v(at(got)->u32), 0u); // initialised afresh
            // Shows for a formerly empty slot that create ran elem_init: plain zeroed memory would
            // give 0.
            EXPECT_EQ(v(at(got)->state), 99u);
            EXPECT_TRUE(krt::hdr_active(at(got)));
            EXPECT_EQ(krt::hdr_parent(at(got)), &list);
        } else {
            EXPECT_STREQ(err.text, "reached the limit of items");
        }
    }
}

TEST_F(Template, FullContainerPolicies)
{
    using krt::wlc::Full;
    // Being static it needs no capture, which leaves the lambda below convertible to a plain
    // function pointer.
    static int own_calls = 0;
    auto own = [](KRTinfo_err_t *e, const char *func) {
        ++own_calls;
        krt::err_append(e, func, "own text");
        return -3;
    };
    struct Case {
        Full full;
        // Text already in err when the create fails. What is left of it tells the policies apart:
        // Append adds to it, Start replaces it, Soft leaves it alone, and Own leaves the text and
        // the result to the callback.
        const char *before;
        int rc;
        const char *text;
    } cases[] = {
        {Full::Append, "x;", -1, "x;reached the limit of items"},
        {Full::Start, "x;", -1, "reached the limit of items"},
        {Full::Soft, "x;", -2, "x;"},
        {Full::Own, "x;", -3, "x;own text"},
    };
    for (auto &c : cases) {
        f = family(krt::wlc::Create::FirstEmpty, krt::wlc::KeyKind::Text, c.full);
        // Set for every row, so the count of 1 at the end also proves that the other three
        // policies ignore the callback.
        f.on_full = own;
        krt::wlc::gc(f, "t", &list, &err);
        // FirstEmpty does not compare keys, so the same name four times fills four slots.
        for (size_t i = 0; i < kCap; ++i)
            ASSERT_EQ(create("a"), int(i));
        krt::err_reset(&err);
        krt::err_append(&err, "t", "%s", c.before);
        EXPECT_EQ(create("b"), c.rc);
        EXPECT_STREQ(err.text, c.text);
    }
    EXPECT_EQ(own_calls, 1);
}

TEST_F(Template, MacKeysCompareAsMacs)
{
    f = family(krt::wlc::Create::ReadyIndex, krt::wlc::KeyKind::Mac);
    // The first three names differ in separators and case. The first two are the same address, so
    // the second create returns slot 0 again; the third ends in cd instead of cc and takes slot 1.
    EXPECT_EQ(create("00:11:22:aa:bb:cc"), 0);
    EXPECT_EQ(create("00-11-22-AA-BB-CC"), 0);
    EXPECT_EQ(create("0011.22aa.bbcd"), 1);
    EXPECT_EQ(krt::wlc::search(f, "t", &list, "00:11:22:AA:BB:CD"), 1);
    // A name that is not an address fails before a slot is chosen, and it leaves only a log line,
    // no text for the user.
    EXPECT_EQ(create("not-a-mac"), -1);
    EXPECT_STREQ(err.text, "");
    EXPECT_TRUE(log.has("parse mac failed for AP 'not-a-mac'"));
    EXPECT_EQ(krt::wlc::search(f, "t", &list, "zz"), -1);
}

// The hint gives the slots a full scan would, without rescanning taken ones.
TEST_F(Template, FreeSlotHintGivesTheSameSlots)
{
    // The family keeps a pointer to the hint, so the hint must outlive its use. It describes one
    // container, which is why the plain family works on a list of its own.
    krt::wlc::Hint hint;
    krt::wlc::Family hinted = family(krt::wlc::Create::FirstEmpty);
    hinted.hint = &hint;
    krt::wlc::Family plain = family(krt::wlc::Create::FirstEmpty);
    list_t other{};
    // Runs the same step on both lists and compares the results, so the family without a hint
    // serves as the reference.
    auto both = [&](const char *what, auto step) {
        SCOPED_TRACE(what);
        int a = step(hinted, &list), b = step(plain, &other);
        EXPECT_EQ(a, b);
    };
    auto mk = [&](const krt::wlc::Family &ff, list_t *l) { return krt::wlc::create(ff, "t", l, "k", &err); };
    for (int i = 0; i < 3; ++i)
        both("fill", mk);
    // Slots 0 to 2 are taken and the next free one is 3. The clear must bring the hint back to 1,
    // or the refill would get 3 while the full scan gets 1.
    both("clear 1", [&](const krt::wlc::Family &ff, list_t *l) { return krt::wlc::clear(ff, "t", l, 1, &err); });
    both("refill 1", mk);
    both("last", mk);
    // All four slots are taken, so both families must fail alike.
    both("full", mk);
    both("clear 0", [&](const krt::wlc::Family &ff, list_t *l) { return krt::wlc::clear(ff, "t", l, 0, &err); });
    both("refill 0", mk);
    both("gc", [&](const krt::wlc::Family &ff, list_t *l) { return krt::wlc::gc(ff, "t", l, &err); });
    both("after gc", mk);
    // The create after gc took slot 0, so the next search starts at 1.
    EXPECT_EQ(hint.low, 1u);
    // The fixture releases list alone; the second container has to be emptied here.
    krt::wlc::gc(plain, "t", &other, &err);
}

TEST_F(Template, EmbeddedElements)
{
#pragma pack(push, 1)
    // The elements lie inside the container instead of behind pointers, so an element is found by
    // its size and index. Packing keeps the array directly behind the header.
    struct arr_t {
        KRTinfo_object_hdr_t hdr;
        item_t e[kCap];
    } arr{};
#pragma pack(pop)
    f = family(krt::wlc::Create::Embedded);
    // No create allocates these elements, so they are initialised up front. They start inactive,
    // which is what marks them as free.
    for (auto &e : arr.e)
        item_init(&e, &arr);
    EXPECT_EQ(krt::wlc::create(f, "t", &arr, "x", &err), 0);
    EXPECT_EQ(krt::wlc::create(f, "t", &arr, "y", &err), 1);
    EXPECT_EQ(krt::wlc::create(f, "t", &arr, "x", &err), 0);
    EXPECT_EQ(krt::wlc::search(f, "t", &arr, "y"), 1);
    EXPECT_EQ(krt::wlc::clear(f, "t", &arr, 1, &err), 0);
    // An embedded element cannot be removed, so clear only switches it off. The second clear then
    // finds it inactive and fails as it would for an empty slot.
    EXPECT_FALSE(krt::hdr_active(&arr.e[1]));
    EXPECT_EQ(krt::wlc::clear(f, "t", &arr, 1, &err), -1);
    EXPECT_STREQ(err.text, "no item");
}

TEST_F(Template, KeyedWalkAndFieldRows)
{
    using krt::wlc::Field;
    using krt::wlc::Read;
    // A row names the JSON member, the reader, the place and size in the element, then flags and a
    // trace. An ip that fails to parse rejects the entry through kFail. A state that is missing
    // keeps its value, but one the lambda refuses rejects the entry even without flags; the lambda
    // writes 1 only for "up".
    static const Field rows[] = {
        {"ip", Read::Ip4, offsetof(item_t, ip), 36, krt::wlc::kFail, "failed to parse ipv4 str: str is '%s'"},
        {"u32", Read::U32, offsetof(item_t, u32), 4},
        {"i16", Read::I16, offsetof(item_t, i16), 2, krt::wlc::kOpt},
        {"flag", Read::Up, offsetof(item_t, flag), 1},
        {"u64", Read::U64, offsetof(item_t, u64), 8, krt::wlc::kOpt},
        {"state", Read::Verdict, offsetof(item_t, state), 4, 0, "failed to convert state",
         nullptr, [](const char *t, uint32_t *out) { return strcmp(t, "up") == 0 && (*out = 1, true); }},
        {"text", Read::Text, offsetof(item_t, text), 8},
    };
    static const krt::wlc::EntryForm form{.func = "fill_items",
                                          .key_member = "name",
                                          .no_key_trace = "incorrect response from WLC: no name",
                                          .add_fail_trace = "failed to add item %s",
                                          .reject_trace = "can't init obj item"};
    auto walk = [&](const char *json) {
        cJSON *j = cJSON_Parse(json);
        int r = krt::wlc::walk_keyed(f, form, &list, j, &err, [](const cJSON *item, void *el, int) {
            return krt::wlc::fill_fields(item, el, rows, "fill_item");
        });
        // The tree is freed before the results are checked, so the elements must hold copies of
        // the texts.
        cJSON_Delete(j);
        return r;
    };
    EXPECT_EQ(walk(R"([{"name":"a","ip":"10.0.0.9","u32":7,"i16":-3,"flag":"Up","u64":"5000000000",
                       "state":"up","text":"0123456789"},
                      {"name":"b","ip":"10.0.0.8","i16":40000,"flag":"Down"}])"),
              0);
    ASSERT_NE(at(1), nullptr);
    EXPECT_EQ(v(at(0)->u32), 7u);
    EXPECT_EQ(v(at(0)->i16), -3);
    EXPECT_EQ(v(at(0)->flag), 1);
    // Sent as a string and larger than 32 bits can hold; a cut to 32 bits would give 705032704.
    EXPECT_EQ(v(at(0)->u64), 5000000000ull);
    EXPECT_EQ(v(at(0)->state), 1u);
    // Ten characters go into an 8-byte field, so seven and the terminator remain.
    EXPECT_STREQ(at(0)->text, "0123456");
    EXPECT_EQ(at(0)->ip.addr[3], 9);
    EXPECT_EQ(v(at(1)->i16), 0);    // out of range: kept
    EXPECT_EQ(v(at(1)->state), 99u); // missing: kept
    EXPECT_EQ(v(at(1)->flag), 0);
    // The second entry has no u32 and the row is not optional, so the gap is traced, yet the entry
    // is accepted.
    EXPECT_TRUE(log.has("<get_param_from_json_uint32> can't parse u32 from json"));

    // A rejected entry: released (its slot emptied) or kept, per family.
    EXPECT_EQ(walk(R"([{"name":"c","ip":"::1"}])"), krt::wlc::kMalformed);
    // The first walk filled slots 0 and 1, so "c" was created in slot 2 and taken out again when
    // its address was refused.
    EXPECT_EQ(at(2), nullptr);
    EXPECT_TRUE(log.has("<fill_item> failed to parse ipv4 str: str is '::1'"));
    EXPECT_TRUE(log.has("<fill_items> can't init obj item"));
    f.release_rejected = false;
    EXPECT_EQ(walk(R"([{"name":"c","ip":"10.0.0.1","state":"down"}])"), krt::wlc::kMalformed);
    ASSERT_NE(at(2), nullptr);
    EXPECT_TRUE(krt::hdr_active(at(2)));
    EXPECT_TRUE(log.has("failed to convert state"));
    EXPECT_EQ(walk(R"([{"ip":"10.0.0.1"}])"), krt::wlc::kMalformed);
    EXPECT_TRUE(log.has("incorrect response from WLC: no name"));
    // An object instead of an array is malformed as a whole, even though it has a name.
    EXPECT_EQ(walk(R"({"name":"x"})"), krt::wlc::kMalformed);

    // Full: the create's text and result, the walk ends.
    krt::err_reset(&err);
    // Slots 0 to 2 are in use, the last by the rejected "c" that was kept. "d" takes slot 3 and
    // "e" finds no room.
    EXPECT_EQ(walk(R"([{"name":"d","ip":"10.0.0.1"},{"name":"e","ip":"10.0.0.1"}])"), -1);
    EXPECT_STREQ(err.text, "reached the limit of items");
    EXPECT_TRUE(log.has("failed to add item e"));

    // Stop after the last slot: later entries are not read.
    krt::wlc::gc(f, "t", &list, &err);
    // The fifth entry would fail twice over, with no free slot and a bad address, so the result 0
    // shows that the walk ended after the fourth.
    f.stop_after_last = true;
    EXPECT_EQ(walk(R"([{"name":"1","ip":"1.1.1.1"},{"name":"2","ip":"1.1.1.1"},{"name":"3","ip":"1.1.1.1"},
                      {"name":"4","ip":"1.1.1.1"},{"name":"5","ip":"bad"}])"),
              0);
}

TEST(FamilyReply, SkeletonPaths)
{
    krt_test::LogCapture log{"12:1"};
    KRTinfo_err_t err;
    const krt::wlc::ReplyForm form{.func = "fill_x", .malformed = "fill x: malformed answer\n"};
    // Counts the calls of the walk, to show which replies are turned down before their data is
    // looked at.
    int walked = 0;
    auto walk = [&](const cJSON *data) {
        ++walked;
        return cJSON_IsArray(data) ? 0 : krt::wlc::kMalformed;
    };
    struct Case {
        const char *body;
        // The walk runs only when the status is success and data is present. A failed status gives
        // the controller's cause as text, and missing data gives -1 with no text at all.
        int rc, walked;
        const char *err;
    } cases[] = {
        {R"({"status":"success","data":[]})", 0, 1, ""},
        {R"({"status":"success","data":{}})", -1, 1, "fill x: malformed answer\n"},
        {"nope", -1, 0, "fill x: malformed answer\n"},
        {R"({"status":"error","cause":"no"})", -1, 0, "wlc request failed: no\n"},
        {R"({"status":"success"})", -1, 0, ""},
    };
    for (auto &c : cases) {
        krt::err_reset(&err);
        walked = 0;
        EXPECT_EQ(krt::wlc::reply(form, c.body, &err, walk), c.rc) << c.body;
        EXPECT_EQ(walked, c.walked) << c.body;
        EXPECT_STREQ(err.text, c.err) << c.body;
    }
    EXPECT_TRUE(log.has("<fill_x> wlc_check_json_status failed"));
    EXPECT_TRUE(log.has("<fill_x> incorrect response from WLC: not a json"));
}

} // namespace
