/*
 * Bridges and their communities, as another daemon of the device describes
 * them in /var/lib/zodu/sw-communities.json: each bridge with its location
 * and communities, each community with its VLAN, domain and members. The
 * prepare reads the whole file on every request and rebuilds the three
 * nested lists.
 */
#include "KRTinfo_bridges.h"

#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "layer2/KRTinfo_layer2.h"
#include "lh.h"

#include <cJSON.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#pragma pack(push, 1)
// The file's records are packed to one byte, so a field may sit at an unaligned address.
// Descriptors are therefore moved with memcpy and never used through a typed pointer into the
// record.
typedef struct bridge_community_member_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
} bridge_community_member_t;

// Holds pointers to members, each in its own block. The pointer array itself is part of the
// record: with 8-byte pointers, 5000 slots take 40000 bytes even when the list is empty.
typedef struct bridge_community_members_s {
    KRTinfo_object_hdr_t hdr;
    bridge_community_member_t *element[5000];
} bridge_community_members_t;

// The member list is embedded by value, so it lives and dies with the community's block, while the
// members its slots point to must be released separately before that block goes.
typedef struct bridge_community_s {
    KRTinfo_object_hdr_t hdr;
    char domain[246];
    uint32_t vlan;
    bridge_community_members_t members;
} bridge_community_t;

// A slot that is null is free. Clearing leaves holes, so readers have to walk all 2000 slots and
// not stop at the first null.
typedef struct bridge_communities_s {
    KRTinfo_object_hdr_t hdr;
    bridge_community_t *element[2000];
} bridge_communities_t;

// The outermost element. Its embedded communities list starts the same kind of ownership chain as
// in a community: bridge, then community, then member.
typedef struct bridge_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    char location[33];
    bridge_communities_t communities;
} bridge_t;

typedef struct bridges_s {
    KRTinfo_object_hdr_t hdr;
    bridge_t *element[500];
} bridges_t;

// `domain` is the text to look for and `full` picks exact comparison over a substring search. An
// empty `domain` means that nothing is filtered out.
typedef struct KRTinfo_bridge_communities_filter_s {
    uint8_t active;
    uint8_t full;
    char domain[246];
} KRTinfo_bridge_communities_filter_t;
#pragma pack(pop)

// These checks pin the packed layouts to the sizes and offsets published as krt constants. Adding,
// resizing or moving a field stops the build until the matching constant is changed as well.
static_assert(sizeof(bridge_community_member_t) == krt::size_bridge_community_member);
static_assert(sizeof(bridge_community_members_t) == krt::size_bridge_community_members);
static_assert(sizeof(bridge_community_t) == krt::size_bridge_community);
static_assert(offsetof(bridge_community_t, vlan) == krt::kCommunityVlan);
static_assert(offsetof(bridge_community_t, members) == krt::kCommunityMembers);
static_assert(sizeof(bridge_communities_t) == krt::size_bridge_communities);
static_assert(sizeof(bridge_t) == krt::size_bridge);
static_assert(offsetof(bridge_t, location) == krt::kBridgeLocation);
static_assert(offsetof(bridge_t, communities) == krt::kBridgeCommunities);
static_assert(sizeof(bridges_t) == krt::size_bridges);
// 1 byte for `active`, 1 for `full` and 246 for `domain` give 248.
static_assert(sizeof(KRTinfo_bridge_communities_filter_t) == 248);

