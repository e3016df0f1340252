// The QoS configuration tree: keys, the one-pass slot choice, the queue
// array, the cascading clears, the two interface filters and byte order.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "traffic/KRTinfo_qos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
// Calls the QoS list functions directly through their C entry points, on containers that the tests
// allocate and initialise themselves. Eight lists share one table of cases, and the same two tests
// run over each row; the queue array, whose places are fixed by number, has its own test. Further
// tests cover key texts, nested clears, filters and a byte order round trip on a whole tree. The
// catalogue has to be loaded before the engine is used, and a container initialised before the
// first call on it. Functions answer with a slot index or -1, and the tests then read the slots to
// see what really changed.
#define QOS_LIST_FNS(name)                                                                           \
    int KRTinfo_##name##_search(void *, const char *, void *) noexcept;                             \
    int KRTinfo_##name##_alloc(void *, const char *, void *) noexcept;                              \
    int KRTinfo_##name##_create(void *, const char *, void *, KRTinfo_err_t *) noexcept;            \
    int KRTinfo_##name##_private(void *, const char *, int, void *) noexcept;                       \
    int KRTinfo_##name##_clear(void *, int, KRTinfo_err_t *) noexcept;                              \
    int KRTinfo_##name##_gc(void *, KRTinfo_err_t *, char *) noexcept;                              \
    int KRTinfo_##name##_filter_init(void *, char *) noexcept;                                      \
    int KRTinfo_##name##_filter_is_filtered_object(void *, void *) noexcept;
// C linkage keeps parameter types out of the symbol names, so a declaration that differs from its
// definition would still link and go wrong only when called.
QOS_LIST_FNS(qos_base_ifaces)
QOS_LIST_FNS(qos_ifaces)
QOS_LIST_FNS(qos_iface_policies)
QOS_LIST_FNS(qos_iface_policy_classes)
QOS_LIST_FNS(qos_iface_policy_class_match_acls)
QOS_LIST_FNS(qos_iface_policy_class_match_acl_rules)
QOS_LIST_FNS(qos_iface_policy_class_match_dscps)
QOS_LIST_FNS(qos_iface_policy_class_match_mpls_exps)
QOS_LIST_FNS(qos_base_iface_queues)
char *KRTinfo_qos_iface_policy_class_match_dscp_name_get(void *) noexcept;
char *KRTinfo_qos_iface_policy_name_get(void *) noexcept;
int KRTinfo_qos_iface_policy_name_set(void *, const char *) noexcept;
int KRTinfo_qos_iface_policy_class_match_acl_name_set(void *, const char *) noexcept;
char *KRTinfo_qos_base_iface_queue_name_get(void *) noexcept;
int KRTinfo_qos_ifaces_default(void *, void *, KRTinfo_err_t *) noexcept;
int KRTinfo_qos_iface_policy_police_default(void *, void *, KRTinfo_err_t *) noexcept;
}

namespace {

// The blocks come from calloc, so unique_ptr needs free here in place of its default delete.
struct Free {
    void operator()(void *p) const { free(p); }
};

/* A container laid out and initialised on the heap; its elements are
 * freed with it. */
struct Obj {
    std::unique_ptr<char, Free> mem;
    // calloc zeroes the block first, so whatever init does not write reads as zero or as an empty
    // slot.
    explicit Obj(uint64_t size, KRTinfo_init_fn init) : mem(static_cast<char *>(calloc(1, size)))
    {
        init(mem.get(), nullptr);
    }
    // The body runs before mem is released, so the clear still sees a live container. It frees
    // what the slots hold, which means an element may sit in one slot only by the time an Obj
    // ends.
    ~Obj() { KRTobject_clear(mem.get()); }
    char *get() const { return mem.get(); }
};

// One address passed wherever a root is asked for. Create and search return -1 when they get null
// in its place.
char g_root[16];

/* The engine finds descriptors through the catalogue. */
class Catalogue : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(KRTinfo_callbacks_init(), 0); }
};
// Initialised before main, so the environment is registered before the tests start. GoogleTest
// owns it and deletes it; nothing here may do so.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new Catalogue);

KRTinfo_err_t fresh_err()
{
    KRTinfo_err_t e;
    krt::err_reset(&e);
    return e;
}

