/*
 * LLDP ("lldp"): the family's root object, the client runner that turns one
 * lldpcli command into a parsed JSON tree, the JSON type tests, and the
 * per-port counters ("ifaces"). The neighbours and the local chassis are in
 * KRTinfo_lldp_neighbors.cpp.
 *
 * The daemon counts as running while /var/run/lldpd.pid exists; otherwise
 * every prepare succeeds with nothing filled.
 */
#include "KRTinfo_lldp.h"

#include "KRTinfo_object.h"
#include "KRTinfo_run.h"
#include "KRTobject.h"
#include "lh.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using krt::lldp::Printed;

namespace {

constexpr const char *kPidFile = "/var/run/lldpd.pid";
constexpr const char *kStatCmd = "lldpcli show statistics -f json -u 127.0.0.1:49001";
constexpr const char *kStatFile = "/tmp/lldp_stat.json";

// Read afresh at each client run, so a change through set_client_timeout_ms applies from the next
// command on, for the counters, the neighbours and the local chassis alike.
int g_timeout_ms = 5000;

KRTinfo_lldp_filter_t g_ifaces_filter;
krt::FilterRegistrar g_ifaces_filter_reg(KRTinfo_type__lldp_ifaces, &g_ifaces_filter);

// An empty slot gives NULL, so callers test the result before they touch a field.
lldp_iface_t *iface_at(void *o, size_t i)
{
    return static_cast<lldp_iface_t *>(krt::slot_get(o, i));
}

} // namespace

/* ---- JSON type tests ------------------------------------------------------------ */

namespace krt::lldp {

// cJSON keeps its reference and constant-key flags above the low byte: an object (64) with the
// constant-key flag (512) has type 576, and 576 & 0xFF is 64 again. A NULL item yields 0, which
// equals none of the types asked for here.
int json_type(const cJSON *item) noexcept
{
    return item ? (item->type & 0xFF) : 0;
}

// Non-zero means failure, so callers write `if (check_type(...)) return -1`. Because NULL passes,
// a caller must rule out a missing item itself before it reads the item's value or child.
int check_type(const cJSON *item, int type) noexcept
{
    const cJSON *json = item;
    KRT_ARG_CHECK("check_type", json, 0);
    if (json_type(item) == type)
        return 0;
    // cJSON_Print allocates and renders the whole subtree, so the level is tested first and a run
    // without debug traces doesn't pay for it.
    if (trace_on(Trace::Debug)) {
        Printed p(item);
        trace(Trace::Debug, "check_type", "type %d required %d, json:\n%s", json_type(item), type, p.c_str());
    }
    return 1;
}

// The order of `a` and `b` affects the trace text alone, not the result.
int check_type2(const cJSON *item, int a, int b) noexcept
{
    const cJSON *json = item;
    KRT_ARG_CHECK("check_type", json, 0);
    const int t = json_type(item);
    if (t == a || t == b)
        return 0;
    if (trace_on(Trace::Debug)) {
        Printed p(item);
        trace(Trace::Debug, "check_type", "type %d required %d or %d, json:\n%s", t, a, b, p.c_str());
    }
    return 1;
}

// Fits members the client prints as an array for several values and as a bare object for one: with
// cJSON_Array, both shapes pass.
int check_type_either(const cJSON *item, int type) noexcept
{
    return check_type2(item, type, cJSON_Object);
}

// For {"<name>": {...}} the first key is taken as the interface name, and further keys of the
// entry are not looked at. A name that the parser refuses gives -1 and so ends the whole answer,
// while a parsed port that is not Ethernet gives 0 and is passed over. The outputs are written
// only for results 0 and 1.
int interface_entry(const char *func, void *o, KRTinfo_err_t *err, const cJSON *item, const cJSON **body,
                    KRTconfig_iface_desc_t *desc) noexcept
{
    const cJSON *json = item;
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, json, -1);
    if (check_type(item, cJSON_Object))
        return -1;
    // An empty entry {} has no child and fails the check below.
    const cJSON *interface_lldp_json = item->child;
    KRT_ARG_CHECK(func, interface_lldp_json, -1);
    if (check_type(interface_lldp_json, cJSON_Object))
        return -1;
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    const int rc = KRTconfig_ifname_parse_desc_try(interface_lldp_json->string ? interface_lldp_json->string : "", &d);
    if (rc != 0) {
        log_is_ne_s(func, __LINE__, "rc", rc, 0);
        return -1;
    }
    *body = interface_lldp_json;
    *desc = d;
    return KRTconfig_iface_desc_is_port_eth(&d) ? 1 : 0;
}

