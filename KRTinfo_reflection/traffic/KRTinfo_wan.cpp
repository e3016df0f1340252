/*
 * The WAN load balancer's state: the IPv4 tree "wan" and the IPv6 tree
 * "ipv6_wan", one shape (outbounds with their health tests, rules with
 * the outbounds they balance over, routes) and one set of common
 * operations taking the IP version (1 IPv4, 2 IPv6).
 */
#include "KRTinfo_wan.h"

#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_traffic_shared.h"
#include "KRTnetwork.h"
#include "lh.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>


// Reads the load balancer's binary dump files into packed in-memory trees and describes those
// trees to the reflection layer through type tables. A prepare call ends in read_dump, which
// copies the dump, walks its records and, for those of the wanted IP version, takes a free slot,
// allocates and initialises an element there and lets a per-type function convert the record's
// text and numbers. The lists own these heap elements until a clear or gc call frees them, while
// the tests and the rule's outbounds live inside their parent element. Names and filters both work
// from the bytes at offset 13, an interface description or an id. The static asserts pin the
// layouts, because much of the code addresses fields by number.
static_assert(sizeof(wan_test_t) == krt::size_wan_test);
static_assert(offsetof(wan_test_t, v49) == 49 && offsetof(wan_test_t, b57) == 57 && offsetof(wan_test_t, w) == 60);
// The array holds its 50 elements in place: 13 bytes of header plus 50 tests of 84 bytes make 4213
// bytes. The same sum appears in the outbound, where tests starts at 126 and the next field at 126
// + 4213 = 4339.
static_assert(sizeof(wan_tests_t) == krt::size_wan_tests);
static_assert(sizeof(wan_outbound_t) == krt::size_wan_outbound);
// The fields are packed without padding, so many lie at odd addresses. The 126 checked here is
// repeated as a bare number in the outbound's member table in WAN_TREE, so moving the tests means
// changing both places.
static_assert(offsetof(wan_outbound_t, vrf) == 22 && offsetof(wan_outbound_t, nexthop) == 54 &&
              offsetof(wan_outbound_t, source) == 90 && offsetof(wan_outbound_t, tests) == 126 &&
              offsetof(wan_outbound_t, last_time_success) == 4339 && offsetof(wan_outbound_t, success_cnt) == 4363 &&
              offsetof(wan_outbound_t, is_nexthop_dhcp) == 4371 && offsetof(wan_outbound_t, active) == 4373);
static_assert(sizeof(wan_outbounds_t) == krt::size_wan_outbounds);
static_assert(sizeof(wan_rule_outbound_t) == krt::size_wan_rule_outbound);
static_assert(sizeof(wan_rule_outbounds_t) == krt::size_wan_rule_outbounds);
static_assert(sizeof(wan_rule_t) == krt::size_wan_rule);
// The id occupies bytes 13 to 16, which is why vrf starts at 17. The name functions and kIdSwap
// use that 13 directly, and the rule's member table repeats the 51 of outbounds.
static_assert(offsetof(wan_rule_t, vrf) == 17 && offsetof(wan_rule_t, protocol) == 49 &&
              offsetof(wan_rule_t, outbounds) == 51);
static_assert(sizeof(wan_rules_t) == krt::size_wan_rules);
static_assert(sizeof(wan_route_t) == krt::size_wan_route);
// As in a rule, the id sits at 13 just before the field at 17. This shared position lets
// id_name_set and kIdSwap serve both rules and routes.
static_assert(offsetof(wan_route_t, target) == 17 && offsetof(wan_route_t, failover_nexthop) == 57 &&
              offsetof(wan_route_t, metric) == 93 && offsetof(wan_route_t, rule_id) == 97);
static_assert(sizeof(wan_routes_t) == krt::size_wan_routes);
// Both trees must have one size, since the common operations work on either tree through the same
// C++ structures and the version picks only the type information.
static_assert(sizeof(wan_t) == krt::size_wan && sizeof(wan_t) == krt::size_ipv6_wan);
// Each list holds pointers and not the elements: 13 bytes of header plus 50 pointers of 8 bytes
// give 413, so outbounds runs from 13 to 426 and rules from 426 to 839. WAN_TREE repeats these
// three offsets.
static_assert(offsetof(wan_t, rules) == 426 && offsetof(wan_t, routes) == 839);
static_assert(sizeof(KRTinfo_wan_filter_t) == 9);

