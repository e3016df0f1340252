/*
 * The QoS configuration tree: the host builds it element by element through
 * the container operations below; the library only lays it out, names,
 * finds and removes its elements, filters the two interface lists and
 * converts records for a peer of the other byte order.
 *
 * The eight list containers differ only in their key and a few words, so
 * one table per container (ListSpec) drives one set of operations; the
 * queue array, the policy's three-word key and the cascading clears are
 * the only code of their own.
 */
#include "KRTinfo_qos.h"

#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_traffic_shared.h"
#include "KRTobject.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ---- Layouts ------------------------------------------------------------------------ */

static_assert(sizeof(qos_t) == krt::size_qos);
// The payload of these records starts at 13, right behind the header. The key code and the member
// tables further down write such offsets as plain numbers, so these asserts stop the build when a
// field moves instead of letting that code reach the wrong bytes.
static_assert(offsetof(qos_t, qos_base_ifaces) == 13);
// The distance 259130 - 13 = 259117 is the whole base interface container: a 13-byte header and
// 32388 slots of 8 bytes (259104). A new capacity for that list moves this member, so this number,
// the root's member table and both capacity tables change together.
static_assert(offsetof(qos_t, qos_ifaces) == 259130);
static_assert(sizeof(qos_base_ifaces_t) == krt::size_qos_base_ifaces);
static_assert(sizeof(qos_base_iface_t) == krt::size_qos_base_iface);
// The key code reaches the interface descriptor as record + 13 for both interface types. It has
// the 9 bytes up to vrf at 22.
static_assert(offsetof(qos_base_iface_t, desc) == 13);
static_assert(offsetof(qos_base_iface_t, vrf) == 22);
// The vrf text fills 22 to 54, the 32 bytes that iface_key_init clears by number.
static_assert(offsetof(qos_base_iface_t, qos_base_iface_shape) == 54);
// A base shaper takes 99 - 54 = 45 bytes: the header, the handle and three counters, 13 + 4 * 8.
static_assert(offsetof(qos_base_iface_t, qos_base_iface_queues) == 99);
// The queue array takes 608 - 99 = 509 bytes, 13 + 8 * 62. Its eight queues lie in the interface
// record by value, unlike the list containers, whose slots hold pointers.
static_assert(offsetof(qos_base_iface_t, qos_base_iface_rate_limit) == 608);
static_assert(sizeof(qos_base_iface_queues_t) == krt::size_qos_base_iface_queues);
static_assert(sizeof(qos_base_iface_queue_t) == krt::size_qos_base_iface_queue);
static_assert(offsetof(qos_base_iface_queue_t, number) == 13);
static_assert(offsetof(qos_base_iface_queue_t, qos_base_iface_queue_shape) == 17);
// One structure stands behind three reflected types. These three asserts let them share one
// attribute table, one swap table and one payload size.
static_assert(sizeof(qos_base_shape_t) == krt::size_qos_base_iface_queue_shape);
static_assert(sizeof(qos_base_shape_t) == krt::size_qos_base_iface_shape);
static_assert(sizeof(qos_base_shape_t) == krt::size_qos_base_iface_rate_limit);
static_assert(offsetof(qos_base_shape_t, handle) == 13);
static_assert(offsetof(qos_base_shape_t, counter_2) == 21);
static_assert(offsetof(qos_base_shape_t, counter_4) == 37);
static_assert(sizeof(qos_ifaces_t) == krt::size_qos_ifaces);
static_assert(sizeof(qos_iface_t) == krt::size_qos_iface);
static_assert(offsetof(qos_iface_t, vrf) == 22);
// Up to this offset the record matches the base interface: descriptor at 13, vrf at 22, first
// member at 54. That is why both types can share kVrfAttr and iface_key_init.
static_assert(offsetof(qos_iface_t, qos_iface_policies) == 54);
static_assert(sizeof(qos_iface_policies_t) == krt::size_qos_iface_policies);
static_assert(sizeof(qos_iface_policy_t) == krt::size_qos_iface_policy);
// The record stores input_policy (297) before input_class (581), while the name text gives the
// class second and the policy third. Code that copies words to fields must go by field name and
// not by position.
static_assert(offsetof(qos_iface_policy_t, input_policy) == 297);
static_assert(offsetof(qos_iface_policy_t, input_class) == 581);
// Three text fields of 284 bytes follow the header: 13 + 3 * 284 = 865.
static_assert(offsetof(qos_iface_policy_t, qos_iface_policy_classes) == 865);
// The class container fills the gap: 865 + 13 + 3072 * 8 = 25454, so this offset depends on the
// capacity of the class list.
static_assert(offsetof(qos_iface_policy_t, qos_iface_policy_shape) == 25454);
static_assert(offsetof(qos_iface_policy_t, qos_iface_policy_police_input) == 25515);
static_assert(offsetof(qos_iface_policy_t, qos_iface_policy_police_output) == 25656);
static_assert(sizeof(qos_iface_policy_shape_t) == krt::size_qos_iface_policy_shape);
static_assert(offsetof(qos_iface_policy_shape_t, counter_6) == 45);
static_assert(offsetof(qos_iface_policy_shape_t, counter_7) == 53);
static_assert(sizeof(qos_iface_policy_police_t) == krt::size_qos_iface_policy_police);
static_assert(offsetof(qos_iface_policy_police_t, violate_handle) == 37);
// Four 8-byte words (parent and three handles) run from 13 to 45. Behind them come three groups of
// four counters, starting at 45, 77 and 109; the last counter at 133 ends the record at 141, which
// equals 25656 - 25515.
static_assert(offsetof(qos_iface_policy_police_t, conform_counter_2) == 45);
static_assert(offsetof(qos_iface_policy_police_t, exceed_counter_2) == 77);
static_assert(offsetof(qos_iface_policy_police_t, violate_counter_2) == 109);
static_assert(offsetof(qos_iface_policy_police_t, violate_counter_7) == 133);
static_assert(sizeof(qos_iface_policy_classes_t) == krt::size_qos_iface_policy_classes);
static_assert(sizeof(qos_iface_policy_class_t) == krt::size_qos_iface_policy_class);
static_assert(offsetof(qos_iface_policy_class_t, qos_iface_policy_class_shape) == 297);
static_assert(offsetof(qos_iface_policy_class_t, qos_iface_policy_police_input) == 359);
static_assert(offsetof(qos_iface_policy_class_t, qos_iface_policy_police_output) == 500);
static_assert(offsetof(qos_iface_policy_class_t, qos_iface_policy_class_match) == 641);
static_assert(sizeof(qos_iface_policy_class_shape_t) == krt::size_qos_iface_policy_class_shape);
// The handle sits at 14, not at 13 as in the other shapers, because the is_qdisc byte comes first.
// The class shaper therefore has an attribute table and a swap table of its own.
static_assert(offsetof(qos_iface_policy_class_shape_t, handle) == 14);
static_assert(offsetof(qos_iface_policy_class_shape_t, counter_7) == 54);
static_assert(sizeof(qos_iface_policy_class_match_t) == krt::size_qos_iface_policy_class_match);
// Each of the three lists before the application match has eight slots and takes 13 + 8 * 8 = 77
// bytes, which gives the offsets 13, 90, 167 and 244.
static_assert(offsetof(qos_iface_policy_class_match_t, qos_iface_policy_class_match_dscps) == 90);
static_assert(offsetof(qos_iface_policy_class_match_t, qos_iface_policy_class_match_mpls_exps) == 167);
static_assert(offsetof(qos_iface_policy_class_match_t, qos_iface_policy_class_match_apps) == 244);
static_assert(offsetof(qos_iface_policy_class_match_t, qos_iface_policy_class_match_protocol_nhrp) == 313);
static_assert(sizeof(qos_iface_policy_class_match_acl_t) == krt::size_qos_iface_policy_class_match_acl);
// The ACL name has 32 bytes (13 to 45), the same length as kAclName, which key_store and key_eq
// use for it.
static_assert(offsetof(qos_iface_policy_class_match_acl_t, counter_2) == 45);
static_assert(offsetof(qos_iface_policy_class_match_acl_t, qos_iface_policy_class_match_acl_rules) == 85);
static_assert(sizeof(qos_iface_policy_class_match_acls_t) == krt::size_qos_iface_policy_class_match_acls);
static_assert(sizeof(qos_iface_policy_class_match_acl_rule_t) ==
              krt::size_qos_iface_policy_class_match_acl_rule);
static_assert(offsetof(qos_iface_policy_class_match_acl_rule_t, handle) == 17);
static_assert(offsetof(qos_iface_policy_class_match_acl_rule_t, parent) == 25);
static_assert(sizeof(qos_iface_policy_class_match_acl_rules_t) ==
              krt::size_qos_iface_policy_class_match_acl_rules);
static_assert(sizeof(qos_iface_policy_class_match_value_t) == krt::size_qos_iface_policy_class_match_dscp);
static_assert(sizeof(qos_iface_policy_class_match_value_t) ==
              krt::size_qos_iface_policy_class_match_mpls_exp);
// The 4-byte number at 13 pushes the handle to 17; the handle matches, which carry no number, have
// theirs at 13. The attribute tables kHandleParent17 and kHandleParent13 are named after these two
// offsets.
static_assert(offsetof(qos_iface_policy_class_match_value_t, handle) == 17);
static_assert(offsetof(qos_iface_policy_class_match_value_t, counter_2) == 33);
static_assert(offsetof(qos_iface_policy_class_match_value_t, counter_7) == 65);
static_assert(sizeof(qos_iface_policy_class_match_values_t) == krt::size_qos_iface_policy_class_match_dscps);
static_assert(sizeof(qos_iface_policy_class_match_values_t) ==
              krt::size_qos_iface_policy_class_match_mpls_exps);
static_assert(sizeof(qos_iface_policy_class_match_handle_t) == krt::size_qos_iface_policy_class_match_apps);
static_assert(sizeof(qos_iface_policy_class_match_handle_t) ==
              krt::size_qos_iface_policy_class_match_protocol_nhrp);
static_assert(offsetof(qos_iface_policy_class_match_handle_t, parent) == 21);
static_assert(offsetof(qos_iface_policy_class_match_handle_t, counter_7) == 61);
// The filter functions copy this record with memcpy by its size, in and out of the memory the
// caller hands them, so they don't depend on how that memory is aligned.
static_assert(sizeof(KRTinfo_qos_base_ifaces_filter_t) == 513);