// The element is not stored in the list here. Until the caller passes it to slot_set it belongs to
// the caller, which can finish the fields first.
void *slot_new(const char *func, void *o, size_t capacity, size_t size, void (*init)(void *, void *),
               const char *expr, size_t *idx) noexcept
{
    // Gaps left by a clear are used again: with slots 0, 1 and 3 taken, the new element gets index
    // 2.
    size_t i = 0;
    while (i < capacity && slot_get(o, i))
        ++i;
    *idx = i;
    if (i == capacity)
        return nullptr;
    // Zeroed memory matters: the defaults functions leave some fields alone, such as a neighbour's
    // ifname.
    void *e = calloc(1, size);
    if (!e) {
        log_ptr_null(func, __LINE__, expr);
        trace(Trace::Debug, func, "can't malloc memory");
        return nullptr;
    }
    // The list is handed over as the parent. The active mark comes after the init, because the
    // element types here are declared with init_active = false.
    init(e, o);
    hdr_set_active(e, true);
    return e;
}

int prepare_from(const char *func, void *o, KRTinfo_err_t *err, const char *command, const char *path,
                 int (*fill)(void *o, cJSON *json, KRTinfo_err_t *err), const char *fill_failed) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    // A stopped daemon is not an error: the result is 0 and `o` keeps what it held.
    if (!daemon_running())
        return 0;
    // Must start as NULL, because the runner leaves it alone when the client fails or prints
    // nothing. In the second case `fill` receives NULL and its own argument check turns that into
    // -1.
    cJSON *json = nullptr;
    if (KRTinfo_lldp_prepare_json(command, path, &json) != 0) {
        trace(Trace::Debug, func, "KRTinfo_lldp_prepare_json failed");
        cJSON_Delete(json);
        return -1;
    }
    // The tree is deleted right after this call, so `fill` has to copy what it keeps. Elements it
    // stored before a failure stay in `o` until the list's gc.
    const int rc = fill(o, json, err);
    cJSON_Delete(json);
    if (rc != 0) {
        trace(Trace::Debug, func, "%s", fill_failed);
        return -1;
    }
    return 0;
}

// Stops at the first element that can't be cleared; the slots after it keep their elements.
int gc_slots(const char *func, void *o, KRTinfo_err_t *err, size_t capacity,
             int (*clear)(void *o, int idx, KRTinfo_err_t *err)) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    for (size_t i = 0; i < capacity; ++i)
        if (slot_get(o, i) && clear(o, static_cast<int>(i), err) != 0) {
            trace(Trace::Debug, func, "cannot clear object idx %d", static_cast<int>(i));
            return -1;
        }
    return 0;
}

// The record holds the pointer itself, so the text has to outlive the use of the filter.
int filter_init(const char *func, void *filter, char *str) noexcept
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    all_filter_store<KRTinfo_lldp_filter_t>(filter, str);
    return 0;
}

int filter_test(const char *func, void *filter, void *element, size_t desc_offset) noexcept
{
    void *o = element;
    KRT_ARG_CHECK(func, o, 0);
    KRT_ARG_CHECK(func, filter, 0);
    KRTinfo_lldp_filter_t rec;
    // In the packed record `str` sits at offset 1, so it is copied to a local before use instead
    // of being read through a cast pointer.
    std::memcpy(&rec, filter, sizeof rec);
    return iface_list_test(func, rec.str, static_cast<const char *>(o) + desc_offset, 512);
}