namespace
{

// One record for each list type, so that a filter set on the IPv4 rules leaves the IPv6 rules
// alone. The array stands before the registrars because they take the addresses of its entries.
KRTinfo_wan_filter_t g_filters[6]; /* outbounds, rules, routes; IPv4 then IPv6 */
const krt::FilterRegistrar reg0(KRTinfo_type__wan_outbounds, &g_filters[0]);
const krt::FilterRegistrar reg1(KRTinfo_type__wan_rules, &g_filters[1]);
const krt::FilterRegistrar reg2(KRTinfo_type__wan_routes, &g_filters[2]);
const krt::FilterRegistrar reg3(KRTinfo_type__ipv6_wan_outbounds, &g_filters[3]);
const krt::FilterRegistrar reg4(KRTinfo_type__ipv6_wan_rules, &g_filters[4]);
const krt::FilterRegistrar reg5(KRTinfo_type__ipv6_wan_routes, &g_filters[5]);

// Turns the library's answer into a bool. Callers must ask this before network_ip_version_is_ip6,
// because their other branch means IPv4 and would otherwise take an invalid version as well.
bool version_ok(network_ip_version_t v)
{
    return network_ip_version_is_valid(v) != 0;
}

/* ---- Initial values ------------------------------------------------------------------ */

void test_values(void *o)
{
    auto *t = static_cast<wan_test_t *>(o);
    // The address is built in an aligned local and then copied, since the field inside the packed
    // test starts at the odd offset 13. The other initialisers and parsers here do the same.
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(&t->address, &a, sizeof a);
    // These are starting values for a test that no dump record has filled;
    // wan_outbound_from_record overwrites both for the tests a record carries.
    t->v49 = 3;
    t->v53 = 5;
    t->b57 = t->b58 = t->b59 = 0;
    memset(t->w, 0, sizeof t->w);
}
// Runs as the payload_init of both outbound types. The tests array is not set here, because it is
// declared as a member with an initialiser of its own.
void outbound_values(void *o)
{
    auto *b = static_cast<wan_outbound_t *>(o);
    krt::iface_desc_set_empty(&b->desc);
    memset(b->vrf, 0, sizeof b->vrf);
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(&b->nexthop, &a, sizeof a);
    // One initialised address serves both fields, so the next hop and the source start out equal.
    // Either can keep this value after a dump is read, when the record's text for it is empty and
    // the reader skips it.
    memcpy(&b->source, &a, sizeof a);
    b->last_time_success = b->last_time_failure = b->last_time_state_changed = 0;
    // The counters do not start at zero. An outbound read from a dump gets the record's numbers
    // instead, so 3 and 5 remain just for elements made without a record.
    b->success_cnt = 3;
    b->failure_cnt = 5;
    b->is_nexthop_dhcp = b->is_nexthop_tunnel = b->active = 0;
}
void rule_outbound_values(void *o)
{
    auto *r = static_cast<wan_rule_outbound_t *>(o);
    krt::iface_desc_set_empty(&r->desc);
    r->b22 = 0;
}
// Sets the rule's own fields and leaves out the embedded outbounds, which have their own
// initialiser through the member table. The dump reader later writes id, vrf and failover, while
// protocol keeps the 0 given here.
void rule_values(void *o)
{
    auto *r = static_cast<wan_rule_t *>(o);
    r->id = 0;
    memset(r->vrf, 0, sizeof r->vrf);
    r->protocol = r->failover = 0;
}
void route_values(void *o)
{
    auto *r = static_cast<wan_route_t *>(o);
    r->id = 0;
    network_ip_prefix_t p;
    network_ip_prefix_init(&p);
    memcpy(&r->target, &p, sizeof p);
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(&r->failover_nexthop, &a, sizeof a);
    // This 0 is also the result for a dump record whose metric has all bits set, because
    // wan_route_from_record then leaves the field alone.
    r->metric = 0;
    r->rule_id = 0;
}

// The order matters: attributes are numbered from attr_base 1, so these eleven take 1 to 11 and
// the tests member follows at member_base 12. Adding an entry means raising that base in WAN_TREE
// too.
constexpr krt::AttrDecl kOutboundAttrs[] = {
    KRT_ATTR(ATTR_STRING, wan_outbound_t, vrf, "vrf"),
    KRT_ATTR(ATTR_IP_ADDRESS, wan_outbound_t, nexthop, "nexthop"),
    KRT_ATTR(ATTR_IP_ADDRESS, wan_outbound_t, source, "source"),
    KRT_ATTR(ATTR_UINT, wan_outbound_t, last_time_success, "last_time_success"),
    KRT_ATTR(ATTR_UINT, wan_outbound_t, last_time_failure, "last_time_failure"),
    KRT_ATTR(ATTR_UINT, wan_outbound_t, last_time_state_changed, "last_time_state_changed"),
    KRT_ATTR(ATTR_INT, wan_outbound_t, success_cnt, "success_cnt"),
    KRT_ATTR(ATTR_INT, wan_outbound_t, failure_cnt, "failure_cnt"),
    KRT_ATTR(ATTR_BOOL, wan_outbound_t, is_nexthop_dhcp, "is_nexthop_dhcp"),
    KRT_ATTR(ATTR_BOOL, wan_outbound_t, is_nexthop_tunnel, "is_nexthop_tunnel"),
    KRT_ATTR(ATTR_BOOL, wan_outbound_t, active, "active"),
};
// Three attributes numbered 1 to 3, followed by the outbounds member at member_base 4. The id is
// not listed, as it is visible through the element's name, such as "rule7".
constexpr krt::AttrDecl kRuleAttrs[] = {
    KRT_ATTR(ATTR_STRING, wan_rule_t, vrf, "vrf"),
    KRT_ATTR(ATTR_UINT8, wan_rule_t, protocol, "protocol"),
    KRT_ATTR(ATTR_UINT8, wan_rule_t, failover, "failover"),
};
// A route has no members, so these four numbers are followed by nothing. The id is again left to
// the name, while rule_id is an attribute and can also be filtered on with "by_rule".
constexpr krt::AttrDecl kRouteAttrs[] = {
    KRT_ATTR(ATTR_IP_PREFIX, wan_route_t, target, "target"),
    KRT_ATTR(ATTR_IP_ADDRESS, wan_route_t, failover_nexthop, "failover_nexthop"),
    KRT_ATTR(ATTR_INT, wan_route_t, metric, "metric"),
    KRT_ATTR(ATTR_UINT, wan_route_t, rule_id, "rule_id"),
};

/* ---- Lists ---------------------------------------------------------------------------- */

struct List {
    // Number of pointer slots. It must agree with the capacity in the type declaration, in the
    // Reader and in WAN_ALLOC, since the loops here trust it as the bound of the slot array.
    uint64_t capacity;
    // Text for the log line when the requested slot turns out to be empty.
    const char *elem_text;
};
constexpr List kOutbounds{50, "*outbound"}, kRules{50, "*rule"}, kRoutes{11000, "*route"};

// Frees one element and empties its slot without moving the others, so the list may have holes
// afterwards and the remaining indexes stay valid. An empty slot counts as an error here, unlike
// in list_gc.
int list_clear(const List &l, const char *func, void *o, int idx, KRTinfo_err_t *err)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // number. For a list of 50, index 49 passes, while 50 is refused and logged with the permitted
    // range 0 to 49.
    if (idx < 0 || static_cast<uint64_t>(idx) >= l.capacity) {
        krt::log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(l.capacity) - 1);
        return -1;
    }
    void *e = krt::slot_get(o, static_cast<size_t>(idx));
    if (!e) {
        krt::log_ptr_null(func, __LINE__, l.elem_text);
        return -1;
    }
    free(e); // the elements hold no list of their own
    // Without this the slot would keep a dangling pointer: list_gc would free it a second time,
    // and first_free would go on treating the slot as taken.
    krt::slot_set(o, static_cast<size_t>(idx), nullptr);
    return 0;
}

// Empties the whole list but does not free the list itself. The version is checked and then plays
// no further part, because elements of both trees are released in the same way.
int list_gc(const List &l, const char *func, void *o, KRTinfo_err_t *err, char *str, network_ip_version_t v)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, str, -1);
    if (!version_ok(v))
        return -1;
    // The sweep covers the full capacity and does not stop at the first empty slot, because
    // list_clear can leave holes with live elements behind them.
    for (uint64_t i = 0; i < l.capacity; ++i)
        if (void *e = krt::slot_get(o, i)) {
            free(e);
            krt::slot_set(o, i, nullptr);
        }
    return 0;
}

// Stores the filter text for a later is_filtered_object call. The text is not checked here, so an
// unsupported one shows up only when objects are tested against it.
int filter_init(const char *func, void *filter, char *str)
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    krt::trace(krt::Trace::Debug, func, "filter str = '%s'", str);
    krt::all_filter_store<KRTinfo_wan_filter_t>(filter, str);
    return 0;
}

const char *filter_text(const void *filter)
{
    // The nine-byte record is copied out because its pointer is not aligned. Returning rec.str is
    // fine after rec is gone, as it is the stored pointer to the text and not a part of rec. The
    // result may be null, which callers test for.
    KRTinfo_wan_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    return rec.str;
}

/* "<word>%u" scanned from the start of the text. */
bool scan_number(const char *text, const char *fmt, uint32_t &n)
{
    // The scan goes into a plain unsigned, the type %u demands, and reaches n only on success.
    // Callers must therefore not use n after false.
    unsigned v = 0;
    // The literal part of the format must match from the first character, but text after the
    // number is ignored. With "rules%u", "rules12" gives 12, while "rule12" fails because the "s"
    // is missing.
    if (sscanf(text, fmt, &v) != 1)
        return false;
    n = v;
    return true;
}

} // namespace

/* ---- Common operations (both trees) ------------------------------------------------------- */

KRT_EXPORT int KRTinfo_wan_common_outbounds_dynamic_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    // The function name is taken here and passed down, so that log lines name the exported
    // operation that was called and not the shared helper. The other wrappers follow the same
    // pattern.
    return list_clear(kOutbounds, __func__, o, idx, err);
}
KRT_EXPORT int KRTinfo_wan_common_rules_dynamic_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return list_clear(kRules, __func__, o, idx, err);
}
KRT_EXPORT int KRTinfo_wan_common_routes_dynamic_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return list_clear(kRoutes, __func__, o, idx, err);
}
KRT_EXPORT int KRTinfo_wan_common_outbounds_gc(void *o, KRTinfo_err_t *err, char *str, network_ip_version_t v) noexcept
{
    // The version comes from the tree's own gc wrapper, which fixes it at 1 or 2. The str argument
    // must not be null, although its content is not used.
    return list_gc(kOutbounds, __func__, o, err, str, v);
}
KRT_EXPORT int KRTinfo_wan_common_rules_gc(void *o, KRTinfo_err_t *err, char *str, network_ip_version_t v) noexcept
{
    return list_gc(kRules, __func__, o, err, str, v);
}
KRT_EXPORT int KRTinfo_wan_common_routes_gc(void *o, KRTinfo_err_t *err, char *str, network_ip_version_t v) noexcept
{
    return list_gc(kRoutes, __func__, o, err, str, v);
}