namespace
{

// A word may have up to 283 characters. Three of them, two blanks and the terminator make 3 * 283
// + 2 + 1 = 852 bytes, the buffer of the policy name getter.
constexpr size_t kWord = 284;   /* policy words and class names, with the terminator */
constexpr size_t kAclName = 32; /* ACL names, with the terminator */
// Marks a DSCP or MPLS EXP record without a value. Zero can't serve, since "dscp 0" is a proper
// name. Parsing "dscp -1" gives the same bit pattern, which is why element_name_set checks for it
// after the store.
constexpr uint32_t kUnset = 0xFFFFFFFFu;

// One record per interface list for the whole process, zeroed at start and handed to its registrar
// by address. The one-byte records below do nothing but give the other lists an address of their
// own to register.
KRTinfo_qos_base_ifaces_filter_t g_base_ifaces_filter;
KRTinfo_iface_filter_t g_ifaces_filter;
/* The other lists accept any text and never write their records. */
uint8_t g_policies_filter, g_classes_filter, g_acls_filter, g_rules_filter, g_dscps_filter,
    g_mpls_exps_filter;
// These constructors run during static initialisation and tie a filter record to a container type.
// The eight pointer lists are registered here; the queue array is not.
const krt::FilterRegistrar reg_base_ifaces(KRTinfo_type__qos_base_ifaces, &g_base_ifaces_filter);
const krt::FilterRegistrar reg_ifaces(KRTinfo_type__qos_ifaces, &g_ifaces_filter);
const krt::FilterRegistrar reg_policies(KRTinfo_type__qos_iface_policies, &g_policies_filter);
const krt::FilterRegistrar reg_classes(KRTinfo_type__qos_iface_policy_classes, &g_classes_filter);
const krt::FilterRegistrar reg_acls(KRTinfo_type__qos_iface_policy_class_match_acls, &g_acls_filter);
const krt::FilterRegistrar reg_rules(KRTinfo_type__qos_iface_policy_class_match_acl_rules, &g_rules_filter);
const krt::FilterRegistrar reg_dscps(KRTinfo_type__qos_iface_policy_class_match_dscps, &g_dscps_filter);
const krt::FilterRegistrar reg_mpls(KRTinfo_type__qos_iface_policy_class_match_mpls_exps, &g_mpls_exps_filter);

/* ---- Keys ------------------------------------------------------------------------------ */

enum class KeyKind : uint8_t { Iface, Policy, Class, Acl, Rule, Dscp, MplsExp };

/* What the operation does with a key: search compares texts and parses
 * only what it must; the others parse and check the whole key. */
enum class Use : uint8_t { Search, Alloc, Create, Private, NameSet };

// A parsed name. Which members are filled depends on the kind: desc for interfaces, words for
// policies, num for numbers outside a search. The text pointer is borrowed from the caller and is
// what class, ACL and number keys are compared by, so a Key must not outlive the name it was
// parsed from.
struct Key {
    const char *text = nullptr;
    KRTconfig_iface_desc_t desc{};
    char words[3][kWord]{}; /* name_policy, input_class, input_policy */
    uint32_t num = 0;
};

/* Splits `s` into blank-separated words as "%s %s %s" reads them, each
 * within a field of kWord bytes. The number of words (up to 4, to see
 * a fourth), or -1 when a word does not fit its field. */
int split_words(const char *s, char (&out)[3][kWord])
{
    // Blanks at either end or in a row don't count: "  a  b c " gives 3 words, an empty text 0.
    // With n below 3 the caller finds just the first n entries of out written.
    int n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (true) {
        while (*p && isspace(*p))
            ++p;
        if (!*p)
            return n;
        const unsigned char *w = p;
        while (*p && !isspace(*p))
            ++p;
        const size_t len = static_cast<size_t>(p - w);
        // The fourth word is detected before its length is looked at and is not copied, since out
        // has three rows. "a b c d" returns 4, and so does a name with a fifth word.
        if (n == 3)
            return 4;
        // A word that fills the field would leave no room for the terminator: 283 characters pass
        // and 284 fail. Refusing it, instead of cutting it, keeps two long names from turning into
        // the same key.
        if (len >= kWord)
            return -1;
        memcpy(out[n], w, len);
        out[n][len] = '\0';
        ++n;
    }
}

const char *number_format(KeyKind k)
{
    // Meant for the three number kinds; whatever is neither a rule nor a DSCP gets the MPLS EXP
    // format. For sscanf the blank in a format matches any run of blanks, even none, so "dscp46"
    // parses like "dscp 46".
    return k == KeyKind::Rule ? "%d" : k == KeyKind::Dscp ? "dscp %d" : "mpls_exp %d";
}

/* Parses `name` as the container's key for `use`; false after the trace or
 * check text of the failure. */
bool key_parse(KeyKind kind, const char *func, const char *name, Use use, Key &k)
{
    // The text is stored before any check because key_eq reads it for class, ACL and number keys,
    // also in a search, where the number itself is not parsed.
    k.text = name;
    switch (kind) {
    case KeyKind::Iface:
        return krt::iface_key_parse(name, &k.desc, func);
    case KeyKind::Policy: {
        const int n = split_words(name, k.words);
        // An overlong word is traced for every use, a search included. The message quotes at most
        // 64 characters of the name, so a huge input can't flood the trace.
        if (n == -1) {
            krt::trace(krt::Trace::Debug, func, "policy word longer than %zu characters in '%.64s'",
                       kWord - 1, name);
            return false;
        }
        // The count has to be exactly three, so a name with a fourth word is refused and not
        // shortened. A search stays silent here and simply finds nothing; setting a name reports
        // the count against 3; the remaining uses trace the text.
        if (n != 3) {
            if (use == Use::NameSet)
                krt::log_is_ne_s(func, __LINE__, "rc", n, 3);
            else if (use != Use::Search)
                krt::trace(krt::Trace::Debug, func,
                           use == Use::Create ? "can't parse policy name '%s'"
                                              : "can't parse policy name_policy '%s'",
                           name);
            return false;
        }
        return true;
    }
    case KeyKind::Class:
    case KeyKind::Acl: {
        const size_t field = kind == KeyKind::Class ? kWord : kAclName;
        // strnlen stops at the field size, so a very long name is not walked to its end. The limit
        // leaves room for the terminator: 283 characters for a class and 31 for an ACL.
        if (strnlen(name, field) >= field) {
            if (use != Use::Search)
                krt::trace(krt::Trace::Debug, func, "name longer than %zu characters: '%.64s'",
                           field - 1, name);
            return false;
        }
        return true;
    }
    case KeyKind::Rule:
    case KeyKind::Dscp:
    case KeyKind::MplsExp: {
        // The text is taken as it is, so even a malformed name gets past this point in a search;
        // it then equals no name that the getter writes.
        if (use == Use::Search)
            return true; /* compared as text */
        int v = 0;
        // sscanf stops after the number and ignores what follows: "12abc" is taken as 12. Text
        // without a number gives 0 and empty text gives EOF, and both fail the check for exactly
        // one converted value.
        const int rc = sscanf(name, number_format(kind), &v);
        if (rc != 1) {
            krt::log_is_ne_s(func, __LINE__, "rc", rc, 1);
            return false;
        }
        // Negative input wraps to a large unsigned number, and the getters cast it back to int. A
        // rule parsed from "-5" is therefore named "-5" again.
        k.num = static_cast<uint32_t>(v);
        return true;
    }
    }
    return false;
}

/* A text field of `size` bytes equal to `s`. */
bool field_eq(const char *field, size_t size, const char *s)
{
    const size_t n = strnlen(field, size);
    // A field without a terminator within its size equals nothing, because n is then size. The
    // lengths must agree too, so "gold" matches neither "gold1" nor "gol".
    return n < size && strlen(s) == n && memcmp(field, s, n) == 0;
}

// All that sets one list container apart from another. The list functions take it by reference,
// and the exported functions of a container are thin wrappers that pass its table, so a new list
// needs a table and not new code.
struct ListSpec {
    KeyKind kind;
    krt::ContainerSpec c; /* capacity, element, clear's texts */
    const char *word;     /* the allocation failure's word */
    bool gc_trace;
};

// Tells whether element e carries key k. It does not look at the active flag; list_search tests
// that first, while slot_choice wants a match in either state. The key must come from key_parse
// for the same kind.
bool key_eq(const ListSpec &s, const void *e, const Key &k)
{
    const char *p = static_cast<const char *>(e);
    switch (s.kind) {
    case KeyKind::Iface:
        // Interfaces are compared by parsed descriptor and not by text, so two spellings that
        // parse to the same descriptor name the same element.
        return krt::iface_desc_equal(p + 13, &k.desc);
    case KeyKind::Policy: {
        const auto *pol = static_cast<const qos_iface_policy_t *>(e);
        // The second word goes with input_class and the third with input_policy, as in key_store
        // and the name getter. Swapping them in one of the three places would leave stored
        // policies that can't be found by their own name.
        return field_eq(pol->name_policy, kWord, k.words[0]) && field_eq(pol->input_class, kWord, k.words[1]) &&
               field_eq(pol->input_policy, kWord, k.words[2]);
    }
    case KeyKind::Class:
        return field_eq(p + 13, kWord, k.text);
    case KeyKind::Acl:
        return field_eq(p + 13, kAclName, k.text);
    default: {
        /* Number keys are compared as the names the getter writes: 07 is
         * not 7. An element whose name does not form names nothing. */
        const char *n = s.c.name_get(const_cast<void *>(e));
        return n && strcmp(n, k.text) == 0;
    }
    }
}

// Writes the key into the record and touches neither the header nor other fields. It has to run
// after the element's init, which blanks the same fields.
void key_store(const ListSpec &s, void *e, const Key &k)
{
    char *p = static_cast<char *>(e);
    switch (s.kind) {
    case KeyKind::Iface:
        // Copied as bytes: the descriptor lies at an odd offset, so the code doesn't treat it as
        // an aligned object.
        memcpy(p + 13, &k.desc, sizeof k.desc);
        break;
    case KeyKind::Policy: {
        auto *pol = static_cast<qos_iface_policy_t *>(e);
        krt::str_store(pol->name_policy, kWord, k.words[0]);
        krt::str_store(pol->input_class, kWord, k.words[1]);
        krt::str_store(pol->input_policy, kWord, k.words[2]);
        break;
    }
    case KeyKind::Class:
        krt::str_store(p + 13, kWord, k.text);
        break;
    case KeyKind::Acl:
        krt::str_store(p + 13, kAclName, k.text);
        break;
    default:
        // A number key is four bytes at 13, for rules as well as for DSCP and MPLS EXP records;
        // memcpy again avoids an unaligned store.
        memcpy(p + 13, &k.num, sizeof k.num);
        break;
    }
}

// Prints the policy before the class, so the indices run 0, 2, 1 against the word order of the
// name.
void policy_trace(const char *func, const Key &k, const char *first)
{
    krt::trace(krt::Trace::Debug, func, "%s '%s', input policy '%s', input class '%s'", first, k.words[0],
               k.words[2], k.words[1]);
}

/* ---- The list operations ------------------------------------------------------------------ */

/* The one-pass slot choice: an equal key ends the pass whatever the
 * element's state; else the first inactive slot before the first empty
 * one; -1 when the container is full. `found` tells an equal key. */
long slot_choice(const ListSpec &s, void *o, const Key &k, bool &found)
{
    // With slots [A active, empty, B inactive, empty], key C gets slot 2, since a free element is
    // reused before a new one is needed. Without B it gets slot 1. Key B gives slot 2 as well, but
    // with found set.
    long first_inactive = -1, first_empty = -1;
    found = false;
    // The pass can't stop at the first free slot: an equal key may sit further on, and choosing
    // early would create a second element with the same name. Picking a slot in a full list
    // therefore costs a walk over its whole capacity, up to 32388 slots.
    for (uint64_t i = 0; i < s.c.capacity; ++i) {
        void *e = krt::slot_get(o, i);
        if (!e) {
            if (first_empty < 0)
                first_empty = static_cast<long>(i);
            continue;
        }
        if (key_eq(s, e, k)) {
            found = true;
            return static_cast<long>(i);
        }
        if (!krt::hdr_active(e) && first_inactive < 0)
            first_inactive = static_cast<long>(i);
    }
    return first_inactive >= 0 ? first_inactive : first_empty;
}

// Returns the index of the active element with this name, or -1. Absent and unparsable names give
// the same result, so a caller can't tell them apart by the return value.
int list_search(const ListSpec &s, const char *func, void *o, const char *name, void *root)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, root, -1);
    Key k;
    if (!key_parse(s.kind, func, name, Use::Search, k))
        return -1;
    for (uint64_t i = 0; i < s.c.capacity; ++i) {
        void *e = krt::slot_get(o, i);
        // The cheap tests come first. For number keys key_eq formats a name per element, so
        // inactive ones are sorted out before that, and an inactive element stays invisible to a
        // search even if its key is equal.
        if (e && krt::hdr_active(e) && key_eq(s, e, k))
            return static_cast<int>(i);
    }
    return -1;
}

