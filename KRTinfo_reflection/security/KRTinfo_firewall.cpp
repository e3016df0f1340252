/*
 * The firewall object ("firewall"): the eight firewall families laid out in
 * place, and its security-screen counters ("attack", "ipv6-attack"): how
 * many packets the rules of each screen (chain "security-screens" of the
 * tables "cfgsyncmgr_filter" and "cfgsyncmgr_raw", the screen's name as
 * the rule's comment) counted since the last reset, summed over the
 * default namespace and every VRF.
 */
#include "KRTinfo_nft.h"

#include "KRTconfig.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "lh.h"

#include <cstring>
#include <linux/netfilter.h>

#pragma pack(push, 1)
// Turns the packet counters of nftables rules into per-screen totals counted from a stored
// baseline. A read zeroes a local array, maps the record's family to a netfilter protocol, then
// dumps the rules of the default namespace and of the VRFs, with rule_cb adding into that one
// array. Prepare subtracts the baseline from the totals, while reset stores the raw totals as the
// new baseline and leaves the rules' own counters alone. The firewall object embeds two such
// records, and their family must be set before either is read.
typedef struct firewall_attack_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t family; /* 1 IPv4, 2 IPv6 */
    // After a prepare these are counts since the baseline; after a reset they hold the raw totals
    // until the next prepare.
    uint64_t counter[26];
    // Raw totals taken at the last reset. All zeros make prepare show the raw totals.
    uint64_t baseline[26];
} firewall_attack_t;
#pragma pack(pop)
static_assert(sizeof(firewall_attack_t) == krt::size_firewall_attack);
// The record is packed, so 17 + 26 * 8 = 225; the 64-bit arrays therefore start at odd offsets and
// are accessed through memcpy.
static_assert(offsetof(firewall_attack_t, counter) == 17 && offsetof(firewall_attack_t, baseline) == 225);

