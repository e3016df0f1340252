/*
 * Firewall chains ("chains"): the packet and byte counters of the numbered
 * rules of the tables "cfgsyncmgr_raw" and "cfgsyncmgr_filter", read from
 * the default namespace and from every VRF; a clear zeroes one rule's
 * counters by replacing the rule with a copy whose counters are zero.
 */
#include "KRTinfo_chains.h"

#include "KRTinfo_nft.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTnetwork.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_netns.h"
#include "lh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <memory>
#include <vector>

// Lists numbered nftables rules in a fixed array and resets the counters of a single rule over
// netlink. The prepare step dumps the default namespace and then each VRF; rule_message filters
// every dumped rule into one shared heap record, and create_chain copies the collected records
// into inactive slots of the array. Clearing depends on that earlier fill, because it finds the
// kernel rule through the handle, table, chain name, VRF and IP version stored in the element. The
// filter functions parse a string of keyword and value pairs and test one element against the
// result. The two type declarations tie these functions to the reflection framework.
static_assert(sizeof(chain_t) == krt::size_chain);
static_assert(sizeof(chains_t) == krt::size_chains);

namespace
{

// Must equal the literal 10000 of chains_t::element and nft_chains_t::rule, since both arrays are
// indexed up to kCap - 1 with no other bound.
constexpr size_t kCap = 10000;
constexpr const char *kRaw = "cfgsyncmgr_raw";
constexpr const char *kFilter = "cfgsyncmgr_filter";
// Stands in for PREROUTING in the raw table. rule_message puts it in and KRTinfo_chains_clear
// turns it back before asking the kernel, so both places must change together.
constexpr const char *kSelf = "any/self";
constexpr const char *kPrerouting = "PREROUTING";
constexpr uint32_t kNoTable = 2;
// The same value as the literal 7 that KRTinfo_parse_nft_chain_action returns for verdicts it does
// not map.
constexpr uint32_t kOtherAction = 7;

KRTinfo_chains_filter_t g_filter;
const krt::FilterRegistrar g_filter_reg(KRTinfo_type__chains, &g_filter);

void command_failed()
{
    krt::trace_plain(krt::Trace::Debug, "command execution failed\n");
}

/* ---- chain ----------------------------------------------------------------- */

void chain_defaults(void *o)
{
    auto *c = static_cast<chain_t *>(o);
    // chain_t is packed and pkts starts at offset 13, so its numbers go through packed_put instead
    // of a plain store that assumes alignment.
    krt::packed_put<uint64_t>(&c->pkts, 0);
    krt::packed_put<uint64_t>(&c->bytes, 0);
    krt::packed_put<uint64_t>(&c->handle, 0);
    krt::packed_put<int32_t>(&c->rule_number, 0);
    // Zero would mean the raw table here and accept in the action field, so both start from values
    // that claim neither. The clear refuses a table above 1.
    krt::packed_put<uint32_t>(&c->table, kNoTable);
    krt::packed_put<uint32_t>(&c->action, kOtherAction);
    memset(c->vrf_instance, 0, sizeof c->vrf_instance);
}

constexpr krt::AttrDecl kChainAttrs[] = {
    KRT_ATTR(ATTR_UINT64, chain_t, pkts, "pkts"),
    KRT_ATTR(ATTR_UINT64, chain_t, bytes, "bytes"),
    KRT_ATTR(ATTR_UINT64, chain_t, handle, "handle"),
    KRT_ATTR(ATTR_ENUM, chain_t, table, "table"),
    KRT_ATTR(ATTR_INT, chain_t, rule_number, "rule_number"),
    KRT_ATTR(ATTR_ENUM, chain_t, action, "action"),
    KRT_ATTR(ATTR_STRING, chain_t, vrf_instance, "vrf_instance"),
};

} // namespace

// Header aside, ip_version is the one integer of chain_t without an entry in kChainAttrs, so it is
// named here as a 4-byte field to swap. A null object gives 0.
KRT_EXPORT int KRTinfo_chain_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{offsetof(chain_t, ip_version), 4}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace
{
// Slots start inactive because create_chain takes an inactive slot as free and sets the active
// mark itself.
const krt::TypeDecl kChainDecl{
    .id = KRTinfo_type__chain,
    .tag = "chain",
    .kind = OBJECT,
    .attrs = kChainAttrs,
    .ops = {.convert_byteorder = KRTinfo_chain_convert_byteorder},
    .init_active = false,
    .payload_init = chain_defaults,
};
} // namespace