struct ListCase {
    const char *what;
    uint64_t size;
    // Number of slots, and so also the first index out of range.
    uint64_t capacity;
    KRTinfo_init_fn init;
    int (*search)(void *, const char *, void *) noexcept;
    int (*alloc)(void *, const char *, void *) noexcept;
    int (*create)(void *, const char *, void *, KRTinfo_err_t *) noexcept;
    // Holds the list's private function; the full word is a C++ keyword.
    int (*priv)(void *, const char *, int, void *) noexcept;
    int (*clear)(void *, int, KRTinfo_err_t *) noexcept;
    // Three different keys the list accepts. A test creates the first two and keeps the third as
    // one that is valid but absent.
    const char *k1, *k2, *k3;
    std::string bad; /* a key the container refuses */
    const char *limit;
};

// The list name is pasted into the symbols and also becomes the test's name. limit has to be a
// string literal, because it is joined to the text before it: "acl" gives "reached the limit of
// the number of acl".
#define QOS_CASE(name, cap, k1, k2, k3, bad, limit)                                                  \
    ListCase                                                                                         \
    {                                                                                                \
        #name, krt::size_##name, cap, KRTinfo_init_##name, KRTinfo_##name##_search,                  \
            KRTinfo_##name##_alloc, KRTinfo_##name##_create, KRTinfo_##name##_private,               \
            KRTinfo_##name##_clear, k1, k2, k3, bad, "reached the limit of the number of " limit     \
    }

// Each refused key breaks the rule of its own list: two words where a policy needs three, 32
// characters where an ACL name holds 31, a word where a rule needs a number. The values follow the
// order of the fields in ListCase.
const ListCase kLists[] = {
    QOS_CASE(qos_base_ifaces, 32388, "gi1_0_1", "gi1_0_2", "gi1_0_3", "nosuch", "iface"),
    QOS_CASE(qos_ifaces, 32388, "gi1_0_1", "te1_0_2", "gi1_0_3", "nosuch", "iface"),
    QOS_CASE(qos_iface_policies, 1024, "p1 c1 i1", "p1 c1 i2", "p2 c1 i1", "p1 c1", "policy"),
    // a class name of 284 characters does not fit its field
    QOS_CASE(qos_iface_policy_classes, 3072, "c1", "c2", "c3", std::string(284, 'c'), "class"),
    QOS_CASE(qos_iface_policy_class_match_acls, 8, "acl1", "acl2", "acl3", std::string(32, 'a'), "acl"),
    QOS_CASE(qos_iface_policy_class_match_acl_rules, 1533, "10", "20", "30", "ten", "rule"),
    QOS_CASE(qos_iface_policy_class_match_dscps, 8, "dscp 1", "dscp 2", "dscp 46", "dscp", "dscp"),
    QOS_CASE(qos_iface_policy_class_match_mpls_exps, 8, "mpls_exp 1", "mpls_exp 2", "mpls_exp 7", "mpls_exp x",
             "mpls exp"),
};

class Lists : public ::testing::TestWithParam<ListCase> {};