namespace
{

// These must stay equal to the array lengths in the structs above. They bound each slot loop and
// each container description here, so a larger value would run past the element array.
constexpr size_t kBridges = 500, kCommunities = 2000, kMembers = 5000;
constexpr const char *kStateFile = "/var/lib/zodu/sw-communities.json";

// Each record is tied to its type id by a registrar below. The filter functions get a record
// through their `filter` pointer and do not name these globals.
krt::l2::TextFilterRecord g_bridges_filter, g_members_filter;
KRTinfo_bridge_communities_filter_t g_communities_filter;
const krt::FilterRegistrar reg_bridges(KRTinfo_type__bridges, &g_bridges_filter);
const krt::FilterRegistrar reg_communities(KRTinfo_type__bridge_communities, &g_communities_filter);
const krt::FilterRegistrar reg_members(KRTinfo_type__bridge_community_members, &g_members_filter);

// Gives the byte address of a field without forming a typed pointer to it, which suits the memcpy
// and packed_get/packed_put accesses that packed fields need.
#define BR_AT(e, T, field) (reinterpret_cast<char *>(e) + offsetof(T, field))

/* A name stored nowhere: the argument checks of the name setters. */
bool name_arg_ok(const void *o, const char *name, const char *func)
{
    KRT_ARG_CHECK(func, o, false);
    KRT_ARG_CHECK(func, name, false);
    // An empty name is refused before any parser sees it, so a setter that fails here has not
    // touched its object.
    if (name[0] == '\0') {
        krt::log_is_le(func, __LINE__, "strlen(name)", 0, 0);
        return false;
    }
    return true;
}

/* The configuration form of the descriptor at `at` into a static buffer. */
char *desc_name(const void *at, char (&buf)[48], const char *fail, const char *func)
{
    // `at` points into a packed record, so the descriptor is copied to an aligned local before it
    // is handed on.
    KRTconfig_iface_desc_t d;
    memcpy(&d, at, sizeof d);
    if (KRTconfig_iface_stringize_desc(&d, KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0) {
        krt::trace(krt::Trace::Debug, func, "%s", fail);
        return nullptr;
    }
    return buf;
}

// Shared by members and bridges, whose only field to convert is the descriptor at `off`. Order
// 1234 leaves the object as it is; any other order swaps the descriptor in place.
int desc_swap(void *o, int order, uint64_t off)
{
    KRT_ARG_CHECK("convert_byteorder", o, 0);
    if (order == 1234)
        return 0;
    KRTconfig_iface_desc_t d;
    memcpy(&d, static_cast<char *>(o) + off, sizeof d);
    KRTconfig_iface_desc_t_bswap(&d);
    memcpy(static_cast<char *>(o) + off, &d, sizeof d);
    return 0;
}

/* The first active slot whose element name equals `name`. */
int search_by_name(void *o, size_t capacity, const char *name, KRTobject_name_get_fn get)
{
    // The scan covers the full capacity because free slots and inactive elements can lie between
    // active ones. With equal names the lowest slot wins.
    for (size_t i = 0; i < capacity; ++i) {
        void *e = krt::slot_get(o, i);
        if (!e || !krt::hdr_active(e))
            continue;
        // The getters return a static buffer that each call rewrites, so `name` must not be a
        // pointer obtained from the same getter. A null result, from a descriptor that has no text
        // form, counts as no match.
        const char *n = get(e);
        if (n && strcmp(n, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

/* The interface-list test of the bridges and the members. */
int list_filter_test(void *filter, void *o, uint64_t desc_off, const char *func)
{
    KRT_ARG_CHECK(func, filter, 0);
    KRT_ARG_CHECK(func, o, 0);
    krt::l2::TextFilterRecord rec;
    memcpy(&rec, filter, sizeof rec);
    // Without an active filter text the answer is 0, which keeps the object in the listing.
    if (!rec.active || !rec.str)
        return 0;
    return krt::iface_list_test(func, rec.str, static_cast<char *>(o) + desc_off, 512);
}

} // namespace

// Lowers the string in place and returns the same pointer, so the argument must be writable. The
// communities filter relies on it to compare domains without regard to case.
KRT_EXPORT char *strlwr(char *s) noexcept
{
    KRT_ARG(s, nullptr);
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    for (char *p = s; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return s;
}

/* ---- bridge_community_member ------------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_bridge_community_member_name_get(void *o) noexcept
{
    // The result stays valid only until the next call of this function; a caller that needs two
    // member names at once has to copy the first.
    static char buf[48];
    KRT_ARG(o, nullptr);
    return desc_name(BR_AT(o, bridge_community_member_t, desc), buf, "KRTconfig_iface_stringize_desc failed",
                     __func__);
}

// Parses into a local descriptor that starts out empty and copies it over only on success, so a
// bad name leaves the member unchanged and no part of the old descriptor survives a good one.
KRT_EXPORT int KRTinfo_bridge_community_member_name_set(void *o, const char *name) noexcept
{
    if (!name_arg_ok(o, name, __func__))
        return -1;
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_iface_parse_desc_try(name, &d) != 0) {
        KRT_DBG("KRTconfig_iface_parse_desc_try failed for '%s", name);
        return -1;
    }
    memcpy(BR_AT(o, bridge_community_member_t, desc), &d, sizeof d);
    return 0;
}

// The descriptor is the only payload of a member, so this is the whole conversion.
KRT_EXPORT int KRTinfo_bridge_community_member_convert_byteorder(void *o, int order) noexcept
{
    return desc_swap(o, order, offsetof(bridge_community_member_t, desc));
}

KRT_EXPORT int KRTinfo_bridge_community_member_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__bridge_community_member, KRTinfo_init_bridge_community_member, o,
                                 root, err, __func__);
}

namespace
{
// Runs as the type's payload_init, so a new member starts with the empty descriptor instead of raw
// bytes.
void member_defaults(void *o)
{
    krt::iface_desc_set_empty(BR_AT(o, bridge_community_member_t, desc));
}
const krt::TypeDecl kMember{.id = KRTinfo_type__bridge_community_member,
                            .tag = "bridge_community_member",
                            .kind = OBJECT,
                            .ops = {.convert_byteorder = KRTinfo_bridge_community_member_convert_byteorder},
                            .unsupported_trace = krt::Trace::Debug,
                            .short_unsupported_text = true,
                            .init_active = false,
                            .payload_init = member_defaults};
} // namespace

KRT_DEFINE_TYPE(bridge_community_member, kMember);

/* ---- bridge_community_members ------------------------------------------------------------- */

namespace
{
// Drives both create and clear of this list. It has no on_free hook because a member owns nothing
// beyond its own block.
const krt::ContainerSpec kMembersSpec{.capacity = kMembers,
                                      .elem_size = sizeof(bridge_community_member_t),
                                      .elem_init = KRTinfo_init_bridge_community_member,
                                      .name_get = KRTinfo_bridge_community_member_name_get,
                                      .elem_text = "*member",
                                      .limit_text = "reached the limit of the number of bridge community members",
                                      .malloc_expr = "members->element[idx]",
                                      .clear_trace = true};
} // namespace

// Compares configuration-form text, so `name` has to be spelled exactly as the name getter prints
// it. `root` is checked but not used for the lookup.
KRT_EXPORT int KRTinfo_bridge_community_members_search(void *o, const char *name, void *root) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    return search_by_name(o, kMembers, name, KRTinfo_bridge_community_member_name_get);
}

// Returns the slot index of the new member, or a negative value on failure. `root` is not checked
// here, and the fill from the state file passes null for it.
KRT_EXPORT int KRTinfo_bridge_community_members_create(void *o, const char *name, void *root,
                                                       KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(err, -1);
    KRT_DBG("'%s'", name);
    return krt::std_first_free_create(kMembersSpec, __func__, o, name, root, err);
}

KRT_EXPORT int KRTinfo_bridge_community_members_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kMembersSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_bridge_community_members_filter_init(void *filter, char *str) noexcept
{
    return krt::l2::text_filter_init(__func__, filter, str);
}

// Matches on the member's own descriptor, with the same interface-list test that the bridges use.
KRT_EXPORT int KRTinfo_bridge_community_members_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(o, 0);
    return list_filter_test(filter, o, offsetof(bridge_community_member_t, desc), __func__);
}

namespace
{
// Has neither prepare nor gc: the list is filled while its bridge is being read and emptied when
// its community is cleared.
const krt::TypeDecl kMembers_{
    .id = KRTinfo_type__bridge_community_members,
    .tag = "bridge_community_members",
    .kind = ANY_LIST,
    .capacity = kMembers,
    .element = {KRTinfo_bridge_community_member_reflection_init, KRTinfo_init_bridge_community_member,
                sizeof(bridge_community_member_t), KRTinfo_bridge_community_member_name_get,
                KRTinfo_bridge_community_member_name_set},
    .ops = {.search = KRTinfo_bridge_community_members_search,
            .create = KRTinfo_bridge_community_members_create,
            .clear = KRTinfo_bridge_community_members_clear,
            .filter_init = KRTinfo_bridge_community_members_filter_init,
            .filter_is_filtered_object = KRTinfo_bridge_community_members_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true};
} // namespace

KRT_DEFINE_TYPE(bridge_community_members, kMembers_);

/* ---- bridge_community ---------------------------------------------------------------------- */

KRT_EXPORT char *KRTinfo_bridge_community_name_get(void *o) noexcept
{
    // 252 bytes hold a four-digit VLAN, a space, 246 characters of domain and the terminator: 4 +
    // 1 + 246 + 1. Anything longer is cut by snprintf.
    static char buf[252];
    KRT_ARG(o, nullptr);
    char domain[247];
    krt::str_store(domain, sizeof domain, BR_AT(o, bridge_community_t, domain));
    // VLAN 100 with domain "lan" gives "100 lan", the form that the name setter takes apart again
    // and that the search compares.
    snprintf(buf, sizeof buf, "%d %s",
             static_cast<int>(krt::packed_get<uint32_t>(BR_AT(o, bridge_community_t, vlan))), domain);
    return buf;
}

// Reverses the getter's "VLAN domain" form and writes straight into the community, without a local
// copy as the descriptor setters use.
KRT_EXPORT int KRTinfo_bridge_community_name_set(void *o, const char *name) noexcept
{
    if (!name_arg_ok(o, name, __func__))
        return -1;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the C prefixes, so "100 lan" and "0x64 lan" both give 100, while "010 lan"
    // gives 8. With no leading number strtol returns 0, and that is what gets stored.
    const long v = strtol(name, &end, 0);
    krt::packed_put<uint32_t>(BR_AT(o, bridge_community_t, vlan), static_cast<uint32_t>(v));
    // `end` rests on the separator, so end + 1 is the start of the domain: "lan" in "100 lan". For
    // a bare "100", or for text without a leading number, the domain keeps its old value.
    if (end != name && *end != '\0')
        krt::str_store(BR_AT(o, bridge_community_t, domain), 246, end + 1);
    return 0;
}

// Only the VLAN is a multi-byte number here. The domain is plain text, and the embedded member
// list is not touched by this call.
KRT_EXPORT int KRTinfo_bridge_community_convert_byteorder(void *o, int order) noexcept
{
    KRT_ARG(o, 0);
    if (order != 1234)
        krt::swap_field(o, offsetof(bridge_community_t, vlan), 4);
    return 0;
}

KRT_EXPORT int KRTinfo_bridge_community_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__bridge_community, KRTinfo_init_bridge_community, o, root, err,
                                 __func__);
}

namespace
{
// Clears the whole domain field, not just its first byte. The fill from the state file leans on
// these defaults when a key is absent or unusable.
void community_defaults(void *o)
{
    memset(BR_AT(o, bridge_community_t, domain), 0, 246);
    krt::packed_put<uint32_t>(BR_AT(o, bridge_community_t, vlan), 0);
}
// Describes the embedded list by its offset within the community, so the offset must keep pointing
// at `members` if fields are added before it.
constexpr krt::MemberDecl kCommunityMembers[] = {
    {"members", offsetof(bridge_community_t, members), KRTinfo_bridge_community_members_reflection_init,
     KRTinfo_init_bridge_community_members, KRTinfo_type__bridge_community_members},
};
const krt::TypeDecl kCommunity{.id = KRTinfo_type__bridge_community,
                               .tag = "bridge_community",
                               .kind = MAP,
                               .members = kCommunityMembers,
                               .member_base = 1,
                               .ops = {.convert_byteorder = KRTinfo_bridge_community_convert_byteorder},
                               .unsupported_trace = krt::Trace::Debug,
                               .short_unsupported_text = true,
                               .init_active = false,
                               .payload_init = community_defaults};
} // namespace

KRT_DEFINE_TYPE(bridge_community, kCommunity);

/* ---- bridge_communities ---------------------------------------------------------------------- */

namespace
{
/* A community's members go first, through their own clear. */
void free_members(void *, size_t, void *community)
{
    // The list is part of the community's block and is not freed itself; only the members behind
    // its slots are.
    void *members = static_cast<char *>(community) + offsetof(bridge_community_t, members);
    // The hook receives no error object, so the inner clears report into this local one and their
    // errors go no further than the trace.
    KRTinfo_err_t err;
    krt::err_reset(&err);
    // A member that cannot be cleared is traced and the loop goes on, so one failure does not hold
    // back the remaining slots.
    for (size_t i = 0; i < kMembers; ++i)
        if (krt::slot_get(members, i) && KRTinfo_bridge_community_members_clear(members, static_cast<int>(i), &err))
            krt::trace(krt::Trace::Debug, "KRTinfo_bridge_communities_clear", "can't remove inner object, idx: %d",
                       static_cast<int>(i));
}
// on_free links the two levels: without it, clearing a community would drop the only pointers to
// its members and leak them.
const krt::ContainerSpec kCommunitiesSpec{.capacity = kCommunities,
                                          .elem_size = sizeof(bridge_community_t),
                                          .elem_init = KRTinfo_init_bridge_community,
                                          .name_get = KRTinfo_bridge_community_name_get,
                                          .elem_text = "*community",
                                          .limit_text = "reached the limit of the number of community",
                                          .malloc_expr = "communities->element[idx]",
                                          .clear_trace = true,
                                          .on_free = free_members};
} // namespace

// The comparison is on the printed form, so "100 lan" can match where "0x64 lan" cannot, although
// the name setter reads both as VLAN 100.
KRT_EXPORT int KRTinfo_bridge_communities_search(void *o, const char *name, void *root) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    return search_by_name(o, kCommunities, name, KRTinfo_bridge_community_name_get);
}

// Unlike the other two create calls, this one accepts a null name: the state-file fill takes a
// slot first and then writes VLAN and domain itself.
KRT_EXPORT int KRTinfo_bridge_communities_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The empty string stands in for a null name, because printing null through %s is undefined.
    KRT_DBG("'%s'", name ? name : "");
    return krt::std_first_free_create(kCommunitiesSpec, __func__, o, name, root, err);
}

KRT_EXPORT int KRTinfo_bridge_communities_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kCommunitiesSpec, __func__, o, idx, err);
}

