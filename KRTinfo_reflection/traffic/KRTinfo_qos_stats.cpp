/*
 * QoS statistics: the handles the host stored in the tree become a request
 * of traffic-control objects per interface, the netlink query worker fills
 * their counters, and a second walk in the same order copies them back.
 *
 * One walk function per list decides which records qualify and in which
 * order. The walk builds the request and notes, for every slot it takes,
 * where in the tree its words go; the read-back follows those notes in the
 * same order instead of walking the tree again. An array of a device record
 * that is full takes nothing more, and nothing is noted for it.
 */
#include "KRTinfo_qos.h"

#include "KRTconfig.h"
#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "nlapi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace
{

using Slot = KRTinfo_qos_stats_slot_t;
using Dev = KRTinfo_qos_stats_dev_t;
using Req = KRTinfo_qos_stats_req_t;

constexpr size_t kLists = 32388;

/* The slot arrays of a device record. */
enum Arr { Policies, Classes, Dscps, MplsExps, Nhrp, Apps, kArrs };

struct ArrRef {
    Slot **slots;
    uint32_t *cnt;
    uint32_t cap;
    const char *alloc_text;   /* the allocation failure's check text */
    const char *missing_text; /* the read-back's missing slot */
};

ArrRef arr(Dev *d, Arr a)
{
    switch (a) {
    case Policies:
        return {d->policies, &d->policies_cnt, NLAPI_QOS_POLICIES_MAX, "(qos)->policies[(idx_policies)]",
                "qos->policies[idx_policies]"};
    case Classes:
        return {d->classes, &d->classes_cnt, NLAPI_QOS_CLASSES_MAX, "(qos)->classes[(idx_classes)]",
                "qos->classes[idx_classes]"};
    case Dscps:
        return {d->match_dscps, &d->match_dscps_cnt, NLAPI_QOS_MATCHES_MAX, "(qos)->match_dscps[(idx_match_dscps)]",
                "qos->match_dscps[idx_match_dscps]"};
    case MplsExps:
        return {d->match_mpls_exps, &d->match_mpls_exps_cnt, NLAPI_QOS_MATCHES_MAX,
                "(qos)->match_mpls_exps[(idx_match_mpls_exps)]", "qos->match_mpls_exps[idx_match_mpls_exps]"};
    case Nhrp:
        return {d->match_protocol_nhrp, &d->match_protocol_nhrp_cnt, NLAPI_QOS_CLASSES_MAX,
                "(qos)->match_protocol_nhrp[(idx_match_protocol_nhrp)]",
                "qos->match_protocol_nhrp[idx_match_protocol_nhrp]"};
    default:
        return {d->match_apps, &d->match_apps_cnt, NLAPI_QOS_CLASSES_MAX, "(qos)->match_apps[(idx_match_apps)]",
                "qos->match_apps[idx_match_apps]"};
    }
}

/* Counters in the tree: n consecutive u64 from `at`, 3 (words 2 to 4) or
 * 5 (words 2, 3, 4, 6, 7). */
struct Counters {
    char *at;
    int n;
};
template <class R> Counters counters_of(R *r, int n)
{
    return {reinterpret_cast<char *>(r) + offsetof(R, counter_2), n};
}

void write_words(Counters c, const Slot *s, bool add)
{
    static constexpr int kWords5[] = {0, 1, 2, 4, 5};
    for (int i = 0; i < c.n; ++i) {
        const uint64_t w = s->word[c.n == 3 ? i : kWords5[i]];
        char *p = c.at + 8 * i;
        krt::packed_put<uint64_t>(p, add ? krt::packed_get<uint64_t>(p) + w : w);
    }
}

/* A device record is 680 KiB of which an interface mostly uses a few
 * pages: fresh anonymous pages are zero and cost only where written (a
 * recycled heap block would be cleared whole on every collection). The
 * records of one request lie side by side in one mapping of a whole number
 * of blocks of records. No reservation: like the records one by one, the
 * mapping takes memory only where it is written.
 *
 * Collections come again and again with about the same interfaces, and the
 * first write to each page of a fresh mapping costs a page fault (a few per
 * record, more than the rest of building the request). So one mapping is
 * kept for the next collection of the same size: its records are cleared
 * where they were written when they are released, and only a mapping of a
 * bounded size, whose records used a bounded number of entries, is kept
 * (the pages it keeps are those written). */
constexpr uint32_t kDevsBlock = 64;          /* records per block of the mapping */
constexpr uint32_t kSpareMaxDevs = 1024;     /* a larger mapping is not kept */
constexpr uint64_t kSpareMaxEntries = 65536; /* nor one whose records used more */

uint32_t devs_capacity(uint32_t n)
{
    return (n + kDevsBlock - 1) / kDevsBlock * kDevsBlock;
}

struct Spare {
    std::mutex mu;
    Dev *devs = nullptr; /* clean records */
    uint32_t capacity = 0;
};
constinit Spare g_spare; // constant-initialised: usable by a worker at any time

void devs_unmap(Dev *devs, uint32_t capacity)
{
    munmap(devs, static_cast<size_t>(capacity) * sizeof(Dev));
}

Dev *devs_alloc(uint32_t n)
{
    const uint32_t capacity = devs_capacity(n);
    Dev *old = nullptr;
    uint32_t old_capacity = 0;
    {
        std::lock_guard<std::mutex> lock(g_spare.mu);
        std::swap(old, g_spare.devs);
        std::swap(old_capacity, g_spare.capacity);
    }
    if (old && old_capacity == capacity)
        return old;
    if (old)
        devs_unmap(old, old_capacity);
    void *p = mmap(nullptr, static_cast<size_t>(capacity) * sizeof(Dev), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Dev *>(p);
}

/* Keeps the mapping of n records, all cleared, for the next collection,
 * or unmaps it. */
void devs_free(Dev *devs, uint32_t n, uint64_t entries)
{
    const uint32_t capacity = devs_capacity(n);
    if (capacity <= kSpareMaxDevs && entries <= kSpareMaxEntries) {
        std::lock_guard<std::mutex> lock(g_spare.mu);
        if (!g_spare.devs) {
            g_spare.devs = devs;
            g_spare.capacity = capacity;
            return;
        }
    }
    devs_unmap(devs, capacity);
}

/* Zeroes the used entries of an array and its count; an array with none
 * is left unwritten (its pages may never have been). */
template <class T> void clear_array(T **slots, uint32_t *cnt, uint32_t cap)
{
    if (*cnt == 0)
        return;
    memset(slots, 0, std::min(*cnt, cap) * sizeof *slots);
    *cnt = 0;
}

/* Frees a request and everything it points to (also the worker's release
 * of a request its caller gave up on); the records are left as zero as
 * they came. */
void release_all(void *buffer)
{
    auto *req = static_cast<Req *>(buffer);
    if (!req)
        return;
    uint64_t entries = 0;
    for (uint32_t i = 0; i < req->dev_cnt && i < NLAPI_QOS_DEVS_MAX; ++i) {
        Dev *d = req->qos[i];
        if (!d)
            continue;
        for (int a = 0; a < kArrs; ++a) {
            ArrRef r = arr(d, static_cast<Arr>(a));
            for (uint32_t k = 0; k < *r.cnt && k < r.cap; ++k)
                free(r.slots[k]);
            entries += std::min(*r.cnt, r.cap);
            clear_array(r.slots, r.cnt, r.cap);
        }
        for (uint32_t k = 0; k < d->match_acls_cnt && k < NLAPI_QOS_MATCHES_MAX; ++k) {
            KRTinfo_qos_acl_stats_t *acl = d->match_acls[k];
            if (!acl)
                continue;
            for (uint32_t j = 0; j < acl->match_acl_rules_cnt && j < NLAPI_QOS_RULES_MAX; ++j)
                free(acl->match_acl_rules[j]);
            free(acl);
        }
        entries += std::min<uint32_t>(d->match_acls_cnt, NLAPI_QOS_MATCHES_MAX);
        clear_array(d->match_acls, &d->match_acls_cnt, NLAPI_QOS_MATCHES_MAX);
        for (uint32_t k = 0; k < d->policers_cnt && k < NLAPI_QOS_POLICERS_MAX; ++k)
            free(d->policers[k]);
        entries += std::min<uint32_t>(d->policers_cnt, NLAPI_QOS_POLICERS_MAX);
        clear_array(d->policers, &d->policers_cnt, NLAPI_QOS_POLICERS_MAX);
        memset(d, 0, offsetof(Dev, policies)); // first, vrf, ifname
    }
    if (req->dev_cnt > 0 && req->qos[0]) // the records' one mapping
        devs_free(req->qos[0], std::min<uint32_t>(req->dev_cnt, NLAPI_QOS_DEVS_MAX), entries);
    free(req);
}

/* ---- Building the request, and reading it back ------------------------------------- */

/* Where the words of one slot go after the join. The slot is read through
 * its place in the request (`where`), as the worker left it. */
struct Note {
    enum Kind : uint8_t { Words, AddWords, AclBegin, Police };
    const void *where;   /* Slot *const * (Words, AddWords, Police: the first of three),
                            KRTinfo_qos_acl_stats_t *const * (AclBegin) */
    char *at;            /* the counters in the tree */
    const char *missing; /* the text when the slot is missing */
    Kind kind;
    uint8_t n; /* words to write: 3 or 5 */
};
using Notes = std::vector<Note>;

/* The walk's operation: every qualifying record gets its slot and a note. */
class Build
{
  public:
    Build(const char *func, Dev *d, Notes &notes) : func_(func), d_(d), notes_(notes) {}

    int slot(Arr a, uint64_t handle, uint64_t parent, Counters c)
    {
        ArrRef r = arr(d_, a);
        if (*r.cnt >= r.cap)
            return full(r.missing_text);
        Slot *s = static_cast<Slot *>(calloc(1, sizeof(Slot)));
        KRT_ARG_NAMED(s, r.alloc_text, -1);
        s->handle = handle;
        s->parent = parent;
        Slot **where = &r.slots[(*r.cnt)++];
        *where = s;
        notes_.push_back({where, c.at, r.missing_text, Note::Words, static_cast<uint8_t>(c.n)});
        return 0;
    }
    int acl_begin(qos_iface_policy_class_match_acl_t *acl)
    {
        acl_ = nullptr;
        if (d_->match_acls_cnt >= NLAPI_QOS_MATCHES_MAX)
            return full("qos->match_acls");
        acl_ = static_cast<KRTinfo_qos_acl_stats_t *>(calloc(1, sizeof(KRTinfo_qos_acl_stats_t)));
        KRT_ARG_NAMED(acl_, "qos->match_acls[idx_match_acls]", -1);
        KRTinfo_qos_acl_stats_t **where = &d_->match_acls[d_->match_acls_cnt++];
        *where = acl_;
        acl_counters_ = counters_of(acl, 5);
        notes_.push_back({where, acl_counters_.at, "qos->match_acls[idx_match_acls]", Note::AclBegin, 5});
        return 0;
    }
    int rule(uint64_t handle, uint64_t parent)
    {
        if (!acl_ || acl_->match_acl_rules_cnt >= NLAPI_QOS_RULES_MAX)
            return 0;
        Slot *s = static_cast<Slot *>(calloc(1, sizeof(Slot)));
        KRT_ARG_NAMED(s, "(qos->match_acls[idx_match_acls])->match_acl_rules[(idx_match_acl_rules)]", -1);
        s->handle = handle;
        s->parent = parent;
        Slot **where = &acl_->match_acl_rules[acl_->match_acl_rules_cnt++];
        *where = s;
        notes_.push_back({where, acl_counters_.at, "match_rule", Note::AddWords, 5}); // the sums over its rules
        return 0;
    }
    /* set_handle_police: the policer's three slots, when it has a conform
     * handle and the array has room for all three. */
    int police(qos_iface_policy_police_t *p)
    {
        if (p->conform_handle == 0)
            return 0;
        if (d_->policers_cnt + 3 > NLAPI_QOS_POLICERS_MAX)
            return full("qos->policers");
        const uint64_t handles[3] = {p->conform_handle, p->exceed_handle, p->violate_handle};
        Slot **first = &d_->policers[d_->policers_cnt];
        for (uint64_t h : handles) {
            Slot *s = static_cast<Slot *>(calloc(1, sizeof(Slot)));
            KRT_ARG_NAMED(s, "(qos)->policers[(idx)]", -1);
            s->handle = h;
            s->parent = p->parent;
            d_->policers[d_->policers_cnt++] = s;
        }
        notes_.push_back({first, reinterpret_cast<char *>(p) + offsetof(qos_iface_policy_police_t, conform_counter_2),
                          "qos->policers[idx]", Note::Police, 4});
        return 0;
    }

  private:
    int full(const char *what)
    {
        krt::trace(krt::Trace::Debug, func_, "'%s' is full: no more counters for '%.20s'", what, d_->ifname);
        return 0;
    }
    const char *func_;
    Dev *d_;
    Notes &notes_;
    KRTinfo_qos_acl_stats_t *acl_ = nullptr;
    Counters acl_counters_{};
};

/* The read-back: each noted slot's words into the tree, in the walk's
 * order; collect_police_statistic is the Police note (words 2, 3, 6 and 7
 * of the three slots). */
int collect(const char *func, const Notes &notes)
{
    for (const Note &n : notes) {
        switch (n.kind) {
        case Note::AclBegin:
            if (!*static_cast<KRTinfo_qos_acl_stats_t *const *>(n.where)) {
                krt::log_ptr_null(func, __LINE__, n.missing);
                return -1;
            }
            memset(n.at, 0, 5 * sizeof(uint64_t)); // the sums over its rules
            break;
        case Note::Police:
            for (int k = 0; k < 3; ++k) {
                const Slot *s = static_cast<Slot *const *>(n.where)[k];
                if (!s) {
                    krt::log_ptr_null(func, __LINE__, n.missing);
                    return -1;
                }
                const uint64_t words[4] = {s->word[0], s->word[1], s->word[4], s->word[5]};
                memcpy(n.at + 32 * k, words, sizeof words);
            }
            break;
        default: {
            const Slot *s = *static_cast<Slot *const *>(n.where);
            if (!s) {
                krt::log_ptr_null(func, __LINE__, n.missing);
                return -1;
            }
            write_words({n.at, n.n}, s, n.kind == Note::AddWords);
        }
        }
    }
    return 0;
}

#define QOS_TRY(expr)                                                                                \
    do {                                                                                             \
        if ((expr) != 0)                                                                             \
            return -1;                                                                               \
    } while (0)

/* The records of an interface of qos_base_ifaces that have counters. */
template <class Op> int walk_base(qos_base_iface_t *e, Op &op)
{
    for (qos_base_shape_t *s : {&e->qos_base_iface_shape, &e->qos_base_iface_rate_limit})
        if (krt::hdr_active(s) && s->handle != 0)
            QOS_TRY(op.slot(Policies, s->handle, 0, counters_of(s, 3)));
    for (qos_base_iface_queue_t &q : e->qos_base_iface_queues.element) {
        qos_base_shape_t *s = &q.qos_base_iface_queue_shape;
        if (krt::hdr_active(&q) && krt::hdr_active(s) && s->handle != 0)
            QOS_TRY(op.slot(Policies, s->handle, 0, counters_of(s, 3)));
    }
    return 0;
}

template <class Op, class V> int walk_values(qos_iface_policy_class_match_values_t &list, Arr a, Op &op)
{
    for (size_t i = krt::slot_next(&list, 0, 8); i < 8; i = krt::slot_next(&list, i + 1, 8)) {
        V *v = static_cast<V *>(krt::slot_get(&list, i));
        if (v && krt::hdr_active(v) && v->handle != 0)
            QOS_TRY(op.slot(a, v->handle, v->parent, counters_of(v, 5)));
    }
    return 0;
}

template <class Op> int walk_class(qos_iface_policy_class_t *c, Op &op)
{
    qos_iface_policy_class_shape_t *sh = &c->qos_iface_policy_class_shape;
    QOS_TRY(op.slot(sh->is_qdisc == 1 ? Policies : Classes, sh->handle, 0, counters_of(sh, 5)));
    qos_iface_policy_class_match_t &m = c->qos_iface_policy_class_match;
    auto *acls = &m.qos_iface_policy_class_match_acls;
    for (size_t i = krt::slot_next(acls, 0, 8); i < 8; i = krt::slot_next(acls, i + 1, 8)) {
        auto *acl = static_cast<qos_iface_policy_class_match_acl_t *>(krt::slot_get(acls, i));
        if (!acl || !krt::hdr_active(acl))
            continue;
        QOS_TRY(op.acl_begin(acl));
        auto *rules = &acl->qos_iface_policy_class_match_acl_rules;
        for (size_t k = krt::slot_next(rules, 0, 1533); k < 1533; k = krt::slot_next(rules, k + 1, 1533)) {
            auto *r = static_cast<qos_iface_policy_class_match_acl_rule_t *>(krt::slot_get(rules, k));
            if (r && krt::hdr_active(r) && r->handle != 0)
                QOS_TRY(op.rule(r->handle, r->parent));
        }
    }
    QOS_TRY((walk_values<Op, qos_iface_policy_class_match_value_t>(m.qos_iface_policy_class_match_dscps, Dscps, op)));
    QOS_TRY((walk_values<Op, qos_iface_policy_class_match_value_t>(m.qos_iface_policy_class_match_mpls_exps, MplsExps,
                                                                    op)));
    /* These two count whatever their active bit says. */
    for (auto [h, a] : {std::pair{&m.qos_iface_policy_class_match_protocol_nhrp, Nhrp},
                        std::pair{&m.qos_iface_policy_class_match_apps, Apps}})
        if (h->handle != 0)
            QOS_TRY(op.slot(a, h->handle, h->parent, counters_of(h, 5)));
    QOS_TRY(op.police(&c->qos_iface_policy_police_input));
    QOS_TRY(op.police(&c->qos_iface_policy_police_output));
    return 0;
}

/* Classes are big objects scattered over the heap, and the walk reads a
 * field here and there in each: asking for the lines of a class a few
 * places ahead lets their misses overlap with the work on this one. */
constexpr size_t kPrefetchAhead = 2;
inline void prefetch_class(const void *c)
{
    if (!c)
        return;
    const char *p = static_cast<const char *>(c);
    for (size_t off = 0; off < sizeof(qos_iface_policy_class_t); off += 64)
        __builtin_prefetch(p + off);
}

/* The records of an interface of qos_ifaces that have counters. */
template <class Op> int walk_iface(qos_iface_t *e, Op &op)
{
    auto *pols = &e->qos_iface_policies;
    for (size_t p = krt::slot_next(pols, 0, 1024); p < 1024; p = krt::slot_next(pols, p + 1, 1024)) {
        auto *pol = static_cast<qos_iface_policy_t *>(krt::slot_get(pols, p));
        if (!pol || !krt::hdr_active(pol))
            continue;
        qos_iface_policy_shape_t *sh = &pol->qos_iface_policy_shape;
        if (krt::hdr_active(sh) && sh->handle != 0)
            QOS_TRY(op.slot(Policies, sh->handle, 0, counters_of(sh, 5)));
        QOS_TRY(op.police(&pol->qos_iface_policy_police_input));
        QOS_TRY(op.police(&pol->qos_iface_policy_police_output));
        auto *classes = &pol->qos_iface_policy_classes;
        for (size_t k = krt::slot_next(classes, 0, 3072); k < 3072; k = krt::slot_next(classes, k + 1, 3072)) {
            auto *c = static_cast<qos_iface_policy_class_t *>(krt::slot_get(classes, k));
            if (k + kPrefetchAhead < 3072)
                prefetch_class(krt::slot_get(classes, k + kPrefetchAhead));
            if (!c || !krt::hdr_active(c))
                continue;
            const qos_iface_policy_class_shape_t *cs = &c->qos_iface_policy_class_shape;
            if (!krt::hdr_active(cs) || cs->handle == 0)
                continue; // its matches and policers count nothing either
            QOS_TRY(walk_class(c, op));
        }
    }
    return 0;
}

template <class Op> int walk(void *e, bool base, Op &op)
{
    return base ? walk_base(static_cast<qos_base_iface_t *>(e), op) : walk_iface(static_cast<qos_iface_t *>(e), op);
}

/* vrf at 22 and desc at 13 in both interface records. */
static_assert(offsetof(qos_base_iface_t, vrf) == offsetof(qos_iface_t, vrf));
static_assert(offsetof(qos_base_iface_t, desc) == offsetof(qos_iface_t, desc));

void dev_names(Dev *d, const void *e)
{
    const auto *i = static_cast<const qos_iface_t *>(e);
    char vrf[sizeof i->vrf + 1];
    memcpy(vrf, i->vrf, sizeof i->vrf);
    vrf[sizeof i->vrf] = '\0';
    krt::str_store(d->vrf, sizeof d->vrf, vrf);
    KRTconfig_iface_desc_t desc;
    memcpy(&desc, &i->desc, sizeof desc);
    krt::str_store(d->ifname, sizeof d->ifname, KRTconfig_stringize_ifname_static(&desc));
}

} // namespace

namespace krt
{

int qos_collect(const char *func, void *list, bool base) noexcept
{
    Req *req = static_cast<Req *>(calloc(1, sizeof(Req))); // 256 KiB: not on the host's stack
    KRT_ARG_NAMED(req, "qos_all", -1);
    uint32_t n = 0;
    for (size_t i = slot_next(list, 0, kLists); i < kLists; i = slot_next(list, i + 1, kLists))
        ++n;
    if (n > NLAPI_QOS_DEVS_MAX)
        n = NLAPI_QOS_DEVS_MAX; // never: the list holds fewer
    Dev *devs = n ? devs_alloc(n) : nullptr;
    if (n && !devs) {
        log_ptr_null(func, __LINE__, "(qos_all).qos[(dev_cnt)]");
        free(req);
        return -1;
    }
    /* Every record is the request's from here on (release_all frees them
     * all); names and slots are filled in list order. */
    for (uint32_t k = 0; k < n; ++k)
        req->qos[k] = devs + k;
    req->dev_cnt = n;
    Notes notes;
    try {
        uint32_t at = 0;
        for (size_t i = slot_next(list, 0, kLists); i < kLists && at < n; i = slot_next(list, i + 1, kLists)) {
            void *e = slot_get(list, i);
            if (!e)
                continue;
            Dev *d = req->qos[at++];
            dev_names(d, e);
            Build op(func, d, notes);
            if (walk(e, base, op) != 0) {
                release_all(req);
                return -1;
            }
        }
    } catch (const std::bad_alloc &) {
        log_ptr_null(func, __LINE__, "notes");
        release_all(req);
        return -1;
    }

    KRTinfo_nlapi_request_t r{0, 0, req, nullptr};
    const int rc = nlapi_get_info_handover(&r, 2, release_all);
    if (rc != 0) {
        trace(Trace::Debug, func, "cannot get netlink infos");
        if (rc != -2) // a worker given up on releases the request itself
            release_all(req);
        return -1;
    }

    const int ok = collect(func, notes);
    release_all(req);
    return ok;
}

} // namespace krt
