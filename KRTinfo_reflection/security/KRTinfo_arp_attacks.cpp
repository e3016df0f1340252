/*
 * ARP-inspection counters ("arp-attacks"): per interface, the ARP packets
 * the kernel's ARP inspection counted as attacks, from
 * /proc/arp-inspection_counters, with the VRF found from the namespace
 * inode each line names; "reset" clears chosen interfaces' counters through
 * the ARP-inspection client library.
 */
#include "KRTinfo_chains.h"

#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTobject.h"
#include "KRTai_api.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_netns.h"
#include "lh.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

static_assert(sizeof(firewall_arp_attack_t) == krt::size_firewall_arp_attack);
static_assert(sizeof(firewall_arp_attacks_t) == krt::size_firewall_arp_attacks);

namespace
{

constexpr size_t kCap = 4000;
constexpr const char *kCounters = "/proc/arp-inspection_counters";

KRTinfo_firewall_arp_attacks_filter_t g_filter;
const krt::FilterRegistrar g_filter_reg(KRTinfo_type__firewall_arp_attacks, &g_filter);

firewall_arp_attack_t *element(void *o, size_t i)
{
    return static_cast<firewall_arp_attack_t *>(krt::slot_get(o, i));
}

void arp_attack_defaults(void *o)
{
    auto *e = static_cast<firewall_arp_attack_t *>(o);
    krt::iface_desc_set_empty(&e->desc);
    memset(e->vrf_instance, 0, sizeof e->vrf_instance);
    krt::packed_put<uint64_t>(&e->counter, 0);
}

constexpr krt::AttrDecl kAttrs[] = {
    KRT_ATTR(ATTR_IFACE_DESC, firewall_arp_attack_t, desc, "desc"),
    KRT_ATTR(ATTR_STRING, firewall_arp_attack_t, vrf_instance, "vrf_instance"),
    KRT_ATTR(ATTR_UINT64, firewall_arp_attack_t, counter, "counter"),
};

const krt::TypeDecl kArpAttackDecl{
    .id = KRTinfo_type__firewall_arp_attack,
    .tag = "firewall_arp_attack",
    .kind = OBJECT,
    .attrs = kAttrs,
    .init_active = true,
    .payload_init = arp_attack_defaults,
};

} // namespace

KRT_DEFINE_TYPE(firewall_arp_attack, kArpAttackDecl);

KRT_EXPORT void *KRTinfo_firewall_arp_attack_default_get(void) noexcept
{
    static firewall_arp_attack_t e;
    static bool done = false;
    if (!done) {
        KRTinfo_init_firewall_arp_attack(&e, nullptr);
        done = true;
    }
    return &e;
}

KRT_EXPORT char *KRTinfo_firewall_arp_attack_name_get(void *o) noexcept
{
    static char buf[48];
    KRT_ARG(o, nullptr);
    if (KRTconfig_iface_stringize_desc(&static_cast<const firewall_arp_attack_t *>(o)->desc,
                                       KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0) {
        KRT_DBG("KRTconfig_iface_stringize_desc failed");
        return nullptr;
    }
    return buf;
}

KRT_EXPORT int KRTinfo_firewall_arp_attack_name_set(void *o, const char *name) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    if (strlen(name) == 0) {
        krt::log_is_le(__func__, __LINE__, "strlen(name)", 0, 0);
        return -1;
    }
    if (KRTconfig_iface_parse_desc(name, &static_cast<firewall_arp_attack_t *>(o)->desc) != 0) {
        KRT_DBG("KRTconfig_iface_parse_desc failed");
        return -1;
    }
    return 0;
}

/* ---- The container -------------------------------------------------------------- */

namespace
{

const krt::ContainerSpec kSpec{.capacity = kCap,
                               .elem_size = sizeof(firewall_arp_attack_t),
                               .elem_init = KRTinfo_init_firewall_arp_attack,
                               .name_get = KRTinfo_firewall_arp_attack_name_get,
                               .elem_text = "*arp_attack_ptr"};

/* The VRF (namespace file name) whose inode is `inode`; "" when none. */
std::string netns_name_by_inode(unsigned long inode)
{
    struct Search {
        unsigned long inode;
        std::string name;
    } s{inode, {}};
    char dir[PATH_MAX];
    if (!lh_root_path("/var/run/netns", dir, sizeof dir))
        return {};
    std::string base = dir;
    krt::vrf_dir_walk(
        "netns_name_by_inode",
        [](const char *name, void *arg) -> int {
            auto *s = static_cast<Search *>(arg);
            char dir[PATH_MAX];
            if (!lh_root_path("/var/run/netns", dir, sizeof dir))
                return 1;
            std::string path = std::string(dir) + "/" + name;
            struct stat st;
            /* A stale entry is skipped: it names no namespace, but the
             * next one may be the line's. */
            if (stat(path.c_str(), &st) != 0)
                return 0;
            if (static_cast<unsigned long>(st.st_ino) != s->inode)
                return 0;
            s->name = name;
            return 1;
        },
        &s);
    return s.name;
}

using Cache = std::unordered_map<uint64_t, std::string>;

const std::string *vrf_lookup(Cache &cache, unsigned long inode)
{
    auto it = cache.find(inode);
    if (it != cache.end())
        return &it->second;
    return &cache.emplace(inode, netns_name_by_inode(inode)).first->second;
}

} // namespace

