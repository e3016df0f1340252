// QoS statistics: the request the two prepares build from the tree, the
// counters copied back (through the worker's hook, with a composition
// writing handle x 10 + word), a worker given up on, and the real kernel's
// htb and tbf counters in the default namespace and a VRF (system).
#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "krt_test_descriptors.h"
#include "krt_test_log.h"
#include "krt_test_run.h"
#include "nlapi.h"
#include "traffic/KRTinfo_qos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
// Both entry points take the name filter as a writable char pointer, so prepare() hands them a
// local array and not a string literal.
int KRTinfo_qos_ifaces_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_qos_base_ifaces_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_qos_ifaces_search(void *, const char *, void *) noexcept;
}

namespace {

using krt_test::v;

// The memory comes from calloc, so it has to go back through free and not through the default
// delete.
struct Free {
    void operator()(void *p) const { free(p); }
};
// Owns one list container whose size is known only at run time. The destructor body runs before
// the members are destroyed, so KRTobject_clear releases the elements while the container itself
// is still allocated, and Free then returns the storage.
struct List {
    std::unique_ptr<char, Free> mem;
    explicit List(uint64_t size, KRTinfo_init_fn init) : mem(static_cast<char *>(calloc(1, size)))
    {
        init(mem.get(), nullptr);
    }
    ~List() { KRTobject_clear(mem.get()); }
    char *get() const { return mem.get(); }
};

// Passed as the root to the create and search calls. It is plain zeroed memory that goes through
// no init, unlike the containers in List.
char g_root[16];

// Creates an element and returns its slot as a T. The cast is unchecked, so the caller has to name
// the type that the container really holds. A negative index records a failure and gives null.
template <class T> T *make(void *container, const char *name)
{
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    int i = KRTobject_element_create(container, name, g_root, &err);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? nullptr : static_cast<T *>(krt::slot_get(container, static_cast<size_t>(i)));
}

int prepare(void *o, bool base)
{
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    char all[] = "all";
    return base ? KRTinfo_qos_base_ifaces_prepare(o, &err, all) : KRTinfo_qos_ifaces_prepare(o, &err, all);
}

/* ---- The scripted composition ------------------------------------------------------------ */

std::atomic<int> g_calls{0}, g_fail{0}, g_sleep_ms{0};
// Set by the hook as its last act and polled by the test that gives up on the worker. It is atomic
// because that test has no join to order the two threads.
std::atomic<bool> g_done{false};
// This and the plain variables below are written on the worker's side without a lock; the tests
// read them only after a prepare has returned from a finished worker.
uint32_t g_dev_cnt;
std::map<std::string, uint32_t> g_counts; // first device: its arrays' counts
std::vector<std::string> g_names;         // every device: "vrf/ifname"
int g_stale;                              // entries set past a count, or a count past its array

// Writes six words derived from the handle, so a counter in the tree tells which slot and which
// word it came from: handle 30 gives 302 to 307.
void fill(KRTinfo_qos_stats_slot_t *s)
{
    for (int k = 0; k < 6; ++k)
        s->word[k] = s->handle * 10 + static_cast<uint64_t>(k + 2);
}

// Takes the place of the netlink query. It records the shape of the request for the tests and
// fills every slot the request counts, so a wrong count or a missing pointer shows up here. With
// g_fail set the slots are filled all the same and only the result is -1, which lets a test prove
// that the caller ignores them.
int fake_qos(void *b)
{
    ++g_calls;
    // The delay comes before the request is touched, so with a long sleep the records are used
    // only after the caller has stopped waiting.
    usleep(static_cast<useconds_t>(g_sleep_ms) * 1000);
    auto *r = static_cast<KRTinfo_qos_stats_req_t *>(b);
    g_dev_cnt = r->dev_cnt;
    g_names.clear();
    g_stale = 0;
    for (uint32_t i = 0; i < r->dev_cnt; ++i) {
        KRTinfo_qos_stats_dev_t *d = r->qos[i];
        // The names are fixed-size arrays that may be filled to the last byte, so the length is
        // bounded by the array and not left to a terminator.
        g_names.push_back(std::string(d->vrf, strnlen(d->vrf, sizeof d->vrf)) + "/" +
                          std::string(d->ifname, strnlen(d->ifname, sizeof d->ifname)));
        // Reports 1 for a count above the array's capacity, or for a pointer left in the 64
        // entries after the count. With a count of 1, entries 1 to 64 are looked at; the limit
        // keeps the scan short on large arrays.
        auto past = [](auto *const *arr, uint32_t n, uint32_t cap) {
            if (n > cap)
                return 1;
            for (uint32_t k = n; k < cap && k < n + 64; ++k)
                if (arr[k])
                    return 1;
            return 0;
        };
        g_stale += past(d->policies, d->policies_cnt, NLAPI_QOS_POLICIES_MAX) +
                   past(d->classes, d->classes_cnt, NLAPI_QOS_CLASSES_MAX) +
                   past(d->match_acls, d->match_acls_cnt, NLAPI_QOS_MATCHES_MAX) +
                   past(d->match_dscps, d->match_dscps_cnt, NLAPI_QOS_MATCHES_MAX) +
                   past(d->policers, d->policers_cnt, NLAPI_QOS_POLICERS_MAX);
        auto each = [](KRTinfo_qos_stats_slot_t **slots, uint32_t n) {
            for (uint32_t k = 0; k < n; ++k)
                fill(slots[k]);
        };
        each(d->policies, d->policies_cnt);
        each(d->classes, d->classes_cnt);
        each(d->match_dscps, d->match_dscps_cnt);
        each(d->match_mpls_exps, d->match_mpls_exps_cnt);
        each(d->match_protocol_nhrp, d->match_protocol_nhrp_cnt);
        each(d->match_apps, d->match_apps_cnt);
        each(d->policers, d->policers_cnt);
        // ACLs are one level deeper than the other matches: the counters belong to the rule slots
        // of each ACL, and the prepare has to add them up for the ACL itself.
        for (uint32_t k = 0; k < d->match_acls_cnt; ++k)
            each(d->match_acls[k]->match_acl_rules, d->match_acls[k]->match_acl_rules_cnt);
        if (i == 0)
            g_counts = {{"policies", d->policies_cnt}, {"classes", d->classes_cnt}, {"acls", d->match_acls_cnt},
                        {"dscps", d->match_dscps_cnt}, {"nhrp", d->match_protocol_nhrp_cnt},
                        {"apps", d->match_apps_cnt},   {"policers", d->policers_cnt}};
    }
    g_done = true;
    return g_fail ? -1 : 0;
}

// Returns a timeout at once without waiting, so a test can drive the give-up path without spending
// the real wait.
int timed_out_join(pthread_t, void **, const struct timespec *)
{
    return ETIMEDOUT;
}

class Scripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        // The hook table is global, so the replacement stays in force until TearDown resets it.
        krt::nlapi_calls().qos = fake_qos;
        g_calls = 0;
        g_fail = 0;
        g_sleep_ms = 0;
        g_done = false;
        // A value that no test expects, so a hook that did not run cannot be mistaken for a
        // request without devices.
        g_dev_cnt = 12345;
        g_counts.clear();
        reboot_ = 0;
        // The library keeps a pointer into this fixture object, which gtest destroys after each
        // test; TearDown has to take it back before that.
        KRTinfo_set_reboot_var(&reboot_);
    }
    void TearDown() override
    {
        krt::nlapi_calls_reset();
        KRTinfo_set_reboot_var(nullptr);
    }
    int32_t reboot_ = 0;
};