// Picks the slot for a name without changing the container: no element is allocated, stored or
// marked. list_private can later write the key once the slot holds an element. An existing name
// yields the index it already has.
int list_alloc(const ListSpec &s, const char *func, void *o, const char *name, void *root)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, root, -1);
    Key k;
    if (!key_parse(s.kind, func, name, Use::Alloc, k))
        return -1;
    if (s.kind == KeyKind::Policy)
        policy_trace(func, k, "name_policy");
    bool found;
    const long idx = slot_choice(s, o, k, found);
    // Reached when no key matched and there was neither an inactive element nor an empty slot.
    // There is no error record to fill here, so the limit goes to the trace; list_create writes
    // the same text to err.
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, func, "%s", s.c.limit_text);
        return -1;
    }
    return static_cast<int>(idx);
}

// Returns the index of a ready, active element with this name, reusing or allocating its memory
// when the name is new. Both parsing and slot choice come before the first write, so a bad name or
// a full list changes nothing.
int list_create(const ListSpec &s, const char *func, void *o, const char *name, void *root, KRTinfo_err_t *err)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, root, -1);
    /* Every key is parsed before the pass, so a name that does not parse
     * leaves the tree as it was. */
    Key k;
    if (!key_parse(s.kind, func, name, Use::Create, k))
        return -1;
    if (s.kind == KeyKind::Policy)
        policy_trace(func, k, "name");
    bool found;
    const long idx = slot_choice(s, o, k, found);
    if (idx < 0) {
        krt::err_write_start(err, func, "%s", s.c.limit_text);
        return -1;
    }
    // An equal key returns the element as it stands, with its contents and active flag as they
    // were. Running init here would wipe a configured subtree when the host merely names it again.
    if (found)
        return static_cast<int>(idx);
    void *e = krt::slot_get(o, static_cast<size_t>(idx));
    if (e) {
        /* A reused element starts afresh: what it held goes first. */
        KRTobject_clear(e);
    } else {
        // The memory comes zeroed, which matters for fields the init functions leave alone, such
        // as the number of a rule. The element size is taken from the table, since this code
        // doesn't know the type.
        e = calloc(1, s.c.elem_size);
        if (!e) {
            krt::log_ptr_null(func, __LINE__, s.word);
            krt::trace(krt::Trace::Debug, func, "can't malloc memory");
            // Nothing has been put into the slot yet, so a failed allocation leaves the container
            // unchanged.
            return -1;
        }
        krt::slot_set(o, static_cast<size_t>(idx), e);
    }
    // The order matters: init sets up the header with the container as parent and blanks the key,
    // then the key is stored, and the element turns active last. Storing the key first would lose
    // it, and the element types of these lists start out inactive.
    s.c.elem_init(e, o);
    key_store(s, e, k);
    krt::hdr_set_active(e, true);
    return static_cast<int>(idx);
}

// Writes the key into an element that already sits in slot idx, the counterpart of list_alloc. It
// neither allocates nor sets the active flag, and it doesn't check whether another slot has the
// same name.
int list_private(const ListSpec &s, const char *func, void *o, const char *name, int idx, void *root)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, root, -1);
    // idx is tested for a negative value before the unsigned comparison, because -1 cast to 64
    // bits would be a huge number. The log shows the permitted range, for example 0 to 7 for a
    // list of eight.
    if (idx < 0 || static_cast<uint64_t>(idx) >= s.c.capacity) {
        krt::log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(s.c.capacity) - 1);
        return -1;
    }
    void *e = krt::slot_get(o, static_cast<size_t>(idx));
    if (!e) {
        krt::log_ptr_null(func, __LINE__, s.c.elem_text);
        return -1;
    }
    Key k;
    if (!key_parse(s.kind, func, name, Use::Private, k))
        return -1;
    key_store(s, e, k);
    return 0;
}

int list_gc(const ListSpec &s, const char *func, void *o, KRTinfo_err_t *err)
{
    /* The tree is the host's: gc frees nothing. */
    if (s.gc_trace)
        krt::trace(krt::Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    return 0;
}

// Shared by the inner containers, which have nothing of their own to gather. Counters are
// collected from the two interface lists, whose prepare calls qos_collect.
int quiet_prepare(const char *func, void *o, KRTinfo_err_t *err, char *str)
{
    krt::trace(krt::Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, str, -1);
    return 0;
}

// The text is checked for null and otherwise ignored; the record is left unwritten, since it is a
// single byte that serves as an address.
int any_filter_init(const char *func, void *filter, char *str)
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    return 0;
}

int any_filter_test(const char *func, void *filter, void *o)
{
    // A null argument answers 0, not -1, because the result is a yes or no: with any non-zero
    // value, -1 would count as a match.
    KRT_ARG_CHECK(func, filter, 0);
    KRT_ARG_CHECK(func, o, 0);
    return 1;
}

/* Clears every non-empty slot of an inner list through its clear; the
 * failing slot's index, or -1 when all went. */
long clear_inner(void *list, uint64_t capacity, KRTobject_clear_fn clear, KRTinfo_err_t *err)
{
    // Empty slots are skipped, because the policy clear returns -1 for them and the first gap
    // would end the cascade. On a failure the slots before the returned index are already cleared,
    // and those after it are untouched.
    for (uint64_t i = 0; i < capacity; ++i)
        if (krt::slot_get(list, i) && clear(list, static_cast<int>(i), err) != 0)
            return static_cast<long>(i);
    return -1;
}

} // namespace

/* ---- Exported operations (declared first: the tables point at them) ------------------ */

#define QOS_LIST_DECLS(name)                                                                         \
    KRT_EXPORT int KRTinfo_##name##_search(void *o, const char *name_, void *root) noexcept;         \
    KRT_EXPORT int KRTinfo_##name##_alloc(void *o, const char *name_, void *root) noexcept;          \
    KRT_EXPORT int KRTinfo_##name##_create(void *o, const char *name_, void *root,                   \
                                           KRTinfo_err_t *err) noexcept;                             \
    KRT_EXPORT int KRTinfo_##name##_private(void *o, const char *name_, int idx, void *root) noexcept; \
    KRT_EXPORT int KRTinfo_##name##_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;            \
    KRT_EXPORT int KRTinfo_##name##_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;             \
    KRT_EXPORT int KRTinfo_##name##_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;        \
    KRT_EXPORT int KRTinfo_##name##_filter_init(void *filter, char *str) noexcept;                   \
    KRT_EXPORT int KRTinfo_##name##_filter_is_filtered_object(void *filter, void *o) noexcept;

// Name and default functions of an element type. They are declared ahead of their definitions
// because the list tables below take the address of the name getters, which are defined near the
// end.
#define QOS_ELEMENT_DECLS(name)                                                                      \
    KRT_EXPORT char *KRTinfo_##name##_name_get(void *o) noexcept;                                   \
    KRT_EXPORT int KRTinfo_##name##_name_set(void *o, const char *name_) noexcept;                  \
    KRT_EXPORT void *KRTinfo_##name##_default_get(void) noexcept;

// Nine containers get the same set of declarations: the eight pointer lists and the queue array.
// The array shares the signatures but has search, alloc, create, clear and gc bodies of its own,
// and no private function is defined for it.
QOS_LIST_DECLS(qos_base_ifaces)
QOS_LIST_DECLS(qos_ifaces)
QOS_LIST_DECLS(qos_iface_policies)
QOS_LIST_DECLS(qos_iface_policy_classes)
QOS_LIST_DECLS(qos_iface_policy_class_match_acls)
QOS_LIST_DECLS(qos_iface_policy_class_match_acl_rules)
QOS_LIST_DECLS(qos_iface_policy_class_match_dscps)
QOS_LIST_DECLS(qos_iface_policy_class_match_mpls_exps)
QOS_LIST_DECLS(qos_base_iface_queues)
QOS_ELEMENT_DECLS(qos_base_iface)
QOS_ELEMENT_DECLS(qos_iface)
QOS_ELEMENT_DECLS(qos_iface_policy)
QOS_ELEMENT_DECLS(qos_iface_policy_class)
QOS_ELEMENT_DECLS(qos_iface_policy_class_match_acl)
QOS_ELEMENT_DECLS(qos_iface_policy_class_match_acl_rule)
QOS_ELEMENT_DECLS(qos_iface_policy_class_match_dscp)
QOS_ELEMENT_DECLS(qos_iface_policy_class_match_mpls_exp)
KRT_EXPORT char *KRTinfo_qos_base_iface_queue_name_get(void *o) noexcept;
// Queues are declared by hand because they have no default_get, which the element macro would
// declare along with the name functions.
KRT_EXPORT int KRTinfo_qos_base_iface_queue_name_set(void *o, const char *name) noexcept;