KRT_EXPORT int KRTinfo_firewall_arp_attacks_compare(const void *a, const void *b, void *ref) noexcept
{
    KRT_ARG(ref, 0);
    KRT_ARG(a, 0);
    KRT_ARG(b, 0);
    return KRTconfig_compare_desc(&static_cast<const firewall_arp_attack_t *>(a)->desc,
                                  &static_cast<const firewall_arp_attack_t *>(b)->desc);
}

KRT_EXPORT int KRTinfo_firewall_arp_attacks_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(name, -1);
    KRT_ARG(root, -1);
    KRT_ARG(err, -1);
    KRTconfig_iface_desc_t desc;
    KRTconfig_iface_desc_init(&desc);
    if (KRTconfig_ifname_parse_desc_try(name, &desc) != 0) {
        KRT_DBG("parse desc failed on dev '%s'", name);
        return -1;
    }
    char text[48];
    if (KRTconfig_iface_stringize_desc(&desc, KRTCONFIG_IFACE_FORM_CONFIG, text, sizeof text) != 0) {
        KRT_DBG("KRTconfig_iface_stringize_desc failed for '%s'", name);
        return -1;
    }
    const int idx = KRTobject_SORTED_LIST_insert_fast(o, text);
    if (idx < 0) {
        KRT_DBG("KRTobject_SORTED_LIST_insert_fast failed");
        return -1;
    }
    firewall_arp_attack_t *e = element(o, static_cast<size_t>(idx));
    if (!e) {
        e = static_cast<firewall_arp_attack_t *>(calloc(1, sizeof *e));
        if (!e) {
            krt::log_ptr_null(__func__, __LINE__, "arp_attacks->element[idx]");
            KRT_DBG("can't malloc memory");
            return -1;
        }
        KRTinfo_init_firewall_arp_attack(e, o);
        /* Keyed at once: the slot was opened at this interface's place, and
         * the next insert compares against it. */
        e->desc = desc;
        krt::slot_set(o, static_cast<size_t>(idx), e);
    }
    krt::hdr_set_active(e, true);
    return idx;
}

KRT_EXPORT int KRTinfo_firewall_arp_attacks_alloc(void *o, const char *name, void *root) noexcept
{
    KRTconfig_iface_desc_t key;
    return krt::std_keyed_alloc(kSpec, __func__, o, name, root, krt::iface_key_parse,
                                krt::iface_key_eq<offsetof(firewall_arp_attack_t, desc)>, &key,
                                "reached the limit of arp attacks");
}

KRT_EXPORT int KRTinfo_firewall_arp_attacks_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_firewall_arp_attacks_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    for (size_t i = 0; i < kCap && element(o, i); ++i)
        if (KRTinfo_firewall_arp_attacks_clear(o, static_cast<int>(i), err) != 0) {
            KRT_DBG("cannot clear object idx %d", static_cast<int>(i));
            return -1;
        }
    return 0;
}

/* ---- The counter file ---------------------------------------------------------------- */

namespace krt::arp
{

bool scan_line(const char *text, Line &out) noexcept
{
    char name[16];
    unsigned inode = 0;
    unsigned long counter = 0;
    if (!text || sscanf(text, "%15s %u %lu", name, &inode, &counter) != 3)
        return false;
    str_store(out.ifname, sizeof out.ifname, name);
    out.inode = inode;
    out.counter = counter;
    return true;
}

int read_lines(FILE *f, const char *path, int (*fn)(const Line &, void *), void *arg) noexcept
{
    char buf[49];
    while (fgets(buf, sizeof buf, f)) {
        Line l{};
        if (!scan_line(buf, l)) {
            buf[strcspn(buf, "\n")] = '\0';
            trace(Trace::Debug, "KRTinfo_firewall_arp_attacks_prepare", "bad line in %s: %s", path, buf);
            return 0;
        }
        if (int rc = fn(l, arg))
            return rc;
    }
    return 0;
}

} // namespace krt::arp