// Accepts "include <text>" for a substring match without regard to case and "full <text>" for an
// exact one. Any other string still returns 0 and stores an all-zero record, which filters nothing
// out.
KRT_EXPORT int KRTinfo_bridge_communities_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(str, -1);
    KRT_ARG(filter, -1);
    KRT_DBG("filter string = '%s'", str);
    // Built in a zeroed local and copied out whole, so nothing of an earlier filter remains in the
    // caller's record.
    KRTinfo_bridge_communities_filter_t rec{};
    if (strncmp(str, "include ", 8) == 0) {
        rec.active = 1;
        krt::str_store(rec.domain, sizeof rec.domain, str + 8);
        // Lowered once here, so the test has to lower only the community's domain. The "full" form
        // keeps its case, since that comparison is exact.
        strlwr(rec.domain);
    } else if (strncmp(str, "full ", 5) == 0) {
        rec.active = 1;
        rec.full = 1;
        krt::str_store(rec.domain, sizeof rec.domain, str + 5);
    }
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

// Returns 1 to leave the community out and 0 to keep it. With "include Corp", the domain
// "CORP.lab" is kept; with "full Corp" it is left out, as is "corp".
KRT_EXPORT int KRTinfo_bridge_communities_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(o, 0);
    KRT_ARG(filter, 0);
    KRTinfo_bridge_communities_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    // Forces a terminator so that strcmp and strstr stop inside the record whatever bytes the
    // caller's filter held.
    rec.domain[sizeof rec.domain - 1] = '\0';
    // The decision rests on the text, not on `active`, so "include " with nothing after it also
    // keeps every community.
    if (rec.domain[0] == '\0')
        return 0;
    // Works on a copy, because strlwr would otherwise change the domain stored in the object.
    char domain[247];
    krt::str_store(domain, sizeof domain, BR_AT(o, bridge_community_t, domain));
    if (rec.full)
        return strcmp(rec.domain, domain) == 0 ? 0 : 1;
    strlwr(domain);
    return strstr(domain, rec.domain) ? 0 : 1;
}