#define QOS_BYTEORDER_DECL(name) KRT_EXPORT int KRTinfo_##name##_convert_byteorder(void *o, int order) noexcept;
// Policies and classes are not in this list: besides their nested members they hold just text,
// which has no byte order. The counters inside them belong to member types with converters of
// their own.
QOS_BYTEORDER_DECL(qos_base_iface)
QOS_BYTEORDER_DECL(qos_iface)
QOS_BYTEORDER_DECL(qos_base_iface_queue)
QOS_BYTEORDER_DECL(qos_base_iface_queue_shape)
QOS_BYTEORDER_DECL(qos_base_iface_shape)
QOS_BYTEORDER_DECL(qos_base_iface_rate_limit)
QOS_BYTEORDER_DECL(qos_iface_policy_shape)
QOS_BYTEORDER_DECL(qos_iface_policy_class_shape)
QOS_BYTEORDER_DECL(qos_iface_policy_police)
QOS_BYTEORDER_DECL(qos_iface_policy_class_match_acl)
QOS_BYTEORDER_DECL(qos_iface_policy_class_match_apps)
QOS_BYTEORDER_DECL(qos_iface_policy_class_match_protocol_nhrp)
QOS_BYTEORDER_DECL(qos_iface_policy_class_match_dscp)
QOS_BYTEORDER_DECL(qos_iface_policy_class_match_mpls_exp)

#define QOS_TYPE_DECL(name)                                                                          \
    KRT_EXPORT KRTobject_reflection_t *KRTinfo_##name##_reflection_init(void) noexcept;             \
    KRT_EXPORT void KRTinfo_init_##name(void *o, void *parent) noexcept;
QOS_TYPE_DECL(qos_base_iface)
QOS_TYPE_DECL(qos_iface)
QOS_TYPE_DECL(qos_iface_policy)
QOS_TYPE_DECL(qos_iface_policy_class)
QOS_TYPE_DECL(qos_iface_policy_class_match_acl)
QOS_TYPE_DECL(qos_iface_policy_class_match_acl_rule)
QOS_TYPE_DECL(qos_iface_policy_class_match_dscp)
QOS_TYPE_DECL(qos_iface_policy_class_match_mpls_exp)
QOS_TYPE_DECL(qos_base_iface_queue)

/* ---- The container tables ----------------------------------------------------------------- */

namespace
{

// Builds a ListSpec from literals, pasting the element name into its size, init and getter.
// Adjacent strings join, so word "acl" gives the null text "*acl" and limit "acl" gives "reached
// the limit of the number of acl". The word arguments must stay string literals for this to
// compile.
#define QOS_SPEC(kind_, cap, elem, word_, limit_, gc_trace_)                                         \
    ListSpec                                                                                         \
    {                                                                                                \
        KeyKind::kind_,                                                                              \
            krt::ContainerSpec{.capacity = cap,                                                      \
                               .elem_size = krt::size_##elem,                                        \
                               .elem_init = KRTinfo_init_##elem,                                     \
                               .name_get = KRTinfo_##elem##_name_get,                                \
                               .elem_text = "*" word_,                                               \
                               .limit_text = "reached the limit of the number of " limit_},          \
            word_, gc_trace_                                                                         \
    }

// The capacities in these tables bound the loops and index checks, and the type declarations
// further down repeat them for the reflection side. The two must be equal; a larger number here
// would run past the container's last slot.
const ListSpec kBaseIfaces = QOS_SPEC(Iface, 32388, qos_base_iface, "base_iface", "iface", true);
const ListSpec kIfaces = QOS_SPEC(Iface, 32388, qos_iface, "iface", "iface", true);
const ListSpec kPolicies = QOS_SPEC(Policy, 1024, qos_iface_policy, "policy", "policy", true);
// The 3072 classes belong to one policy. With up to 1024 policies on an interface, clearing an
// interface may visit 1024 * 3072 slots.
const ListSpec kClasses = QOS_SPEC(Class, 3072, qos_iface_policy_class, "class", "class", true);
const ListSpec kAcls = QOS_SPEC(Acl, 8, qos_iface_policy_class_match_acl, "acl", "acl", false);
// Rules and ACLs pass false for gc_trace, so their gc calls leave no entry line.
const ListSpec kRules = QOS_SPEC(Rule, 1533, qos_iface_policy_class_match_acl_rule, "rule", "rule", false);
const ListSpec kDscps = QOS_SPEC(Dscp, 8, qos_iface_policy_class_match_dscp, "dscp", "dscp", true);
const ListSpec kMplsExps =
    QOS_SPEC(MplsExp, 8, qos_iface_policy_class_match_mpls_exp, "mpls_exp", "mpls exp", true);

} // namespace

/* The operations every list container shares. */
#define QOS_LIST_COMMON(name, spec)                                                                  \
    KRT_EXPORT int KRTinfo_##name##_search(void *o, const char *name_, void *root) noexcept          \
    {                                                                                                \
        return list_search(spec, __func__, o, name_, root);                                          \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##name##_alloc(void *o, const char *name_, void *root) noexcept           \
    {                                                                                                \
        return list_alloc(spec, __func__, o, name_, root);                                           \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##name##_create(void *o, const char *name_, void *root,                    \
                                           KRTinfo_err_t *err) noexcept                              \
    {                                                                                                \
        return list_create(spec, __func__, o, name_, root, err);                                     \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##name##_private(void *o, const char *name_, int idx, void *root) noexcept \
    {                                                                                                \
        return list_private(spec, __func__, o, name_, idx, root);                                    \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##name##_gc(void *o, KRTinfo_err_t *err, char *str) noexcept              \
    {                                                                                                \
        (void)str;                                                                                   \
        return list_gc(spec, __func__, o, err);                                                      \
    }
/* Plus a plain clear (the subtree goes with the element). */
#define QOS_LIST_CLEAR(name, spec)                                                                   \
    KRT_EXPORT int KRTinfo_##name##_clear(void *o, int idx, KRTinfo_err_t *err) noexcept             \
    {                                                                                                \
        return krt::std_ptr_clear((spec).c, __func__, o, idx, err);                                  \
    }
/* Plus the inner containers' prepare and their accept-anything filters. */
#define QOS_LIST_INNER(name)                                                                         \
    KRT_EXPORT int KRTinfo_##name##_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept         \
    {                                                                                                \
        return quiet_prepare(__func__, o, err, str);                                                 \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##name##_filter_init(void *filter, char *str) noexcept                    \
    {                                                                                                \
        return any_filter_init(__func__, filter, str);                                               \
    }                                                                                                \
    KRT_EXPORT int KRTinfo_##name##_filter_is_filtered_object(void *filter, void *o) noexcept        \
    {                                                                                                \
        return any_filter_test(__func__, filter, o);                                                 \
    }

// The interface and policy lists have no QOS_LIST_CLEAR line, since their clears cascade and are
// written out below. The two interface lists have no QOS_LIST_INNER line either: their prepare
// gathers counters and their filters do select.
QOS_LIST_COMMON(qos_base_ifaces, kBaseIfaces)
QOS_LIST_CLEAR(qos_base_ifaces, kBaseIfaces)
QOS_LIST_COMMON(qos_ifaces, kIfaces)
QOS_LIST_COMMON(qos_iface_policies, kPolicies)
QOS_LIST_INNER(qos_iface_policies)
QOS_LIST_COMMON(qos_iface_policy_classes, kClasses)
QOS_LIST_CLEAR(qos_iface_policy_classes, kClasses)
QOS_LIST_INNER(qos_iface_policy_classes)
QOS_LIST_COMMON(qos_iface_policy_class_match_acls, kAcls)
QOS_LIST_CLEAR(qos_iface_policy_class_match_acls, kAcls)
QOS_LIST_INNER(qos_iface_policy_class_match_acls)
QOS_LIST_COMMON(qos_iface_policy_class_match_acl_rules, kRules)
QOS_LIST_CLEAR(qos_iface_policy_class_match_acl_rules, kRules)
QOS_LIST_INNER(qos_iface_policy_class_match_acl_rules)
QOS_LIST_COMMON(qos_iface_policy_class_match_dscps, kDscps)
QOS_LIST_CLEAR(qos_iface_policy_class_match_dscps, kDscps)
QOS_LIST_INNER(qos_iface_policy_class_match_dscps)
QOS_LIST_COMMON(qos_iface_policy_class_match_mpls_exps, kMplsExps)
QOS_LIST_CLEAR(qos_iface_policy_class_match_mpls_exps, kMplsExps)
QOS_LIST_INNER(qos_iface_policy_class_match_mpls_exps)

/* ---- Cascading clears: policies and classes go before their owner ---------------------- */

KRT_EXPORT int KRTinfo_qos_iface_policies_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The range is checked before the slot is read. The shared clear at the end gets the same
    // index, but the cascade has to look into the element before that.
    if (idx < 0 || static_cast<uint64_t>(idx) >= kPolicies.c.capacity) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, idx, static_cast<long>(kPolicies.c.capacity) - 1);
        return -1;
    }
    auto *policy = static_cast<qos_iface_policy_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
    if (!policy) {
        krt::log_ptr_null(__func__, __LINE__, kPolicies.c.elem_text);
        return -1;
    }
    // The classes go while the policy still holds them; they are separate allocations, reachable
    // through its slots. If one can't be cleared, the policy stays in place with the classes from
    // that one on, and the caller gets -1.
    const long bad = clear_inner(&policy->qos_iface_policy_classes, kClasses.c.capacity,
                                 KRTinfo_qos_iface_policy_classes_clear, err);
    if (bad >= 0) {
        KRT_DBG("can't remove inner object, idx: %d", static_cast<int>(bad));
        return -1;
    }
    // Reached once the class slots are done, so the shared clear handles a policy whose classes
    // have been dealt with.
    return krt::std_ptr_clear(kPolicies.c, __func__, o, idx, err);
}

// The same scheme one level up. The policies go through KRTinfo_qos_iface_policies_clear, not the
// shared clear, so their classes are cleared first and the cascade runs class, policy, interface.
KRT_EXPORT int KRTinfo_qos_ifaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (idx < 0 || static_cast<uint64_t>(idx) >= kIfaces.c.capacity) {
        krt::log_out_of_range_s(__func__, __LINE__, "idx", 0, idx, static_cast<long>(kIfaces.c.capacity) - 1);
        return -1;
    }
    auto *iface = static_cast<qos_iface_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
    if (!iface) {
        krt::log_ptr_null(__func__, __LINE__, kIfaces.c.elem_text);
        return -1;
    }
    const long bad = clear_inner(&iface->qos_iface_policies, kPolicies.c.capacity,
                                 KRTinfo_qos_iface_policies_clear, err);
    // The logged number is the policy's slot within the interface, not idx. The interface itself
    // has not been cleared at this point.
    if (bad >= 0) {
        KRT_DBG("can't remove inner object, idx: %d", static_cast<int>(bad));
        return -1;
    }
    return krt::std_ptr_clear(kIfaces.c, __func__, o, idx, err);
}

/* ---- The two interface lists: prepare and filters --------------------------------------- */

/* The counters of the handles the host stored (KRTinfo_qos_stats.cpp). */
KRT_EXPORT int KRTinfo_qos_base_ifaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(str, -1);
    KRT_DBG("%s", "");
    // Both prepares use one collector, and the flag tells it which tree it has been given: true
    // for base interfaces and false for interfaces with policies. A container passed with the
    // wrong flag would be read with the wrong element layout.
    return krt::qos_collect(__func__, o, true);
}