int client_timeout_ms() noexcept
{
    return g_timeout_ms;
}
void set_client_timeout_ms(int ms) noexcept
{
    g_timeout_ms = ms;
}

// Only the file's presence is tested, not the process. A path that can't be resolved counts as not
// running, and the prepares then return 0 without filling anything.
bool daemon_running() noexcept
{
    char path[4096];
    return lh_root_path(kPidFile, path, sizeof path) && lh_file_is_exist(path);
}

} // namespace krt::lldp

/* ---- The client runner ------------------------------------------------------------ */

/* The client's output is read from a pipe, never through a file: `path`
 * names the file an older layout used, which is removed when a stale one
 * is found, so no reader ever sees a file that another user could have
 * placed there. */
KRT_EXPORT int KRTinfo_lldp_prepare_json(const char *command, const char *path, cJSON **json) noexcept
{
    const char *func = __func__;
    KRT_ARG(path, -1);
    KRT_ARG(command, -1);
    KRT_ARG(json, -1);
    int rc = 0;
    {
        std::string out;
        krt::RunLimits limits;
        limits.timeout_ms = g_timeout_ms;
        // A failed run leaves `*json` as the caller set it. On success with output, the new tree
        // belongs to the caller, who frees it with cJSON_Delete.
        if (krt::run_command(func, command, &out, limits) != 0) {
            rc = -1;
        } else if (out.empty()) {
            // Empty output is still a success here, with `*json` untouched; judging a missing tree
            // is left to the reader that gets it.
            krt::trace(krt::Trace::Debug, func, "file len %lu", 0ul);
        } else {
            *json = cJSON_ParseWithLength(out.data(), out.size());
            if (!*json) {
                krt::log_ptr_null(func, __LINE__, "*json");
                rc = -1;
            }
        }
    }
    char resolved[4096];
    // Runs whatever the outcome above, and a file that can't be deleted is only traced: the result
    // depends on the client's answer alone.
    if (lh_root_path(path, resolved, sizeof resolved) && lh_file_is_exist(resolved) && lh_file_rm(resolved) != 0)
        krt::trace(krt::Trace::Debug, func, "can't delete file '%s'", path);
    return rc;
}

/* ---- lldp_iface_stat, lldp_iface ------------------------------------------------------ */

KRT_EXPORT int KRTinfo_lldp_iface_stat_convert_byteorder(void *o, int order) noexcept
{
    // One run of seven 8-byte values from tx: 13 + 7 * 8 = 69, the record's size. A counter added
    // to the struct must raise the 7.
    static constexpr krt::SwapField kFields[] = {{offsetof(lldp_iface_stat_t, tx), 8, 7}};
    return krt::std_convert_byteorder(o, order, kFields);
}

// Swaps the descriptor alone; the nested `stat` has its own conversion in kStatDecl.
KRT_EXPORT int KRTinfo_lldp_iface_convert_byteorder(void *o, int order) noexcept
{
    if (o && order != KRTINFO_BYTEORDER_NATIVE)
        KRTconfig_iface_desc_t_bswap(&static_cast<lldp_iface_t *>(o)->interface);
    return 0;
}

namespace {

// Skips the header, which must survive, and zeroes the counters behind it: 69 - 13 = 56 bytes,
// seven values of 8.
void stat_defaults(void *o)
{
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(lldp_iface_stat_t) - KRTINFO_HDR_SIZE);
}
void iface_defaults(void *o)
{
    krt::iface_desc_set_empty(&static_cast<lldp_iface_t *>(o)->interface);
}

const krt::TypeDecl kStatDecl{
    .id = KRTinfo_type__lldp_iface_stat,
    .tag = "lldp_iface_stat",
    .kind = OBJECT,
    .ops = {.convert_byteorder = KRTinfo_lldp_iface_stat_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = stat_defaults,
};

} // namespace

