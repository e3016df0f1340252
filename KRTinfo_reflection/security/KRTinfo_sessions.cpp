/*
 * Connection-tracking sessions ("sessions", "sessions-summary"): the
 * sessions the common info library's readers hand back (the kernel's
 * conntrack table of a namespace, or the state-sync service's), a count of
 * sessions per IP protocol, and the delete of one session over ctnetlink.
 */
#include "KRTinfo_common_sessions.h"

#include "KRTconfig.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "lh.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <memory>
#include <unistd.h>

#pragma pack(push, 1)
// Filter text is turned into a filter struct, which goes with callbacks into a context for one of
// two readers: the failover one when the text holds "failover", else the nftables one. The list's
// callback copies a session into its own heap block and keeps the pointer; the summary's bumps a
// counter stored inline. The list also remembers the namespace it was read from, because clearing
// a row sends a delete to the kernel there before the row is freed. Rows are added at the current
// count, so a container is emptied with its gc before it is filled again.
typedef struct sessions_s {
    KRTinfo_object_hdr_t hdr;
    session_t *element[512000];
    // The next slot to fill, not the number of live rows: clearing a row leaves a NULL slot and
    // does not lower this value.
    uint32_t count;
    // Namespace of the last nftables listing, read by KRTinfo_sessions_clear to pick where the
    // delete goes. It is empty after a failover listing.
    char netns[32];
} sessions_t;
// One protocol's counter. It lives inside its parent's array, so there is nothing to allocate or
// free for it, and its protocol number is worked out from its place in that array.
typedef struct session_summary_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t protocol;
    int32_t count;
} session_summary_t;
typedef struct sessions_summary_s {
    KRTinfo_object_hdr_t hdr;
    session_summary_t element[255];
} sessions_summary_t;
#pragma pack(pop)
// The packed layout is fixed. The header takes 13 bytes and 512000 pointers of 8 bytes take
// 4096000, which puts count at 4096013 and netns 4 bytes later at 4096017. A field added or
// resized before them breaks the build here.
static_assert(sizeof(sessions_t) == krt::size_sessions && offsetof(sessions_t, count) == 4096013 &&
              offsetof(sessions_t, netns) == 4096017);
static_assert(sizeof(session_t) == krt::size_session);
static_assert(sizeof(session_summary_t) == krt::size_session_summary);
static_assert(sizeof(sessions_summary_t) == krt::size_sessions_summary);

namespace
{

// Must equal the length of sessions_t::element: the fill, the clear and the gc all bound their
// slot index with it.
constexpr size_t kCap = 512000;

KRTinfo_sessions_filter_t g_filter;
const krt::FilterRegistrar g_filter_reg(KRTinfo_type__sessions, &g_filter);

/* ---- session ---------------------------------------------------------------------- */

void session_defaults(void *o)
{
    auto *s = static_cast<session_t *>(o);
    s->protocol = 0;
    // Marks a session that sits in no list yet; fill_session overwrites it with the slot index.
    // Until then the name reads "session -1", because the name getter prints the value as signed.
    krt::packed_put<uint32_t>(&s->position, UINT32_MAX);
    krt::packed_put<uint32_t>(&s->id, 0);
    krt::packed_put<uint64_t>(&s->pkts, 0);
    krt::packed_put<uint64_t>(&s->bytes, 0);
    krt::packed_put<uint16_t>(&s->flags, 0);
    // The address parts are set up in a local and copied over byte by byte, since members of a
    // packed struct may be misaligned for a function that takes a typed pointer.
    for (network_ip_address_port_only_t *p : {&s->p1, &s->p2, &s->p3, &s->p4}) {
        network_ip_address_port_only_t v;
        network_ip_address_port_only_init(&v);
        memcpy(p, &v, sizeof v);
    }
}

constexpr krt::AttrDecl kSessionAttrs[] = {
    KRT_ATTR(ATTR_UINT, session_t, id, "id"),
    KRT_ATTR(ATTR_UINT8, session_t, protocol, "protocol"),
    KRT_ATTR(ATTR_UINT64, session_t, pkts, "pkts"),
    KRT_ATTR(ATTR_UINT64, session_t, bytes, "bytes"),
};

} // namespace