KRT_EXPORT int KRTinfo_qos_ifaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(str, -1);
    KRT_DBG("%s", "");
    return krt::qos_collect(__func__, o, false);
}

// Turns the filter text into a record. "all" or a text without tokens leaves a zeroed record; an
// interface name sets on and the text. The record is written whole after each accepted name, so a
// later bad name returns -1 and leaves the last good one in force.
KRT_EXPORT int KRTinfo_qos_base_ifaces_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    // The caller's record is reset before parsing, so a failure on the very first token can't
    // leave the interface of an earlier request in it.
    KRTinfo_qos_base_ifaces_filter_t rec{};
    memcpy(filter, &rec, sizeof rec);
    // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
    // string stays whole for others.
    char work[1024];
    krt::str_store(work, sizeof work, str);
    char *save = nullptr;
    for (char *tok = strtok_r(work, " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
        if (strcmp(tok, "all") == 0) {
            // "all" overrides names given before it and ends the parse: in "X all Y" the name X is
            // dropped and Y is not looked at.
            memset(&rec, 0, sizeof rec);
            memcpy(filter, &rec, sizeof rec);
            return 0;
        }
        /* The next interface replaces the previous one. */
        if (KRTinfo_strtok_iface_to_filter(tok, &save, rec.text, sizeof rec.text) != 0)
            return -1;
        rec.on = 1;
        memcpy(filter, &rec, sizeof rec);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_qos_base_ifaces_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    // The record is copied out first, as the filter pointer comes untyped. The extra byte of the
    // text buffer guarantees a terminator even if the stored text fills its field completely.
    KRTinfo_qos_base_ifaces_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    char text[sizeof rec.text + 1];
    memcpy(text, rec.text, sizeof rec.text);
    text[sizeof rec.text] = '\0';
    // The match itself is the shared interface comparison, which gets the element's descriptor and
    // the text. The on flag is not read here.
    return KRTconfig_iface_is_filtered_object(&static_cast<qos_base_iface_t *>(o)->desc, text);
}

KRT_EXPORT int KRTinfo_qos_ifaces_filter_init(void *filter, char *str) noexcept
{
    /* The record keeps the pointer: the engine keeps each request's text
     * for the whole request and switches the record off after it. */
    return krt::std_all_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_qos_ifaces_filter_is_filtered_object(void *filter, void *o) noexcept
{
    // The shared test is told where the descriptor lies in the element (13), so it needs no
    // knowledge of qos_iface_t.
    return krt::std_iface_filter_test(__func__, filter, o, offsetof(qos_iface_t, desc));
}

KRT_EXPORT int KRTinfo_qos_ifaces_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(root, -1);
    KRT_ARG(err, -1);
    // Changes nothing: it just confirms that the object is this container type. Elements the host
    // has built stay in place when defaults are asked for.
    return krt::hdr_type(o) == KRTinfo_type__qos_ifaces ? 0 : -1;
}

/* ---- The queue array ---------------------------------------------------------------------- */

namespace
{

/* "queue %d" into a queue index 0..7; false after the check text. */
bool queue_index(const char *func, const char *name, int &idx)
{
    // "queue 3" gives index 2: names and the number field count from 1, the array from 0. Text
    // behind the number is ignored.
    int number = 0;
    const int res = sscanf(name, "queue %d", &number);
    if (res != 1) {
        krt::log_is_ne_s(func, __LINE__, "res", res, 1);
        return false;
    }
    // The log shows the zero-based index against 0 to 7, so "queue 9" is reported as 8. The number
    // becomes a long before the subtraction, which keeps the smallest int from overflowing where
    // long is wider.
    if (number < 1 || number > 8) {
        krt::log_out_of_range_s(func, __LINE__, "idx_queue", 0, static_cast<long>(number) - 1, 7);
        return false;
    }
    idx = number - 1;
    return true;
}

qos_base_iface_queue_t *queue_at(void *o, int i)
{
    // The elements are part of the container, so the pointer is not null for a valid container,
    // and there is no slot to fill or free. The caller keeps i within 0 to 7; nothing is checked
    // here.
    return &static_cast<qos_base_iface_queues_t *>(o)->element[i];
}

int queue_search(const char *func, void *o, const char *name)
{
    int idx;
    if (!queue_index(func, name, idx))
        return -1;
    for (int i = 0; i < 8; ++i) {
        qos_base_iface_queue_t *q = queue_at(o, i);
        // The match goes by the stored number and not by position, because the name setter can
        // change the number of a record in place. The returned index may thus differ from number -
        // 1.
        if (krt::hdr_active(q) && q->number == static_cast<uint32_t>(idx + 1))
            return i;
    }
    return -1;
}

} // namespace

KRT_EXPORT int KRTinfo_qos_base_iface_queues_search(void *o, const char *name, void *root) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    return queue_search(__func__, o, name);
}

// Reserves the queue's place: an active queue with this number gives its index, otherwise the
// number is written at its natural position. The active flag stays off, which sets this apart from
// create.
KRT_EXPORT int KRTinfo_qos_base_iface_queues_alloc(void *o, const char *name, void *root) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    const int found = queue_search(__func__, o, name);
    if (found >= 0)
        return found;
    int idx;
    // queue_search answers -1 both for a bad name and for a queue it didn't find, so the name is
    // parsed again to tell the two apart. A bad name is therefore logged twice.
    if (!queue_index(__func__, name, idx))
        return -1;
    qos_base_iface_queue_t *q = queue_at(o, idx);
    // The place can be taken although the search found nothing: the queue at position idx is
    // active under another number. It is left alone, and the caller gets -1.
    if (krt::hdr_active(q)) {
        KRT_DBG("queue %d is already exist", idx + 1);
        return -1;
    }
    q->number = static_cast<uint32_t>(idx + 1);
    return idx;
}

// Like alloc, but the queue becomes active and a conflict is written to err. For "queue 3" with no
// such queue, element 2 gets number 3 and the call returns 2; a second call returns 2 from the
// search.
KRT_EXPORT int KRTinfo_qos_base_iface_queues_create(void *o, const char *name, void *root,
                                                    KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(err, -1);
    KRT_ARG(root, -1);
    const int found = queue_search(__func__, o, name);
    if (found >= 0)
        return found;
    int idx;
    if (!queue_index(__func__, name, idx))
        return -1;
    qos_base_iface_queue_t *q = queue_at(o, idx);
    if (krt::hdr_active(q)) {
        krt::err_write_start(err, __func__, "queue %d is already exist", idx + 1);
        return -1;
    }
    krt::hdr_set_active(q, true);
    q->number = static_cast<uint32_t>(idx + 1);
    return idx;
}

KRT_EXPORT int KRTinfo_qos_base_iface_queues_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    (void)idx;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // Queue memory belongs to the interface record and goes with it, so the call reports success
    // without touching the queue, whatever idx is.
    KRT_DBG("queues are never freed");
    return 0;
}

KRT_EXPORT int KRTinfo_qos_base_iface_queues_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    return 0;
}

// Supplies the array's prepare and accept-anything filters, which kQueuesT points to.
QOS_LIST_INNER(qos_base_iface_queues)

KRT_EXPORT char *KRTinfo_qos_base_iface_queue_name_get(void *o) noexcept
{
    // One buffer serves all callers, so the text is valid until the next call. The longest name,
    // "queue 8", needs 8 bytes with its terminator; the range check below keeps longer numbers
    // away from the ten-byte buffer.
    static char buf[10];
    KRT_ARG(o, nullptr);
    const uint32_t number = static_cast<qos_base_iface_queue_t *>(o)->number;
    if (number < 1 || number > 8) {
        krt::log_out_of_range_u(__func__, __LINE__, "number_queue", 1, number, 8);
        return nullptr;
    }
    snprintf(buf, sizeof buf, "queue %d", static_cast<int>(number));
    return buf;
}

KRT_EXPORT int KRTinfo_qos_base_iface_queue_name_set(void *o, const char *name) noexcept
{
    if (!krt::name_set_checks(__func__, o, name))
        return -1;
    int v = 0;
    const int rc = sscanf(name, "queue %d", &v);
    if (rc != 1) {
        krt::log_is_ne_s(__func__, __LINE__, "rc", rc, 1);
        return -1;
    }
    // The number is stored as given, counted from 1, unlike queue_index, which returns it less
    // one.
    static_cast<qos_base_iface_queue_t *>(o)->number = static_cast<uint32_t>(v);
    return 0;
}

/* ---- Element names -------------------------------------------------------------------------- */

namespace
{

// Shared by both interface getters. The buffer is passed as a reference to an array of 16, so
// sizeof gives its real size here; with a plain pointer it would give the size of a pointer.
char *iface_name(const char *func, const void *o, char (&buf)[16])
{
    KRT_ARG_CHECK(func, o, nullptr);
    if (KRTconfig_iface_desc_to_ifname(reinterpret_cast<const KRTconfig_iface_desc_t *>(
                                           static_cast<const char *>(o) + 13),
                                       buf, sizeof buf) != 0) {
        // A descriptor that can't be turned into a name gives null, so callers of the getters must
        // be ready for an interface without a name.
        krt::trace(krt::Trace::Debug, func, "can't iface desc to ifname");
        return nullptr;
    }
    return buf;
}

/* The name set through a child record: the same key rules as private. */
int element_name_set(const ListSpec &s, const char *func, void *o, const char *name)
{
    if (!krt::name_set_checks(func, o, name))
        return -1;
    Key k;
    // A name that doesn't parse is a failure for most kinds, but for an interface the call still
    // returns 0. A caller can't conclude from 0 that an interface key has changed.
    if (!key_parse(s.kind, func, name, Use::NameSet, k))
        return s.kind == KeyKind::Iface ? 0 : -1; /* an interface keeps its old key */
    key_store(s, o, k);
    // Tested after the store, because the reported expression is the field itself. "dscp -1" thus
    // leaves the record with the unset mark and returns -1. Rules are exempt, as that pattern has
    // no special meaning for them.
    if ((s.kind == KeyKind::Dscp || s.kind == KeyKind::MplsExp) && k.num == kUnset) {
        krt::log_is_eq(func, __LINE__, s.kind == KeyKind::Dscp ? "dscp->dscp" : "mpls_exp->mpls_exp",
                       static_cast<long>(kUnset), static_cast<long>(kUnset));
        return -1;
    }
    return 0;
}

/* "dscp %d" and "mpls_exp %d": never a cut name, which could be another's. */
char *value_name(const char *func, const void *o, const char *fmt, const char *expr, char *buf, size_t size)
{
    KRT_ARG_CHECK(func, o, nullptr);
    const uint32_t v = static_cast<const qos_iface_policy_class_match_value_t *>(o)->value;
    // An unset record has no name. Null makes key_eq treat it as matching nothing.
    if (v == kUnset) {
        krt::log_is_eq(func, __LINE__, expr, static_cast<long>(v), static_cast<long>(kUnset));
        return nullptr;
    }
    const int n = snprintf(buf, size, fmt, static_cast<int>(v));
    // snprintf returns the length it wanted to write, so a result equal to size means the last
    // character was lost. With the 8-byte DSCP buffer "dscp 46" fits exactly, while "dscp 100"
    // wants 8 characters plus terminator and gives null instead of "dscp 10".
    if (n < 0 || static_cast<size_t>(n) >= size) {
        krt::trace(krt::Trace::Debug, func, "name of %d does not fit %zu bytes", static_cast<int>(v), size);
        return nullptr;
    }
    return buf;
}

} // namespace