KRT_DEFINE_TYPE(chain, kChainDecl);

// The name is returned in one static buffer, so the next call overwrites it; a caller that needs
// two names at once must copy the first. The 31 bytes are the 30 of chain_name plus a terminator.
KRT_EXPORT char *KRTinfo_chain_name_get(void *o) noexcept
{
    static char buf[31];
    KRT_ARG(o, nullptr);
    krt::str_store(buf, sizeof buf, static_cast<const chain_t *>(o)->chain_name);
    return buf;
}

// The chain name counts only for a jump: a jump to NETFLOW gives 3, a jump to an unlisted or null
// chain gives 7. The value 2 never comes from here; rule_message sets it for a reject expression.
KRT_EXPORT int KRTinfo_parse_nft_chain_action(int verdict, const char *chain) noexcept
{
    if (verdict == NF_ACCEPT)
        return 0;
    if (verdict == NF_DROP)
        return 1;
    if (verdict != NFT_JUMP)
        return 7;
    KRT_ARG(chain, 7);
    // A jump to this chain is reported with the same value as a plain accept.
    if (strcmp(chain, "FLOW_EXPORT") == 0)
        return 0;
    if (strcmp(chain, "NETFLOW") == 0)
        return 3;
    if (strcmp(chain, "ULOG") == 0)
        return 4;
    return 7;
}

/* ---- The dump of one namespace ------------------------------------------------- */

namespace krt::chains
{

int rule_message(const nlmsghdr *nlh, size_t len, Work *w) noexcept
{
    const char *func = "get_single_rule";
    if (!w)
        return MNL_CB_OK;
    nft::RuleMsg r;
    if (!nft::rule_read(func, nlh, len, r))
        return MNL_CB_OK;
    const char *comment = nft::rule_comment(r);
    int number = 0;
    // The number comes from the rule's comment, not from its position: "rule 12" gives 12, and a
    // comment that does not scan this way drops the rule. A negative number passes here and is
    // refused later by create_chain.
    if (!comment || sscanf(comment, "rule %d", &number) != 1)
        return MNL_CB_OK;
    const char *chain = r.chain;
    uint32_t table_no;
    if (strcmp(r.table, kRaw) == 0) {
        table_no = 0;
        if (strcmp(chain, kPrerouting) == 0)
            chain = kSelf;
    } else if (strcmp(r.table, kFilter) == 0) {
        table_no = 1;
    } else {
        return MNL_CB_OK;
    }
    nft_chains_t &rec = w->rec;
    // Tested after the comment and table checks, so rules that are not numbered or belong to other
    // tables never set the mark. The dump still runs to its end, and prepare turns the mark into
    // -2.
    if (rec.count >= kCap) {
        w->cut = true;
        return MNL_CB_OK;
    }
    // The slot is counted only by the increment at the end. A rule rejected for its name length
    // therefore leaves no gap: the next rule reuses the same slot.
    nft_chain_rule_t &out = rec.rule[rec.count];
    out = nft_chain_rule_t{};
    /* The record holds at most 29 characters: a longer name is not cut. */
    if (strlen(chain) > 29) {
        trace(Trace::Debug, func, "KRTconfig_snprintf for set chain_name failed");
        return MNL_CB_OK;
    }
    str_store(out.chain_name, 30, chain);
    out.rule_number = number;
    out.handle = r.handle;
    out.table = table_no;
    out.action = kOtherAction;
    // The default namespace has an empty name, and the slot was just zeroed, so its rules keep an
    // empty vrf.
    if (rec.netns[0])
        str_store(out.vrf, sizeof out.vrf, rec.netns);
    // Counter and action come from separate expressions of the same rule, so one rule can fill
    // both. If two expressions set the same field, the later one wins; a rule with neither verdict
    // nor reject keeps the action 7.
    nft::each_expr(r, [&](const nft::Expr &e) {
        if (e.counter) {
            out.pkts = e.packets;
            out.bytes = e.bytes;
        } else if (e.verdict) {
            /* Only an immediate that carries a verdict is the rule's action;
             * one that loads data into a register is not. */
            out.action = static_cast<uint32_t>(KRTinfo_parse_nft_chain_action(e.code, e.chain));
        } else if (strcmp(e.name, "reject") == 0) {
            out.action = 2;
        }
    });
    ++rec.count;
    return MNL_CB_OK;
}

} // namespace krt::chains