namespace
{
const krt::TypeDecl kCommunities_{
    .id = KRTinfo_type__bridge_communities,
    .tag = "bridge_communities",
    .kind = ANY_LIST,
    .capacity = kCommunities,
    .element = {KRTinfo_bridge_community_reflection_init, KRTinfo_init_bridge_community, sizeof(bridge_community_t),
                KRTinfo_bridge_community_name_get, KRTinfo_bridge_community_name_set},
    .ops = {.search = KRTinfo_bridge_communities_search,
            .create = KRTinfo_bridge_communities_create,
            .clear = KRTinfo_bridge_communities_clear,
            .filter_init = KRTinfo_bridge_communities_filter_init,
            .filter_is_filtered_object = KRTinfo_bridge_communities_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true};
} // namespace

KRT_DEFINE_TYPE(bridge_communities, kCommunities_);

/* ---- bridge ------------------------------------------------------------------------------------ */

KRT_EXPORT char *KRTinfo_bridge_name_get(void *o) noexcept
{
    // Separate from the member getter's buffer, so a bridge name and a member name can be held at
    // the same time; a second bridge name overwrites the first.
    static char buf[48];
    KRT_ARG(o, nullptr);
    return desc_name(BR_AT(o, bridge_t, desc), buf, "can't stringize desc", __func__);
}

// Unlike the member setter, parsing starts from the bridge's current descriptor, not from an empty
// one. It still works on a copy, so a name that fails to parse leaves the bridge as it was.
KRT_EXPORT int KRTinfo_bridge_name_set(void *o, const char *name) noexcept
{
    if (!name_arg_ok(o, name, __func__))
        return -1;
    KRTconfig_iface_desc_t d;
    memcpy(&d, BR_AT(o, bridge_t, desc), sizeof d);
    if (KRTconfig_iface_parse_desc_try(name, &d) != 0) {
        KRT_DBG("parse desc error for '%s'", name);
        return -1;
    }
    memcpy(BR_AT(o, bridge_t, desc), &d, sizeof d);
    return 0;
}

KRT_EXPORT int KRTinfo_bridge_convert_byteorder(void *o, int order) noexcept
{
    return desc_swap(o, order, offsetof(bridge_t, desc));
}

KRT_EXPORT int KRTinfo_bridge_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__bridge, KRTinfo_init_bridge, o, root, err, __func__);
}