/* An element type's default_get: one static element, initialised once. */
#define QOS_DEFAULT_GET(name)                                                                        \
    KRT_EXPORT void *KRTinfo_##name##_default_get(void) noexcept                                     \
    {                                                                                                \
        alignas(8) static char buf[krt::size_##name];                                               \
        static bool done = false;                                                                    \
        if (!done) {                                                                                 \
            KRTinfo_init_##name(buf, nullptr);                                                       \
            done = true;                                                                             \
        }                                                                                            \
        return buf;                                                                                  \
    }
// The setters differ in their table alone. __func__ is expanded inside the exported function, so
// logs show its name and not that of the shared helper.
#define QOS_NAME_SET(name, spec)                                                                     \
    KRT_EXPORT int KRTinfo_##name##_name_set(void *o, const char *name_) noexcept                   \
    {                                                                                                \
        return element_name_set(spec, __func__, o, name_);                                           \
    }

KRT_EXPORT char *KRTinfo_qos_base_iface_name_get(void *o) noexcept
{
    static char buf[16];
    return iface_name(__func__, o, buf);
}
KRT_EXPORT char *KRTinfo_qos_iface_name_get(void *o) noexcept
{
    static char buf[16];
    return iface_name(__func__, o, buf);
}
KRT_EXPORT char *KRTinfo_qos_iface_policy_name_get(void *o) noexcept
{
    // The size fits the longest case exactly: 3 * 283 characters, two blanks and the terminator
    // make 852. The precision in the format also stops the read at 283 characters if a field has
    // no terminator.
    static char buf[852];
    KRT_ARG(o, nullptr);
    const auto *p = static_cast<const qos_iface_policy_t *>(o);
    // The words come out in the order split_words reads them, so the result can be passed back to
    // search or create and finds the same policy.
    snprintf(buf, sizeof buf, "%.283s %.283s %.283s", p->name_policy, p->input_class, p->input_policy);
    return buf;
}
KRT_EXPORT char *KRTinfo_qos_iface_policy_class_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    // Points into the element and not to a static buffer: the text changes when the element is
    // renamed and must not be used after the element is gone. The ACL getter works the same way.
    return static_cast<qos_iface_policy_class_t *>(o)->name;
}
KRT_EXPORT char *KRTinfo_qos_iface_policy_class_match_acl_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return static_cast<qos_iface_policy_class_match_acl_t *>(o)->name;
}
KRT_EXPORT char *KRTinfo_qos_iface_policy_class_match_acl_rule_name_get(void *o) noexcept
{
    static char buf[40];
    KRT_ARG(o, nullptr);
    // Printed as a signed int to mirror the %d that parsed it. This is the text key_eq compares,
    // so a rule created as 7 is found as "7" and not as "07".
    snprintf(buf, sizeof buf, "%d", static_cast<int>(static_cast<qos_iface_policy_class_match_acl_rule_t *>(o)->number));
    return buf;
}
KRT_EXPORT char *KRTinfo_qos_iface_policy_class_match_dscp_name_get(void *o) noexcept
{
    // Eight bytes hold "dscp " and two digits, enough for 0 to 63, the range of a six-bit DSCP.
    // value_name refuses longer numbers.
    static char buf[8];
    return value_name(__func__, o, "dscp %d", "dscp->dscp", buf, sizeof buf);
}
KRT_EXPORT char *KRTinfo_qos_iface_policy_class_match_mpls_exp_name_get(void *o) noexcept
{
    // "mpls_exp " and the longest int, 11 characters with its sign, need 21 bytes with the
    // terminator, so the length check can't fail for this buffer.
    static char buf[28];
    return value_name(__func__, o, "mpls_exp %d", "mpls_exp->mpls_exp", buf, sizeof buf);
}

// The setters go with the same tables as the container functions, so a name set through a record
// follows the length and format rules of its list.
QOS_NAME_SET(qos_base_iface, kBaseIfaces)
QOS_NAME_SET(qos_iface, kIfaces)
QOS_NAME_SET(qos_iface_policy, kPolicies)
QOS_NAME_SET(qos_iface_policy_class, kClasses)
QOS_NAME_SET(qos_iface_policy_class_match_acl, kAcls)
QOS_NAME_SET(qos_iface_policy_class_match_acl_rule, kRules)
QOS_NAME_SET(qos_iface_policy_class_match_dscp, kDscps)
QOS_NAME_SET(qos_iface_policy_class_match_mpls_exp, kMplsExps)

QOS_DEFAULT_GET(qos_base_iface)
QOS_DEFAULT_GET(qos_iface)
QOS_DEFAULT_GET(qos_iface_policy)
QOS_DEFAULT_GET(qos_iface_policy_class)
QOS_DEFAULT_GET(qos_iface_policy_class_match_acl)
QOS_DEFAULT_GET(qos_iface_policy_class_match_acl_rule)
QOS_DEFAULT_GET(qos_iface_policy_class_match_dscp)
QOS_DEFAULT_GET(qos_iface_policy_class_match_mpls_exp)

/* ---- Byte order ------------------------------------------------------------------------------ */

namespace
{

// An entry gives the offset, the width and the number of adjacent fields. Here three 8-byte
// counters from 21 reach 21 + 24 = 45, the end of the record. The handle before them is not listed
// and keeps its byte order.
constexpr krt::SwapField kBaseShapeSwap[] = {{offsetof(qos_base_shape_t, counter_2), 8, 3}};
// Five counters from 21 on end at 61, the record's size. A counter added to one of these records
// needs its count raised here as well, or it would arrive with its bytes reversed.
constexpr krt::SwapField kShapeSwap[] = {{offsetof(qos_iface_policy_shape_t, counter_2), 8, 5}};
constexpr krt::SwapField kClassShapeSwap[] = {{offsetof(qos_iface_policy_class_shape_t, counter_2), 8, 5}};
// The three groups of four counters lie next to each other, so one run of 12 covers them: 45 + 12
// * 8 = 141.
constexpr krt::SwapField kPoliceSwap[] = {{offsetof(qos_iface_policy_police_t, conform_counter_2), 8, 12}};
constexpr krt::SwapField kAclSwap[] = {{offsetof(qos_iface_policy_class_match_acl_t, counter_2), 8, 5}};
constexpr krt::SwapField kHandleMatchSwap[] = {{offsetof(qos_iface_policy_class_match_handle_t, counter_2), 8, 5}};
// Two runs are needed because the handle and the parent, 17 to 33, lie between the value and the
// counters and are left as they are.
constexpr krt::SwapField kValueSwap[] = {{offsetof(qos_iface_policy_class_match_value_t, value), 4, 1},
                                         {offsetof(qos_iface_policy_class_match_value_t, counter_2), 8, 5}};
// Just the queue number. The nested shaper is a type of its own, with its own converter.
constexpr krt::SwapField kQueueSwap[] = {{offsetof(qos_base_iface_queue_t, number), 4, 1}};


} // namespace

// An adapter from the exported signature to the shared converter; the field table is all that
// varies.
#define QOS_BYTEORDER(name, fields)                                                                  \
    KRT_EXPORT int KRTinfo_##name##_convert_byteorder(void *o, int order) noexcept                  \
    {                                                                                                \
        return krt::std_convert_byteorder(o, order, fields);                                         \
    }
// Several types name the same table because their records have the same layout: the three base
// shapers, the two handle matches, and DSCP with MPLS EXP.
QOS_BYTEORDER(qos_base_iface_queue, kQueueSwap)
QOS_BYTEORDER(qos_base_iface_queue_shape, kBaseShapeSwap)
QOS_BYTEORDER(qos_base_iface_shape, kBaseShapeSwap)
QOS_BYTEORDER(qos_base_iface_rate_limit, kBaseShapeSwap)
QOS_BYTEORDER(qos_iface_policy_shape, kShapeSwap)
QOS_BYTEORDER(qos_iface_policy_class_shape, kClassShapeSwap)
QOS_BYTEORDER(qos_iface_policy_police, kPoliceSwap)
QOS_BYTEORDER(qos_iface_policy_class_match_acl, kAclSwap)
QOS_BYTEORDER(qos_iface_policy_class_match_apps, kHandleMatchSwap)
QOS_BYTEORDER(qos_iface_policy_class_match_protocol_nhrp, kHandleMatchSwap)
QOS_BYTEORDER(qos_iface_policy_class_match_dscp, kValueSwap)
QOS_BYTEORDER(qos_iface_policy_class_match_mpls_exp, kValueSwap)
KRT_EXPORT int KRTinfo_qos_base_iface_convert_byteorder(void *o, int order) noexcept
{
    // Interface records have no field table; the shared descriptor routine does the work for both
    // types.
    return krt::desc_swap(o, order);
}
KRT_EXPORT int KRTinfo_qos_iface_convert_byteorder(void *o, int order) noexcept
{
    return krt::desc_swap(o, order);
}

/* ---- Type declarations ---------------------------------------------------------------------- */