/* The embedded containers keep their elements: nothing to do. */
#define WAN_EMBEDDED_OPS(name)                                                                       \
    KRT_EXPORT int KRTinfo_wan_common_##name##_gc(void *, KRTinfo_err_t *, char *) noexcept { return 0; } \
    KRT_EXPORT int KRTinfo_wan_common_##name##_prepare(void *, KRTinfo_err_t *, char *) noexcept { return 0; } \
    KRT_EXPORT int KRTinfo_wan_common_##name##_clear(void *, int, KRTinfo_err_t *) noexcept { return 0; }
// These arrays are part of their outbound or rule, so freeing the parent in list_clear or list_gc
// releases them too. The operations still exist because the type tables need something to call,
// and 0 reports success.
WAN_EMBEDDED_OPS(tests)
WAN_EMBEDDED_OPS(rule_outbounds)
KRT_EXPORT int KRTinfo_wan_common_tests_alloc_test(void) noexcept
{
    // The 50 places are there from the moment the parent exists, so no slot is searched for and
    // the 0 is not the index of a free one.
    return 0;
}
KRT_EXPORT int KRTinfo_wan_common_rule_outbounds_alloc_outbound(void) noexcept
{
    return 0;
}

KRT_EXPORT char *KRTinfo_wan_common_outbound_name_get(void *o) noexcept
{
    // The buffer is shared by all calls, so the returned name lasts until the next call. A caller
    // that needs two names at once must copy the first.
    static char buf[48];
    return krt::std_iface_name_get(__func__, o, offsetof(wan_outbound_t, desc), buf, sizeof buf);
}
/* "rule%u" and "route%u" in buffers every u32 fits: a cut id could name
 * another element. */
KRT_EXPORT char *KRTinfo_wan_common_rule_name_get(void *o) noexcept
{
    // The longest name is "rule4294967295": 4 letters, 10 digits and the terminator fill exactly
    // 15 bytes. The buffer is reused by the next call.
    static char buf[15];
    KRT_ARG(o, nullptr);
    // The id at offset 13 is not aligned for a 32-bit read, hence the packed getter. An id of 7
    // gives "rule7", which the matching name_set turns back into 7.
    snprintf(buf, sizeof buf, "rule%u", krt::packed_get<uint32_t>(static_cast<char *>(o) + 13));
    return buf;
}
KRT_EXPORT char *KRTinfo_wan_common_route_name_get(void *o) noexcept
{
    // One byte more than for rules, since "route4294967295" needs 5 + 10 + 1 = 16.
    static char buf[16];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "route%u", krt::packed_get<uint32_t>(static_cast<char *>(o) + 13));
    return buf;
}
KRT_EXPORT char *KRTinfo_wan_common_test_name_get(void *) noexcept
{
    // Tests have no name of their own; they are told apart by their position in the array. The
    // null must be expected by whoever calls the element's name function.
    return nullptr;
}
KRT_EXPORT char *KRTinfo_wan_common_rule_outbound_name_get(void *) noexcept
{
    return nullptr;
}

namespace
{
// Shared by the rule and route setters: reads the number out of a name and writes it as the
// element's id. Nothing is returned, so a refused name shows only in the log and in the id staying
// as it was.
void id_name_set(const char *func, void *o, const char *name, const char *fmt, const char *miss)
{
    if (!krt::name_set_checks(func, o, name))
        return;
    uint32_t id;
    // When the scan fails, id is still uninitialised, so the return below must come before the
    // write. The trace text differs between rules and routes and is handed in as miss.
    if (!scan_number(name, fmt, id)) {
        krt::trace(krt::Trace::Debug, func, "%s", miss);
        return;
    }
    // Offset 13 is the id in both wan_rule_t and wan_route_t. Any other element type passed here
    // would have different data overwritten.
    krt::packed_put<uint32_t>(static_cast<char *>(o) + 13, id);
}
} // namespace

KRT_EXPORT void KRTinfo_wan_common_outbound_name_set(void *o, const char *name) noexcept
{
    if (!krt::name_set_checks(__func__, o, name))
        return;
    // The name is parsed into a local description first, so a name that cannot be parsed leaves
    // the outbound's current interface untouched. That case ends without a result or a log line
    // from this function.
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    if (KRTconfig_iface_parse_desc(name, &d) == 0)
        memcpy(static_cast<char *>(o) + 13, &d, sizeof d);
}
KRT_EXPORT void KRTinfo_wan_common_rule_name_set(void *o, const char *name) noexcept
{
    // The name has the singular "rule", as rule_name_get writes it, whereas the rules filter
    // expects the plural "rules" before the number. The two texts are not interchangeable.
    id_name_set(__func__, o, name, "rule%u", "sscanf failed");
}
KRT_EXPORT void KRTinfo_wan_common_route_name_set(void *o, const char *name) noexcept
{
    id_name_set(__func__, o, name, "route%u", "sscanf error");
}
// Matches the getter that returns null: with no name to keep, a set request is accepted and has no
// effect.
KRT_EXPORT void KRTinfo_wan_common_test_name_set(void *, const char *) noexcept {}
KRT_EXPORT void KRTinfo_wan_common_rule_outbound_name_set(void *, const char *) noexcept {}

KRT_EXPORT int KRTinfo_wan_common_outbounds_filter_init(void *filter, char *str) noexcept
{
    return filter_init(__func__, filter, str);
}
KRT_EXPORT int KRTinfo_wan_common_rules_filter_init(void *filter, char *str) noexcept
{
    return filter_init(__func__, filter, str);
}
KRT_EXPORT int KRTinfo_wan_common_routes_filter_init(void *filter, char *str) noexcept
{
    return filter_init(__func__, filter, str);
}

// The answer is inverted from what one may expect: 1 means the outbound is filtered out and 0
// means it is kept. A null filter or object gives 0, while a filter without text gives 1.
KRT_EXPORT int KRTinfo_wan_common_outbounds_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const char *text = filter_text(filter);
    if (!text)
        return 1;
    KRTconfig_iface_desc_t desc;
    memcpy(&desc, static_cast<char *>(o) + 13, sizeof desc);
    /* The words are compared whole on at most 511 characters of the text. */
    char work[512];
    krt::str_store(work, sizeof work, text);
    // Despite the word "all", this keeps just the plain interfaces: one that is a tunnel or a
    // modem is filtered out. The tunnel check counts only an answer of exactly 1, the modem check
    // any non-zero answer.
    if (strcmp(work, "interfaces all") == 0)
        return KRTconfig_iface_desc_is_tunnel(&desc) == 1 || KRTconfig_iface_desc_is_modem(&desc) ? 1 : 0;
    // The complement for tunnels: they are kept and the rest is filtered out. The cellular test
    // below does the same for modems.
    if (strcmp(work, "tunnels all") == 0)
        return KRTconfig_iface_desc_is_tunnel(&desc) == 1 ? 0 : 1;
    if (strcmp(work, "cellular all") == 0)
        return KRTconfig_iface_desc_is_modem(&desc) ? 0 : 1;
    // Other text is taken as a list of interfaces. The original text is passed and not the
    // shortened copy in work, together with the same size of 512.
    return krt::iface_list_test(__func__, text, &desc, sizeof work);
}

KRT_EXPORT int KRTinfo_wan_common_rules_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const char *text = filter_text(filter);
    uint32_t n;
    // The null test has to come first, since the scan would read through the pointer. A text that
    // does not start with "rules" and a number filters out every rule, so a mistyped filter yields
    // an empty result and not a full one.
    if (!text || !scan_number(text, "rules%u", n))
        return 1;
    // With "rules12", the rule with id 12 gives 0 and is kept; a rule with id 13 gives 1.
    return static_cast<wan_rule_t *>(o)->id == n ? 0 : 1;
}