namespace
{
// Gives an empty descriptor and an empty location, which is what a bridge keeps when the state
// file has no location for it.
void bridge_defaults(void *o)
{
    krt::iface_desc_set_empty(BR_AT(o, bridge_t, desc));
    memset(BR_AT(o, bridge_t, location), 0, 33);
}
constexpr krt::MemberDecl kBridgeMembers[] = {
    {"communities", offsetof(bridge_t, communities), KRTinfo_bridge_communities_reflection_init,
     KRTinfo_init_bridge_communities, KRTinfo_type__bridge_communities},
};
const krt::TypeDecl kBridge{.id = KRTinfo_type__bridge,
                            .tag = "bridge",
                            .kind = MAP,
                            .members = kBridgeMembers,
                            .member_base = 1,
                            .ops = {.convert_byteorder = KRTinfo_bridge_convert_byteorder},
                            .unsupported_trace = krt::Trace::Debug,
                            .short_unsupported_text = true,
                            .init_active = false,
                            .payload_init = bridge_defaults};
} // namespace

KRT_DEFINE_TYPE(bridge, kBridge);

/* ---- bridges ------------------------------------------------------------------------------------ */

namespace
{
// Top of the release chain: each community cleared here first clears its own members through
// free_members. Calling the public clear, not freeing the blocks directly, is what keeps the third
// level from leaking.
void free_communities(void *, size_t, void *bridge)
{
    void *communities = static_cast<char *>(bridge) + offsetof(bridge_t, communities);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    // As with members, a community that fails to clear is traced and the rest are still tried.
    for (size_t i = 0; i < kCommunities; ++i)
        if (krt::slot_get(communities, i) &&
            KRTinfo_bridge_communities_clear(communities, static_cast<int>(i), &err) != 0)
            krt::trace(krt::Trace::Debug, "KRTinfo_bridges_clear", "can't remove inner object, idx: %d",
                       static_cast<int>(i));
}
const krt::ContainerSpec kBridgesSpec{.capacity = kBridges,
                                      .elem_size = sizeof(bridge_t),
                                      .elem_init = KRTinfo_init_bridge,
                                      .name_get = KRTinfo_bridge_name_get,
                                      .elem_text = "*bridge",
                                      .limit_text = "reached the limit of the number of bridge",
                                      .malloc_expr = "bridges->element[idx]",
                                      .clear_trace = true,
                                      .on_free = free_communities};

// Resets the descriptor before parsing, so the result depends on the name alone and not on what
// the caller's variable held.
bool parse_config_name(const char *name, KRTconfig_iface_desc_t *d, const char *func)
{
    *d = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_iface_parse_desc_try(name, d) != 0) {
        krt::trace(krt::Trace::Debug, func, "parse desc failed on dev '%s'", name);
        return false;
    }
    return true;
}
} // namespace