namespace
{

// Adapts rule_message to the libmnl callback signature. Here the message's own length is the
// bound, while a direct caller of rule_message gives its own.
int get_single_rule(const nlmsghdr *nlh, void *data)
{
    return krt::chains::rule_message(nlh, nlh->nlmsg_len, static_cast<krt::chains::Work *>(data));
}

/* Reads one namespace into the working record: its count, or -1. */
int get_count_rule_all(krt::chains::Work *w, const char *netns, uint32_t ip_version)
{
    const char *func = "get_count_rule_all";
    krt::nft::Socket s = krt::nft::socket_in_vrf("get_mnl_socket_in_vrf", netns);
    if (!s)
        return -1;
    // Must be set before the dump starts, because rule_message copies this name into each record
    // it fills.
    if (netns && netns[0])
        krt::str_store(w->rec.netns, sizeof w->rec.netns, netns);
    else
        w->rec.netns[0] = '\0';
    const int family = krt::nft::family_of_ip_version(ip_version);
    if (family < 0) {
        krt::trace(krt::Trace::Debug, func, "ip_version is invalid");
        return -1;
    }
    if (krt::nft::dump_rules(func, s.get(), family, get_single_rule, w) < 0)
        return -1;
    // The count runs on across namespaces, as nothing resets it: 5 rules in the default namespace
    // and 3 in the first VRF return 5 and then 8. It stays at or below kCap, so it cannot be
    // mistaken for -1.
    return static_cast<int>(w->rec.count);
}

/* `next`: the slots below it are in use (the fill only adds). */
void create_chain(chains_t *o, const nft_chain_rule_t &r, uint32_t ip_version, size_t &next)
{
    const char *func = "KRTinfo_chains_create_chain";
    // Only this rule is dropped; the caller's loop goes on with the next one.
    if (r.rule_number < 0) {
        krt::log_is_lt(func, __LINE__, "rule_number", r.rule_number, 0);
        krt::trace(krt::Trace::Debug, "KRTinfo_chains_prepare", "KRTinfo_chains_create_chain failed on '%s'",
                   r.chain_name);
        return;
    }
    // Starting at next spares a rescan from slot 0. With slots 0 to 2 active, the first rule lands
    // in slot 3 and next becomes 3; the second call finds 3 active and takes 4.
    size_t idx = next;
    while (idx < kCap && krt::hdr_active(&o->element[idx]))
        ++idx;
    // Stored before the check for a full array, so once no slot is free each further call fails at
    // once without a scan.
    next = idx;
    if (idx == kCap) {
        krt::log_out_of_range_s(func, __LINE__, "idx", 0, static_cast<long>(idx), static_cast<long>(kCap) - 1);
        krt::trace(krt::Trace::Debug, "KRTinfo_chains_prepare", "KRTinfo_chains_create_chain failed on '%s'",
                   r.chain_name);
        return;
    }
    chain_t *e = &o->element[idx];
    krt::hdr_set_active(e, true);
    krt::str_store(e->chain_name, sizeof e->chain_name, r.chain_name);
    krt::str_store(e->vrf_instance, sizeof e->vrf_instance, r.vrf);
    krt::packed_put<uint32_t>(&e->action, r.action);
    krt::packed_put<int32_t>(&e->rule_number, r.rule_number);
    krt::packed_put<uint64_t>(&e->pkts, r.pkts);
    krt::packed_put<uint64_t>(&e->bytes, r.bytes);
    krt::packed_put<uint64_t>(&e->handle, r.handle);
    krt::packed_put<uint32_t>(&e->table, r.table);
    krt::packed_put<uint32_t>(&e->ip_version, ip_version);
    KRTinfo_wd_send_alive(50);
}

} // namespace