KRT_DEFINE_TYPE(lldp_iface_stat, kStatDecl);

namespace {
// Needs the init and reflection functions of lldp_iface_stat, so that type is defined above.
// `stat` lives inside the port record at offset 22, not behind a pointer.
constexpr krt::MemberDecl kIfaceMembers[] = {
    {"stat", offsetof(lldp_iface_t, stat), KRTinfo_lldp_iface_stat_reflection_init, KRTinfo_init_lldp_iface_stat,
     KRTinfo_type__lldp_iface_stat},
};
// init_active is false so that a freshly started record doesn't count as present; slot_new marks
// it active, and search_iface ignores inactive ones.
const krt::TypeDecl kIfaceDecl{
    .id = KRTinfo_type__lldp_iface,
    .tag = "lldp_iface",
    .kind = MAP,
    .members = kIfaceMembers,
    .member_base = 1,
    .ops = {.convert_byteorder = KRTinfo_lldp_iface_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = iface_defaults,
};
} // namespace

KRT_DEFINE_TYPE(lldp_iface, kIfaceDecl);

// The text lives in one static buffer that the next call overwrites, so a caller who needs two
// names at once must copy the first.
KRT_EXPORT char *KRTinfo_lldp_iface_name_get(void *o) noexcept
{
    static char buf[48];
    KRT_ARG(o, nullptr);
    const auto *desc = &static_cast<const lldp_iface_t *>(o)->interface;
    if (KRTconfig_iface_stringize_desc(desc, KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0) {
        KRT_DBG("KRTconfig_iface_stringize_desc failed for type '%d'", static_cast<int>(static_cast<int8_t>(desc->b[0])));
        return nullptr;
    }
    return buf;
}

/* ---- lldp_ifaces ------------------------------------------------------------------- */

namespace {

// Compares parsed descriptors, not text, so two spellings that parse alike find the same element.
// The result is -1 both for an unknown port and for a name that can't be parsed.
int search_iface(void *o, const char *ifname)
{
    const char *func = "KRTinfo_lldp_ifaces_search_iface";
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(ifname, &desc) != 0) {
        krt::trace(krt::Trace::Debug, func, "parse desc failed '%s'", ifname);
        return -1;
    }
    for (size_t i = 0; i < kLldpIfacesMax; ++i) {
        lldp_iface_t *e = iface_at(o, i);
        if (e && krt::hdr_active(e) && KRTconfig_iface_desc_cmp(&e->interface, &desc) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

const krt::ContainerSpec kIfacesSpec{
    .capacity = kLldpIfacesMax,
    .elem_size = sizeof(lldp_iface_t),
    .elem_init = KRTinfo_init_lldp_iface,
    .elem_text = "*iface_ptr",
};

} // namespace

// Finds or creates: a port already in the list returns its existing index, so a repeated entry
// updates that element's counters and takes no second slot.
KRT_EXPORT int KRTinfo_lldp_ifaces_create_iface(void *o, const char *ifname, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    const char *ptr = ifname;
    KRT_ARG(ptr, -1);
    KRT_ARG(err, -1);
    const int found = search_iface(o, ifname);
    if (found >= 0)
        return found;
    // Parsed again because search_iface hands back no descriptor and its -1 doesn't tell a bad
    // name from a new port.
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(ifname, &desc) != 0) {
        KRT_DBG("parse desc failed '%s'", ifname);
        return -1;
    }
    size_t idx = 0;
    auto *new_iface = static_cast<lldp_iface_t *>(krt::lldp::slot_new(
        __func__, o, kLldpIfacesMax, sizeof(lldp_iface_t), KRTinfo_init_lldp_iface, "new_iface", &idx));
    if (!new_iface) {
        // Only the full list is reported through `err`; slot_new has already logged a failed
        // allocation.
        if (idx == kLldpIfacesMax)
            krt::err_write_start(err, __func__, "reached the limit of the number of lldp ifaces");
        return -1;
    }
    // Set before the element enters the list, so a search can't meet it with an empty descriptor.
    new_iface->interface = desc;
    krt::slot_set(o, idx, new_iface);
    return static_cast<int>(idx);
}

namespace {

int prepare_stat_iface(void *o, const cJSON *item, KRTinfo_err_t *err)
{
    const char *func = "KRTinfo_lldp_ifaces_prepare_stat_iface";
    using krt::lldp::check_type;
    const cJSON *interface_lldp_json = nullptr;
    KRTconfig_iface_desc_t desc;
    const int take = krt::lldp::interface_entry(func, o, err, item, &interface_lldp_json, &desc);
    // Passes on both outcomes: 0 for a port to skip, which the caller counts as success, and -1
    // for a malformed entry.
    if (take <= 0)
        return take;
    const char *name = interface_lldp_json->string ? interface_lldp_json->string : "";
    // Creation takes the name, not the descriptor; `desc` served only the Ethernet test in
    // interface_entry.
    const int idx = KRTinfo_lldp_ifaces_create_iface(o, name, err);
    if (idx == -1) {
        krt::log_is_eq(func, __LINE__, "idx", idx, -1);
        return -1;
    }
    lldp_iface_t *iface = iface_at(o, static_cast<size_t>(idx));
    KRT_ARG_CHECK(func, iface, -1);
    // Each counter is wrapped in an object under its own name: {"tx": {"tx": "12"}} stores 12 at
    // the offset of tx. When either level is absent the field keeps its value, which is 0 in a new
    // element.
    static constexpr struct {
        const char *key;
        size_t offset;
    } kCounters[] = {
        {"tx", offsetof(lldp_iface_stat_t, tx)},
        {"rx", offsetof(lldp_iface_stat_t, rx)},
        {"rx_discarded_cnt", offsetof(lldp_iface_stat_t, rx_discarded_cnt)},
        {"rx_unrecognized_cnt", offsetof(lldp_iface_stat_t, rx_unrecognized_cnt)},
        {"ageout_cnt", offsetof(lldp_iface_stat_t, ageout_cnt)},
        {"insert_cnt", offsetof(lldp_iface_stat_t, insert_cnt)},
        {"delete_cnt", offsetof(lldp_iface_stat_t, delete_cnt)},
    };
    for (const auto &c : kCounters) {
        const cJSON *outer = cJSON_GetObjectItemCaseSensitive(interface_lldp_json, c.key);
        if (!outer)
            continue;
        if (check_type(outer, cJSON_Object))
            return -1;
        const cJSON *inner = cJSON_GetObjectItemCaseSensitive(outer, c.key);
        if (!inner)
            continue;
        // The digits must come as a JSON string. A plain number fails the entry, though counters
        // stored earlier in the loop remain.
        if (check_type(inner, cJSON_String))
            return -1;
        // Reads leading decimal digits: "12" gives 12, text without digits gives 0, and a value
        // too large gives the largest 64-bit number.
        const uint64_t v = strtoull(inner->valuestring, nullptr, 10);
        // Copied bytewise because the packed counters are unaligned: tx lies at 22 + 13 = 35
        // within the port record.
        std::memcpy(reinterpret_cast<char *>(&iface->stat) + c.offset, &v, sizeof v);
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_lldp_ifaces_prepare_stat_iface(void *o, cJSON *item, KRTinfo_err_t *err) noexcept
{
    return prepare_stat_iface(o, item, err);
}

// The `false` names the plain type before the object in the type traces. The first entry that
// fails ends the walk; skipped ports return 0 and let it go on.
KRT_EXPORT int KRTinfo_lldp_ifaces_prepare_stat(void *o, cJSON *json, KRTinfo_err_t *err) noexcept
{
    return krt::lldp::each_interface(__func__, o, err, json, false, [&](const cJSON *e) {
        if (prepare_stat_iface(o, e, err) != 0) {
            Printed p(e);
            KRT_DBG("can't parse stat iface, json:\n%s", p.c_str());
            return -1;
        }
        return 0;
    });
}

KRT_EXPORT int KRTinfo_lldp_ifaces_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept
{
    (void)text;
    return krt::lldp::prepare_from(__func__, o, err, kStatCmd, kStatFile, KRTinfo_lldp_ifaces_prepare_stat,
                                   "KRTinfo_lldp_ifaces_prepare_stat failed");
}

KRT_EXPORT int KRTinfo_lldp_ifaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kIfacesSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_lldp_ifaces_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    return krt::lldp::gc_slots(__func__, o, err, kLldpIfacesMax, KRTinfo_lldp_ifaces_clear);
}

KRT_EXPORT int KRTinfo_lldp_ifaces_filter_init(void *filter, char *str) noexcept
{
    return krt::lldp::filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_lldp_ifaces_filter_is_filtered_object(void *filter, void *element) noexcept
{
    return krt::lldp::filter_test(__func__, filter, element, offsetof(lldp_iface_t, interface));
}

namespace {
// The capacity has to agree with the bounds used by slot_new, search_iface, the gc and
// kIfacesSpec, hence the shared constant.
const krt::TypeDecl kIfacesDecl{
    .id = KRTinfo_type__lldp_ifaces,
    .tag = "lldp_ifaces",
    .kind = ANY_LIST,
    .capacity = kLldpIfacesMax,
    .element = {KRTinfo_lldp_iface_reflection_init, KRTinfo_init_lldp_iface, sizeof(lldp_iface_t),
                KRTinfo_lldp_iface_name_get},
    .ops = {.container_gc = KRTinfo_lldp_ifaces_gc,
            .container_prepare = KRTinfo_lldp_ifaces_prepare,
            .clear = KRTinfo_lldp_ifaces_clear,
            .filter_init = KRTinfo_lldp_ifaces_filter_init,
            .filter_is_filtered_object = KRTinfo_lldp_ifaces_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(lldp_ifaces, kIfacesDecl);

/* ---- lldp ---------------------------------------------------------------------- */

extern "C" {
// These types are defined in the neighbours' source, and C linkage is needed for the names to
// match at link time.
KRTobject_reflection_t *KRTinfo_lldp_neighbors_reflection_init(void) noexcept;
void KRTinfo_init_lldp_neighbors(void *o, void *parent) noexcept;
KRTobject_reflection_t *KRTinfo_lldp_local_chassis_reflection_init(void) noexcept;
void KRTinfo_init_lldp_local_chassis(void *o, void *parent) noexcept;
}

namespace {
// The numbers are byte offsets in the root object. Each list is a 13-byte header plus one 8-byte
// pointer per slot: 13 + 13 + 13 * 8 = 130, then 130 + 13 + 300 * 8 = 2543. A change to
// kLldpIfacesMax or kLldpNeighborsMax therefore moves the offsets behind it.
constexpr krt::MemberDecl kLldpMembers[] = {
    {"ifaces", 13, KRTinfo_lldp_ifaces_reflection_init, KRTinfo_init_lldp_ifaces, KRTinfo_type__lldp_ifaces},
    {"neighbors", 130, KRTinfo_lldp_neighbors_reflection_init, KRTinfo_init_lldp_neighbors,
     KRTinfo_type__lldp_neighbors},
    {"local-chassis", 2543, KRTinfo_lldp_local_chassis_reflection_init, KRTinfo_init_lldp_local_chassis,
     KRTinfo_type__lldp_local_chassis},
};
const krt::TypeDecl kLldpDecl{
    .id = KRTinfo_type__lldp,
    .tag = "lldp",
    .kind = MAP,
    .members = kLldpMembers,
    .member_base = 1,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(lldp, kLldpDecl);