// Compares parsed descriptors where the two inner lists compare text, so any spelling that parses
// to the same descriptor finds the bridge. A name that does not parse gives -1, the same as a
// bridge that is not there.
KRT_EXPORT int KRTinfo_bridges_search(void *o, const char *name, void *root) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    KRTconfig_iface_desc_t want;
    if (!parse_config_name(name, &want, __func__))
        return -1;
    for (size_t i = 0; i < kBridges; ++i) {
        void *e = krt::slot_get(o, i);
        if (!e || !krt::hdr_active(e))
            continue;
        KRTconfig_iface_desc_t d;
        memcpy(&d, BR_AT(e, bridge_t, desc), sizeof d);
        if (KRTconfig_iface_desc_cmp(&d, &want) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

KRT_EXPORT int KRTinfo_bridges_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(err, -1);
    KRT_DBG("'%s'", name);
    // Parsed only to turn down a bad name before a slot is taken; the descriptor itself is
    // dropped, and the state-file fill stores it afterwards through KRTinfo_bridge_name_set.
    KRTconfig_iface_desc_t d;
    if (!parse_config_name(name, &d, __func__))
        return -1;
    return krt::std_first_free_create(kBridgesSpec, __func__, o, name, root, err);
}

KRT_EXPORT int KRTinfo_bridges_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kBridgesSpec, __func__, o, idx, err);
}