KRT_EXPORT int KRTinfo_session_convert_byteorder(void *o, int order) noexcept
{
    // Offset and width of each field to swap, counted from the start of the object, so the first
    // one follows the 13-byte header. The pairs starting at 26 repeat every 24 bytes, four times
    // over. The offsets are written by hand and must follow any change to the layout of session_t.
    static constexpr krt::SwapField kFields[] = {{13, 4}, {26, 4}, {30, 4}, {50, 4}, {54, 4},
                                                 {74, 4}, {78, 4}, {98, 4}, {102, 4}, {122, 4}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace
{
// With init_active false a newly initialised session stays inactive until fill_session has a slot
// for it and sets the flag.
const krt::TypeDecl kSessionDecl{
    .id = KRTinfo_type__session,
    .tag = "session",
    .kind = OBJECT,
    .attrs = kSessionAttrs,
    .ops = {.convert_byteorder = KRTinfo_session_convert_byteorder},
    .init_active = false,
    .payload_init = session_defaults,
};
} // namespace

KRT_DEFINE_TYPE(session, kSessionDecl);

KRT_EXPORT char *KRTinfo_session_name_get(void *o) noexcept
{
    // One static buffer serves all callers: the next call overwrites the text, and two threads
    // must not use it at once. The longest name of a listed row, "session 511999", takes 15 bytes
    // with its NUL.
    static char buf[16];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "session %d",
             static_cast<int>(krt::packed_get<uint32_t>(&static_cast<const session_t *>(o)->position)));
    return buf;
}

/* ---- summary -------------------------------------------------------------------------- */

namespace
{
// Derives the protocol number from the element's address. Elements are 21 bytes (13 header, 4
// protocol, 4 count) and start after the parent's 13-byte header, so one at offset 139 gets (139 -
// 13) / 21 = 6. The header must already name the parent when this runs; without a parent the
// number is 0.
void summary_element_defaults(void *o)
{
    auto *e = static_cast<session_summary_t *>(o);
    krt::packed_put<int32_t>(&e->count, 0);
    uint32_t pos = 0;
    if (void *parent = krt::hdr_parent(o))
        pos = static_cast<uint32_t>((static_cast<char *>(o) - static_cast<char *>(parent) - 13) /
                                    sizeof(session_summary_t));
    krt::packed_put<uint32_t>(&e->protocol, pos);
}
constexpr krt::AttrDecl kSummaryAttrs[] = {KRT_ATTR(ATTR_INT, session_summary_t, count, "count")};
} // namespace

KRT_EXPORT int KRTinfo_session_summary_convert_byteorder(void *o, int order) noexcept
{
    static constexpr krt::SwapField kFields[] = {{13, 4}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace
{
const krt::TypeDecl kSummaryDecl{
    .id = KRTinfo_type__session_summary,
    .tag = "session_summary",
    .kind = OBJECT,
    .attrs = kSummaryAttrs,
    .ops = {.convert_byteorder = KRTinfo_session_summary_convert_byteorder},
    .init_active = false,
    .payload_init = summary_element_defaults,
};
} // namespace

KRT_DEFINE_TYPE(session_summary, kSummaryDecl);

KRT_EXPORT char *KRTinfo_session_summary_name_get(void *o) noexcept
{
    static char buf[16];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "%d",
             static_cast<int>(krt::packed_get<uint32_t>(&static_cast<const session_summary_t *>(o)->protocol)));
    return buf;
}

/* ---- filter --------------------------------------------------------------------------- */

namespace
{

// The starting point of each parse. Type 2 is neither of the values the words set (0 for "nat", 1
// for "without_nat"), and protocol -1 means none was given, as 0 is itself a protocol number. The
// prefixes and the version get their own initialisers after the memset because zero bytes need not
// be their unset state.
void filter_defaults(KRTinfo_sessions_filter_t &f)
{
    memset(&f, 0, sizeof f);
    f.set = 1;
    f.type = 2;
    f.protocol = -1;
    for (network_ip_prefix_t *p : {&f.in_src, &f.in_dst, &f.out_src, &f.out_dst})
        network_ip_prefix_init(p);
    network_ip_version_init(&f.ip_version);
}

// Reads space-separated keywords, some followed by a value, into f. The result is -1 just for text
// of 1024 bytes or more, with f left at its defaults. A value that cannot be parsed is traced and
// the loop goes on, so 0 does not mean that every word was understood.
int parse_filter(KRTinfo_sessions_filter_t &f, const char *str, const char *func)
{
    filter_defaults(f);
    if (strlen(str) >= 1024) {
        krt::trace(krt::Trace::Debug, func, "buffer oversize");
        return -1;
    }
    // strtok_r writes NULs into the text it splits, so it works on a copy and the caller's string
    // stays whole for the readers, which get the same text afterwards.
    char copy[1024];
    krt::str_store(copy, sizeof copy, str);
    char *save = nullptr;
    // Each keyword is paired with a pointer to the member it fills, so a new address keyword needs
    // just a row here. The port table below works the same way and adds the expression text used
    // in the range log.
    static const struct {
        const char *word;
        network_ip_prefix_t KRTinfo_sessions_filter_t::*prefix;
    } kPrefixes[] = {{"inside-source-address", &KRTinfo_sessions_filter_t::in_src},
                     {"outside-source-address", &KRTinfo_sessions_filter_t::out_src},
                     {"inside-destination-address", &KRTinfo_sessions_filter_t::in_dst},
                     {"outside-destination-address", &KRTinfo_sessions_filter_t::out_dst}};
    static const struct {
        const char *word;
        uint32_t KRTinfo_sessions_filter_t::*port;
        const char *expr;
    } kPorts[] = {
        {"inside-source-port", &KRTinfo_sessions_filter_t::in_src_port, "session_filter->in_src_port"},
        {"outside-source-port", &KRTinfo_sessions_filter_t::out_src_port, "session_filter->out_src_port"},
        {"inside-destination-port", &KRTinfo_sessions_filter_t::in_dst_port, "session_filter->in_dst_port"},
        {"outside-destination-port", &KRTinfo_sessions_filter_t::out_dst_port, "session_filter->out_dst_port"},
    };
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        if (strcmp(w, "expected") == 0) {
            f.expected = 1;
            continue;
        }
        if (strcmp(w, "ipv4") == 0 || strcmp(w, "ipv6") == 0) {
            f.ip_version = network_ip_parse_version(w);
            continue;
        }
        const bool valued = strcmp(w, "protocol") == 0 || strcmp(w, "type") == 0 || strcmp(w, "voip") == 0 ||
                            strcmp(w, "cache-type") == 0 || strstr(w, "-address") || strstr(w, "-port");
        bool known = strcmp(w, "protocol") == 0 || strcmp(w, "type") == 0 || strcmp(w, "voip") == 0 ||
                     strcmp(w, "cache-type") == 0;
        for (const auto &p : kPrefixes)
            known = known || strcmp(w, p.word) == 0;
        for (const auto &p : kPorts)
            known = known || strcmp(w, p.word) == 0;
        if (!valued || !known)
            continue; /* the readers read their own words ("failover", "vrf") */
        // The value is taken from the same strtok_r state, which keeps it from being read as a
        // keyword in the next round: in "cache-type expected" the second word does not set
        // f.expected. If the text ends here, the parse stops with 0 and keeps what was set before.
        char *token = strtok_r(nullptr, " ", &save);
        if (!token) {
            krt::log_ptr_null(func, __LINE__, "token");
            return 0;
        }
        if (strcmp(w, "protocol") == 0) {
            f.protocol = KRTconfig_parse_ip_protocol(token);
        } else if (strcmp(w, "type") == 0) {
            if (strcmp(token, "nat") == 0)
                f.type = 0;
            else if (strcmp(token, "without_nat") == 0)
                f.type = 1;
            else
                krt::trace(krt::Trace::Debug, func, "Unsupported type '%s'", token);
        } else if (strcmp(w, "voip") == 0) {
            if (strcmp(token, "inner") == 0)
                f.voip_inner = 1;
            else
                krt::trace(krt::Trace::Debug, func, "Unsupported type '%s'", token);
        } else if (strcmp(w, "cache-type") == 0) {
            /* consumed, not stored */
        } else {
            bool done = false;
            for (const auto &p : kPrefixes)
                if (strcmp(w, p.word) == 0) {
                    if (network_ip_parse_prefix(token, &(f.*p.prefix)) != 0)
                        krt::trace(krt::Trace::Debug, func, "Cannot parse ip_address '%s'", token);
                    done = true;
                }
            for (const auto &p : kPorts)
                if (!done && strcmp(w, p.word) == 0) {
                    const int v = atoi(token);
                    f.*p.port = static_cast<uint32_t>(v);
                    if (v < 1 || v > 65535) {
                        krt::log_out_of_range_s(func, __LINE__, p.expr, 1, v, 65535);
                        krt::trace(krt::Trace::Debug, func, "Cannot parse port '%s'", token);
                    }
                }
        }
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_sessions_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    // Parsed into a local and then copied, so the caller's memory needs no particular alignment.
    // The copy is made on failure too: with -1 the caller still receives the default filter.
    KRTinfo_sessions_filter_t f;
    const int rc = parse_filter(f, str, __func__);
    memcpy(filter, &f, sizeof f);
    return rc;
}

KRT_EXPORT int KRTinfo_sessions_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    return KRTinfo_session_is_filtered(filter, o);
}

/* ---- prepares --------------------------------------------------------------------------- */

namespace
{

// The list's store callback: appends a copy of the session and returns 1, or 0 when nothing was
// stored. A full list also sets *overflow, which the prepare turns into -2; a failed allocation is
// logged and leaves *overflow alone. The list owns the block until clear or gc frees it.
int fill_session(const void *session, void *container, uint8_t *overflow)
{
    auto *c = static_cast<sessions_t *>(container);
    const uint32_t count = krt::packed_get<uint32_t>(&c->count);
    /* The cap before anything is allocated. */
    if (count >= kCap) {
        *overflow = 1;
        return 0;
    }
    auto *e = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    if (!e) {
        krt::log_ptr_null("fill_session", __LINE__, "new_session");
        return 0;
    }
    KRTinfo_init_session(e, container);
    krt::hdr_set_active(e, true);
    // Copies everything behind the 13-byte header, so the parent link and active flag just set
    // survive. This also brings in the source's position, which is why the position is written
    // afterwards.
    memcpy(reinterpret_cast<char *>(e) + 13, static_cast<const char *>(session) + 13, sizeof(session_t) - 13);
    krt::packed_put<uint32_t>(&e->position, count);
    krt::slot_set(container, count, e);
    krt::packed_put<uint32_t>(&c->count, count + 1);
    return 1;
}

// An address that cannot be converted counts as not loopback, so such a session is left to the
// ordinary filter.
bool loopback(const network_ip_address_port_only_t &p)
{
    network_ip_address_t a;
    return network_ip_address_only_to_network_ip_address(&p.address, &a) == 0 &&
           network_ip_address_is_valid_loopback(&a);
}

// The list's filter for the nftables reader: a loopback address at any of the four ends drops the
// session before the user's filter is asked. The summary skips this test, so its counts can add up
// to more than the number of rows listed.
int is_session_filtered_nftables(const void *session, const void *filter)
{
    session_t s;
    memcpy(&s, session, sizeof s);
    if (loopback(s.p1) || loopback(s.p2) || loopback(s.p3) || loopback(s.p4)) {
        krt::trace(krt::Trace::Debug, "is_session_filtered_nftables", "session address is loopback");
        return 1;
    }
    return KRTinfo_session_is_filtered2(session, filter);
}

// The summary's store callback: the protocol number is the index, so a TCP session (6) raises
// element[6]. The array ends at 254; protocol 255 has no element and is passed over, still with 1.
// Counts add to what is there, so a second prepare without a gc in between doubles them.
int count_session_by_protocol(const void *session, void *summary, uint8_t *)
{
    const uint8_t p = static_cast<const session_t *>(session)->protocol;
    if (p >= 255)
        return 1;
    session_summary_t *e = &static_cast<sessions_summary_t *>(summary)->element[p];
    krt::hdr_set_active(e, true);
    krt::packed_put<int32_t>(&e->count, krt::packed_get<int32_t>(&e->count) + 1);
    return 1;
}

// A plain substring search: the word selects the failover reader wherever it stands in the text,
// even inside a longer word.
bool wants_failover(const char *str)
{
    return str && strstr(str, "failover") != nullptr;
}

} // namespace

// A NULL str means no filter. The result is -1 for bad arguments or filter text, the reader's own
// negative code, -2 when the list filled up, else 0. After -2 the rows stored so far stay usable.
KRT_EXPORT int KRTinfo_sessions_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    const char *text = str ? str : "";
    KRTinfo_sessions_prepare_ctx_t ctx{};
    if (parse_filter(ctx.filter, text, "KRTinfo_sessions_filter_init") != 0) {
        KRT_DBG("<%s:%d> KRTinfo_sessions_filter_init failed", __func__, __LINE__);
        return -1;
    }
    ctx.container = o;
    ctx.store = fill_session;
    ctx.wd = KRTinfo_wd_fn_call;
    auto *c = static_cast<sessions_t *>(o);
    int rc;
    if (wants_failover(text)) {
        ctx.is_filtered = KRTinfo_session_is_filtered2;
        rc = KRTinfo_sessions_failover_prepare(&ctx, text, err);
        /* A delete after this listing goes nowhere near an older VRF. */
        memset(c->netns, 0, sizeof c->netns);
    } else {
        ctx.is_filtered = is_session_filtered_nftables;
        ctx.swap = KRTinfo_session_swap_addresses;
        rc = KRTinfo_sessions_nftables_prepare(&ctx, text, err);
        memset(c->netns, 0, sizeof c->netns);
        // The terminator is forced before the copy so that str_store cannot read past ctx.netns.
        // The namespace is recorded before rc is looked at, so rows stored by a reader that failed
        // later still belong to the right one.
        ctx.netns[sizeof ctx.netns - 1] = '\0';
        krt::str_store(c->netns, sizeof c->netns, ctx.netns);
    }
    if (rc < 0)
        return rc;
    if (ctx.overflow) {
        KRT_DBG("Some sessions were not saved...");
        return -2;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_sessions_summary_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG(str, -1);
    KRTinfo_sessions_prepare_ctx_t ctx{};
    if (parse_filter(ctx.filter, str, "KRTinfo_sessions_filter_init") != 0) {
        KRT_DBG("<%s:%d> KRTinfo_sessions_filter_init failed", __func__, __LINE__);
        return -1;
    }
    ctx.container = o;
    ctx.store = count_session_by_protocol;
    ctx.wd = KRTinfo_wd_fn_call;
    ctx.is_filtered = KRTinfo_session_is_filtered2; /* loopback sessions are counted */
    if (wants_failover(str))
        return KRTinfo_sessions_failover_prepare(&ctx, str, err);
    ctx.swap = KRTinfo_session_swap_addresses;
    return KRTinfo_sessions_nftables_prepare(&ctx, str, err);
}

/* ---- delete -------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_fill_l4ports(void *ct, uint32_t orig_src_port, uint32_t orig_dst_port, uint32_t reply_src_port,
                                    uint32_t reply_dst_port) noexcept
{
    KRT_ARG(ct, -1);
    auto *c = static_cast<nf_conntrack *>(ct);
    // libnetfilter_conntrack takes ports in network byte order, hence htons on each; the arguments
    // are in host order and keep just their low 16 bits.
    nfct_set_attr_u16(c, ATTR_ORIG_PORT_SRC, htons(static_cast<uint16_t>(orig_src_port)));
    nfct_set_attr_u16(c, ATTR_ORIG_PORT_DST, htons(static_cast<uint16_t>(orig_dst_port)));
    nfct_set_attr_u16(c, ATTR_REPL_PORT_SRC, htons(static_cast<uint16_t>(reply_src_port)));
    nfct_set_attr_u16(c, ATTR_REPL_PORT_DST, htons(static_cast<uint16_t>(reply_dst_port)));
    return 0;
}

KRT_EXPORT int KRTinfo_fill_addrs(void *ct, const void *orig_src, const void *orig_dst, const void *reply_src,
                                  const void *reply_dst) noexcept
{
    KRT_ARG(ct, -1);
    KRT_ARG(orig_src, -1);
    KRT_ARG(orig_dst, -1);
    KRT_ARG(reply_src, -1);
    KRT_ARG(reply_dst, -1);
    auto *c = static_cast<nf_conntrack *>(ct);
    network_ip_address_t os, od, rs, rd;
    network_ip_address_only_to_network_ip_address(static_cast<const network_ip_address_only_t *>(orig_src), &os);
    network_ip_address_only_to_network_ip_address(static_cast<const network_ip_address_only_t *>(orig_dst), &od);
    network_ip_address_only_to_network_ip_address(static_cast<const network_ip_address_only_t *>(reply_src), &rs);
    network_ip_address_only_to_network_ip_address(static_cast<const network_ip_address_only_t *>(reply_dst), &rd);
    // The original source decides the IP version for the whole entry. For IPv4 the original
    // destination and the reply source must be valid and of the same version, otherwise -1 is
    // returned before any attribute is set. The reply destination is not checked: when it is not a
    // valid IPv4 address it goes in as zero.
    const network_ip_version_t v = network_ip_version(&os);
    if (network_ip_version_is_ip4(v)) {
        if (!network_ip_address_is_valid(&od) || network_ip_version(&od) != v || !network_ip_address_is_valid(&rs) ||
            network_ip_version(&rs) != v)
            return -1;
        nfct_set_attr_u8(c, ATTR_ORIG_L3PROTO, AF_INET);
        nfct_set_attr_u8(c, ATTR_REPL_L3PROTO, AF_INET);
        auto v4 = [](const network_ip_address_t &a) {
            uint32_t x = 0;
            if (network_ip_address_is_valid(&a) && network_ip_version_is_ip4(network_ip_version(&a)))
                memcpy(&x, a.addr, 4);
            return x; /* not valid: 0.0.0.0 */
        };
        nfct_set_attr_u32(c, ATTR_ORIG_IPV4_SRC, v4(os));
        nfct_set_attr_u32(c, ATTR_ORIG_IPV4_DST, v4(od));
        nfct_set_attr_u32(c, ATTR_REPL_IPV4_SRC, v4(rs));
        nfct_set_attr_u32(c, ATTR_REPL_IPV4_DST, v4(rd));
        return 0;
    }
    if (network_ip_version_is_ip6(v)) {
        nfct_set_attr_u8(c, ATTR_ORIG_L3PROTO, AF_INET6);
        nfct_set_attr_u8(c, ATTR_REPL_L3PROTO, AF_INET6);
        nfct_set_attr(c, ATTR_ORIG_IPV6_SRC, os.addr);
        nfct_set_attr(c, ATTR_ORIG_IPV6_DST, od.addr);
        nfct_set_attr(c, ATTR_REPL_IPV6_SRC, rs.addr);
        nfct_set_attr(c, ATTR_REPL_IPV6_DST, rd.addr);
        return 0;
    }
    KRT_DBG("unknown ip version");
    return -1;
}