// Works in two passes: all namespaces are read into a heap record before the container is touched,
// so a failed dump returns -1 with the container unchanged. The result is 0 also when no rule was
// found, and -2 comes only after the fill.
KRT_EXPORT int KRTinfo_chains_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    char copy[1024];
    // strtok_r writes into the string it splits, so it gets a copy. A null string counts as empty
    // and, like one of blanks only, yields no word and ends in -1.
    krt::str_store(copy, sizeof copy, str ? str : "");
    char *save = nullptr;
    char *word = strtok_r(copy, " ", &save);
    if (!word)
        return -1;
    network_ip_version_t version;
    network_ip_version_init(&version);
    // Only the first word is looked at. If it is another word, the version keeps the value from
    // network_ip_version_init.
    if (strcmp(word, "ip_version") == 0) {
        version = network_ip_parse_version(strtok_r(nullptr, " ", &save));
        if (version == 0) {
            command_failed();
            return -1;
        }
    }
    // The record is over a megabyte (10000 rules of 104 bytes), too much to put on the stack.
    // calloc also provides the starting state: count 0, cut false and an empty namespace name.
    krt::Malloced<krt::chains::Work> w(static_cast<krt::chains::Work *>(calloc(1, sizeof(krt::chains::Work))));
    if (!w) {
        krt::log_ptr_null(__func__, __LINE__, "nft_chains = calloc(1, sizeof(nft_chains_t))");
        return -1;
    }
    const int count_rule = get_count_rule_all(w.get(), "", version);
    if (count_rule == -1) {
        krt::log_is_eq(__func__, __LINE__, "count_rule", count_rule, -1);
        return -1;
    }
    /* One VRF after the other, each socket opened by a worker in its VRF. */
    const bool vrfs_ok = krt::vrf_each(
        __func__, [&](const char *name) { return get_count_rule_all(w.get(), name, version) != -1; });
    // One failing VRF discards everything read so far, including the rules of the default
    // namespace, instead of presenting a partial list as complete.
    if (!vrfs_ok)
        return -1;
    if (w->rec.count == 0) {
        KRT_DBG("Rule count = '%d'.", 0);
        return 0;
    }
    auto *chains = static_cast<chains_t *>(o);
    size_t next = 0;
    for (uint32_t i = 0; i < w->rec.count; ++i)
        create_chain(chains, w->rec.rule[i], version, next);
    if (w->cut) {
        /* More numbered rules than elements: what is listed is incomplete. */
        KRT_DBG("more than %zu rules, the rest are not listed", kCap);
        return -2;
    }
    return 0;
}

/* ---- Clear -------------------------------------------------------------------- */

namespace
{

// Carries state through recv_loop into clear_rule. The pointers are borrowed from
// KRTinfo_chains_clear, which outlives the loop, and result starts at -1 so that an answer that
// never comes counts as a failure.
struct ClearArg {
    mnl_socket *sock;
    const chain_t *element;
    int result; /* 0 once the kernel took the replaced rule */
};

/* Rebuilds the answered rule with zero counters and replaces it, asking
 * for the kernel's acknowledgement: a refused replace is a failed clear. */
int clear_rule(const nlmsghdr *nlh, void *data)
{
    const char *func = "clear_rule";
    auto *c = static_cast<ClearArg *>(data);
    krt::nft::RuleMsg r;
    if (!krt::nft::rule_read(func, nlh, nlh->nlmsg_len, r))
        return MNL_CB_STOP;
    const size_t size = krt::nft::recv_buffer_size();
    std::vector<char> buf;
    // An exception must not leave this callback: KRTinfo_chains_clear, which runs it through
    // recv_loop, is noexcept, so the process would end. Stopping here leaves result at -1.
    try {
        /* The batch helpers want twice the batch's limit. */
        buf.resize(2 * size);
    } catch (...) {
        return MNL_CB_STOP;
    }
    // Base of three consecutive sequence numbers: with s = 1000 the batch begins with 1000, the
    // replace is 1001 and the batch end is 1002. This lets the replace's acknowledgement be told
    // from the other messages.
    const uint32_t s = static_cast<uint32_t>(time(nullptr));
    mnl_nlmsg_batch *b = mnl_nlmsg_batch_start(buf.data(), size);
    if (!b)
        return MNL_CB_STOP;
    // nftables accepts rule changes only between a batch begin and a batch end message.
    nftnl_batch_begin(static_cast<char *>(mnl_nlmsg_batch_current(b)), s);
    mnl_nlmsg_batch_next(b);
    /* Room for the rule and the batch's end message after it. */
    const size_t room = 2 * size - mnl_nlmsg_batch_size(b) - 64;
    bool fits = krt::nft::replace_with_zero_counters(nlh, r, static_cast<char *>(mnl_nlmsg_batch_current(b)),
                                                     room, s + 1) != 0;
    // mnl_nlmsg_batch_next steps over the message at the current position, so it may run only if
    // that message was built. It also returns false once the batch has passed its limit.
    fits = fits && mnl_nlmsg_batch_next(b);
    if (fits) {
        nftnl_batch_end(static_cast<char *>(mnl_nlmsg_batch_current(b)), s + 2);
        fits = mnl_nlmsg_batch_next(b);
    }
    if (!fits) {
        krt::trace(krt::Trace::Debug, func, "the rule does not fit the batch");
    } else if (mnl_socket_sendto(c->sock, mnl_nlmsg_batch_head(b), mnl_nlmsg_batch_size(b)) < 0) {
        krt::trace(krt::Trace::Debug, func, "mnl_socket_send failed");
    } else {
        errno = 0;
        /* The acknowledgement of the replace (sequence s + 1). */
        if (krt::nft::recv_loop(func, c->sock, s + 1, nullptr, nullptr) == 0)
            c->result = 0;
    }
    // Reached after success and failure alike. It releases the batch descriptor only; the bytes
    // belong to buf.
    mnl_nlmsg_batch_stop(b);
    return MNL_CB_STOP;
}

} // namespace