// Selects routes either by their own id or by the rule they belong to, with 0 for kept and 1 for
// filtered out as in the other two filters.
KRT_EXPORT int KRTinfo_wan_common_routes_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const char *text = filter_text(filter);
    if (!text)
        return 1;
    const auto *r = static_cast<wan_route_t *>(o);
    uint32_t n;
    // The search only chooses the branch; the scan still demands the word at the very start. A
    // text like "x routes7" enters here, fails the scan and filters out the route. "routes7" keeps
    // the route with id 7.
    if (strstr(text, "routes"))
        return scan_number(text, "routes%u", n) && r->id == n ? 0 : 1;
    // Compares rule_id instead of id, so "by_rule3" can keep many routes, namely those whose
    // rule_id is 3.
    if (strstr(text, "by_rule"))
        return scan_number(text, "by_rule%u", n) && r->rule_id == n ? 0 : 1;
    // Text with neither word is traced for each object tested and excludes it, so an unknown
    // filter shows nothing instead of everything.
    KRT_DBG("unsupported filter '%s'", text);
    return 1;
}

/* ---- Byte order --------------------------------------------------------------------------- */

namespace
{
// One field of 4 bytes at offset 13: the id of a rule or a route.
constexpr krt::SwapField kIdSwap[] = {{13, 4, 1}};
// Two 4-byte numbers at 49 and 53, then six at 60, which end at 60 + 24 = 84, the size of a test.
// The three single bytes at 57 to 59 have no byte order and are left out.
constexpr krt::SwapField kTestSwap[] = {{49, 4, 2}, {60, 4, 6}};
} // namespace

KRT_EXPORT int KRTinfo_wan_outbound_convert_byteorder(void *o, int order) noexcept
{
    // An outbound and a rule's outbound both begin their payload with the interface description at
    // offset 13, so one helper serves both types.
    return krt::desc_swap(o, order);
}
KRT_EXPORT int KRTinfo_wan_rule_outbound_convert_byteorder(void *o, int order) noexcept
{
    return krt::desc_swap(o, order);
}
KRT_EXPORT int KRTinfo_wan_test_convert_byteorder(void *o, int order) noexcept
{
    // Checked here because the address is copied from the object before std_convert_byteorder gets
    // to see it. For native order there is nothing to swap, and swapping the address anyway would
    // corrupt it.
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    network_ip_address_t a;
    // The address has a swap function of its own and needs an aligned object, so it goes through a
    // local copy and back. It is not in kTestSwap, so it is swapped once and the table handles the
    // numbers.
    memcpy(&a, static_cast<char *>(o) + 13, sizeof a);
    network_ip_address_t_bswap(&a);
    memcpy(static_cast<char *>(o) + 13, &a, sizeof a);
    return krt::std_convert_byteorder(o, order, kTestSwap);
}
KRT_EXPORT int KRTinfo_wan_rule_convert_byteorder(void *o, int order) noexcept
{
    return krt::std_convert_byteorder(o, order, kIdSwap);
}
KRT_EXPORT int KRTinfo_wan_route_convert_byteorder(void *o, int order) noexcept
{
    return krt::std_convert_byteorder(o, order, kIdSwap);
}

/* ---- The two trees' types ------------------------------------------------------------------ */

/* gc wrappers of one tree (version v). */
#define WAN_GC(P, v)                                                                                 \
    KRT_EXPORT int KRTinfo_##P##_outbounds_gc(void *o, KRTinfo_err_t *err, char *str) noexcept      \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        KRT_ARG(err, -1);                                                                            \
        KRT_ARG(str, -1);                                                                            \
        return KRTinfo_wan_common_outbounds_gc(o, err, str, v);                                      \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##P##_rules_gc(void *o, KRTinfo_err_t *err, char *str) noexcept          \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        KRT_ARG(err, -1);                                                                            \
        KRT_ARG(str, -1);                                                                            \
        return KRTinfo_wan_common_rules_gc(o, err, str, v);                                          \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##P##_routes_gc(void *o, KRTinfo_err_t *err, char *str) noexcept         \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        KRT_ARG(err, -1);                                                                            \
        KRT_ARG(str, -1);                                                                            \
        return KRTinfo_wan_common_routes_gc(o, err, str, v);                                         \
    }
// The type tables take gc functions with three parameters, so these wrappers fix the IP version
// for each tree. They stand before WAN_TREE because its tables refer to them by name.
WAN_GC(wan, 1)
WAN_GC(ipv6_wan, 2)

#define WAN_COMMON_DECL .unsupported_trace = krt::Trace::Debug, .short_unsupported_text = true