KRT_EXPORT int KRTinfo_fill_ct(void *ct, const void *session) noexcept
{
    KRT_ARG(ct, -1);
    KRT_ARG(session, -1);
    session_t s;
    memcpy(&s, session, sizeof s);
    auto *c = static_cast<nf_conntrack *>(ct);
    nfct_set_attr_u32(c, ATTR_ID, s.id);
    const bool sw = (s.flags & KRTINFO_SESSION_SWAPPED) != 0;
    // Maps the four ends back to the kernel's two directions. If A sends to B and the source is
    // rewritten to N, an unswapped session has p1 = A, p3 = B, p4 = B and p2 = N: original A to B,
    // reply B to N. In a swapped session p1 and p2 have changed places, as have p3 and p4, and the
    // entry would not match unless this is undone.
    const network_ip_address_port_only_t &os = sw ? s.p2 : s.p1, &od = sw ? s.p4 : s.p3, &rs = sw ? s.p3 : s.p4,
                                          &rd = sw ? s.p1 : s.p2;
    if (KRTinfo_fill_addrs(ct, &os.address, &od.address, &rs.address, &rd.address) != 0)
        return -1;
    nfct_set_attr_u8(c, ATTR_ORIG_L4PROTO, s.protocol);
    nfct_set_attr_u8(c, ATTR_REPL_L4PROTO, s.protocol);
    // TCP (6), UDP (17) and GRE (47) are told apart by the port fields, ICMP (1) and ICMPv6 (58)
    // by id, type and code. Other protocols are described by their addresses and protocol number
    // alone.
    if (s.protocol == 6 || s.protocol == 17 || s.protocol == 47) {
        KRTinfo_fill_l4ports(ct, os.port, od.port, rs.port, rd.port);
    } else if (s.protocol == 1 || s.protocol == 58) {
        nfct_set_attr_u16(c, ATTR_ICMP_ID, s.icmp_id);
        nfct_set_attr_u8(c, ATTR_ICMP_CODE, s.icmp_code);
        nfct_set_attr_u8(c, ATTR_ICMP_TYPE, s.icmp_type);
    }
    return 0;
}