// The steps build on each other: k1 goes to slot 0 and k2 to slot 1, slot 1 is renamed to k3 and
// then cleared. Moving a step changes the indexes the later ones expect.
TEST_P(Lists, KeysSlotChoiceAndClear)
{
    const ListCase &c = GetParam();
    Obj o(c.size, c.init);
    char *l = o.get();
    KRTinfo_err_t err = fresh_err();

    // The same key twice: one element.
    EXPECT_EQ(c.create(l, c.k1, g_root, &err), 0);
    EXPECT_EQ(c.create(l, c.k1, g_root, &err), 0);
    EXPECT_EQ(krt::slot_get(l, 1), nullptr);
    EXPECT_EQ(c.create(l, c.k2, g_root, &err), 1);
    EXPECT_EQ(c.search(l, c.k1, g_root), 0);
    EXPECT_EQ(c.search(l, c.k2, g_root), 1);
    EXPECT_EQ(c.search(l, c.k3, g_root), -1);
    EXPECT_TRUE(krt::hdr_active(krt::slot_get(l, 0)));
    EXPECT_EQ(krt::hdr_parent(krt::slot_get(l, 0)), l);

    // A refused key changes nothing.
    EXPECT_EQ(c.create(l, c.bad.c_str(), g_root, &err), -1);
    EXPECT_EQ(c.alloc(l, c.bad.c_str(), g_root), -1);
    EXPECT_EQ(c.priv(l, c.bad.c_str(), 0, g_root), -1);
    EXPECT_EQ(krt::slot_get(l, 2), nullptr);
    EXPECT_EQ(c.search(l, c.k1, g_root), 0);

    // private: only an element in range, and it renames it.
    EXPECT_EQ(c.priv(l, c.k3, 2, g_root), -1); // empty slot
    EXPECT_EQ(c.priv(l, c.k3, -1, g_root), -1);
    // The first index past the end: a list of 8 has slots 0 to 7.
    EXPECT_EQ(c.priv(l, c.k3, static_cast<int>(c.capacity), g_root), -1);
    EXPECT_EQ(c.priv(l, c.k3, 1, g_root), 0);
    EXPECT_EQ(c.search(l, c.k3, g_root), 1);
    EXPECT_EQ(c.search(l, c.k2, g_root), -1);

    // clear: only a present element in range.
    EXPECT_EQ(c.clear(l, 2, &err), -1);
    EXPECT_EQ(c.clear(l, static_cast<int>(c.capacity), &err), -1);
    EXPECT_EQ(c.clear(l, 1, &err), 0);
    EXPECT_EQ(krt::slot_get(l, 1), nullptr);

    // NULL arguments.
    EXPECT_EQ(c.create(nullptr, c.k1, g_root, &err), -1);
    EXPECT_EQ(c.create(l, nullptr, g_root, &err), -1);
    // k1 is present and would give 0, so the -1 comes from the null argument alone.
    EXPECT_EQ(c.create(l, c.k1, g_root, nullptr), -1);
    EXPECT_EQ(c.create(l, c.k1, nullptr, &err), -1);
    EXPECT_EQ(c.search(l, c.k1, nullptr), -1);
}

TEST_P(Lists, FullContainerReusesItsInactiveElement)
{
    const ListCase &c = GetParam();
    Obj o(c.size, c.init);
    char *l = o.get();
    KRTinfo_err_t err = fresh_err();
    ASSERT_EQ(c.create(l, c.k1, g_root, &err), 0);
    ASSERT_EQ(c.create(l, c.k2, g_root, &err), 1);
    // This one element is written into nearly every slot below, which makes even the list of 32388
    // full with just two elements allocated.
    void *shared = krt::slot_get(l, 0);
    void *third = krt::slot_get(l, 1);
    // Every slot but 3 holds the k1 element; slot 3 holds k2, made inactive.
    for (uint64_t i = 0; i < c.capacity; ++i)
        krt::slot_set(l, i, shared);
    // The loop has overwritten slot 1, so from here slot 3 alone holds the k2 element.
    krt::slot_set(l, 3, third);
    krt::hdr_set_active(third, false);

    // Search passes over an inactive element even when its key matches. Create does match it and
    // returns its index, but does not make it active again.
    EXPECT_EQ(c.search(l, c.k2, g_root), -1);
    EXPECT_EQ(c.alloc(l, c.k2, g_root), 3);
    EXPECT_EQ(c.create(l, c.k2, g_root, &err), 3);
    EXPECT_FALSE(krt::hdr_active(third)); // found by key: unchanged
    // Nothing was reported: end still points at the start of the text.
    EXPECT_EQ(krt_test::v(err.end), err.text);

    // A new key takes slot 3: re-initialised and active.
    EXPECT_EQ(c.create(l, c.k3, g_root, &err), 3);
    // The same address shows that the element was reused in place, not freed and allocated anew.
    EXPECT_EQ(krt::slot_get(l, 3), third);
    EXPECT_TRUE(krt::hdr_active(third));
    EXPECT_EQ(c.search(l, c.k3, g_root), 3);
    EXPECT_EQ(c.search(l, c.k2, g_root), -1);

    // Full: the limit text at the start of err, -1, nothing changed.
    krt::err_append(&err, "t", "earlier text");
    EXPECT_EQ(c.alloc(l, c.k2, g_root), -1);
    EXPECT_EQ(c.create(l, c.k2, g_root, &err), -1);
    EXPECT_STREQ(err.text, c.limit);
    EXPECT_EQ(krt_test::v(err.end), err.text + strlen(c.limit));
    EXPECT_EQ(c.search(l, c.k3, g_root), 3);

    // Must run before o is destroyed, or the clear would free the shared element once per slot.
    // The checks since the slots were filled are all EXPECT, because a failing ASSERT would return
    // and skip this.
    for (uint64_t i = 0; i < c.capacity; ++i)
        krt::slot_set(l, i, nullptr);
    krt::slot_set(l, 0, shared);
    krt::slot_set(l, 1, third);
}