/* The eleven types of one tree, prefix P ("wan" or "ipv6_wan"). */
#define WAN_TREE(P)                                                                                  \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_test{.id = KRTinfo_type__##P##_test,                                \
                                     .tag = #P "_test",                                              \
                                     .kind = OBJECT,                                                 \
                                     .ops = {.convert_byteorder = KRTinfo_wan_test_convert_byteorder}, \
                                     WAN_COMMON_DECL,                                                \
                                     .init_active = false,                                           \
                                     .payload_init = test_values};                                   \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_test, k_##P##_test);                                                        \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_tests{                                                               \
        .id = KRTinfo_type__##P##_tests,                                                             \
        .tag = #P "_tests",                                                                          \
        .kind = ARRAY,                                                                               \
        .capacity = 50,                                                                              \
        .element = {KRTinfo_##P##_test_reflection_init, KRTinfo_init_##P##_test, sizeof(wan_test_t), \
                    KRTinfo_wan_common_test_name_get},                                               \
        .ops = {.container_gc = KRTinfo_wan_common_tests_gc,                                         \
                .container_prepare = KRTinfo_wan_common_tests_prepare,                               \
                .clear = KRTinfo_wan_common_tests_clear},                                            \
        WAN_COMMON_DECL};                                                                            \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_tests, k_##P##_tests);                                                      \
    namespace                                                                                        \
    {                                                                                                \
    const krt::MemberDecl k_##P##_outbound_m[] = {                                                   \
        {"tests", 126, KRTinfo_##P##_tests_reflection_init, KRTinfo_init_##P##_tests, KRTinfo_type__##P##_tests}}; \
    const krt::TypeDecl k_##P##_outbound{.id = KRTinfo_type__##P##_outbound,                        \
                                         .tag = #P "_outbound",                                      \
                                         .kind = MAP,                                                \
                                         .attrs = kOutboundAttrs,                                    \
                                         .attr_base = 1,                                             \
                                         .members = k_##P##_outbound_m,                              \
                                         .member_base = 12,                                          \
                                         .ops = {.convert_byteorder = KRTinfo_wan_outbound_convert_byteorder}, \
                                         WAN_COMMON_DECL,                                            \
                                         .payload_init = outbound_values};                           \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_outbound, k_##P##_outbound);                                                \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_outbounds{                                                           \
        .id = KRTinfo_type__##P##_outbounds,                                                         \
        .tag = #P "_outbounds",                                                                      \
        .kind = ANY_LIST,                                                                            \
        .capacity = 50,                                                                              \
        .element = {KRTinfo_##P##_outbound_reflection_init, KRTinfo_init_##P##_outbound,             \
                    sizeof(wan_outbound_t), KRTinfo_wan_common_outbound_name_get},                   \
        .ops = {.container_gc = KRTinfo_##P##_outbounds_gc,                                          \
                .container_prepare = KRTinfo_##P##_outbounds_prepare,                                   \
                .clear = KRTinfo_wan_common_outbounds_dynamic_clear,                                 \
                .filter_init = KRTinfo_wan_common_outbounds_filter_init,                             \
                .filter_is_filtered_object = KRTinfo_wan_common_outbounds_filter_is_filtered_object}, \
        WAN_COMMON_DECL};                                                                            \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_outbounds, k_##P##_outbounds);                                              \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_rule_outbound{.id = KRTinfo_type__##P##_rule_outbound,              \
                                              .tag = #P "_rule_outbound",                            \
                                              .kind = OBJECT,                                        \
                                              .ops = {.convert_byteorder = KRTinfo_wan_rule_outbound_convert_byteorder}, \
                                              WAN_COMMON_DECL,                                       \
                                              .init_active = false,                                  \
                                              .payload_init = rule_outbound_values};                 \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_rule_outbound, k_##P##_rule_outbound);                                      \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_rule_outbounds{                                                      \
        .id = KRTinfo_type__##P##_rule_outbounds,                                                    \
        .tag = #P "_rule_outbounds",                                                                 \
        .kind = ARRAY,                                                                               \
        .capacity = 50,                                                                              \
        .element = {KRTinfo_##P##_rule_outbound_reflection_init, KRTinfo_init_##P##_rule_outbound,   \
                    sizeof(wan_rule_outbound_t), KRTinfo_wan_common_rule_outbound_name_get},         \
        .ops = {.container_gc = KRTinfo_wan_common_rule_outbounds_gc,                                \
                .container_prepare = KRTinfo_wan_common_rule_outbounds_prepare,                      \
                .clear = KRTinfo_wan_common_rule_outbounds_clear},                                   \
        WAN_COMMON_DECL};                                                                            \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_rule_outbounds, k_##P##_rule_outbounds);                                    \
    namespace                                                                                        \
    {                                                                                                \
    const krt::MemberDecl k_##P##_rule_m[] = {{"outbounds", 51, KRTinfo_##P##_rule_outbounds_reflection_init, \
                                               KRTinfo_init_##P##_rule_outbounds,                    \
                                               KRTinfo_type__##P##_rule_outbounds}};                 \
    const krt::TypeDecl k_##P##_rule{.id = KRTinfo_type__##P##_rule,                                \
                                     .tag = #P "_rule",                                              \
                                     .kind = MAP,                                                    \
                                     .attrs = kRuleAttrs,                                            \
                                     .attr_base = 1,                                                 \
                                     .members = k_##P##_rule_m,                                      \
                                     .member_base = 4,                                               \
                                     .ops = {.convert_byteorder = KRTinfo_wan_rule_convert_byteorder}, \
                                     WAN_COMMON_DECL,                                                \
                                     .payload_init = rule_values};                                   \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_rule, k_##P##_rule);                                                        \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_rules{                                                               \
        .id = KRTinfo_type__##P##_rules,                                                             \
        .tag = #P "_rules",                                                                          \
        .kind = ANY_LIST,                                                                            \
        .capacity = 50,                                                                              \
        .element = {KRTinfo_##P##_rule_reflection_init, KRTinfo_init_##P##_rule, sizeof(wan_rule_t), \
                    KRTinfo_wan_common_rule_name_get},                                               \
        .ops = {.container_gc = KRTinfo_##P##_rules_gc,                                              \
                .container_prepare = KRTinfo_##P##_rules_prepare,                                    \
                .clear = KRTinfo_wan_common_rules_dynamic_clear,                                     \
                .filter_init = KRTinfo_wan_common_rules_filter_init,                                 \
                .filter_is_filtered_object = KRTinfo_wan_common_rules_filter_is_filtered_object},    \
        WAN_COMMON_DECL};                                                                            \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_rules, k_##P##_rules);                                                      \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_route{.id = KRTinfo_type__##P##_route,                              \
                                      .tag = #P "_route",                                            \
                                      .kind = OBJECT,                                                \
                                      .attrs = kRouteAttrs,                                          \
                                      .attr_base = 1,                                                \
                                      .ops = {.convert_byteorder = KRTinfo_wan_route_convert_byteorder}, \
                                      WAN_COMMON_DECL,                                               \
                                      .payload_init = route_values};                                 \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_route, k_##P##_route);                                                      \
    namespace                                                                                        \
    {                                                                                                \
    const krt::TypeDecl k_##P##_routes{                                                              \
        .id = KRTinfo_type__##P##_routes,                                                            \
        .tag = #P "_routes",                                                                         \
        .kind = ANY_LIST,                                                                            \
        .capacity = 11000,                                                                           \
        .element = {KRTinfo_##P##_route_reflection_init, KRTinfo_init_##P##_route, sizeof(wan_route_t), \
                    KRTinfo_wan_common_route_name_get},                                              \
        .ops = {.container_gc = KRTinfo_##P##_routes_gc,                                             \
                .container_prepare = KRTinfo_##P##_routes_prepare,                                   \
                .clear = KRTinfo_wan_common_routes_dynamic_clear,                                    \
                .filter_init = KRTinfo_wan_common_routes_filter_init,                                \
                .filter_is_filtered_object = KRTinfo_wan_common_routes_filter_is_filtered_object},   \
        WAN_COMMON_DECL};                                                                            \
    }                                                                                                \
    KRT_DEFINE_TYPE(P##_routes, k_##P##_routes);                                                    \
    namespace                                                                                        \
    {                                                                                                \
    const krt::MemberDecl k_##P##_m[] = {                                                            \
        {"outbounds", 13, KRTinfo_##P##_outbounds_reflection_init, KRTinfo_init_##P##_outbounds,     \
         KRTinfo_type__##P##_outbounds},                                                             \
        {"rules", 426, KRTinfo_##P##_rules_reflection_init, KRTinfo_init_##P##_rules,                \
         KRTinfo_type__##P##_rules},                                                                 \
        {"routes", 839, KRTinfo_##P##_routes_reflection_init, KRTinfo_init_##P##_routes,             \
         KRTinfo_type__##P##_routes},                                                                \
    };                                                                                               \
    const krt::TypeDecl k_##P{.id = KRTinfo_type__##P,                                              \
                              .tag = #P,                                                             \
                              .kind = MAP,                                                           \
                              .members = k_##P##_m,                                                  \
                              .member_base = 1,                                                      \
                              WAN_COMMON_DECL};                                                      \
    }                                                                                                \
    KRT_DEFINE_TYPE(P, k_##P);

/* The readers of the dumps fill the three lists (below). */
#define WAN_PREPARE_DECLS(P)                                                                         \
    KRT_EXPORT int KRTinfo_##P##_outbounds_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept; \
    KRT_EXPORT int KRTinfo_##P##_rules_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;     \
    KRT_EXPORT int KRTinfo_##P##_routes_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
WAN_PREPARE_DECLS(wan)
WAN_PREPARE_DECLS(ipv6_wan)

WAN_TREE(wan)
WAN_TREE(ipv6_wan)

/* ---- The common initialisers, by IP version ------------------------------------------------ */

#define WAN_COMMON_INIT(kind)                                                                        \
    KRT_EXPORT int KRTinfo_wan_common_##kind##_init(void *o, network_ip_version_t v, void *parent) noexcept \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        if (!version_ok(v))                                                                          \
            return -1;                                                                               \
        if (network_ip_version_is_ip6(v))                                                            \
            KRTinfo_init_ipv6_wan_##kind(o, parent);                                                 \
        else                                                                                         \
            KRTinfo_init_wan_##kind(o, parent);                                                      \
        return 0;                                                                                    \
    }
WAN_COMMON_INIT(outbounds)
WAN_COMMON_INIT(outbound)
WAN_COMMON_INIT(tests)
WAN_COMMON_INIT(test)
WAN_COMMON_INIT(rules)
WAN_COMMON_INIT(rule)
WAN_COMMON_INIT(rule_outbounds)
WAN_COMMON_INIT(rule_outbound)
WAN_COMMON_INIT(routes)
WAN_COMMON_INIT(route)
KRT_EXPORT int KRTinfo_wan_common_init(void *o, network_ip_version_t v, void *parent) noexcept
{
    // Written out and not made with WAN_COMMON_INIT, because the names of the two whole-tree
    // initialisers have no part after the prefix for the macro to paste. The behaviour is the same
    // as for the generated ones.
    KRT_ARG(o, -1);
    // An invalid version must stop here; otherwise the test below would send it to the IPv4
    // initialiser.
    if (!version_ok(v))
        return -1;
    if (network_ip_version_is_ip6(v))
        KRTinfo_init_ipv6_wan(o, parent);
    else
        KRTinfo_init_wan(o, parent);
    return 0;
}

/* ---- The dump reader ------------------------------------------------------------------------- */


static_assert(sizeof(wlb_test_t) == 82 && offsetof(wlb_test_t, w) == 58);
// Records are read from the file straight into these structures, so a changed layout would shift
// the values without an error at run time. The asserts turn that into a failed build. The active
// byte at 4323 is the last of the 4324.
static_assert(sizeof(wlb_outbound_t) == 4324 && offsetof(wlb_outbound_t, tests_cnt) == 4288 &&
              offsetof(wlb_outbound_t, success_cnt) == 4313 && offsetof(wlb_outbound_t, active) == 4323);
static_assert(sizeof(wlb_rule_outbound_t) == 66);
// The ipv6 byte at 3342 is the last of the record. It states the version of the whole rule, while
// the entries inside carry a flag of their own.
static_assert(sizeof(wlb_rule_t) == 3343 && offsetof(wlb_rule_t, vrf) == 3301 && offsetof(wlb_rule_t, id) == 3337 &&
              offsetof(wlb_rule_t, ipv6) == 3342);
// The record length of 109 also decides how many routes read_dump finds in a file, and whether it
// accepts the file's size at all.
static_assert(sizeof(wlb_route_t) == 109 && offsetof(wlb_route_t, metric) == 96 && offsetof(wlb_route_t, ipv6) == 108);

namespace
{

/* A text field of a record, terminated within its field. */
template <size_t N> struct Text {
    // One byte longer than the field, because a text that fills its field completely has no
    // terminator in the record. String functions can then run on the copy without reading into the
    // next field.
    char s[N + 1];
    // Taking the field as an array reference lets the compiler deduce N, so the length cannot
    // differ from the field's real size. A plain pointer is not accepted.
    explicit Text(const char (&f)[N])
    {
        memcpy(s, f, N);
        s[N] = '\0';
    }
};

// The two tests are not exact opposites. Flag 0 belongs to IPv4 and flag 1 to IPv6, but another
// value such as 2 is taken by both, so such a record appears in both trees.
bool take_record(uint8_t ipv6_flag, bool ip6)
{
    return ip6 ? ipv6_flag != 0 : ipv6_flag != 1;
}

// Writes to the target only after a successful parse, so on failure the element keeps the address
// it had. The target may be an unaligned field, which is why it is passed as an untyped pointer
// and filled by memcpy.
bool parse_address(const char *func, const char *text, void *at)
{
    network_ip_address_t a;
    network_ip_address_init(&a);
    if (network_ip_parse_address(text, &a) != 0) {
        krt::trace(krt::Trace::Debug, func, "network_ip_parse_address failed for '%s'", text);
        return false;
    }
    memcpy(at, &a, sizeof a);
    return true;
}

// Works like parse_address for interface names: false leaves the description at the target
// unchanged, and the name that failed is in the trace.
bool parse_iface(const char *func, const char *name, void *at)
{
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    if (KRTconfig_ifname_parse_desc_try(name, &d) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for %s", name);
        return false;
    }
    memcpy(at, &d, sizeof d);
    return true;
}

} // namespace

namespace krt
{

/* One dump record into a fresh element (bytes in -> element out); false
 * after the failure's trace. A count above 50 is refused: the record holds
 * 50 tests or entries and the element 50. */
bool wan_outbound_from_record(const char *func, const wlb_outbound_t &r, void *e, bool ip6) noexcept
{
    auto *o = static_cast<wan_outbound_t *>(e);
    // This must precede the loop over the tests, as the count comes from the file and is used to
    // index both arrays. It also precedes the first write, so a refused record leaves the element
    // with its initial values.
    if (r.tests_cnt > 50) {
        trace(Trace::Debug, func, "test count %u above 50", r.tests_cnt);
        return false;
    }
    o->active = r.active;
    o->last_time_success = r.last_time_success;
    o->last_time_failure = r.last_time_failure;
    o->last_time_state_changed = r.last_time_state_changed;
    o->success_cnt = static_cast<int32_t>(r.success_cnt);
    o->failure_cnt = static_cast<int32_t>(r.failure_cnt);
    o->is_nexthop_dhcp = r.is_nexthop_dhcp;
    o->is_nexthop_tunnel = r.is_nexthop_tunnel;
    // The temporary Text lives until the end of the full statement, so its buffer is still valid
    // during the call. The store is bounded by the size of the target field and not by that of the
    // record's field.
    str_store(o->vrf, sizeof o->vrf, Text(r.vrf).s);
    // The interface is required: a name that does not parse fails the whole record. The numbers
    // and the vrf have already been written by then and stay in the element.
    if (!parse_iface(func, Text(r.ifname).s, &o->desc))
        return false;
    const Text nh(r.nexthop);
    const Text src(r.source);
    // For IPv4 an empty next hop is accepted and the initial address stays. For IPv6 the text goes
    // to the parser even when it is empty, so the parser decides whether the record stands.
    if ((ip6 || nh.s[0]) && !parse_address(func, nh.s, &o->nexthop))
        return false;
    // The source is optional in both versions, so empty text is skipped without asking the parser.
    if (src.s[0] && !parse_address(func, src.s, &o->source))
        return false;
    // Test k of the record goes to place k of the element. With a count of 3, places 0 to 2 are
    // filled, and 3 to 49 stay inactive as initialised.
    for (unsigned k = 0; k < r.tests_cnt; ++k) {
        const wlb_test_t &t = r.tests[k];
        wan_test_t &d = o->tests.element[k];
        // The test types are declared with init_active false, so a place has to be marked as used
        // here; the initialiser does not do it.
        hdr_set_active(&d, true);
        // The names differ because they carry byte offsets: the record holds the address as text
        // and the element in binary after a 13-byte header, so the same value sits at 46 in one
        // and at 49 in the other.
        d.v49 = t.v46;
        d.v53 = t.v50;
        d.b57 = t.b54;
        d.b58 = t.b55;
        d.b59 = t.b56;
        memcpy(d.w, t.w, sizeof d.w);
        const Text a(t.address);
        // The same rule as for the next hop: empty text is passed over for IPv4 but parsed for
        // IPv6. A failure ends the record with the earlier tests already in place and this one
        // marked active.
        if ((ip6 || a.s[0]) && !parse_address(func, a.s, &d.address))
            return false;
    }
    return true;
}

bool wan_rule_from_record(const char *func, const wlb_rule_t &r, void *e, bool ip6) noexcept
{
    auto *o = static_cast<wan_rule_t *>(e);
    // The bound on the file's count protects both 50-entry arrays indexed below, and it is checked
    // before the rule is changed.
    if (r.outbounds_cnt > 50) {
        trace(Trace::Debug, func, "rule entry count %u above 50", r.outbounds_cnt);
        return false;
    }
    o->failover = r.failover;
    o->id = r.id;
    str_store(o->vrf, sizeof o->vrf, Text(r.vrf).s);
    for (unsigned k = 0; k < r.outbounds_cnt; ++k) {
        const wlb_rule_outbound_t &x = r.outbounds[k];
        // A rule taken for one version can still list outbounds of the other, so the entries are
        // checked one by one.
        if (!take_record(x.ipv6, ip6))
            continue;
        // The index is that of the record, so skipped entries leave gaps. If entries 0 and 2 are
        // IPv4 and 1 is IPv6, the IPv4 rule has places 0 and 2 active and place 1 inactive;
        // readers must check the active mark and not stop at the first gap.
        wan_rule_outbound_t &d = o->outbounds.element[k];
        hdr_set_active(&d, true);
        d.b22 = x.b64;
        if (!parse_iface(func, Text(x.ifname).s, &d.desc))
            return false;
    }
    return true;
}

// The version parameter has no name because it is not needed: both versions go through the same
// parsers. It is there so that the function fits the fill pointer in Reader.
bool wan_route_from_record(const char *func, const wlb_route_t &r, void *e, bool) noexcept
{
    auto *o = static_cast<wan_route_t *>(e);
    o->id = r.id;
    o->rule_id = r.rule_id;
    // A metric with all bits set is not stored, which leaves the 0 from route_values. Without the
    // test the cast would turn it into -1.
    if (r.metric != 0xFFFFFFFFu)
        o->metric = static_cast<int32_t>(r.metric);
    const Text t(r.target);
    const Text nh(r.failover_nexthop);
    network_ip_prefix_t p;
    network_ip_prefix_init(&p);
    // The target is required, and a text that does not parse fails the record. The ids and the
    // metric are already written at that point, but the target still has its initial value.
    if (network_ip_parse_prefix_route(t.s, &p) != 0) {
        trace(Trace::Debug, func, "network_ip_parse_prefix_route error parsing: %s", t.s);
        return false;
    }
    memcpy(&o->target, &p, sizeof p);
    // An empty failover next hop is normal for both versions and leaves the initial address,
    // whereas text that is present must parse.
    if (nh.s[0]) {
        network_ip_address_t a;
        network_ip_address_init(&a);
        if (network_ip_parse_address(nh.s, &a) != 0) {
            trace(Trace::Debug, func, "network_ip_parse_address error parsing: %s", nh.s);
            return false;
        }
        memcpy(&o->failover_nexthop, &a, sizeof a);
    }
    return true;
}

} // namespace krt

namespace
{

// Gives the lowest empty slot, so holes left by list_clear are filled before the end of the list
// is used. It reserves nothing: until the caller stores a pointer, the next call returns the same
// index. A full list is traced with limit and gives -1.
int first_free(void *o, uint64_t capacity, const char *func, const char *limit)
{
    for (uint64_t i = 0; i < capacity; ++i)
        if (!krt::slot_get(o, i))
            return static_cast<int>(i);
    krt::trace(krt::Trace::Debug, func, "%s", limit);
    return -1;
}

/* What differs between the three readers. */
template <class Rec> struct Reader {
    const char *dump;
    // Each version has its own copy name, so that reading one shared dump for IPv4 and for IPv6
    // does not put both copies in the same file. The outbound readers leave one of the two null,
    // and must then be used with the other version only.
    const char *copy4, *copy6;
    uint64_t capacity;
    size_t elem_size;
    // The element initialisers of the two trees; they differ in the type they set up, not in the
    // element's size.
    KRTinfo_init_fn init4, init6;
    const char *alloc_func, *limit, *alloc_fail_trace; /* NULL: no trace of the reader's own */
    const char *copy_fail_trace, *malloc_expr;
    // Converts one record into an element that is already initialised. False stops the whole read.
    bool (*fill)(const char *, const Rec &, void *, bool) noexcept;
    bool flagged; /* records carry the IPv6 flag */
    // A pointer to the flag's member, because the flag lies at a different offset in each record
    // type. It may be null only when flagged is false.
    uint8_t Rec::*flag;
};

/* A dump through its private copy (in-process, no shell), record by
 * record, one element per record taken in the first free slot. */
template <class Rec> int read_dump(const Reader<Rec> &rd, const char *func, void *o, KRTinfo_err_t *err,
                                   network_ip_version_t v)
{
    krt::trace(krt::Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    if (!version_ok(v))
        return -1;
    const bool ip6 = network_ip_version_is_ip6(v) != 0;
    char src[PATH_MAX], copy[PATH_MAX];
    // A path that cannot be built ends the read with 0, like a missing dump. Both paths go through
    // lh_root_path, so the dump and its copy lie under the same root.
    if (!lh_root_path(rd.dump, src, sizeof src) || !lh_root_path(ip6 ? rd.copy6 : rd.copy4, copy, sizeof copy))
        return 0;
    // A missing dump is not an error to the caller: the list gets no elements and the result is 0,
    // with the reason in the trace. The failures up to the opening of the copy are treated alike.
    if (!lh_file_is_exist(src)) {
        krt::trace(krt::Trace::Debug, "KRTinfo_wan_copy_file", "Source file '%s' doesn't exist", src);
        krt::trace(krt::Trace::Debug, func, "%s", rd.copy_fail_trace);
        return 0;
    }
    // The size check and the reads below all work on the copy, so the record count and the records
    // come from one file even if the dump is replaced in the meantime.
    if (lh_fast_copy_file(src, copy, 0, 0) != 0) {
        krt::trace(krt::Trace::Debug, "KRTinfo_wan_copy_file", "command execution error '%s'", copy);
        krt::trace(krt::Trace::Debug, func, "%s", rd.copy_fail_trace);
        return 0;
    }
    struct stat st {};
    if (stat(copy, &st) != 0) {
        krt::trace(krt::Trace::Debug, func, "File %s does not exist", copy);
        return 0;
    }
    // A file must hold whole records. For routes of 109 bytes, 327 bytes are three records, while
    // 300 bytes are refused as a whole. An empty file passes with zero records and gives 0. The
    // cast keeps the division signed, like off_t.
    if (st.st_size % static_cast<off_t>(sizeof(Rec)) != 0) {
        krt::trace(krt::Trace::Debug, func, "File %s is invalid", copy);
        return 0;
    }
    const size_t n = static_cast<size_t>(st.st_size) / sizeof(Rec);
    // The "e" opens the file close-on-exec, so a program started by this process meanwhile does
    // not inherit the descriptor.
    krt::File f(fopen(copy, "rbe"));
    if (!f) {
        krt::trace(krt::Trace::Debug, func, "Open file %s failed", copy);
        return 0;
    }
    int rc = 0;
    for (size_t i = 0; i < n; ++i) {
        Rec r;
        // A failed or short read stops the loop without changing rc, so the elements made so far
        // are kept and the call still reports 0.
        if (fread(&r, sizeof r, 1, f.get()) != 1) {
            krt::trace(krt::Trace::Debug, func, ferror(f.get()) ? "file read error" : "failed to read item");
            break;
        }
        // Records of the other version are dropped before a slot is searched for, so they do not
        // count against the capacity. The flagged test guards the member pointer, which is null
        // for outbounds.
        if (rd.flagged && !take_record(r.*rd.flag, ip6))
            continue;
        // The list is not emptied first: elements already there keep their slots and the records
        // are added around them. A caller that wants a fresh list has to run gc before. The trace
        // of a full list is issued under the name in alloc_func.
        const int idx = first_free(o, rd.capacity, rd.alloc_func, rd.limit);
        if (idx < 0) {
            if (rd.alloc_fail_trace)
                krt::trace(krt::Trace::Debug, func, "%s", rd.alloc_fail_trace);
            rc = -1;
            break;
        }
        // Zeroed memory gives the bytes that no initialiser sets a defined value.
        void *e = calloc(1, rd.elem_size);
        if (!e) {
            krt::log_ptr_null(func, __LINE__, rd.malloc_expr);
            krt::trace(krt::Trace::Debug, func, "can't malloc memory");
            rc = -1;
            break;
        }
        // Storing the pointer at once hands ownership to the list. If the fill below fails, the
        // element is still reachable and gc frees it, so the error paths need no free of their
        // own.
        krt::slot_set(o, static_cast<size_t>(idx), e);
        (ip6 ? rd.init6 : rd.init4)(e, o);
        // Follows the initialiser, which sets up the header, and comes before the fill. A record
        // that fails halfway therefore leaves an active element in the list.
        krt::hdr_set_active(e, true);
        krt::trace(krt::Trace::Debug, func, "Create object with idx = %d, ptr = %p", idx, e);
        if (!rd.fill(func, r, e, ip6)) {
            rc = -1; // the element stays with what was written
            break;
        }
    }
    // The loop leaves by break and not by return so that the copy is also removed after a failed
    // record. The file is still open here, which Linux permits: its data lasts until the
    // descriptor is closed.
    lh_file_rm(copy);
    return rc;
}

// Outbounds have one dump per IP version, so the records carry no flag and the file alone decides.
// This entry is for IPv4 and has no copy name for IPv6.
const Reader<wlb_outbound_t> kOutboundReader{
    "/tmp/wlb_dump/wlb_ipv4_outbounds.bin", "/tmp/wlb_dump/wlb_ipv4_outbounds.bin-copy", nullptr, 50,
    sizeof(wan_outbound_t), KRTinfo_init_wan_outbound, KRTinfo_init_ipv6_wan_outbound,
    "KRTinfo_wan_common_outbounds_alloc_outbound", "reached the limit of the number of outbounds",
    "KRTinfo_wan_common_outbounds_alloc_outbound failed", "KRTinfo_wan_copy_file error",
    "outbounds->element[outb_idx]", krt::wan_outbound_from_record, false, nullptr};
// The mirror entry for IPv6, with copy4 null. Both entries fill through the same function, which
// learns the version from its last argument.
const Reader<wlb_outbound_t> kOutboundReader6{
    "/tmp/wlb_dump/wlb_ipv6_outbounds.bin", nullptr, "/tmp/wlb_dump/wlb_ipv6_outbounds.bin-copy6", 50,
    sizeof(wan_outbound_t), KRTinfo_init_wan_outbound, KRTinfo_init_ipv6_wan_outbound,
    "KRTinfo_wan_common_outbounds_alloc_outbound", "reached the limit of the number of outbounds",
    "KRTinfo_wan_common_outbounds_alloc_outbound failed", "KRTinfo_wan_copy_file error",
    "outbounds->element[outb_idx]", krt::wan_outbound_from_record, false, nullptr};
// A single dump holds the rules of both versions, so one reader serves both trees. The ipv6 flag
// sorts the records, and the copy name depends on the version.
const Reader<wlb_rule_t> kRuleReader{
    "/tmp/wlb_dump/wlb_rules.bin", "/tmp/wlb_dump/wlb_rules.bin-copy", "/tmp/wlb_dump/wlb_rules.bin-copy6", 50,
    sizeof(wan_rule_t), KRTinfo_init_wan_rule, KRTinfo_init_ipv6_wan_rule, "KRTinfo_wan_common_rules_alloc_rule",
    "reached the limit of the number of rules", "KRTinfo_wan_common_rules_alloc_rule failed",
    "KRTinfo_wan_copy_file failed", "rules->element[rule_idx]", krt::wan_rule_from_record, true, &wlb_rule_t::ipv6};
// Also a shared dump sorted by flag. The null among the texts means that a full route list is
// reported by first_free alone, without the second trace that outbounds and rules produce.
const Reader<wlb_route_t> kRouteReader{
    "/tmp/wlb_dump/wlb_routes.bin", "/tmp/wlb_dump/wlb_routes.bin-copy", "/tmp/wlb_dump/wlb_routes.bin-copy6",
    11000, sizeof(wan_route_t), KRTinfo_init_wan_route, KRTinfo_init_ipv6_wan_route,
    "KRTinfo_wan_common_routes_alloc_route", "reached the limit of the number of routes", nullptr,
    "KRTinfo_wan_copy_file error", "routes->element[route_idx]", krt::wan_route_from_record, true,
    &wlb_route_t::ipv6};

} // namespace

KRT_EXPORT int KRTinfo_wan_common_outbounds_prepare(void *o, KRTinfo_err_t *err, char *str,
                                                    network_ip_version_t v) noexcept
{
    (void)str;
    // The validity test keeps the choice defined for a bad version: it selects the IPv4 reader,
    // and read_dump then refuses the version with -1 before opening a file.
    const bool ip6 = version_ok(v) && network_ip_version_is_ip6(v);
    // The reader must match the version, because the other one has a null copy path for it.
    return read_dump(ip6 ? kOutboundReader6 : kOutboundReader, __func__, o, err, v);
}
KRT_EXPORT int KRTinfo_wan_common_rules_prepare(void *o, KRTinfo_err_t *err, char *str, network_ip_version_t v) noexcept
{
    (void)str;
    // No choice is needed here, as kRuleReader covers both versions and read_dump picks the copy
    // name and the initialiser from v.
    return read_dump(kRuleReader, __func__, o, err, v);
}
KRT_EXPORT int KRTinfo_wan_common_routes_prepare(void *o, KRTinfo_err_t *err, char *str, network_ip_version_t v) noexcept
{
    (void)str;
    return read_dump(kRouteReader, __func__, o, err, v);
}

// Despite the names it makes, this allocates no memory: the result is the index of a free slot, or
// -1 for a null list, a bad version or a full list. The caller has to create the element and store
// it in that slot.
#define WAN_ALLOC(kind, what, cap, limit)                                                            \
    KRT_EXPORT int KRTinfo_wan_common_##kind##_alloc_##what(void *o, const char *name, void *root,  \
                                                           network_ip_version_t v) noexcept          \
    {                                                                                                \
        (void)name;                                                                                  \
        (void)root;                                                                                  \
        KRT_ARG(o, -1);                                                                              \
        if (!version_ok(v))                                                                          \
            return -1;                                                                               \
        return first_free(o, cap, __func__, limit);                                                  \
    }
// The capacities are written out again here and must stay equal to those in kOutbounds, kRules and
// kRoutes. A larger number would make first_free read beyond the slot array.
WAN_ALLOC(outbounds, outbound, 50, "reached the limit of the number of outbounds")
WAN_ALLOC(rules, rule, 50, "reached the limit of the number of rules")
WAN_ALLOC(routes, route, 11000, "reached the limit of the number of routes")

#define WAN_PREPARE(P, v)                                                                            \
    KRT_EXPORT int KRTinfo_##P##_outbounds_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        KRT_ARG(err, -1);                                                                            \
        return KRTinfo_wan_common_outbounds_prepare(o, err, str, v);                                 \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##P##_rules_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept     \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        KRT_ARG(err, -1);                                                                            \
        return KRTinfo_wan_common_rules_prepare(o, err, str, v);                                     \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##P##_routes_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept    \
    {                                                                                                \
        KRT_ARG(o, -1);                                                                              \
        KRT_ARG(err, -1);                                                                            \
        return KRTinfo_wan_common_routes_prepare(o, err, str, v);                                    \
    }
WAN_PREPARE(wan, 1)
WAN_PREPARE(ipv6_wan, 2)