namespace
{

// Screen ids run from 0 to 26 and id 11 has no slot, so the other 26 ids fill slots 0 to 25 once
// each; id 1, for example, counts in slot 18.
constexpr size_t kSlots = 26;
/* The counter slot of each screen id; -1: not counted. */
constexpr int kSlotOf[27] = {0,  18, 8,  2,  23, 22, 21, 24, 25, 13, 20, -1, 15, 5,
                             10, 19, 14, 1,  16, 4,  11, 17, 9,  3,  12, 7,  6};
/* The IPv4-only screen's slot: rebased and reset only in the IPv4 record. */
constexpr size_t kIpv4OnlySlot = 22;

// The record's numbers are not netfilter's: NFPROTO_IPV4 is itself 2, so a raw family 2 would
// select IPv4 instead of IPv6.
int nfproto_of(uint32_t family)
{
    return family == 1 ? NFPROTO_IPV4 : family == 2 ? NFPROTO_IPV6 : -1;
}

// Called by the dump once per rule. Rules that are not screen rules return MNL_CB_OK so that the
// dump goes on; only an unreadable message ends it with an error.
int rule_cb(const nlmsghdr *nlh, void *data)
{
    const char *func = "rule_cb";
    auto *counters = static_cast<uint64_t *>(data);
    krt::nft::RuleMsg r;
    if (!krt::nft::rule_read(func, nlh, nlh->nlmsg_len, r))
        return MNL_CB_ERROR;
    if ((strcmp(r.table, "cfgsyncmgr_filter") != 0 && strcmp(r.table, "cfgsyncmgr_raw") != 0) ||
        strcmp(r.chain, "security-screens") != 0)
        return MNL_CB_OK;
    const char *comment = krt::nft::rule_comment(r);
    if (!comment)
        return MNL_CB_OK;
    const int id = KRTconfig_screen_name_parse(comment);
    // The range test must come first, because the id indexes the 27-entry table.
    if (id < 0 || id > 26 || kSlotOf[id] < 0)
        return MNL_CB_OK;
    const size_t slot = static_cast<size_t>(kSlotOf[id]);
    // Adds rather than assigns, since the same screen may have rules in both tables and in several
    // namespaces.
    krt::nft::each_expr(r, [&](const krt::nft::Expr &e) {
        if (e.counter)
            counters[slot] += e.packets;
    });
    return MNL_CB_OK;
}

/* One namespace's screen counters added into `counters`; 0 or -1. */
int get_attack_counters(uint64_t *counters, const char *netns, int nfproto)
{
    const char *func = "get_attack_counters";
    krt::nft::Socket s = krt::nft::socket_in_vrf("get_mnl_socket_in_vrf", netns);
    if (!s)
        return -1;
    // The array travels as the callback's untyped data pointer, so it must have room for all 26
    // slots.
    return krt::nft::dump_rules(func, s.get(), nfproto, rule_cb, counters) < 0 ? -1 : 0;
}

int get_attack_counters_all(uint64_t *counters, int nfproto)
{
    const char *func = "get_attack_counters_all";
    // The empty name selects the default namespace. Sums already added stay in the array when a
    // later namespace fails.
    if (get_attack_counters(counters, "", nfproto) != 0) {
        krt::trace(krt::Trace::Debug, func, "get_attack_counters failed");
        return -1;
    }
    const bool ok = krt::vrf_each(func, [&](const char *vrf) {
        if (get_attack_counters(counters, vrf, nfproto) == 0)
            return true;
        krt::trace(krt::Trace::Debug, "get_attack_counters_vrf", "get_attack_counters_vrf failed for vrf: %s", vrf);
        return false;
    });
    return ok ? 0 : -1;
}

/* The counters of the record `o` read fresh into `counters` (zeroed
 * first); -1 for another family or a failed read (partial sums kept). */
int read_counters(void *o, uint64_t (&counters)[kSlots], int &nfproto, const char *func)
{
    // rule_cb only adds, so anything left in the array would be counted as packets.
    memset(counters, 0, sizeof counters);
    nfproto = nfproto_of(krt::packed_get<uint32_t>(&static_cast<firewall_attack_t *>(o)->family));
    if (nfproto < 0) {
        krt::trace(krt::Trace::Debug, func, "invalid ip family");
        return -1;
    }
    if (get_attack_counters_all(counters, nfproto) != 0) {
        krt::trace(krt::Trace::Debug, func, "get_attack_counters_all failed");
        return -1;
    }
    return 0;
}

// Leaves the family alone: both records share this type, and the enclosing firewall object tells
// them apart.
void attack_defaults(void *o)
{
    auto *a = static_cast<firewall_attack_t *>(o);
    memset(a->counter, 0, sizeof a->counter);
    memset(a->baseline, 0, sizeof a->baseline);
}

} // namespace