// Deletes the session at index in the kernel first and frees the row after that succeeded, so on
// -1 the row is still there and the call can be repeated. An empty slot or an index outside 0 to
// 511999 is refused before any socket is opened.
KRT_EXPORT int KRTinfo_sessions_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (index < 0 || static_cast<size_t>(index) >= kCap) {
        krt::log_out_of_range_s(__func__, __LINE__, "index", 0, index, static_cast<long>(kCap) - 1);
        return -1;
    }
    auto *c = static_cast<sessions_t *>(o);
    auto *e = static_cast<session_t *>(krt::slot_get(o, static_cast<size_t>(index)));
    KRT_ARG_NAMED(e, "*session_ptr", -1);
    session_t s;
    memcpy(&s, e, sizeof s);
    const int family = network_ip_version_is_ip6(s.p1.address.version) ? AF_INET6 : AF_INET;
    char vrf[33];
    krt::str_store(vrf, sizeof vrf, c->netns);
    /* The socket is opened in the listing's namespace by a worker; the
     * exchange runs here, the request thread never leaving the default
     * namespace. */
    struct Socket {
        mnl_socket *s = nullptr;
        ~Socket()
        {
            if (s)
                mnl_socket_close(s);
        }
    };
    // The worker reports three failures apart: no result when the namespace could not be entered,
    // a NULL s when the open failed, and the marker -1 when the bind failed. The caller picks its
    // error text from these.
    auto opened = krt::vrf_run(__func__, vrf, krt::NsEnter::Net, []() -> std::shared_ptr<Socket> {
        auto sock = std::make_shared<Socket>();
        sock->s = mnl_socket_open(NETLINK_NETFILTER);
        if (sock->s && mnl_socket_bind(sock->s, 0, MNL_SOCKET_AUTOPID) < 0) {
            mnl_socket_close(sock->s);
            sock->s = reinterpret_cast<mnl_socket *>(-1);
        }
        return sock;
    });
    if (!opened) {
        KRT_DBG("lh_netns_set '%s' failed", vrf);
        return -1;
    }
    std::shared_ptr<Socket> sock = *opened;
    if (!sock->s) {
        krt::err_write_start_keep_end(err, "create mnl socket fail");
        return -1;
    }
    if (sock->s == reinterpret_cast<mnl_socket *>(-1)) {
        // The marker is not a real socket, so it is cleared before the destructor of Socket can
        // pass it to mnl_socket_close.
        sock->s = nullptr;
        krt::err_write_start_keep_end(err, "bind mnl socket fail");
        return -1;
    }
    std::unique_ptr<nf_conntrack, void (*)(nf_conntrack *)> ct(nfct_new(), nfct_destroy);
    if (!ct) {
        krt::err_write_start_keep_end(err, "create nf_conntrack structure fail");
        return -1;
    }
    char buf[8192];
    // The same buffer holds the request and then the answers. With 4096-byte pages size is 4096,
    // with 65536-byte pages it stays at 8192.
    const size_t size = std::min<size_t>(sizeof buf, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE;
    // NLM_F_ACK makes the kernel answer a successful delete as well. Without it, success would be
    // silent and the receive loop below would wait for a message that never comes.
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    const uint32_t seq = static_cast<uint32_t>(time(nullptr));
    nlh->nlmsg_seq = seq;
    // The nfgenmsg header has to be in place before nfct_nlmsg_build appends the attributes,
    // because they are added at the current end of the message.
    auto *g = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    g->nfgen_family = static_cast<uint8_t>(family);
    g->version = NFNETLINK_V0;
    g->res_id = 0;
    if (KRTinfo_fill_ct(ct.get(), &s) != 0) {
        KRT_DBG("session id = '%u' error fill", s.id);
        return -1;
    }
    if (nfct_nlmsg_build(nlh, ct.get()) < 0 || nlh->nlmsg_len > size)
        return -1;
    if (mnl_socket_sendto(sock->s, nlh, nlh->nlmsg_len) < 0)
        return -1;
    const unsigned portid = mnl_socket_get_portid(sock->s);
    int ret;
    // mnl_cb_run gives 0 on the acknowledgement, which ends the loop, and -1 with errno on an
    // error answer or when the sequence or port id does not match. A failed read leaves ret at -1
    // as well, so both kinds of failure share the errno check below.
    do {
        ret = static_cast<int>(mnl_socket_recvfrom(sock->s, buf, size));
        if (ret <= 0)
            break;
        ret = mnl_cb_run(buf, static_cast<size_t>(ret), seq, portid, nullptr, nullptr);
    } while (ret > 0);
    if (ret == -1) {
        if (errno != ENOENT) { /* a session already gone is deleted */
            krt::err_write_start_keep_end(err, "%s", strerror(errno));
            return -1;
        }
    }
    free(e);
    // The slot is emptied but later rows do not move up, so the indexes a caller holds stay valid.
    // Clearing row 2 of 5 leaves count at 5 and a NULL in slot 2.
    krt::slot_set(o, static_cast<size_t>(index), nullptr);
    return 0;
}