// Works on the kernel's rule alone: the element keeps the counters it had, and a new prepare is
// needed to see the zeroed ones.
KRT_EXPORT int KRTinfo_chains_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (index < 0 || static_cast<size_t>(index) >= kCap) {
        krt::log_out_of_range_s(__func__, __LINE__, "index", 0, index, static_cast<long>(kCap) - 1);
        return -1;
    }
    const chain_t *e = &static_cast<chains_t *>(o)->element[index];
    // Each buffer is one byte longer than its packed field of 30 or 32 characters, which leaves
    // room for a terminator.
    char name[31], vrf[33];
    krt::str_store(name, sizeof name, e->chain_name);
    krt::str_store(vrf, sizeof vrf, e->vrf_instance);
    const int number = krt::packed_get<int32_t>(&e->rule_number);
    KRT_DBG("clear chain '%s' rule %d vrf '%s'", name, number, vrf);
    auto fail = [&] {
        KRT_DBG("Unable to clear the counters, chain '%s' rule %d", name, number);
        return -1;
    };
    // An inactive slot describes no rule, so its handle must not be sent to the kernel.
    if (!krt::hdr_active(e))
        return fail();
    const int family = krt::nft::family_of_ip_version(krt::packed_get<uint32_t>(&e->ip_version));
    if (family < 0) {
        KRT_DBG("ip_version is invalid");
        return fail();
    }
    const uint32_t table = krt::packed_get<uint32_t>(&e->table);
    if (table > 1)
        return fail();
    std::unique_ptr<nftnl_rule, void (*)(const nftnl_rule *)> r(nftnl_rule_alloc(), nftnl_rule_free);
    if (!r) {
        KRT_DBG("nftnl_rule_alloc failed");
        return fail();
    }
    nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, table == 1 ? kFilter : kRaw);
    nftnl_rule_set_u32(r.get(), NFTNL_RULE_FAMILY, static_cast<uint32_t>(family));
    // The kernel knows the chain by its real name, so the substitution made in rule_message is
    // undone here.
    nftnl_rule_set_str(r.get(), NFTNL_RULE_CHAIN, strcmp(name, kSelf) == 0 ? kPrerouting : name);
    nftnl_rule_set_u64(r.get(), NFTNL_RULE_HANDLE, krt::packed_get<uint64_t>(&e->handle));
    char req[1024];
    // Without the dump flag, and with the handle set, this asks for one rule, so clear_rule has a
    // single message to answer.
    nlmsghdr *nlh = nftnl_rule_nlmsg_build_hdr(req, NFT_MSG_GETRULE, static_cast<uint16_t>(family), 0,
                                               static_cast<uint32_t>(time(nullptr)));
    nftnl_rule_nlmsg_build_payload(nlh, r.get());
    // Rules belong to a network namespace, so the socket has to be opened in the VRF the rule was
    // read from.
    krt::nft::Socket s = krt::nft::socket_in_vrf("get_mnl_socket_in_vrf", vrf);
    if (!s)
        return fail();
    if (mnl_socket_sendto(s.get(), nlh, nlh->nlmsg_len) < 0) {
        KRT_DBG("mnl_socket_send failed");
        return fail();
    }
    ClearArg c{s.get(), e, -1};
    errno = 0;
    // Both checks are needed: the loop can end normally although clear_rule stopped early and left
    // result at -1.
    if (krt::nft::recv_loop(__func__, s.get(), 0, clear_rule, &c) == -1 || c.result != 0)
        return fail();
    return 0;
}