// Subtracts in place: a total of 120 over a baseline of 100 becomes 20. For IPv6 the IPv4-only
// slot keeps its raw value.
KRT_EXPORT int update_counters(uint64_t *counters, const uint64_t *baseline, int nfproto) noexcept
{
    KRT_ARG(counters, 0);
    KRT_ARG(baseline, 0);
    for (size_t i = 0; i < kSlots; ++i) {
        if (i == kIpv4OnlySlot && nfproto != NFPROTO_IPV4)
            continue;
        uint64_t c, b;
        memcpy(&c, counters + i, 8);
        memcpy(&b, baseline + i, 8);
        c -= b; /* modulo 2^64: a counter below its baseline wraps */
        memcpy(counters + i, &c, 8);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_firewall_attack_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *a = static_cast<firewall_attack_t *>(o);
    // Aligned working copies; the record's own arrays are unaligned.
    uint64_t counters[kSlots];
    int nfproto = -1;
    const int rc = read_counters(o, counters, nfproto, __func__);
    uint64_t baseline[kSlots];
    memcpy(baseline, a->baseline, sizeof baseline);
    if (rc == 0)
        update_counters(counters, baseline, nfproto);
    /* A failed read shows what was summed so far. */
    memcpy(a->counter, counters, sizeof counters);
    return rc;
}

// Rebases instead of clearing: with a raw total of 120 the baseline becomes 120, and a later
// prepare that reads 125 shows 5.
KRT_EXPORT int firewall_attack_do_reset(void *o, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *a = static_cast<firewall_attack_t *>(o);
    uint64_t counters[kSlots];
    int nfproto = -1;
    if (read_counters(o, counters, nfproto, __func__) != 0)
        return -1; /* the baseline stays as it was */
    memcpy(a->counter, counters, sizeof counters);
    // The IPv6 record keeps its old baseline in the IPv4-only slot, matching the slot that
    // update_counters skips.
    for (size_t i = 0; i < kSlots; ++i)
        if (i != kIpv4OnlySlot || nfproto == NFPROTO_IPV4)
            memcpy(reinterpret_cast<char *>(a->baseline) + 8 * i, counters + i, 8);
    return 0;
}

// Accepts exactly "reset"; any other text fails before anything is read or changed.
KRT_EXPORT int KRTinfo_firewall_attack_do(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    if (strcmp(str, "reset") != 0) {
        KRT_DBG("unsupported argument '%s'", str);
        return -1;
    }
    if (firewall_attack_do_reset(o, err) != 0) {
        KRT_DBG("firewall_attack_do_reset failed");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_firewall_attack_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(firewall_attack_t, counter), 8, kSlots}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace
{
// Serves both "attack" and "ipv6-attack"; prepare and reset pick the protocol from the record's
// family field.
const krt::TypeDecl kAttackDecl{
    .id = KRTinfo_type__firewall_attack,
    .tag = "firewall_attack",
    .kind = MAP,
    .ops = {.prepare = KRTinfo_firewall_attack_prepare,
            .map_do = KRTinfo_firewall_attack_do,
            .convert_byteorder = KRTinfo_firewall_attack_convert_byteorder},
    .payload_init = attack_defaults,
};
} // namespace

KRT_DEFINE_TYPE(firewall_attack, kAttackDecl);

/* ---- firewall ------------------------------------------------------------------------ */

#define KRT_FW_MEMBER(mname, type, off)                                                                      \
    krt::MemberDecl{mname, off, KRTinfo_##type##_reflection_init, KRTinfo_init_##type, KRTinfo_type__##type}

namespace
{

// The two records are adjacent: 5334637 + 433 bytes gives 5335070, and another 433 gives 5335503,
// where "failovers" starts.
constexpr uint64_t kAttackAt = 5334637, kIpv6AttackAt = 5335070;

// Offsets are counted from the start of the firewall object, and the entries are not sorted by
// offset. An offset must change whenever the layout before it does.
const krt::MemberDecl kFirewallMembers[] = {
    KRT_FW_MEMBER("chains", chains, 13),
    KRT_FW_MEMBER("zone-interfaces", zone_interfaces, 1150026),
    KRT_FW_MEMBER("attack", firewall_attack, kAttackAt),
    KRT_FW_MEMBER("ipv6-attack", firewall_attack, kIpv6AttackAt),
    KRT_FW_MEMBER("arp-attacks", firewall_arp_attacks, 5302624),
    KRT_FW_MEMBER("sessions", sessions, 1201207),
    KRT_FW_MEMBER("sessions-summary", sessions_summary, 5297256),
    KRT_FW_MEMBER("failovers", firewall_failovers, 5335503),
};

// Without these values both records would fail with "invalid ip family", as the attack type's own
// defaults do not set one.
void firewall_defaults(void *o)
{
    char *base = static_cast<char *>(o);
    krt::packed_put<uint32_t>(base + kAttackAt + offsetof(firewall_attack_t, family), 1);
    krt::packed_put<uint32_t>(base + kIpv6AttackAt + offsetof(firewall_attack_t, family), 2);
}

const krt::TypeDecl kFirewallDecl{
    .id = KRTinfo_type__firewall,
    .tag = "firewall",
    .kind = MAP,
    .members = kFirewallMembers,
    .member_base = 1,
    .payload_init = firewall_defaults,
};

} // namespace

KRT_DEFINE_TYPE(firewall, kFirewallDecl);