/* words 2, 3, 4, 6, 7 of handle h, as the tree keeps them */
void expect5(const char *at, uint64_t h, const char *what)
{
    // The five counters lie next to each other from counter_2 on, and word 5 has no place in the
    // tree. Handle 5 therefore gives 52, 53, 54, 56 and 57. Copying the bytes avoids reading
    // through a pointer that may not be aligned for uint64_t.
    uint64_t c[5];
    memcpy(c, at, sizeof c);
    const uint64_t want[5] = {h * 10 + 2, h * 10 + 3, h * 10 + 4, h * 10 + 6, h * 10 + 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c[i], want[i]) << what << " counter " << i;
}
// Works for any record type with a counter_2 field and yields a byte address, so expect5 can serve
// shapes, classes and matches alike.
template <class R> const char *c2(const R *r)
{
    return reinterpret_cast<const char *>(r) + offsetof(R, counter_2);
}

TEST_F(Scripted, InterfaceTreeCountersByHandle)
{
    // The tree mixes handles that must reach the request with ones that must not. Fields that have
    // to stay untouched are given a value beforehand, since a wrong overwrite with zero would not
    // show in a field that is zero already.
    List ifaces(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    auto *ifc = make<qos_iface_t>(ifaces.get(), "gi1_0_1");
    ASSERT_NE(make<qos_iface_t>(ifaces.get(), "gi1_0_2"), nullptr); // no handle at all
    auto *pol = make<qos_iface_policy_t>(&ifc->qos_iface_policies, "p c i");
    pol->qos_iface_policy_shape.handle = 5;
    auto &pin = pol->qos_iface_policy_police_input;
    pin.parent = 1;
    pin.conform_handle = 7;
    pin.exceed_handle = 8;
    pin.violate_handle = 9;
    // The conform handle decides for the whole policer: without it the exceed handle 11 is not
    // asked for either, and the preset 999 has to survive.
    auto &pout = pol->qos_iface_policy_police_output; // no conform handle: no slots
    pout.exceed_handle = 11;
    pout.exceed_counter_2 = 999;

    auto *a = make<qos_iface_policy_class_t>(&pol->qos_iface_policy_classes, "a");
    a->qos_iface_policy_class_shape.handle = 20;
    // An inactive shape takes the class out of the request together with its matches, so handle 21
    // below is not queried and its 777 stays.
    krt::hdr_set_active(&a->qos_iface_policy_class_shape, false); // the class counts nothing
    auto *adscp = make<qos_iface_policy_class_match_value_t>(
        &a->qos_iface_policy_class_match.qos_iface_policy_class_match_dscps, "dscp 2");
    adscp->handle = 21;
    adscp->counter_2 = 777;

    auto *b = make<qos_iface_policy_class_t>(&pol->qos_iface_policy_classes, "b");
    b->qos_iface_policy_class_shape.handle = 30;
    auto &m = b->qos_iface_policy_class_match;
    auto *x = make<qos_iface_policy_class_match_acl_t>(&m.qos_iface_policy_class_match_acls, "x");
    ASSERT_NE(make<qos_iface_policy_class_match_acl_rule_t>(&x->qos_iface_policy_class_match_acl_rules, "1"), nullptr);
    // Unlike the skipped dscp above, an ACL of an active class is written even without a usable
    // rule: the preset 5 has to become 0.
    x->counter_2 = 5; // no rule with a handle: the sums are 0
    auto *y = make<qos_iface_policy_class_match_acl_t>(&m.qos_iface_policy_class_match_acls, "y");
    make<qos_iface_policy_class_match_acl_rule_t>(&y->qos_iface_policy_class_match_acl_rules, "1")->handle = 40;
    make<qos_iface_policy_class_match_acl_rule_t>(&y->qos_iface_policy_class_match_acl_rules, "2")->handle = 41;
    make<qos_iface_policy_class_match_value_t>(&m.qos_iface_policy_class_match_dscps, "dscp 1")->handle = 50;
    m.qos_iface_policy_class_match_protocol_nhrp.handle = 60; // inactive, counted all the same

    auto *c = make<qos_iface_policy_class_t>(&pol->qos_iface_policy_classes, "c");
    c->qos_iface_policy_class_shape.handle = 70;
    // A class shaped by a qdisc of its own is queried among the policies and not among the
    // classes.
    c->qos_iface_policy_class_shape.is_qdisc = 1;

    ASSERT_EQ(prepare(ifaces.get(), false), 0);
    EXPECT_EQ(g_dev_cnt, 2u);
    // The two policies are handles 5 and 70, the latter being the qdisc class c. The one class is
    // 30, as 20 is inactive. Both ACLs count, even x without a rule handle. The dscp is 50, nhrp
    // is 60, apps has no handle, and the policers are 7, 8 and 9 of the input side.
    const std::map<std::string, uint32_t> counts = {{"policies", 2}, {"classes", 1}, {"acls", 2}, {"dscps", 1},
                                                    {"nhrp", 1},     {"apps", 0},    {"policers", 3}};
    EXPECT_EQ(g_counts, counts);
    expect5(c2(&pol->qos_iface_policy_shape), 5, "policy shape");
    expect5(c2(&b->qos_iface_policy_class_shape), 30, "class b");
    expect5(c2(&c->qos_iface_policy_class_shape), 70, "class c (qdisc)");
    expect5(c2(static_cast<qos_iface_policy_class_match_value_t *>(krt::slot_get(&m.qos_iface_policy_class_match_dscps, 0))),
            50, "dscp");
    expect5(c2(&m.qos_iface_policy_class_match_protocol_nhrp), 60, "nhrp");
    EXPECT_EQ(v(m.qos_iface_policy_class_match_apps.counter_2), 0u);
    uint64_t sums[5];
    memcpy(sums, c2(y), sizeof sums);
    // The rules of y have handles 40 and 41, so the first counter is 402 + 412 = 814. The last one
    // comes from the sixth word: 407 + 417 = 824.
    EXPECT_EQ(sums[0], 402u + 412u);
    EXPECT_EQ(sums[4], 407u + 417u);
    EXPECT_EQ(v(x->counter_2), 0u);
    EXPECT_EQ(v(adscp->counter_2), 777u);
    EXPECT_EQ(v(a->qos_iface_policy_class_shape.counter_2), 0u);
    // Each policer result has a slot of its own: conform uses handle 7, exceed 8 and violate 9,
    // which gives 72 and 77, 86, and 93.
    EXPECT_EQ(v(pin.conform_counter_2), 72u);
    EXPECT_EQ(v(pin.conform_counter_7), 77u);
    EXPECT_EQ(v(pin.exceed_counter_6), 86u);
    EXPECT_EQ(v(pin.violate_counter_3), 93u);
    EXPECT_EQ(v(pout.exceed_counter_2), 999u);

    // A failing query copies nothing.
    g_fail = 1;
    // The new handle makes a wrong copy visible: the hook would have written 62 onwards, while the
    // tree has to keep 52 onwards from the first run.
    pol->qos_iface_policy_shape.handle = 6;
    krt_test::LogCapture log("12:1");
    EXPECT_EQ(prepare(ifaces.get(), false), -1);
    EXPECT_TRUE(log.has("cannot get netlink infos"));
    expect5(c2(&pol->qos_iface_policy_shape), 5, "policy shape after a failure");

    // No element: the query still runs, with no device.
    g_fail = 0;
    List empty(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    const int calls = g_calls;
    EXPECT_EQ(prepare(empty.get(), false), 0);
    EXPECT_EQ(g_calls, calls + 1);
    EXPECT_EQ(g_dev_cnt, 0u);
}

TEST_F(Scripted, BaseInterfaceShapersAndQueues)
{
    List base(krt::size_qos_base_ifaces, KRTinfo_init_qos_base_ifaces);
    auto *bi = make<qos_base_iface_t>(base.get(), "gi1_0_1");
    bi->qos_base_iface_shape.handle = 100;
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    // The queue is active but has no handle, so it gets no slot; only the handles 100 and 300 make
    // up the two policies expected below.
    ASSERT_EQ(KRTobject_element_create(&bi->qos_base_iface_queues, "queue 1", g_root, &err), 0); // handle 0
    ASSERT_EQ(KRTobject_element_create(&bi->qos_base_iface_queues, "queue 3", g_root, &err), 2);
    bi->qos_base_iface_queues.element[2].qos_base_iface_queue_shape.handle = 300;
    // Queue 5 was not created, so its embedded element is inactive. The handle alone must not
    // bring it into the request.
    bi->qos_base_iface_queues.element[4].qos_base_iface_queue_shape.handle = 500; // queue inactive
    ASSERT_EQ(prepare(base.get(), true), 0);
    EXPECT_EQ(g_counts["policies"], 2u);
    // Handle 100 gives 100 x 10 + 2 = 1002 for counter_2, and the third queue's handle 300 gives
    // 3003 for counter_3.
    EXPECT_EQ(v(bi->qos_base_iface_shape.counter_2), 1002u);
    EXPECT_EQ(v(bi->qos_base_iface_shape.counter_4), 1004u);
    EXPECT_EQ(v(bi->qos_base_iface_queues.element[2].qos_base_iface_queue_shape.counter_3), 3003u);
    EXPECT_EQ(v(bi->qos_base_iface_queues.element[4].qos_base_iface_queue_shape.counter_2), 0u);
    EXPECT_EQ(v(bi->qos_base_iface_rate_limit.counter_2), 0u);
}

TEST_F(Scripted, RecordsOfAnEarlierCollectionComeBackClean)
{
    // The device records of one collection are used again by the next of
    // the same size: nothing of the first may show in the second.
    auto build = [](List &l, bool rich) {
        // Both variants have two interfaces, which keeps the number of devices equal and so meets
        // the condition for using the records again.
        for (const char *n : {"gi1_0_1", "gi1_0_2"}) {
            auto *ifc = make<qos_iface_t>(l.get(), n);
            if (rich)
                krt::str_store(ifc->vrf, sizeof ifc->vrf, "red");
            auto *pol = make<qos_iface_policy_t>(&ifc->qos_iface_policies, "p c i");
            pol->qos_iface_policy_shape.handle = 5;
            if (!rich)
                continue;
            // Only the conform handle is set, yet three policers are expected below: it brings the
            // exceed and violate slots along with their zero handles.
            pol->qos_iface_policy_police_input.conform_handle = 7;
            for (const char *c : {"a", "b", "c"}) {
                auto *cls = make<qos_iface_policy_class_t>(&pol->qos_iface_policy_classes, c);
                cls->qos_iface_policy_class_shape.handle = 20;
                auto &m = cls->qos_iface_policy_class_match;
                make<qos_iface_policy_class_match_value_t>(&m.qos_iface_policy_class_match_dscps, "dscp 1")->handle =
                    50;
                auto *acl = make<qos_iface_policy_class_match_acl_t>(&m.qos_iface_policy_class_match_acls, "x");
                make<qos_iface_policy_class_match_acl_rule_t>(&acl->qos_iface_policy_class_match_acl_rules, "1")
                    ->handle = 40;
            }
        }
    };
    List rich(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    build(rich, true);
    ASSERT_EQ(prepare(rich.get(), false), 0);
    EXPECT_EQ(g_counts["classes"], 3u);
    EXPECT_EQ(g_counts["policers"], 3u);
    // The names are checked as well as the counts, because the plain list has an empty VRF and
    // would otherwise show "red" left over from this run.
    EXPECT_EQ(g_names, (std::vector<std::string>{"red/gi1_0_1", "red/gi1_0_2"}));
    EXPECT_EQ(g_stale, 0);

    List plain(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    build(plain, false);
    // The first round follows the rich collection and the second follows a plain one, so the
    // records are checked after both kinds of use.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(prepare(plain.get(), false), 0);
        const std::map<std::string, uint32_t> counts = {{"policies", 1}, {"classes", 0}, {"acls", 0}, {"dscps", 0},
                                                        {"nhrp", 0},     {"apps", 0},    {"policers", 0}};
        EXPECT_EQ(g_counts, counts);
        EXPECT_EQ(g_names, (std::vector<std::string>{"/gi1_0_1", "/gi1_0_2"}));
        EXPECT_EQ(g_stale, 0);
    }
}

TEST_F(Scripted, WorkerGivenUpReleasesTheRequest)
{
    // The composition outlives the wait: the prepare fails and frees
    // nothing; the worker fills the records it was handed and releases
    // them at its end (LSan reports them otherwise).
    auto &calls = krt::nlapi_calls();
    // The join reports a timeout at once and only one round is allowed, so the prepare gives up
    // while the hook is still in its 300 ms sleep.
    calls.join = timed_out_join;
    calls.max_rounds = 1;
    g_sleep_ms = 300;
    List ifaces(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    auto *ifc = make<qos_iface_t>(ifaces.get(), "gi1_0_1");
    auto *pol = make<qos_iface_policy_t>(&ifc->qos_iface_policies, "p c i");
    pol->qos_iface_policy_shape.handle = 5;
    pol->qos_iface_policy_police_input.conform_handle = 7;
    EXPECT_EQ(prepare(ifaces.get(), false), -1);
    // Giving up on a worker raises the reboot variable, besides failing the prepare.
    EXPECT_EQ(reboot_, 1);
    // The worker fills the request's slots and not the tree, so nothing can arrive here after the
    // prepare has given up.
    EXPECT_EQ(v(pol->qos_iface_policy_shape.counter_2), 0u);
    // Waits up to two seconds for a hook that sleeps 300 ms. Without the wait the test could end,
    // and TearDown reset the hooks, while the worker is still running.
    for (int i = 0; i < 100 && !g_done; ++i)
        usleep(20 * 1000);
    EXPECT_TRUE(g_done);
    usleep(100 * 1000); // its release runs right after
}

/* ---- The real kernel ---------------------------------------------------------------------- */

/* "Sent B bytes P pkt (dropped D, overlimits O" of the object `handle`
 * ("1:10") in `tc -s <what> show dev <dev>`, run in `ns` when given. */
std::vector<uint64_t> tc_counters(const std::string &ns, const char *what, const char *dev, const char *handle)
{
    // An empty `ns` runs tc directly, which means the default namespace; otherwise the command is
    // prefixed with ip netns exec.
    std::vector<std::string> argv;
    if (!ns.empty())
        argv = {"ip", "netns", "exec", ns};
    for (const char *a : {"tc", "-s", what, "show", "dev", dev})
        argv.push_back(a);
    std::string out;
    EXPECT_EQ(krt_test::run(argv, &out), 0);
    std::istringstream in(out);
    std::string line;
    bool hit = false;
    while (std::getline(in, line)) {
        // An object's header line starts with kind, type and handle, as in "class htb 1:10", and
        // its counters follow on a later line. All of `what` and `handle` must match, so 1:1 is
        // not taken for 1:10.
        std::istringstream w(line);
        std::string kind, type, h;
        w >> kind >> type >> h;
        if (kind == what && h == handle) {
            hit = true;
            continue;
        }
        unsigned long long b, p, d, o;
        // The first "Sent" line after the matching header belongs to that object, so the search
        // ends there. All four numbers have to be read for the line to count.
        if (hit && sscanf(line.c_str(), " Sent %llu bytes %llu pkt (dropped %llu, overlimits %llu", &b, &p, &d, &o) == 4)
            return {b, p, d, o};
    }
    // The failure carries the tool's output. The empty result has no entries to index, which is
    // why the callers assert a size of 4 first.
    ADD_FAILURE() << "no " << what << " " << handle << " in\n" << out;
    return {};
}

// ASSERT returns from this helper only: a failed command is recorded, but the setup that called it
// goes on with its next step.
void sh(std::vector<std::string> argv)
{
    ASSERT_EQ(krt_test::run(argv), 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

/* A link with an htb tree (and the peer with a tbf), traffic through it,
 * in the namespace `ns` (empty: this one). */
void lab(const std::string &ns, const char *a, const char *b, const char *net)
{
    std::vector<std::string> in;
    if (!ns.empty())
        in = {"ip", "netns", "exec", ns};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), in.begin(), in.end());
        sh(args);
    };
    // IPv6 would send neighbour and router messages of its own as soon as the links come up. They
    // would land in the default class and spoil the exact packet counts.
    run({"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"});
    run({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"});
    run({"ip", "link", "add", a, "type", "veth", "peer", "name", b});
    // Whatever the filter does not match goes to class 1:20; the filter below sends packets with
    // TOS 0x20 to 1:10.
    run({"tc", "qdisc", "add", "dev", a, "root", "handle", "1:", "htb", "default", "20"});
    run({"tc", "class", "add", "dev", a, "parent", "1:", "classid", "1:1", "htb", "rate", "100mbit"});
    run({"tc", "class", "add", "dev", a, "parent", "1:1", "classid", "1:10", "htb", "rate", "50mbit"});
    run({"tc", "class", "add", "dev", a, "parent", "1:1", "classid", "1:20", "htb", "rate", "50mbit"});
    run({"tc", "filter", "add", "dev", a, "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip",
         "tos", "0x20", "0xff", "flowid", "1:10"});
    run({"ip", "link", "set", a, "up"});
    run({"ip", "link", "set", b, "up"});
    run({"ip", "addr", "add", std::string(net) + ".1/24", "dev", a});
    // A fixed neighbour entry spares the ARP requests, which are not IP, would fall into the
    // default class and would be counted there. It also lets the pings leave although nobody owns
    // the address.
    run({"ip", "neigh", "add", std::string(net) + ".2", "lladdr", "02:00:00:00:00:02", "dev", a, "nud",
         "permanent"});
    /* No one answers: the pings only have to leave. */
    auto ping = [&](const char *count, bool marked) {
        std::vector<std::string> argv = in;
        for (const char *x : {"ping", "-q", "-c", count, "-i", "0.01", "-W", "0.1"})
            argv.push_back(x);
        if (marked) {
            argv.push_back("-Q");
            argv.push_back("0x20");
        }
        argv.push_back(std::string(net) + ".2");
        // The result is dropped on purpose: ping reports failure when no reply comes, and none is
        // expected.
        krt_test::run(argv);
    };
    // The two classes get different numbers of packets, 7 and 3, so counters swapped between them
    // cannot pass.
    ping("7", true);
    ping("3", false);
}

class Kernel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(KRTinfo_callbacks_init(), 0);
        // Our own /var/run, for the VRF's namespace file.
        ASSERT_EQ(mount("tmpfs", "/var/run", "tmpfs", 0, nullptr), 0) << strerror(errno);
        sh({"ip", "netns", "add", "red"});
        sh({"ip", "link", "set", "lo", "up"});
        sh({"ip", "netns", "exec", "red", "ip", "link", "set", "lo", "up"});
        lab("", "gi1_0_1", "gi1_0_2", "10.9.0");
        lab("red", "gi1_0_3", "gi1_0_4", "10.9.1");
        // A tbf with traffic through it, for the base list.
        sh({"ip", "link", "add", "gi1_0_5", "type", "veth", "peer", "name", "gi1_0_6"});
        // Handle 2: differs from the 1: of the htb trees and appears in the base list as 0x20000.
        sh({"tc", "qdisc", "add", "dev", "gi1_0_5", "root", "handle", "2:", "tbf", "rate", "10mbit", "burst", "32k",
            "latency", "50ms"});
        sh({"ip", "link", "set", "gi1_0_5", "up"});
        sh({"ip", "link", "set", "gi1_0_6", "up"});
        sh({"ip", "addr", "add", "10.9.2.1/24", "dev", "gi1_0_5"});
        sh({"ip", "neigh", "add", "10.9.2.2", "lladdr", "02:00:00:00:00:02", "dev", "gi1_0_5", "nud", "permanent"});
        krt_test::run({"ping", "-q", "-c", "4", "-i", "0.01", "-W", "0.1", "10.9.2.2"});
    }
    static void TearDownTestSuite()
    {
        // The namespace is deleted while its file under /var/run is still reachable, that is
        // before the tmpfs is unmounted.
        krt_test::run({"ip", "netns", "del", "red"});
        umount("/var/run");
    }
};

TEST_F(Kernel, HtbAndTbfCountersOfTheDefaultNamespaceAndAVrf)
{
    List ifaces(krt::size_qos_ifaces, KRTinfo_init_qos_ifaces);
    // The VRF name goes into the tree and the namespace name to tc; the two are the same string
    // here because a VRF is looked up as the namespace of that name.
    struct Case {
        const char *ifname, *vrf, *ns;
    };
    // Both interfaces go into one list, so a single prepare has to collect from the default
    // namespace and from the VRF's.
    for (const Case &k : {Case{"gi1_0_1", "", ""}, Case{"gi1_0_3", "red", "red"}}) {
        auto *ifc = make<qos_iface_t>(ifaces.get(), k.ifname);
        krt::str_store(ifc->vrf, sizeof ifc->vrf, k.vrf);
        auto *pol = make<qos_iface_policy_t>(&ifc->qos_iface_policies, "p c i");
        pol->qos_iface_policy_shape.handle = 0x10000; // the htb qdisc 1:
        for (const char *cls : {"gold", "silver"}) {
            auto *c = make<qos_iface_policy_class_t>(&pol->qos_iface_policy_classes, cls);
            // A tc handle has the major number in the upper 16 bits and the minor in the lower,
            // both in hex: 1:10 is 0x10010 and 1:20 is 0x10020.
            c->qos_iface_policy_class_shape.handle = strcmp(cls, "gold") == 0 ? 0x10010 : 0x10020;
        }
    }
    ASSERT_EQ(prepare(ifaces.get(), false), 0);
    for (const Case &k : {Case{"gi1_0_1", "", ""}, Case{"gi1_0_3", "red", "red"}}) {
        const int i = KRTinfo_qos_ifaces_search(ifaces.get(), k.ifname, g_root);
        ASSERT_GE(i, 0);
        auto *ifc = static_cast<qos_iface_t *>(krt::slot_get(ifaces.get(), static_cast<size_t>(i)));
        auto *pol = static_cast<qos_iface_policy_t *>(krt::slot_get(&ifc->qos_iface_policies, 0));
        auto *gold = static_cast<qos_iface_policy_class_t *>(krt::slot_get(&pol->qos_iface_policy_classes, 0));
        auto *silver = static_cast<qos_iface_policy_class_t *>(krt::slot_get(&pol->qos_iface_policy_classes, 1));
        // tc is asked after the prepare. No traffic is sent in between, so both have to see the
        // same totals.
        const auto g = tc_counters(k.ns, "class", k.ifname, "1:10");
        const auto s = tc_counters(k.ns, "class", k.ifname, "1:20");
        const auto q = tc_counters(k.ns, "qdisc", k.ifname, "1:");
        ASSERT_EQ(g.size(), 4u);
        ASSERT_EQ(s.size(), 4u);
        ASSERT_EQ(q.size(), 4u);
        // tc's own numbers are checked first; comparing the tree with them would prove little if
        // both were zero.
        EXPECT_EQ(g[1], 7u) << k.ifname; // the marked pings went to 1:10
        EXPECT_EQ(s[1], 3u) << k.ifname;
        // In the order of tc's line, counter_2 is bytes, counter_3 packets and counter_4 drops.
        EXPECT_EQ(v(gold->qos_iface_policy_class_shape.counter_2), g[0]) << k.ifname;
        EXPECT_EQ(v(gold->qos_iface_policy_class_shape.counter_3), g[1]) << k.ifname;
        EXPECT_EQ(v(gold->qos_iface_policy_class_shape.counter_4), g[2]) << k.ifname;
        EXPECT_EQ(v(silver->qos_iface_policy_class_shape.counter_2), s[0]) << k.ifname;
        EXPECT_EQ(v(silver->qos_iface_policy_class_shape.counter_3), s[1]) << k.ifname;
        EXPECT_EQ(v(pol->qos_iface_policy_shape.counter_2), q[0]) << k.ifname;
        EXPECT_EQ(v(pol->qos_iface_policy_shape.counter_3), q[1]) << k.ifname;
    }

    // The tbf, through the base list; a link that is not there gets no
    // counters and fails nothing.
    List base(krt::size_qos_base_ifaces, KRTinfo_init_qos_base_ifaces);
    auto *bi = make<qos_base_iface_t>(base.get(), "gi1_0_5");
    bi->qos_base_iface_shape.handle = 0x20000;
    // This interface has no link in the kernel. Its handle equals that of the real one, so a match
    // by handle alone would wrongly give it counters.
    auto *gone = make<qos_base_iface_t>(base.get(), "gi1_0_9");
    gone->qos_base_iface_shape.handle = 0x20000;
    ASSERT_EQ(prepare(base.get(), true), 0);
    const auto t = tc_counters("", "qdisc", "gi1_0_5", "2:");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1], 4u);
    EXPECT_EQ(v(bi->qos_base_iface_shape.counter_2), t[0]);
    EXPECT_EQ(v(bi->qos_base_iface_shape.counter_3), t[1]);
    EXPECT_EQ(v(gone->qos_base_iface_shape.counter_2), 0u);
}

/* Runs the lines of `script` through `tool -batch` (ip or tc). */
void batch(const char *tool, const std::string &script)
{
    // mkstemp fills in the name, so the template has to be a writable array.
    char path[] = "/tmp/qos_stats_batch_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    const int rc = krt_test::run({tool, "-batch", path});
    // The script is removed before the result is asserted, so a failing batch leaves no file
    // behind.
    unlink(path);
    ASSERT_EQ(rc, 0) << tool << " -batch";
}

/* n raw frames of `len` bytes out of the link: through its root qdisc. */
void send_frames(const char *dev, int n, size_t len)
{
    // Protocol 0 means the socket receives nothing; it is used for sending only.
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(fd, 0) << strerror(errno);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(dev));
    to.sll_halen = ETH_ALEN;
    // The Ethernet header is written by hand: bytes 0 to 5 destination, 6 to 11 source, 12 and 13
    // the type. `len` therefore has to be at least 14.
    std::vector<unsigned char> frame(len, 0);
    memset(frame.data(), 0xff, ETH_ALEN);        // broadcast
    frame[6] = 0x02;                             // a local source address
    frame[12] = 0x88, frame[13] = 0xb5;          // the local experimental ethertype
    // Each send is checked, since a frame that did not leave would otherwise appear later as a
    // wrong counter.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(frame.size()))
            << dev << ": " << strerror(errno);
    close(fd);
}