// The list name serves as the suffix of the test name, which has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Qos, Lists, ::testing::ValuesIn(kLists),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(QosKeys, TextKeysAreComparedAsText)
{
    Obj rules(krt::size_qos_iface_policy_class_match_acl_rules, KRTinfo_init_qos_iface_policy_class_match_acl_rules);
    KRTinfo_err_t err = fresh_err();
    ASSERT_EQ(KRTinfo_qos_iface_policy_class_match_acl_rules_create(rules.get(), "7", g_root, &err), 0);
    // 07 and 7 are equal as numbers but differ as names, and the name is what search compares.
    EXPECT_EQ(KRTinfo_qos_iface_policy_class_match_acl_rules_search(rules.get(), "07", g_root), -1);
    EXPECT_EQ(KRTinfo_qos_iface_policy_class_match_acl_rules_search(rules.get(), "7", g_root), 0);

    // A DSCP whose name does not fit its 8 bytes is never shown cut, and
    // so names nothing.
    Obj dscps(krt::size_qos_iface_policy_class_match_dscps, KRTinfo_init_qos_iface_policy_class_match_dscps);
    // "dscp 100" has 8 characters and needs a ninth byte for its terminator, whereas "dscp 46"
    // fills the 8 bytes exactly. The element is created all the same and keeps slot 0, so the next
    // one gets 1.
    ASSERT_EQ(KRTinfo_qos_iface_policy_class_match_dscps_create(dscps.get(), "dscp 100", g_root, &err), 0);
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(KRTinfo_qos_iface_policy_class_match_dscp_name_get(krt::slot_get(dscps.get(), 0)), nullptr);
    EXPECT_EQ(KRTinfo_qos_iface_policy_class_match_dscps_search(dscps.get(), "dscp 100", g_root), -1);
    ASSERT_EQ(KRTinfo_qos_iface_policy_class_match_dscps_create(dscps.get(), "dscp 9", g_root, &err), 1);
    EXPECT_STREQ(KRTinfo_qos_iface_policy_class_match_dscp_name_get(krt::slot_get(dscps.get(), 1)), "dscp 9");
}

TEST(QosKeys, PolicyTakesExactlyThreeBoundedWords)
{
    Obj pol(krt::size_qos_iface_policies, KRTinfo_init_qos_iface_policies);
    KRTinfo_err_t err = fresh_err();
    krt_test::LogCapture log("12:1");
    // Any run of blanks or tabs separates the words. Their order is policy, input class, input
    // policy, and reading the name back gives them with single spaces, which is the form search
    // finds.
    ASSERT_EQ(KRTinfo_qos_iface_policies_create(pol.get(), "np  ic\tip", g_root, &err), 0);
    auto *p = static_cast<qos_iface_policy_t *>(krt::slot_get(pol.get(), 0));
    EXPECT_STREQ(p->name_policy, "np");
    EXPECT_STREQ(p->input_class, "ic");
    EXPECT_STREQ(p->input_policy, "ip");
    EXPECT_STREQ(KRTinfo_qos_iface_policy_name_get(p), "np ic ip");
    EXPECT_TRUE(log.has("name 'np', input policy 'ip', input class 'ic'"));
    EXPECT_EQ(KRTinfo_qos_iface_policies_search(pol.get(), "np ic ip", g_root), 0);

    EXPECT_EQ(KRTinfo_qos_iface_policies_create(pol.get(), "a b", g_root, &err), -1);
    EXPECT_TRUE(log.has("can't parse policy name 'a b'"));
    EXPECT_EQ(KRTinfo_qos_iface_policies_alloc(pol.get(), "a b", g_root), -1);
    // The log line of alloc has its own wording, so this cannot be met by the line create wrote
    // just before.
    EXPECT_TRUE(log.has("can't parse policy name_policy 'a b'"));
    EXPECT_EQ(KRTinfo_qos_iface_policies_create(pol.get(), "a b c d", g_root, &err), -1);
    const std::string longw = "a " + std::string(284, 'w') + " c";
    EXPECT_EQ(KRTinfo_qos_iface_policies_create(pol.get(), longw.c_str(), g_root, &err), -1);
    // The first word would fit, but the name must not be half applied: the check below finds all
    // three old words in place.
    EXPECT_EQ(KRTinfo_qos_iface_policy_name_set(p, longw.c_str()), -1);
    EXPECT_EQ(KRTinfo_qos_iface_policy_name_set(p, ""), -1);
    EXPECT_STREQ(KRTinfo_qos_iface_policy_name_get(p), "np ic ip");
    EXPECT_EQ(krt::slot_get(pol.get(), 1), nullptr);

    // The longest word that fits.
    const std::string fits = "a " + std::string(283, 'w') + " c";
    EXPECT_EQ(KRTinfo_qos_iface_policies_create(pol.get(), fits.c_str(), g_root, &err), 1);

    Obj acls(krt::size_qos_iface_policy_class_match_acls, KRTinfo_init_qos_iface_policy_class_match_acls);
    ASSERT_EQ(KRTinfo_qos_iface_policy_class_match_acls_create(acls.get(), "acl", g_root, &err), 0);
    auto *acl = static_cast<qos_iface_policy_class_match_acl_t *>(krt::slot_get(acls.get(), 0));
    // The field holds 31 characters and a terminator, so 32 is the first length refused, and the
    // old name stays.
    EXPECT_EQ(KRTinfo_qos_iface_policy_class_match_acl_name_set(acl, std::string(32, 'x').c_str()), -1);
    EXPECT_STREQ(acl->name, "acl");
    EXPECT_EQ(KRTinfo_qos_iface_policy_class_match_acl_name_set(acl, std::string(31, 'x').c_str()), 0);
    EXPECT_EQ(strlen(acl->name), 31u);
}