/* ---- gcs and the containers ---------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_sessions_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *c = static_cast<sessions_t *>(o);
    krt::packed_put<uint32_t>(&c->count, 0);
    // Walks the full capacity rather than stopping at count: rows are tested one by one because
    // cleared ones leave gaps, and count is already zero by now.
    for (size_t i = 0; i < kCap; ++i)
        if (void *e = krt::slot_get(o, i)) {
            free(e);
            krt::slot_set(o, i, nullptr);
        }
    return 0;
}

KRT_EXPORT int KRTinfo_sessions_convert_byteorder(void *o, int order) noexcept
{
    // Swaps the list's own count; the sessions behind the pointers are separate objects with their
    // own converter.
    static constexpr krt::SwapField kFields[] = {{offsetof(sessions_t, count), 4}};
    return o ? krt::std_convert_byteorder(o, order, kFields) : 0;
}

namespace
{
void sessions_defaults(void *o)
{
    auto *c = static_cast<sessions_t *>(o);
    krt::packed_put<uint32_t>(&c->count, 0);
    memset(c->netns, 0, sizeof c->netns);
}
// The clear operation wired in here is more than a memory release: clearing an index of this list
// ends the tracked connection in the kernel.
const krt::TypeDecl kSessionsDecl{
    .id = KRTinfo_type__sessions,
    .tag = "sessions",
    .kind = ANY_LIST,
    .capacity = kCap,
    .element = {KRTinfo_session_reflection_init, KRTinfo_init_session, sizeof(session_t), KRTinfo_session_name_get},
    .ops = {.container_gc = KRTinfo_sessions_gc,
            .container_prepare = KRTinfo_sessions_prepare,
            .clear = KRTinfo_sessions_clear,
            .filter_init = KRTinfo_sessions_filter_init,
            .filter_is_filtered_object = KRTinfo_sessions_filter_is_filtered_object,
            .convert_byteorder = KRTinfo_sessions_convert_byteorder},
    .payload_init = sessions_defaults,
};
} // namespace

KRT_DEFINE_TYPE(sessions, kSessionsDecl);

// Checks its arguments and reports success for any index, leaving the counters as they are;
// KRTinfo_sessions_summary_gc is what resets them.
KRT_EXPORT int KRTinfo_sessions_summary_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    (void)index;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    return 0;
}

KRT_EXPORT int KRTinfo_sessions_summary_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // Initialising again replaces freeing, since the elements are part of the object. The parent
    // is read from the old header and handed back in, so the summary stays linked to its owner.
    KRTinfo_init_sessions_summary(o, krt::hdr_parent(o));
    return 0;
}

namespace
{
// The capacity must match the array in sessions_summary_t and the bound in
// count_session_by_protocol: 255 elements for protocols 0 to 254.
const krt::TypeDecl kSummariesDecl{
    .id = KRTinfo_type__sessions_summary,
    .tag = "sessions_summary",
    .kind = ARRAY,
    .capacity = 255,
    .element = {KRTinfo_session_summary_reflection_init, KRTinfo_init_session_summary, sizeof(session_summary_t),
                KRTinfo_session_summary_name_get},
    .ops = {.container_gc = KRTinfo_sessions_summary_gc,
            .container_prepare = KRTinfo_sessions_summary_prepare,
            .clear = KRTinfo_sessions_summary_clear},
};
} // namespace

KRT_DEFINE_TYPE(sessions_summary, kSummariesDecl);