namespace
{

struct Fill {
    void *o;
    KRTinfo_err_t *err;
    Cache cache;
};

int fill_line(const krt::arp::Line &l, void *arg)
{
    const char *func = "KRTinfo_firewall_arp_attacks_prepare";
    auto *f = static_cast<Fill *>(arg);
    const std::string *vrf = vrf_lookup(f->cache, l.inode);
    if (!vrf || vrf->empty()) {
        krt::trace(krt::Trace::Debug, func, "netns inode %u not found in %s", l.inode, "/var/run/netns");
        return -1;
    }
    const int idx = KRTinfo_firewall_arp_attacks_create(f->o, l.ifname, f->o, f->err);
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, func, "create_arp_inspection failed");
        return -1;
    }
    firewall_arp_attack_t *e = element(f->o, static_cast<size_t>(idx));
    krt::str_store(e->vrf_instance, sizeof e->vrf_instance, vrf->c_str());
    krt::packed_put<uint64_t>(&e->counter, l.counter);
    const char *cfg = interfaces_linux_to_krt_name_static(l.ifname, KRTCONFIG_IFACE_FORM_CONFIG);
    if (!cfg || KRTconfig_iface_parse_desc(cfg, &e->desc) != 0) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_parse_desc failed");
        return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_firewall_arp_attacks_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    char path[PATH_MAX];
    krt::File f(lh_root_path(kCounters, path, sizeof path) ? lh_fopen_ro(path) : nullptr);
    if (!f) {
        KRT_DBG("can't open %s", kCounters);
        return -1;
    }
    try {
        Fill fill{o, err, {}};
        return krt::arp::read_lines(f.get(), kCounters, fill_line, &fill) == 0 ? 0 : -1;
    } catch (...) {
        krt::log_ptr_null(__func__, __LINE__, "vrf_cache");
        return -1;
    }
}

/* ---- Filter and reset ----------------------------------------------------------------------- */

namespace
{

int parse_filter(KRTinfo_firewall_arp_attacks_filter_t &rec, const char *str, const char *func)
{
    rec = KRTinfo_firewall_arp_attacks_filter_t{};
    char copy[1024];
    krt::str_store(copy, sizeof copy, str);
    char *save = nullptr;
    for (char *w = strtok_r(copy, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
        const bool vrf = strcmp(w, "vrf") == 0, iface = strcmp(w, "iface") == 0;
        if (!vrf && !iface) {
            krt::trace(krt::Trace::Debug, func, "unexpected token '%s'", w);
            return -1;
        }
        char *token = strtok_r(nullptr, " ", &save);
        if (!token) {
            krt::log_ptr_null(func, __LINE__, "token");
            return 0;
        }
        rec.set = 1;
        if (vrf) {
            krt::str_store(rec.vrf, sizeof rec.vrf, token);
        } else if (strcmp(token, "all") == 0) {
            rec.iface_filter = 0;
        } else {
            if (KRTinfo_strtok_iface_to_filter(token, &save, rec.ifaces, sizeof rec.ifaces) != 0) {
                krt::trace(krt::Trace::Debug, func, "KRTinfo_strtok_iface_to_filter failed for '%s'", token);
                return -1;
            }
            rec.iface_filter = 1;
        }
    }
    return 0;
}

bool vrf_matches(const firewall_arp_attack_t *e, const KRTinfo_firewall_arp_attacks_filter_t &f)
{
    char vrf[33];
    krt::str_store(vrf, sizeof vrf, e->vrf_instance);
    return lh_netns_eq(vrf, f.vrf) != 0;
}

} // namespace

KRT_EXPORT int KRTinfo_firewall_arp_attacks_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRTinfo_firewall_arp_attacks_filter_t rec{};
    const int rc = parse_filter(rec, str, __func__);
    std::memcpy(filter, &rec, sizeof rec);
    return rc;
}

KRT_EXPORT int KRTinfo_firewall_arp_attacks_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_firewall_arp_attacks_filter_t f;
    std::memcpy(&f, filter, sizeof f);
    f.vrf[sizeof f.vrf - 1] = f.ifaces[sizeof f.ifaces - 1] = '\0';
    const auto *e = static_cast<const firewall_arp_attack_t *>(o);
    if (!krt::hdr_active(e) || !vrf_matches(e, f))
        return 1;
    if (f.iface_filter)
        return KRTconfig_iface_is_filtered_object(&e->desc, f.ifaces);
    return 0;
}