// A queue's place follows from its number: queue N is element N - 1, so "queue 3" gives index 2
// even in an empty array, and no free slot is looked for.
TEST(QosQueues, NumbersOneToEightEachOnce)
{
    Obj q(krt::size_qos_base_iface_queues, KRTinfo_init_qos_base_iface_queues);
    KRTinfo_err_t err = fresh_err();
    krt_test::LogCapture log;
    for (const char *bad : {"queue 0", "queue 9", "queue", "q 3"}) {
        EXPECT_EQ(KRTinfo_qos_base_iface_queues_search(q.get(), bad, g_root), -1) << bad;
        EXPECT_EQ(KRTinfo_qos_base_iface_queues_alloc(q.get(), bad, g_root), -1) << bad;
        EXPECT_EQ(KRTinfo_qos_base_iface_queues_create(q.get(), bad, g_root, &err), -1) << bad;
    }
    // Queue 9 becomes index 8, past the last index 7.
    EXPECT_TRUE(log.has("OUT_OF_RANGE check failed: idx_queue is really out of range (0 8 7)"));
    EXPECT_TRUE(log.has("IS_NE check failed: res"));
    EXPECT_EQ(KRTinfo_qos_base_iface_queues_create(q.get(), "queue 3", g_root, &err), 2);
    EXPECT_EQ(KRTinfo_qos_base_iface_queues_create(q.get(), "queue 3", g_root, &err), 2);
    EXPECT_EQ(krt_test::v(err.end), err.text);
    // The elements lie inside the container itself and not behind slot pointers, so they are
    // reached through the record type.
    auto *rec = reinterpret_cast<qos_base_iface_queues_t *>(q.get());
    EXPECT_TRUE(krt::hdr_active(&rec->element[2]));
    EXPECT_FALSE(krt::hdr_active(&rec->element[0]));
    EXPECT_STREQ(KRTinfo_qos_base_iface_queue_name_get(&rec->element[2]), "queue 3");
    EXPECT_EQ(KRTinfo_qos_base_iface_queue_name_get(&rec->element[0]), nullptr); // number not set
    // An active record whose number the host changed: create refuses.
    rec->element[2].number = 5;
    EXPECT_EQ(KRTinfo_qos_base_iface_queues_create(q.get(), "queue 3", g_root, &err), -1);
    EXPECT_STREQ(err.text, "queue 3 is already exist");
    EXPECT_EQ(KRTinfo_qos_base_iface_queues_clear(q.get(), 2, &err), 0); // never freed
}

/* One interface with two policies, each with classes that hold ACLs with
 * rules, DSCPs and MPLS EXPs. */