// Empties the list, and through the on_free hooks everything below it. Results of the single
// clears are ignored, so past the argument checks it returns 0 even if a slot could not be
// released.
KRT_EXPORT int KRTinfo_bridges_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_DBG("%s", "");
    for (size_t i = 0; i < kBridges; ++i)
        if (krt::slot_get(o, i))
            (void)KRTinfo_bridges_clear(o, static_cast<int>(i), err);
    return 0;
}

KRT_EXPORT int KRTinfo_bridges_filter_init(void *filter, char *str) noexcept
{
    return krt::l2::text_filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_bridges_filter_is_filtered_object(void *filter, void *o) noexcept
{
    return list_filter_test(filter, o, offsetof(bridge_t, desc), __func__);
}

/* ---- The state file ------------------------------------------------------------------------------ */

namespace
{

/* A value that is absent or of another JSON type is passed over (the
 * optional keys); the required ones fail with the Part's texts. */
const cJSON *item(const cJSON *o, const char *key)
{
    // Returns null for an absent key. The cJSON_Is... tests give false for null, so callers can
    // test the type directly without a null check first.
    return cJSON_GetObjectItemCaseSensitive(o, key);
}

// Strict, unlike the optional keys around it: one entry that is not a string, or a name that does
// not parse, fails the whole fill with -1. Members added before that stay in the list.
int fill_members(void *members, const cJSON *list, KRTinfo_err_t *err, const char *func)
{
    const cJSON *m;
    cJSON_ArrayForEach(m, list)
    {
        if (!cJSON_IsString(m) || !m->valuestring) {
            krt::trace(krt::Trace::Debug, func, "member is not a name");
            return -1;
        }
        const int idx = KRTinfo_bridge_community_members_create(members, m->valuestring, nullptr, err);
        if (idx < 0) {
            krt::trace(krt::Trace::Debug, func, "KRTinfo_bridges_create_bridge failed");
            return -1;
        }
        // The file's names go through KRTconfig_ifname_parse_desc_try, not the configuration-form
        // parser of the name setter, so the descriptor is parsed here and written into the new
        // slot directly.
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(m->valuestring, &d) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed for '%s'", m->valuestring);
            return -1;
        }
        memcpy(BR_AT(krt::slot_get(members, static_cast<size_t>(idx)), bridge_community_member_t, desc), &d,
               sizeof d);
    }
    return 0;
}

int fill_communities(void *communities, const cJSON *list, KRTinfo_err_t *err, const char *func)
{
    const cJSON *c;
    cJSON_ArrayForEach(c, list)
    {
        // Repeated on each pass because the work can be long: 500 bridges with 2000 communities
        // each make 1000000 passes.
        KRTinfo_wd_send_alive(50);
        const int idx = KRTinfo_bridge_communities_create(communities, nullptr, nullptr, err);
        if (idx < 0) {
            krt::trace(krt::Trace::Debug, func, "KRTinfo_bridges_create_bridge failed");
            return -1;
        }
        void *e = krt::slot_get(communities, static_cast<size_t>(idx));
        // The slot has already been taken by now, so an entry that is not an object still leaves a
        // community in the list, just without values from the file.
        if (!cJSON_IsObject(c))
            continue;
        const cJSON *vlan = item(c, "vlan");
        // The range is tested before the cast because converting a double outside uint32_t is
        // undefined. -1 and 4294967296 are passed over and the VLAN is left alone, while 100.7 is
        // stored as 100.
        if (cJSON_IsNumber(vlan) && std::isfinite(vlan->valuedouble) && vlan->valuedouble >= 0 &&
            vlan->valuedouble <= UINT32_MAX)
            krt::packed_put<uint32_t>(BR_AT(e, bridge_community_t, vlan), static_cast<uint32_t>(vlan->valuedouble));
        const cJSON *domain = item(c, "domain");
        if (cJSON_IsString(domain) && domain->valuestring)
            krt::str_store(BR_AT(e, bridge_community_t, domain), 246, domain->valuestring);
        const cJSON *members = item(c, "members");
        // A missing list, or one of another type, is accepted; a list that is present but has a
        // bad entry fails the request.
        if (cJSON_IsArray(members) &&
            fill_members(BR_AT(e, bridge_community_t, members), members, err, func) != 0)
            return -1;
    }
    return 0;
}

} // namespace