namespace
{

/* Whether the filter's interface text names the element's interface. */
bool iface_chosen(const firewall_arp_attack_t *e, const KRTinfo_firewall_arp_attacks_filter_t &f)
{
    const char *func = "firewall_arp_attack_do_send_reset";
    if (const char *all = strstr(f.ifaces, " all")) {
        const char *type = KRTconfig_iface_stringize_type(e->desc.b[0]);
        const size_t n = static_cast<size_t>(all - f.ifaces);
        return type && strlen(type) == n && strncmp(type, f.ifaces, n) == 0;
    }
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(f.ifaces);
    while (!KRTconfig_iface_it_is_end(&it)) {
        const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
        if (!d)
            return false;
        if (KRTconfig_iface_desc_cmp(d, &e->desc) == 0)
            return true;
        if (KRTconfig_iface_it_next(&it) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_it_next failed");
            return false;
        }
    }
    return false;
}

int send_reset(void *o, const KRTinfo_firewall_arp_attacks_filter_t &f)
{
    const char *func = "firewall_arp_attack_do_send_reset";
    std::vector<const firewall_arp_attack_t *> chosen;
    try {
        for (size_t i = 0; i < kCap && element(o, i); ++i) {
            const firewall_arp_attack_t *e = element(o, i);
            if (!vrf_matches(e, f) || (f.iface_filter && !iface_chosen(e, f)))
                continue;
            chosen.push_back(e);
        }
    } catch (...) {
        krt::trace(krt::Trace::Debug, func, "failed to add element to list");
        return -1;
    }
    if (chosen.empty())
        return 0;
    std::vector<std::array<char, 16>> names;
    try {
        names.resize(chosen.size());
    } catch (...) {
        krt::trace(krt::Trace::Debug, func, "failed to allocate memory");
        return -1;
    }
    /* The names go in the reverse of slot order. */
    for (size_t k = 0; k < chosen.size(); ++k)
        if (KRTconfig_iface_desc_to_ifname(&chosen[chosen.size() - 1 - k]->desc, names[k].data(), 16) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_desc_to_ifname failed");
            return -1;
        }
    if (ai_api_clear_arp_attack_counter(reinterpret_cast<const char (*)[16]>(names.data()), names.size()) != 0) {
        krt::trace(krt::Trace::Debug, func, "ai_api_clear_arp_attack_counter failed");
        return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_firewall_arp_attacks_do(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    char copy[1024];
    krt::str_store(copy, sizeof copy, str);
    char *save = nullptr;
    char *word = strtok_r(copy, " ", &save);
    if (!word) {
        KRT_DBG("unsupported argument '%s'", str);
        return -1;
    }
    if (strcmp(word, "reset") != 0)
        return 0;
    KRTinfo_firewall_arp_attacks_filter_t f{};
    if (parse_filter(f, save ? save : "", __func__) != 0) {
        KRT_DBG("filter init error");
        return -1;
    }
    if (KRTinfo_firewall_arp_attacks_gc(o, err, nullptr) != 0) {
        KRT_DBG("KRTinfo_firewall_arp_attacks_gc failed");
        return -1;
    }
    if (KRTinfo_firewall_arp_attacks_prepare(o, err, str) != 0) {
        KRT_DBG("KRTinfo_firewall_arp_attacks_prepare failed");
        return -1;
    }
    if (send_reset(o, f) != 0) {
        KRT_DBG("firewall_arp_attack_do_send_reset failed");
        return -1;
    }
    return 0;
}

namespace
{
const krt::TypeDecl kArpAttacksDecl{
    .id = KRTinfo_type__firewall_arp_attacks,
    .tag = "firewall_arp_attacks",
    .kind = SORTED_LIST,
    .capacity = kCap,
    .element = {KRTinfo_firewall_arp_attack_reflection_init, KRTinfo_init_firewall_arp_attack,
                sizeof(firewall_arp_attack_t), KRTinfo_firewall_arp_attack_name_get,
                KRTinfo_firewall_arp_attack_name_set, KRTinfo_firewall_arp_attack_default_get},
    .ops = {.compare = KRTinfo_firewall_arp_attacks_compare,
            .create = KRTinfo_firewall_arp_attacks_create,
            .alloc = KRTinfo_firewall_arp_attacks_alloc,
            .container_gc = KRTinfo_firewall_arp_attacks_gc,
            .container_prepare = KRTinfo_firewall_arp_attacks_prepare,
            .clear = KRTinfo_firewall_arp_attacks_clear,
            .filter_init = KRTinfo_firewall_arp_attacks_filter_init,
            .filter_is_filtered_object = KRTinfo_firewall_arp_attacks_filter_is_filtered_object,
            .container_do = KRTinfo_firewall_arp_attacks_do},
};
} // namespace

KRT_DEFINE_TYPE(firewall_arp_attacks, kArpAttacksDecl);