void build_iface(void *ifaces, const char *name, KRTinfo_err_t *err)
{
    const int i = KRTobject_element_create(ifaces, name, g_root, err);
    ASSERT_GE(i, 0);
    auto *iface = static_cast<qos_iface_t *>(krt::slot_get(ifaces, static_cast<size_t>(i)));
    for (const char *pname : {"p c i", "q c i"}) {
        int pi = KRTobject_element_create(&iface->qos_iface_policies, pname, g_root, err);
        ASSERT_GE(pi, 0);
        auto *pol = iface->qos_iface_policies.element[pi];
        for (const char *cname : {"gold", "silver"}) {
            int ci = KRTobject_element_create(&pol->qos_iface_policy_classes, cname, g_root, err);
            ASSERT_GE(ci, 0);
            // Has to be a reference, since the match record is part of the class; a copy would
            // receive the elements and the class would stay empty.
            auto &m = pol->qos_iface_policy_classes.element[ci]->qos_iface_policy_class_match;
            int ai = KRTobject_element_create(&m.qos_iface_policy_class_match_acls, "acl1", g_root, err);
            ASSERT_GE(ai, 0);
            auto &rules = m.qos_iface_policy_class_match_acls.element[ai]->qos_iface_policy_class_match_acl_rules;
            ASSERT_GE(KRTobject_element_create(&rules, "10", g_root, err), 0);
            ASSERT_GE(KRTobject_element_create(&rules, "20", g_root, err), 0);
            ASSERT_GE(KRTobject_element_create(&m.qos_iface_policy_class_match_dscps, "dscp 8", g_root, err), 0);
            ASSERT_GE(KRTobject_element_create(&m.qos_iface_policy_class_match_mpls_exps, "mpls_exp 3", g_root, err),
                      0);
        }
    }
}