TEST_F(Kernel, ManyDevicesEachGetTheirOwnCounters)
{
    // Enough links for the worker to share them out between threads: link
    // k has only the class 1:(100+k) (hex), which takes k+1 frames; every device
    // record asks for its own class, the qdisc, and a class that only the
    // next link has. A device filled from another link's dump, or one left
    // out, shows in its counters and in the count of found slots.
    constexpr int kLinks = 40;
    constexpr size_t kLen = 60;
    auto name = [](int k) { return "qd" + std::to_string(k); };
    std::string ip, tc;
    for (int k = 0; k < kLinks; ++k) {
        // An even k creates its odd partner as well, so when the loop reaches k + 1 that link
        // already exists and only has to be brought up.
        if (k % 2 == 0) // veth pairs: each end has a tree of its own
            ip += "link add " + name(k) + " type veth peer name " + name(k + 1) + "\n";
        ip += "link set " + name(k) + " up\n";
    }
    for (int k = 0; k < kLinks; ++k) {
        char minor[8]; // tc reads class minors in hex
        // For k = 10 the minor is 0x10a, written "10a". The handle in the request is 0x10100 + 10
        // = 0x1010a, the same class.
        snprintf(minor, sizeof minor, "%x", 0x100 + k);
        // The default points at the link's only class, so every frame is counted there without a
        // filter.
        tc += "qdisc add dev " + name(k) + " root handle 1: htb default " + minor + "\n";
        tc += "class add dev " + name(k) + " parent 1: classid 1:" + minor + " htb rate " + std::to_string(10 + k) +
              "mbit\n";
    }
    batch("ip", ip);
    batch("tc", tc);
    for (int k = 0; k < kLinks; ++k)
        send_frames(name(k).c_str(), k + 1, kLen);

    auto req = std::unique_ptr<KRTinfo_qos_stats_req_t, Free>(
        static_cast<KRTinfo_qos_stats_req_t *>(calloc(1, sizeof(KRTinfo_qos_stats_req_t))));
    ASSERT_TRUE(req);
    std::vector<std::unique_ptr<KRTinfo_qos_stats_dev_t, Free>> devs;
    // Three slots per device, for 40 links and one missing link. The vector gets its full size
    // here because the device records keep pointers into it, which growing would invalidate.
    std::vector<KRTinfo_qos_stats_slot_t> slots(3 * (kLinks + 1));
    for (int k = 0; k <= kLinks; ++k) { // the last one names no link
        devs.emplace_back(static_cast<KRTinfo_qos_stats_dev_t *>(calloc(1, sizeof(KRTinfo_qos_stats_dev_t))));
        KRTinfo_qos_stats_dev_t *d = devs.back().get();
        ASSERT_NE(d, nullptr);
        // Only qd0 to qd39 exist, so qd99 stands for a device that is not there.
        krt::str_store(d->ifname, sizeof d->ifname, k < kLinks ? name(k).c_str() : "qd99");
        KRTinfo_qos_stats_slot_t *s = &slots[3 * static_cast<size_t>(k)];
        s[0].handle = 0x10000;                                    // the qdisc
        s[1].handle = 0x10100u + static_cast<uint32_t>(k); // its class 1:(100+k)
        // This is TC_H_ROOT, which the kernel reports as the parent of an htb class directly under
        // its qdisc, although tc was given 1: as the parent.
        s[1].parent = 0xffffffff;                          // at the top of the tree
        // For the last link, k = 39, this is 0x10128, a class that no link has at all.
        s[2].handle = 0x10101u + static_cast<uint32_t>(k); // the next link's
        d->policies[0] = &s[0];
        d->policies_cnt = 1;
        d->classes[0] = &s[1];
        d->classes[1] = &s[2];
        d->classes_cnt = 2;
        req->qos[k] = d;
    }
    req->dev_cnt = kLinks + 1;
    ASSERT_EQ(nlapi_get_qos_statistic_from_all_namespaces(req.get()), 0) << strerror(errno);
    // Each of the 40 links finds its qdisc and its own class, 80 in all. The next link's class and
    // the missing device add nothing.
    EXPECT_EQ(req->found_cnt, 2u * kLinks);
    for (int k = 0; k < kLinks; ++k) {
        const KRTinfo_qos_stats_slot_t *s = &slots[3 * static_cast<size_t>(k)];
        const uint64_t frames = static_cast<uint64_t>(k) + 1;
        // Word 0 holds bytes and word 1 packets: link 4 sent 5 frames of 60 bytes, so its class
        // has to show 300 and 5.
        EXPECT_EQ(s[0].word[1], frames) << name(k) << " qdisc packets";
        EXPECT_EQ(s[1].word[0], frames * kLen) << name(k) << " class bytes";
        EXPECT_EQ(s[1].word[1], frames) << name(k) << " class packets";
        EXPECT_EQ(s[2].word[1], 0u) << name(k) << ": the next link's class is not here";
    }
    const KRTinfo_qos_stats_slot_t *none = &slots[3 * kLinks];
    EXPECT_EQ(none[0].word[1] + none[1].word[1], 0u);

    // A second time, with the other counters: still every device its own.
    for (int k = 0; k < kLinks; ++k)
        send_frames(name(k).c_str(), kLinks - k, kLen);
    // The same request is used again without being reset, so the found count has to start over and
    // give 80, not 160.
    ASSERT_EQ(nlapi_get_qos_statistic_from_all_namespaces(req.get()), 0) << strerror(errno);
    EXPECT_EQ(req->found_cnt, 2u * kLinks);
    // Link k has sent k + 1 frames before and 40 - k now, so every class stands at 41. The
    // kernel's totals must replace the earlier words; adding them up would give 41 + k + 1.
    for (int k = 0; k < kLinks; ++k)
        EXPECT_EQ(slots[3 * static_cast<size_t>(k) + 1].word[1], static_cast<uint64_t>(kLinks) + 1)
            << name(k) << " class packets";

    std::string del;
    // Deleting one end of a veth pair removes the other too, so only the even links are named.
    for (int k = 0; k < kLinks; k += 2)
        del += "link del " + name(k) + "\n";
    batch("ip", del);
}

} // namespace