/* The state file's text (cJSON) into the lists. */
int krt::bridges_fill(void *o, const char *text, size_t len, KRTinfo_err_t *err) noexcept
{
    // Messages carry the prepare's name even from the helpers, which receive it as `func`.
    const char *func = "KRTinfo_bridges_prepare";
    // The length bounds the parse, so the text does not have to end in a null byte.
    cJSON *root = cJSON_ParseWithLength(text, len);
    if (!root) {
        krt::log_ptr_null(func, __LINE__, "root_json");
        return -1;
    }
    // Frees the tree on every way out, including the early failures. All strings read below belong
    // to it, so they have to be copied into the records and not kept as pointers.
    struct Del {
        cJSON *j;
        ~Del() { cJSON_Delete(j); }
    } del{root};
    const cJSON *bridges = cJSON_IsObject(root) ? item(root, "bridges") : nullptr;
    // Fails both when the root is no object and when "bridges" is missing or no array. An empty
    // array is valid and gives an empty list.
    if (!cJSON_IsArray(bridges)) {
        krt::log_ptr_null(func, __LINE__, "bridges_json");
        return -1;
    }
    const cJSON *b;
    // The first failing bridge ends the fill with -1. Bridges already added, including the one in
    // progress, stay in the list until KRTinfo_bridges_gc or a clear releases them.
    cJSON_ArrayForEach(b, bridges)
    {
        KRTinfo_wd_send_alive(50);
        // The name is the one required key of a bridge, since the entry cannot be created without
        // it; location and communities may be absent.
        const cJSON *brname = cJSON_IsObject(b) ? item(b, "brname") : nullptr;
        if (!cJSON_IsString(brname) || !brname->valuestring) {
            krt::log_ptr_null(func, __LINE__, "brname");
            return -1;
        }
        const int idx = KRTinfo_bridges_create(o, brname->valuestring, nullptr, err);
        if (idx < 0) {
            krt::trace(krt::Trace::Debug, func, "KRTinfo_bridges_create_bridge failed");
            return -1;
        }
        void *e = krt::slot_get(o, static_cast<size_t>(idx));
        // Stores the descriptor in the new bridge. The result is not checked; the create call has
        // just parsed this same text.
        KRTinfo_bridge_name_set(e, brname->valuestring);
        const cJSON *location = item(b, "location");
        if (cJSON_IsString(location) && location->valuestring)
            krt::str_store(BR_AT(e, bridge_t, location), 33, location->valuestring);
        const cJSON *communities = item(b, "sw-communities");
        if (cJSON_IsArray(communities) &&
            fill_communities(BR_AT(e, bridge_t, communities), communities, err, func) != 0)
            return -1;
    }
    return 0;
}

// Appends to whatever `o` already holds; it does not empty the list first, so the gc has to run
// between two fills of the same object. `str` must be given but is otherwise unused.
KRT_EXPORT int KRTinfo_bridges_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG_NAMED(o, "o", -1);
    KRT_ARG_NAMED(err, "err", -1);
    KRT_ARG_NAMED(str, "str", -1);
    KRT_DBG("%s", "");
    char path[PATH_MAX];
    // A missing file is no error: the request succeeds with no bridges added. A file that exists
    // but cannot be read returns -1 below.
    if (!lh_root_path(kStateFile, path, sizeof path) || !lh_file_is_exist(path)) {
        KRT_DBG("fopen failed,");
        return 0;
    }
    size_t len = 0;
    // Owns the file text until the return. cJSON copies the strings it parses, so nothing in the
    // tree points back into this buffer.
    krt::Malloced<char> text{lh_file_text_alloc(path, &len)};
    if (!text) {
        KRT_DBG("fread failed,");
        return -1;
    }
    return krt::bridges_fill(o, text.get(), len, err);
}

namespace
{
// The only one of the three lists with prepare and gc: one prepare fills all three levels, and one
// gc releases them.
const krt::TypeDecl kBridges_{
    .id = KRTinfo_type__bridges,
    .tag = "bridges",
    .kind = ANY_LIST,
    .capacity = kBridges,
    .element = {KRTinfo_bridge_reflection_init, KRTinfo_init_bridge, sizeof(bridge_t), KRTinfo_bridge_name_get,
                KRTinfo_bridge_name_set},
    .ops = {.search = KRTinfo_bridges_search,
            .create = KRTinfo_bridges_create,
            .container_gc = KRTinfo_bridges_gc,
            .container_prepare = KRTinfo_bridges_prepare,
            .clear = KRTinfo_bridges_clear,
            .filter_init = KRTinfo_bridges_filter_init,
            .filter_is_filtered_object = KRTinfo_bridges_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true};
} // namespace

KRT_DEFINE_TYPE(bridges, kBridges_);