TEST(QosClear, InterfaceGoesWithItsPoliciesAndClasses)
{
    // LSan reports whatever the clear leaves behind.
    Obj ifaces(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    KRTinfo_err_t err = fresh_err();
    build_iface(ifaces.get(), "gi1_0_1", &err);
    build_iface(ifaces.get(), "gi1_0_2", &err);
    EXPECT_EQ(KRTinfo_qos_ifaces_clear(ifaces.get(), 0, &err), 0);
    EXPECT_EQ(krt::slot_get(ifaces.get(), 0), nullptr);
    // Clearing slot 0 leaves a gap and does not move the others up, so indexes held by a caller
    // stay valid.
    EXPECT_EQ(KRTinfo_qos_ifaces_search(ifaces.get(), "gi1_0_2", g_root), 1);
    // A class clear frees its match lists too.
    auto *iface = static_cast<qos_iface_t *>(krt::slot_get(ifaces.get(), 1));
    auto *pol = iface->qos_iface_policies.element[0];
    EXPECT_EQ(KRTinfo_qos_iface_policy_classes_clear(&pol->qos_iface_policy_classes, 1, &err), 0);
    // A reused inactive interface gives up what it held.
    krt::hdr_set_active(iface, false);
    // An inactive element is preferred to an empty slot, even one with a lower index. Only when
    // none is left does gi1_0_4 go to slot 0.
    EXPECT_EQ(KRTinfo_qos_ifaces_create(ifaces.get(), "gi1_0_3", g_root, &err), 1); // before empty 0
    EXPECT_EQ(krt::slot_get(&static_cast<qos_iface_t *>(krt::slot_get(ifaces.get(), 1))->qos_iface_policies, 0),
              nullptr);
    EXPECT_EQ(KRTinfo_qos_ifaces_create(ifaces.get(), "gi1_0_4", g_root, &err), 0);
    EXPECT_EQ(KRTinfo_qos_ifaces_clear(ifaces.get(), 0, &err), 0);
    EXPECT_EQ(KRTinfo_qos_ifaces_clear(ifaces.get(), 0, &err), -1);
}

TEST(QosFilters, InterfaceFilters)
{
    Obj base(krt::size_qos_base_ifaces, KRTinfo_init_qos_base_ifaces);
    KRTinfo_err_t err = fresh_err();
    ASSERT_EQ(KRTinfo_qos_base_ifaces_create(base.get(), "gi1_0_1", g_root, &err), 0);
    ASSERT_EQ(KRTinfo_qos_base_ifaces_create(base.get(), "gi1_0_2", g_root, &err), 1);
    void *e1 = krt::slot_get(base.get(), 0), *e2 = krt::slot_get(base.get(), 1);

    KRTinfo_qos_base_ifaces_filter_t rec;
    // The record is filled with a pattern so that init has to zero every byte of it, not just the
    // on flag.
    memset(&rec, 0x5a, sizeof rec);
    char all[] = "all";
    EXPECT_EQ(KRTinfo_qos_base_ifaces_filter_init(&rec, all), 0);
    KRTinfo_qos_base_ifaces_filter_t zero{};
    EXPECT_EQ(memcmp(&rec, &zero, sizeof rec), 0);

    // With two names the last one counts: text ends up holding the second. The array is writable
    // because init takes a char pointer that is not const.
    char two[] = "gigabitethernet 1/0/1 gigabitethernet 1/0/2";
    EXPECT_EQ(KRTinfo_qos_base_ifaces_filter_init(&rec, two), 0);
    EXPECT_EQ(rec.on, 1);
    EXPECT_STREQ(rec.text, "gigabitethernet 1/0/2");
    // 1 marks an element that does not match and 0 one that does. The filter names gi1_0_2 in its
    // long form, so e1 gives 1 and e2 gives 0.
    EXPECT_EQ(KRTinfo_qos_base_ifaces_filter_is_filtered_object(&rec, e1), 1);
    EXPECT_EQ(KRTinfo_qos_base_ifaces_filter_is_filtered_object(&rec, e2), 0);

    Obj ifaces(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    ASSERT_EQ(KRTinfo_qos_ifaces_create(ifaces.get(), "gi1_0_2", g_root, &err), 0);
    KRTinfo_iface_filter_t irec{};
    char one[] = "gigabitethernet 1/0/1";
    EXPECT_EQ(KRTinfo_qos_ifaces_filter_init(&irec, one), 0);
    EXPECT_EQ(irec.active, 1);
    // The record points into the caller's buffer, so that buffer must stay alive and unchanged
    // while the filter is in use. "all" sets the pointer back to null.
    EXPECT_EQ(krt_test::v(irec.str), one); // the text itself, not a copy
    EXPECT_EQ(KRTinfo_qos_ifaces_filter_is_filtered_object(&irec, krt::slot_get(ifaces.get(), 0)), 1);
    EXPECT_EQ(KRTinfo_qos_ifaces_filter_init(&irec, all), 0);
    EXPECT_EQ(irec.active, 0);
    EXPECT_EQ(krt_test::v(irec.str), nullptr);

    // The inner lists accept any text and leave their records alone.
    unsigned char r = 0;
    char any[] = "whatever";
    EXPECT_EQ(KRTinfo_qos_iface_policies_filter_init(&r, any), 0);
    EXPECT_EQ(r, 0);
    // e1 is an interface and not a policy, yet the answer is still 1.
    EXPECT_EQ(KRTinfo_qos_iface_policies_filter_is_filtered_object(&r, e1), 1);
    // Every list has its static record.
    for (uint32_t t : {130u, 137u, 139u, 143u, 149u, 151u, 153u, 155u})
        EXPECT_NE(KRTinfo_obj_filter_get(t), nullptr) << t;
    EXPECT_EQ(KRTinfo_obj_filter_get(132), nullptr);
}

// Fills a tree at several depths, converts a copy, checks single values in it, converts the copy
// back and compares it with the original, first by bytes and then as JSON.
TEST(QosTree, ByteOrderTwiceRestoresAndDefaults)
{
    Obj qos(krt::size_qos, KRTinfo_init_qos);
    auto *q = reinterpret_cast<qos_t *>(qos.get());
    KRTinfo_err_t err = fresh_err();
    build_iface(&q->qos_ifaces, "gi1_0_1", &err);
    ASSERT_EQ(KRTobject_element_create(&q->qos_base_ifaces, "gi1_0_1", g_root, &err), 0);
    auto *bi = q->qos_base_ifaces.element[0];
    ASSERT_EQ(KRTobject_element_create(&bi->qos_base_iface_queues, "queue 3", g_root, &err), 2);
    // Eight different bytes, so a value left alone, or swapped only within its halves, would not
    // pass for the full reversal.
    bi->qos_base_iface_queues.element[2].qos_base_iface_queue_shape.counter_3 = 0x0102030405060708ull;
    auto *pol = q->qos_ifaces.element[0]->qos_iface_policies.element[0];
    pol->qos_iface_policy_police_input.violate_counter_7 = 0x1122334455667788ull;
    auto *cls = pol->qos_iface_policy_classes.element[0];
    cls->qos_iface_policy_class_match.qos_iface_policy_class_match_dscps.element[0]->counter_4 = 42;

    cJSON *before = KRTobject_json_create(qos.get());
    ASSERT_NE(before, nullptr);
    auto *copy = static_cast<qos_t *>(KRTobject_byteorder_copy(qos.get(), 4321));
    ASSERT_NE(copy, nullptr);
    // On a little-endian host the 32-bit number 3 is stored reversed as 0x03000000. The checks
    // reach into embedded records as well as elements behind pointers, since the conversion has to
    // walk both.
    EXPECT_EQ(krt_test::v(copy->qos_base_ifaces.element[0]->qos_base_iface_queues.element[2].number), 0x03000000u);
    EXPECT_EQ(krt_test::v(copy->qos_base_ifaces.element[0]
                              ->qos_base_iface_queues.element[2]
                              .qos_base_iface_queue_shape.counter_3),
              0x0807060504030201ull);
    auto *cpol = copy->qos_ifaces.element[0]->qos_iface_policies.element[0];
    EXPECT_EQ(krt_test::v(cpol->qos_iface_policy_police_input.violate_counter_7), 0x8877665544332211ull);
    EXPECT_EQ(krt_test::v(cpol->qos_iface_policy_classes.element[0]
                              ->qos_iface_policy_class_match.qos_iface_policy_class_match_dscps.element[0]
                              ->value),
              0x08000000u);
    // Nothing stops a second conversion: the same call swaps the values back. A caller therefore
    // has to know which order a tree is in before using it.
    ASSERT_EQ(KRTobject_convert_byteorder(copy, 4321), 0);
    // Payloads equal again (the copy's parent links point into the copy).
    auto *cbi = copy->qos_base_ifaces.element[0];
    EXPECT_EQ(memcmp(&cbi->desc, &bi->desc, sizeof bi->desc), 0);
    const auto &cq = cbi->qos_base_iface_queues.element[2], &oq = bi->qos_base_iface_queues.element[2];
    EXPECT_EQ(krt_test::v(cq.number), 3u);
    // The comparison starts after the header, which holds the parent link, and its length is cut
    // by the same amount so that it ends with the record.
    EXPECT_EQ(memcmp(reinterpret_cast<const char *>(&cq.qos_base_iface_queue_shape) + KRTINFO_HDR_SIZE,
                     reinterpret_cast<const char *>(&oq.qos_base_iface_queue_shape) + KRTINFO_HDR_SIZE,
                     sizeof oq.qos_base_iface_queue_shape - KRTINFO_HDR_SIZE),
              0);
    EXPECT_EQ(memcmp(reinterpret_cast<const char *>(&cpol->qos_iface_policy_police_input) + KRTINFO_HDR_SIZE,
                     reinterpret_cast<const char *>(&pol->qos_iface_policy_police_input) + KRTINFO_HDR_SIZE,
                     sizeof pol->qos_iface_policy_police_input - KRTINFO_HDR_SIZE),
              0);
    EXPECT_EQ(krt_test::v(cpol->qos_iface_policy_classes.element[0]
                              ->qos_iface_policy_class_match.qos_iface_policy_class_match_dscps.element[0]
                              ->counter_4),
              42u);
    cJSON *after = KRTobject_json_create(copy);
    // The last argument makes cJSON compare member names with case. This covers the whole printed
    // tree, where the byte checks above cover single records.
    EXPECT_TRUE(cJSON_Compare(before, after, 1));
    cJSON_Delete(before);
    cJSON_Delete(after);
    // The copy has elements of its own and is freed separately; the original goes with its Obj.
    KRTobject_copy_free(copy);

    // Defaults: the policer's takes any record; the interface list's
    // changes nothing.
    auto *police = &pol->qos_iface_policy_police_input;
    // A wrong type is set on purpose: the default must accept the record anyway, zero its counters
    // and put the right type back.
    police->hdr.type = 5;
    EXPECT_EQ(KRTinfo_qos_iface_policy_police_default(police, g_root, &err), 0);
    EXPECT_EQ(krt_test::v(police->violate_counter_7), 0u);
    EXPECT_EQ(krt_test::v(police->hdr.type), KRTinfo_type__qos_iface_policy_police);
    EXPECT_EQ(KRTinfo_qos_ifaces_default(&q->qos_ifaces, g_root, &err), 0);
    EXPECT_NE(krt::slot_get(&q->qos_ifaces, 0), nullptr);
    // The interface list's default does look at what it is given. The policer record has its own
    // type again, which is not that of an interface list, so it is refused.
    EXPECT_EQ(KRTinfo_qos_ifaces_default(police, g_root, &err), -1);
}

} // namespace