/* ---- Gc and filter -------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_chains_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    return krt::fixed_array_gc<chains_t>(__func__, o, err, KRTinfo_init_chain);
}

KRT_EXPORT int KRTinfo_chains_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRTinfo_chains_filter_t rec{};
    // The empty record is stored first, so a string that fails to parse leaves no earlier filter
    // in force. The filled one replaces it only after the whole string has been read.
    std::memcpy(filter, &rec, sizeof rec);
    if (strlen(str) >= 1024) {
        KRT_DBG("buffer oversize");
        return -1;
    }
    char copy[1024];
    krt::str_store(copy, sizeof copy, str);
    char *save = nullptr;
    // "chain-name INPUT rule 5" sets chain_name to INPUT and rule_number to 5. An unknown word is
    // skipped by itself, so the word after it is again tested as a keyword; a keyword without a
    // value ends the parse and keeps what was read before it.
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        const bool known = strcmp(w, "ip_version") == 0 || strcmp(w, "chain-name") == 0 ||
                           strcmp(w, "rule") == 0 || strcmp(w, "vrf") == 0;
        if (!known)
            continue;
        char *v = strtok_r(nullptr, " ", &save);
        if (!v)
            break;
        rec.set = 1;
        if (strcmp(w, "ip_version") == 0) {
            rec.ip_version = network_ip_parse_version(v);
            if (rec.ip_version == 0) {
                command_failed();
                return -1;
            }
        } else if (strcmp(w, "chain-name") == 0) {
            krt::str_store(rec.chain_name, 30, v);
        } else if (strcmp(w, "rule") == 0) {
            // Text that is not a number becomes 0, which the object test takes as no restriction
            // on the rule number.
            rec.rule_number = atoi(v);
        } else {
            krt::str_store(rec.vrf, sizeof rec.vrf, v);
        }
    }
    std::memcpy(filter, &rec, sizeof rec);
    return 0;
}

// Returns 1 to hide the element and 0 to keep it, also when an argument is null. The filter's
// ip_version is not compared here; prepare reads the version from its own string.
KRT_EXPORT int KRTinfo_chains_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_chains_filter_t f;
    std::memcpy(&f, filter, sizeof f);
    f.chain_name[sizeof f.chain_name - 1] = f.vrf[sizeof f.vrf - 1] = '\0';
    const auto *e = static_cast<const chain_t *>(o);
    char name[31], vrf[33];
    krt::str_store(name, sizeof name, e->chain_name);
    krt::str_store(vrf, sizeof vrf, e->vrf_instance);
    if (f.chain_name[0] && strcmp(f.chain_name, name) != 0)
        return 1;
    if (f.rule_number != 0 && f.rule_number != krt::packed_get<int32_t>(&e->rule_number))
        return 1;
    // Unlike the name and the number, the VRF has no "not given" case: an empty filter value is
    // compared as well.
    if (!lh_netns_eq(vrf, f.vrf)) {
        KRT_DBG("chain rule is not in vrf '%s'", f.vrf);
        return 1;
    }
    return 0;
}

namespace
{
const krt::TypeDecl kChainsDecl{
    .id = KRTinfo_type__chains,
    .tag = "chains",
    .kind = ARRAY,
    .capacity = kCap,
    .element = {KRTinfo_chain_reflection_init, KRTinfo_init_chain, sizeof(chain_t), KRTinfo_chain_name_get},
    .ops = {.container_gc = KRTinfo_chains_gc,
            .container_prepare = KRTinfo_chains_prepare,
            .clear = KRTinfo_chains_clear,
            .filter_init = KRTinfo_chains_filter_init,
            .filter_is_filtered_object = KRTinfo_chains_filter_is_filtered_object},
};
} // namespace

KRT_DEFINE_TYPE(chains, kChainsDecl);