namespace
{

/* The traffic families' form of the build's "unsupported" traces. */
#define QOS_DECL_COMMON .unsupported_trace = krt::Trace::Debug, .short_unsupported_text = true

// Takes the member's name apart from its type, since the two policer members, input and output,
// share one type. The offset is a plain number and has to agree with the asserts at the top of the
// file.
#define QOS_M(mname, type, off)                                                                      \
    krt::MemberDecl{mname, off, KRTinfo_##type##_reflection_init, KRTinfo_init_##type, KRTinfo_type__##type}

/* A container's operation slots. */
#define QOS_LIST_OPS(name)                                                                           \
    krt::Ops                                                                                         \
    {                                                                                                \
        .search = KRTinfo_##name##_search, .create = KRTinfo_##name##_create,                        \
        .alloc = KRTinfo_##name##_alloc, .private_ = KRTinfo_##name##_private,                       \
        .container_gc = KRTinfo_##name##_gc, .container_prepare = KRTinfo_##name##_prepare,          \
        .clear = KRTinfo_##name##_clear, .filter_init = KRTinfo_##name##_filter_init,                \
        .filter_is_filtered_object = KRTinfo_##name##_filter_is_filtered_object                      \
    }
// The initialiser goes by position, so the order here must follow the members of krt::ElementDecl.
#define QOS_ELEMENT(name)                                                                            \
    krt::ElementDecl                                                                                 \
    {                                                                                                \
        KRTinfo_##name##_reflection_init, KRTinfo_init_##name, krt::size_##name,                     \
            KRTinfo_##name##_name_get, KRTinfo_##name##_name_set, KRTinfo_##name##_default_get       \
    }
// For types whose one operation is the byte order conversion; the other slots keep their defaults.
#define QOS_BYTEORDER_OPS(name) krt::Ops{.convert_byteorder = KRTinfo_##name##_convert_byteorder}

/* Zero the payload after the header (shapers, policers, matches). */
template <size_t Size> void zero_payload(void *o)
{
    // Starts behind the header, so the parent and the state that init put there survive. Size must
    // be that of the full record: with the base shaper's size the last two counters of the policy
    // shaper would not be cleared.
    memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, Size - KRTINFO_HDR_SIZE);
}

/* The three base shapers and the policy shaper: "handle" alone. */
constexpr krt::AttrDecl kHandleAttr[] = {KRT_ATTR(ATTR_UINT64, qos_base_shape_t, handle, "handle")};
// Written with qos_iface_t but used by both interface types, which the assert below makes valid.
constexpr krt::AttrDecl kVrfAttr[] = {KRT_ATTR(ATTR_STRING, qos_iface_t, vrf, "vrf")};
static_assert(offsetof(qos_iface_t, vrf) == offsetof(qos_base_iface_t, vrf));
// The parent and the three handles are what the host can set as attributes. The twelve counters
// are not among them.
constexpr krt::AttrDecl kPoliceAttrs[] = {
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_police_t, parent, "parent"),
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_police_t, conform_handle, "conform-handle"),
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_police_t, exceed_handle, "exceed-handle"),
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_police_t, violate_handle, "violate-handle"),
};
constexpr krt::AttrDecl kClassShapeAttrs[] = {
    KRT_ATTR(ATTR_BOOL, qos_iface_policy_class_shape_t, is_qdisc, "is_qdisc"),
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_class_shape_t, handle, "handle"),
};
/* The rule, DSCP and MPLS EXP records share these offsets. */
static_assert(offsetof(qos_iface_policy_class_match_acl_rule_t, handle) ==
              offsetof(qos_iface_policy_class_match_value_t, handle));
// Together with the assert before it, this lets the rule type use a table written in terms of the
// value record.
static_assert(offsetof(qos_iface_policy_class_match_acl_rule_t, parent) ==
              offsetof(qos_iface_policy_class_match_value_t, parent));
constexpr krt::AttrDecl kHandleParent17[] = {
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_class_match_value_t, handle, "handle"),
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_class_match_value_t, parent, "parent"),
};
// For the records without a number, where the handle comes directly behind the header at 13 and
// the parent at 21.
constexpr krt::AttrDecl kHandleParent13[] = {
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_class_match_handle_t, handle, "handle"),
    KRT_ATTR(ATTR_UINT64, qos_iface_policy_class_match_handle_t, parent, "parent"),
};

// The size is a parameter because the attribute table is shared but the records aren't equally
// long: 45 bytes for the base shapers and 61 for the policy shaper.
#define QOS_SHAPE_DECL(var, name, size)                                                              \
    const krt::TypeDecl var{.id = KRTinfo_type__##name,                                             \
                            .tag = #name,                                                            \
                            .kind = MAP,                                                             \
                            .attrs = kHandleAttr,                                                    \
                            .attr_base = 1,                                                          \
                            .ops = QOS_BYTEORDER_OPS(name),                                          \
                            QOS_DECL_COMMON,                                                         \
                            .payload_init = zero_payload<size>};

// Three of the four types share a structure yet keep separate ids and tags, so an object still
// tells which shaper it is.
QOS_SHAPE_DECL(kQueueShapeT, qos_base_iface_queue_shape, sizeof(qos_base_shape_t))
QOS_SHAPE_DECL(kBaseShapeT, qos_base_iface_shape, sizeof(qos_base_shape_t))
QOS_SHAPE_DECL(kRateLimitT, qos_base_iface_rate_limit, sizeof(qos_base_shape_t))
QOS_SHAPE_DECL(kPolicyShapeT, qos_iface_policy_shape, sizeof(qos_iface_policy_shape_t))

const krt::TypeDecl kPoliceT{.id = KRTinfo_type__qos_iface_policy_police,
                             .tag = "qos_iface_policy_police",
                             .kind = MAP,
                             .attrs = kPoliceAttrs,
                             .attr_base = 1,
                             .ops = QOS_BYTEORDER_OPS(qos_iface_policy_police),
                             QOS_DECL_COMMON,
                             .payload_init = zero_payload<sizeof(qos_iface_policy_police_t)>};

const krt::TypeDecl kClassShapeT{.id = KRTinfo_type__qos_iface_policy_class_shape,
                                 .tag = "qos_iface_policy_class_shape",
                                 .kind = MAP,
                                 .attrs = kClassShapeAttrs,
                                 .attr_base = 1,
                                 .ops = QOS_BYTEORDER_OPS(qos_iface_policy_class_shape),
                                 QOS_DECL_COMMON,
                                 .payload_init = zero_payload<sizeof(qos_iface_policy_class_shape_t)>};

/* The application and NHRP matches: inactive until the host sets them. */
#define QOS_HANDLE_MATCH_DECL(var, name)                                                             \
    const krt::TypeDecl var{.id = KRTinfo_type__##name,                                             \
                            .tag = #name,                                                            \
                            .kind = MAP,                                                             \
                            .attrs = kHandleParent13,                                                \
                            .attr_base = 1,                                                          \
                            .ops = QOS_BYTEORDER_OPS(name),                                          \
                            QOS_DECL_COMMON,                                                         \
                            .init_active = false,                                                    \
                            .payload_init = zero_payload<sizeof(qos_iface_policy_class_match_handle_t)>};
QOS_HANDLE_MATCH_DECL(kAppsT, qos_iface_policy_class_match_apps)
QOS_HANDLE_MATCH_DECL(kNhrpT, qos_iface_policy_class_match_protocol_nhrp)

void rule_init(void *o)
{
    // The number is left alone: key_store writes it right after init in list_create, and a fresh
    // element comes zeroed from calloc.
    auto *r = static_cast<qos_iface_policy_class_match_acl_rule_t *>(o);
    r->handle = 0;
    r->parent = 0;
}
const krt::TypeDecl kRuleT{.id = KRTinfo_type__qos_iface_policy_class_match_acl_rule,
                           .tag = "qos_iface_policy_class_match_acl_rule",
                           .kind = MAP,
                           .attrs = kHandleParent17,
                           .attr_base = 1,
                           QOS_DECL_COMMON,
                           .init_active = false,
                           .payload_init = rule_init};

void value_init(void *o)
{
    // The order matters: the mark goes in after the zeroing, which covers the value field as well.
    // Otherwise a fresh record would pass for "dscp 0".
    zero_payload<sizeof(qos_iface_policy_class_match_value_t)>(o);
    static_cast<qos_iface_policy_class_match_value_t *>(o)->value = kUnset;
}
#define QOS_VALUE_DECL(var, name)                                                                    \
    const krt::TypeDecl var{.id = KRTinfo_type__##name,                                             \
                            .tag = #name,                                                            \
                            .kind = MAP,                                                             \
                            .attrs = kHandleParent17,                                                \
                            .attr_base = 1,                                                          \
                            .ops = QOS_BYTEORDER_OPS(name),                                          \
                            QOS_DECL_COMMON,                                                         \
                            .init_active = false,                                                    \
                            .payload_init = value_init};
// Both kinds start out inactive and unset; list_create then stores the value and activates them.
QOS_VALUE_DECL(kDscpT, qos_iface_policy_class_match_dscp)
QOS_VALUE_DECL(kMplsExpT, qos_iface_policy_class_match_mpls_exp)

#define QOS_LIST_DECL(var, name, cap, elem)                                                          \
    const krt::TypeDecl var{.id = KRTinfo_type__##name,                                             \
                            .tag = #name,                                                            \
                            .kind = ANY_LIST,                                                        \
                            .capacity = cap,                                                         \
                            .element = QOS_ELEMENT(elem),                                            \
                            .ops = QOS_LIST_OPS(name),                                               \
                            QOS_DECL_COMMON};

} // namespace

// The types are defined from the leaves up to the root, so a member or element table refers to
// reflection and init functions that stand above it. A new nested type belongs before its owner.
KRT_DEFINE_TYPE(qos_base_iface_queue_shape, kQueueShapeT);
KRT_DEFINE_TYPE(qos_base_iface_shape, kBaseShapeT);
KRT_DEFINE_TYPE(qos_base_iface_rate_limit, kRateLimitT);
KRT_DEFINE_TYPE(qos_iface_policy_shape, kPolicyShapeT);
KRT_DEFINE_TYPE(qos_iface_policy_police, kPoliceT);
KRT_DEFINE_TYPE(qos_iface_policy_class_shape, kClassShapeT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_apps, kAppsT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_protocol_nhrp, kNhrpT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_acl_rule, kRuleT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_dscp, kDscpT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_mpls_exp, kMplsExpT);

/* The policer's default re-initialises whatever it is given. */
KRT_EXPORT int KRTinfo_qos_iface_policy_police_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(root, -1);
    // The parent is read from the header before init rewrites it, so the policer keeps its place
    // in the tree. The handles and counters go back to zero.
    KRTinfo_init_qos_iface_policy_police(o, krt::hdr_parent(o)); /* holds no list */
    return 0;
}

namespace
{
// The capacities repeat those of kRules, kDscps and kMplsExps and must be changed along with them.
QOS_LIST_DECL(kRulesT, qos_iface_policy_class_match_acl_rules, 1533, qos_iface_policy_class_match_acl_rule)
QOS_LIST_DECL(kDscpsT, qos_iface_policy_class_match_dscps, 8, qos_iface_policy_class_match_dscp)
QOS_LIST_DECL(kMplsExpsT, qos_iface_policy_class_match_mpls_exps, 8, qos_iface_policy_class_match_mpls_exp)
} // namespace
KRT_DEFINE_TYPE(qos_iface_policy_class_match_acl_rules, kRulesT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_dscps, kDscpsT);
KRT_DEFINE_TYPE(qos_iface_policy_class_match_mpls_exps, kMplsExpsT);

namespace
{
// The rule container starts at 85, behind the header, the 32-byte name and five counters: 13 + 32
// + 40.
const krt::MemberDecl kAclMembers[] = {
    QOS_M("qos_iface_policy_class_match_acl_rules", qos_iface_policy_class_match_acl_rules, 85)};
void acl_init(void *o)
{
    auto *a = static_cast<qos_iface_policy_class_match_acl_t *>(o);
    // One zero byte empties the name, since comparisons stop at the terminator. The rule container
    // is not touched here; it is declared as a member with an init of its own.
    a->name[0] = '\0';
    a->counter_2 = a->counter_3 = a->counter_4 = a->counter_6 = a->counter_7 = 0;
}
const krt::TypeDecl kAclT{.id = KRTinfo_type__qos_iface_policy_class_match_acl,
                          .tag = "qos_iface_policy_class_match_acl",
                          .kind = MAP,
                          .members = kAclMembers,
                          .member_base = 1,
                          .ops = QOS_BYTEORDER_OPS(qos_iface_policy_class_match_acl),
                          QOS_DECL_COMMON,
                          .init_active = false,
                          .payload_init = acl_init};
} // namespace
KRT_DEFINE_TYPE(qos_iface_policy_class_match_acl, kAclT);

namespace
{
QOS_LIST_DECL(kAclsT, qos_iface_policy_class_match_acls, 8, qos_iface_policy_class_match_acl)
}
KRT_DEFINE_TYPE(qos_iface_policy_class_match_acls, kAclsT);

namespace
{
// The offsets step by 77 for the three lists of eight slots and by 69 for the application match,
// up to 313.
const krt::MemberDecl kMatchMembers[] = {
    QOS_M("qos_iface_policy_class_match_acls", qos_iface_policy_class_match_acls, 13),
    QOS_M("qos_iface_policy_class_match_dscps", qos_iface_policy_class_match_dscps, 90),
    QOS_M("qos_iface_policy_class_match_mpls_exps", qos_iface_policy_class_match_mpls_exps, 167),
    QOS_M("qos_iface_policy_class_match_apps", qos_iface_policy_class_match_apps, 244),
    QOS_M("qos_iface_policy_class_match_protocol_nhrp", qos_iface_policy_class_match_protocol_nhrp, 313),
};
// Has no payload init, because the record consists of its five members alone. Unlike the class
// that owns it, it is not declared inactive.
const krt::TypeDecl kMatchT{.id = KRTinfo_type__qos_iface_policy_class_match,
                            .tag = "qos_iface_policy_class_match",
                            .kind = MAP,
                            .members = kMatchMembers,
                            .member_base = 1,
                            QOS_DECL_COMMON};
} // namespace
KRT_DEFINE_TYPE(qos_iface_policy_class_match, kMatchT);

namespace
{
// Both policers use the type qos_iface_policy_police; they differ by member name and offset, 141
// bytes apart.
const krt::MemberDecl kClassMembers[] = {
    QOS_M("qos_iface_policy_class_shape", qos_iface_policy_class_shape, 297),
    QOS_M("qos_iface_policy_police_input", qos_iface_policy_police, 359),
    QOS_M("qos_iface_policy_police_output", qos_iface_policy_police, 500),
    QOS_M("qos_iface_policy_class_match", qos_iface_policy_class_match, 641),
};
void class_init(void *o)
{
    static_cast<qos_iface_policy_class_t *>(o)->name[0] = '\0';
}
// Starts out inactive, so a class that has merely been initialised stays hidden from list_search
// until list_create activates it.
const krt::TypeDecl kClassT{.id = KRTinfo_type__qos_iface_policy_class,
                            .tag = "qos_iface_policy_class",
                            .kind = MAP,
                            .members = kClassMembers,
                            .member_base = 1,
                            QOS_DECL_COMMON,
                            .init_active = false,
                            .payload_init = class_init};
} // namespace
KRT_DEFINE_TYPE(qos_iface_policy_class, kClassT);

namespace
{
QOS_LIST_DECL(kClassesT, qos_iface_policy_classes, 3072, qos_iface_policy_class)
}
KRT_DEFINE_TYPE(qos_iface_policy_classes, kClassesT);

namespace
{
// The shaper and policers that apply to the whole policy lie behind the class container. Their
// offsets therefore move by 8 for each class slot added.
const krt::MemberDecl kPolicyMembers[] = {
    QOS_M("qos_iface_policy_classes", qos_iface_policy_classes, 865),
    QOS_M("qos_iface_policy_shape", qos_iface_policy_shape, 25454),
    QOS_M("qos_iface_policy_police_input", qos_iface_policy_police, 25515),
    QOS_M("qos_iface_policy_police_output", qos_iface_policy_police, 25656),
};
void policy_init(void *o)
{
    auto *p = static_cast<qos_iface_policy_t *>(o);
    // Empties the three words that make up the key. It must run before key_store, which
    // list_create ensures.
    p->name_policy[0] = p->input_policy[0] = p->input_class[0] = '\0';
}
const krt::TypeDecl kPolicyT{.id = KRTinfo_type__qos_iface_policy,
                             .tag = "qos_iface_policy",
                             .kind = MAP,
                             .members = kPolicyMembers,
                             .member_base = 1,
                             QOS_DECL_COMMON,
                             .init_active = false,
                             .payload_init = policy_init};
} // namespace
KRT_DEFINE_TYPE(qos_iface_policy, kPolicyT);

namespace
{
QOS_LIST_DECL(kPoliciesT, qos_iface_policies, 1024, qos_iface_policy)
}
KRT_DEFINE_TYPE(qos_iface_policies, kPoliciesT);

namespace
{
void iface_key_init(void *o)
{
    // Used by both interface types, hence the plain offsets: the descriptor at 13 and the 32 bytes
    // of vrf from 22 up to 54, where the first member begins. The empty descriptor has its own
    // setter, so this code needn't know its form.
    krt::iface_desc_set_empty(static_cast<char *>(o) + 13);
    memset(static_cast<char *>(o) + 22, 0, 32);
}
const krt::MemberDecl kIfaceMembers[] = {QOS_M("qos_iface_policies", qos_iface_policies, 54)};
// Attributes and members share one numbering: vrf takes 1 and the members start at 2. A second
// attribute would require member_base 3.
const krt::TypeDecl kIfaceT{.id = KRTinfo_type__qos_iface,
                            .tag = "qos_iface",
                            .kind = MAP,
                            .attrs = kVrfAttr,
                            .attr_base = 1,
                            .members = kIfaceMembers,
                            .member_base = 2,
                            .ops = QOS_BYTEORDER_OPS(qos_iface),
                            QOS_DECL_COMMON,
                            .init_active = false,
                            .payload_init = iface_key_init};
} // namespace
KRT_DEFINE_TYPE(qos_iface, kIfaceT);

namespace
{
QOS_LIST_DECL(kIfacesT, qos_ifaces, 32388, qos_iface)
}
KRT_DEFINE_TYPE(qos_ifaces, kIfacesT);

namespace
{
// The shaper follows the 4-byte queue number: 13 + 4 = 17.
const krt::MemberDecl kQueueMembers[] = {QOS_M("qos_base_iface_queue_shape", qos_base_iface_queue_shape, 17)};
// Has no payload init; the queue number is written by alloc, create or the name setter. All eight
// queues exist from the start, and being inactive is what marks one as not configured.
const krt::TypeDecl kQueueT{.id = KRTinfo_type__qos_base_iface_queue,
                            .tag = "qos_base_iface_queue",
                            .kind = MAP,
                            .members = kQueueMembers,
                            .member_base = 1,
                            .ops = QOS_BYTEORDER_OPS(qos_base_iface_queue),
                            QOS_DECL_COMMON,
                            .init_active = false};
} // namespace
KRT_DEFINE_TYPE(qos_base_iface_queue, kQueueT);

namespace
{
// An ARRAY, because its eight elements lie in the container itself. It has no private operation
// and no default getter; the number in the name already decides the position. The capacity matches
// the limits in queue_index and queue_search.
const krt::TypeDecl kQueuesT{.id = KRTinfo_type__qos_base_iface_queues,
                             .tag = "qos_base_iface_queues",
                             .kind = ARRAY,
                             .capacity = 8,
                             .element = {KRTinfo_qos_base_iface_queue_reflection_init, KRTinfo_init_qos_base_iface_queue,
                                         krt::size_qos_base_iface_queue, KRTinfo_qos_base_iface_queue_name_get,
                                         KRTinfo_qos_base_iface_queue_name_set},
                             .ops = {.search = KRTinfo_qos_base_iface_queues_search,
                                     .create = KRTinfo_qos_base_iface_queues_create,
                                     .alloc = KRTinfo_qos_base_iface_queues_alloc,
                                     .container_gc = KRTinfo_qos_base_iface_queues_gc,
                                     .container_prepare = KRTinfo_qos_base_iface_queues_prepare,
                                     .clear = KRTinfo_qos_base_iface_queues_clear,
                                     .filter_init = KRTinfo_qos_base_iface_queues_filter_init,
                                     .filter_is_filtered_object = KRTinfo_qos_base_iface_queues_filter_is_filtered_object},
                             QOS_DECL_COMMON};
} // namespace
KRT_DEFINE_TYPE(qos_base_iface_queues, kQueuesT);

namespace
{
// The 509 bytes between 99 and 608 are the queue array. The interface shaper lies before it and
// the rate limit behind it.
const krt::MemberDecl kBaseIfaceMembers[] = {
    QOS_M("qos_base_iface_shape", qos_base_iface_shape, 54),
    QOS_M("qos_base_iface_queues", qos_base_iface_queues, 99),
    QOS_M("qos_base_iface_rate_limit", qos_base_iface_rate_limit, 608),
};
// Shares the vrf attribute, the numbering and the init with kIfaceT; what differs are the members.
const krt::TypeDecl kBaseIfaceT{.id = KRTinfo_type__qos_base_iface,
                                .tag = "qos_base_iface",
                                .kind = MAP,
                                .attrs = kVrfAttr,
                                .attr_base = 1,
                                .members = kBaseIfaceMembers,
                                .member_base = 2,
                                .ops = QOS_BYTEORDER_OPS(qos_base_iface),
                                QOS_DECL_COMMON,
                                .init_active = false,
                                .payload_init = iface_key_init};
} // namespace
KRT_DEFINE_TYPE(qos_base_iface, kBaseIfaceT);

namespace
{
// The capacity is the same 32388 as in kBaseIfaces, and it fixes the offset of qos_ifaces in the
// root.
QOS_LIST_DECL(kBaseIfacesT, qos_base_ifaces, 32388, qos_base_iface)
}
KRT_DEFINE_TYPE(qos_base_ifaces, kBaseIfacesT);

namespace
{
// The two interface trees hang side by side under the root. The second offset follows from the
// capacity of the first list, as checked at the top of the file.
const krt::MemberDecl kQosMembers[] = {
    QOS_M("qos_base_ifaces", qos_base_ifaces, 13),
    QOS_M("qos_ifaces", qos_ifaces, 259130),
};
const krt::TypeDecl kQosT{.id = KRTinfo_type__qos,
                          .tag = "qos",
                          .kind = MAP,
                          .members = kQosMembers,
                          .member_base = 1,
                          QOS_DECL_COMMON};
} // namespace
// The root comes last, when both of its containers are defined.
KRT_DEFINE_TYPE(qos, kQosT);
