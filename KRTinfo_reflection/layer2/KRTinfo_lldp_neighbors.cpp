/*
 * LLDP neighbours ("lldp neighbors") and the local chassis ("lldp
 * local-chassis"), from the daemon's client in JSON form through
 * KRTinfo_lldp_prepare_json. Each answer fills the list afresh: every
 * interface entry on an Ethernet port is one new element.
 */
#include "KRTinfo_lldp.h"

#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "lh.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Declared ahead because KRTinfo_lldp_neighbors_create_neighbor hands it to slot_new, while the
// type itself is defined near the end, after the functions its descriptor refers to.
extern "C" KRTINFO_EXPORT void KRTinfo_init_lldp_neighbor(void *o, void *parent) noexcept;

using krt::lldp::Printed;

namespace {

// The readers below depend on this JSON form and on its key names, so the options and the readers
// have to change together.
constexpr const char *kNeighCmd = "lldpcli show neighbors details -f json -u 127.0.0.1:49001";
constexpr const char *kNeighFile = "/tmp/lldp_neigh.json";
constexpr const char *kChassisCmd = "lldpcli show chassis details -f json -u 127.0.0.1:49001";
constexpr const char *kChassisFile = "/tmp/lldp_loc_chassis.json";

KRTinfo_lldp_filter_t g_neighbors_filter;
krt::FilterRegistrar g_neighbors_filter_reg(KRTinfo_type__lldp_neighbors, &g_neighbors_filter);

using krt::lldp::json_type;

// NULL for an empty slot, as with the counters' list.
lldp_neighbor_t *neighbor_at(void *o, size_t i)
{
    return static_cast<lldp_neighbor_t *>(krt::slot_get(o, i));
}

/* The chassis readers' two-type form: `a` or `b`; a = b is exact. */
int check_type2(const cJSON *item, int a, int b)
{
    return krt::lldp::check_type2(item, a, b);
}

/* The local chassis' two-type form. */
int check_type_local(const cJSON *item, int a, int b)
{
    const cJSON *json = item;
    // A NULL item counts as a match here too, so callers look for absent members first.
    KRT_ARG_CHECK("check_type", json, 0);
    const int t = json_type(item);
    if (t == a || t == b)
        return 0;
    // Traces the type number alone, where the shared form prints the whole item. The accepted
    // types are the same in both.
    krt::trace(krt::Trace::Debug, "check_type", "unexpected JSON object type %d", t);
    return 1;
}

using CheckFn = int (*)(const cJSON *, int, int);

/* A string member into a fixed field: absent leaves it, another type fails. */
int take_string(const cJSON *obj, const char *key, char *dst, size_t size, CheckFn check)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!v)
        return 0;
    // Passing the same type twice makes the check exact: a number or null under this key fails.
    if (check(v, cJSON_String, cJSON_String))
        return -1;
    // Longer text is cut to size - 1 characters and still terminated: a 64-byte id_type keeps at
    // most 63.
    snprintf(dst, size, "%s", v->valuestring);
    return 0;
}

/* "id" {"type", "value"}: an id without one of them leaves that field. */
int take_id(const cJSON *obj, char *type, size_t tsize, char *value, size_t vsize, CheckFn check)
{
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(obj, "id");
    if (!id)
        return 0;
    if (check(id, cJSON_Object, cJSON_Object))
        return -1;
    // The type is stored before the value is looked at, so a malformed "value" fails the call with
    // the type field already changed.
    if (take_string(id, "type", type, tsize, check) != 0 || take_string(id, "value", value, vsize, check) != 0)
        return -1;
    return 0;
}

/* A chassis object printed without a system name holds the chassis' own
 * "id" record ({"type", "value"}) instead of one keyed entry. */
bool is_unkeyed_chassis(const cJSON *chassis)
{
    // Looking inside "id" keeps a system that is itself named "id" apart. In {"id": {"descr":
    // "x"}} the inner object has neither "type" nor "value", so it is read as a chassis keyed by
    // that name; {"id": {"type": "mac"}} is the unkeyed form.
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(chassis, "id");
    return id && json_type(id) == cJSON_Object &&
           (cJSON_GetObjectItemCaseSensitive(id, "type") || cJSON_GetObjectItemCaseSensitive(id, "value"));
}

// The parsed version picks the field. There is one field per family, so among several addresses of
// the same family the last one stays, while an IPv4 and an IPv6 address don't disturb each other.
int take_address(lldp_chassis_t *chassis, const char *text, bool local)
{
    network_ip_address_t a;
    network_ip_address_init(&a);
    if (network_ip_parse_address(text, &a) != 0) {
        if (local)
            krt::trace(krt::Trace::Debug, "KRTinfo_lldp_prepare_local_chassis_mgmt_ip_json",
                       "network_ip_parse_address failed");
        else
            krt::trace(krt::Trace::Debug, "KRTinfo_lldp_neighbor_prepare_chassis_mgmt_ip_json",
                       "can't parse ip address %s", text);
        return -1;
    }
    // Parsed into a local first, so text that can't be parsed leaves both stored addresses as they
    // were. A result of neither version is dropped without an error.
    if (a.version == NETWORK_IP_VERSION_4)
        chassis->mgmt_ipv4 = a;
    else if (a.version == NETWORK_IP_VERSION_6)
        chassis->mgmt_ipv6 = a;
    return 0;
}

// Takes one record such as {"type": "Router", "enabled": true}. Both members are required, and a
// missing one fails the whole chassis.
int take_capability(lldp_chassis_t *chassis, const cJSON *item, CheckFn check, const char *func)
{
    if (check(item, cJSON_Object, cJSON_Object))
        return -1;
    const cJSON *type_json = cJSON_GetObjectItemCaseSensitive(item, "type");
    KRT_ARG_CHECK(func, type_json, -1);
    if (check(type_json, cJSON_String, cJSON_String))
        return -1;
    const cJSON *enabled_json = cJSON_GetObjectItemCaseSensitive(item, "enabled");
    KRT_ARG_CHECK(func, enabled_json, -1);
    // cJSON has separate types for false and true, so accepting either of them is the test for a
    // boolean.
    if (check(enabled_json, cJSON_False, cJSON_True))
        return -1;
    // Holds the offset of each "available" byte only; the enabled byte must directly follow it in
    // lldp_chassis_t. For "Router" these are 665 and 666. Reordering the struct's pairs would
    // break the `+ 1` below.
    static constexpr struct {
        const char *word;
        size_t available;
    } kCaps[] = {
        {"Wlan", offsetof(lldp_chassis_t, capability_wlan_available)},
        {"Bridge", offsetof(lldp_chassis_t, capability_bridge_available)},
        {"Router", offsetof(lldp_chassis_t, capability_router_available)},
        {"Station", offsetof(lldp_chassis_t, capability_station_available)},
        {"Repeater", offsetof(lldp_chassis_t, capability_repeater_available)},
        {"Docsis", offsetof(lldp_chassis_t, capability_docsis_available)},
    };
    // The comparison is case-sensitive, and a word outside the table changes nothing and still
    // succeeds, so a capability unknown here can't fail the answer.
    for (const auto &c : kCaps)
        if (strcmp(type_json->valuestring, c.word) == 0) {
            auto *b = reinterpret_cast<uint8_t *>(chassis);
            b[c.available] = 1;
            // Available but disabled gives 1 and 0; a capability the client doesn't list keeps its
            // defaults, 0 and 0.
            b[c.available + 1] = json_type(enabled_json) == cJSON_True ? 1 : 0;
        }
    return 0;
}

} // namespace

/* ---- Readers ------------------------------------------------------------------------ */

KRT_EXPORT int KRTinfo_lldp_neighbor_prepare_chassis_mgmt_ip_json(void *chassis, cJSON *item) noexcept
{
    const cJSON *json = item;
    KRT_ARG(json, -1);
    KRT_ARG(chassis, -1);
    // Repeated here, although fill_chassis_body has checked array items, because a single value
    // arrives unchecked for its exact type and this reader can also be called directly.
    if (check_type2(item, cJSON_String, cJSON_String))
        return -1;
    return take_address(static_cast<lldp_chassis_t *>(chassis), item->valuestring, false);
}

KRT_EXPORT int KRTinfo_lldp_neighbor_prepare_chassis_capability_json(void *chassis, cJSON *item) noexcept
{
    const cJSON *json = item;
    KRT_ARG(json, -1);
    KRT_ARG(chassis, -1);
    return take_capability(static_cast<lldp_chassis_t *>(chassis), item, check_type2, __func__);
}

namespace {

/* What a neighbour's and the local chassis share after the name: "id",
 * "descr", "mgmt-ip" and "capability". */
int fill_chassis_body(lldp_chassis_t *c, const cJSON *json, bool local)
{
    // The choice alters the traces only. Both forms accept the same types, so the two chassis are
    // parsed by the same rules.
    const CheckFn check = local ? check_type_local : check_type2;
    // Fields are written straight into the record as they are read. A failure further down leaves
    // the earlier ones in place.
    if (take_id(json, c->id_type, sizeof c->id_type, c->id_value, sizeof c->id_value, check) != 0 ||
        take_string(json, "descr", c->system_desc, sizeof c->system_desc, check) != 0)
        return -1;
    const char *ip_func =
        local ? "KRTinfo_lldp_prepare_local_chassis_json" : "KRTinfo_lldp_neighbor_prepare_chassis_json";
    /* A member that is one value or an array of them, each of type `want`:
     * `one` takes each value. */
    auto each = [&](const cJSON *node, int want, auto &&one) -> int {
        // A single value goes straight to `one`, which checks the type itself. So "mgmt-ip": "x"
        // and "mgmt-ip": ["x"] end up the same.
        if (json_type(node) != cJSON_Array)
            return one(node) != 0 ? -1 : 0;
        // An empty array has no child, so the loop doesn't run and the member counts as read. The
        // first bad item stops the walk, with the items before it already stored.
        for (const cJSON *item = node->child; item; item = item->next) {
            if (json_type(item) != want) {
                krt::log_is_ne_u(ip_func, __LINE__, "item_json->type",
                                 static_cast<unsigned long>(json_type(item)), static_cast<unsigned long>(want));
                return -1;
            }
            if (one(item) != 0)
                return -1;
        }
        return 0;
    };
    if (const cJSON *ip = cJSON_GetObjectItemCaseSensitive(json, "mgmt-ip")) {
        // Array or string passes; the object form is for "capability" alone.
        if (check(ip, cJSON_Array, cJSON_String))
            return -1;
        // The neighbour's path goes through the exported reader, which takes a non-const item
        // though it only reads it, hence the cast. The local path checks and parses here so that
        // its traces carry the local names.
        auto one = [&](const cJSON *item) {
            const int rc = local ? (check_type_local(item, cJSON_String, cJSON_String)
                                        ? -1
                                        : take_address(c, item->valuestring, true))
                                 : KRTinfo_lldp_neighbor_prepare_chassis_mgmt_ip_json(c, const_cast<cJSON *>(item));
            if (rc != 0) {
                if (local) {
                    krt::trace(krt::Trace::Debug, ip_func, "KRTinfo_lldp_prepare_local_chassis_mgmt_ip_json failed");
                } else {
                    Printed p(item);
                    krt::trace(krt::Trace::Debug, ip_func, "can't parse neighbor chassis mgmt ip, json:\n%s",
                               p.c_str());
                }
            }
            return rc;
        };
        if (each(ip, cJSON_String, one) != 0)
            return -1;
    }
    if (const cJSON *cap = cJSON_GetObjectItemCaseSensitive(json, "capability")) {
        // The client may give one capability as a bare object or several as an array.
        if (check(cap, cJSON_Array, cJSON_Object))
            return -1;
        auto one = [&](const cJSON *item) {
            const int rc = local ? take_capability(c, item, check_type_local,
                                                   "KRTinfo_lldp_prepare_local_chassis_capability_json")
                                 : KRTinfo_lldp_neighbor_prepare_chassis_capability_json(c, const_cast<cJSON *>(item));
            if (rc != 0)
                krt::trace(krt::Trace::Debug, ip_func, "%s",
                           local ? "KRTinfo_lldp_prepare_local_chassis_capability_json failed"
                                 : "can't parse chassis capability");
            return rc;
        };
        if (each(cap, cJSON_Object, one) != 0)
            return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_lldp_neighbor_prepare_chassis_json(void *chassis, cJSON *json) noexcept
{
    KRT_ARG(json, -1);
    KRT_ARG(chassis, -1);
    if (check_type2(json, cJSON_Object, cJSON_Object))
        return -1;
    auto *c = static_cast<lldp_chassis_t *>(chassis);
    // The key this object hangs under is the system name, so `json` has to be the keyed member
    // itself. An unkeyed chassis must not come here: its key is "chassis", which would be stored
    // as the name.
    krt::str_store(c->system_name, sizeof c->system_name, json->string);
    return fill_chassis_body(c, json, false);
}

KRT_EXPORT int KRTinfo_lldp_neighbor_prepare_port_json(void *port, cJSON *json) noexcept
{
    KRT_ARG(port, -1);
    KRT_ARG(json, -1);
    if (check_type2(json, cJSON_Object, cJSON_Object))
        return -1;
    auto *p = static_cast<lldp_neighbor_port_t *>(port);
    // Ids, description and ttl are each optional: what is absent leaves the field at its default,
    // and only a wrong type fails the port.
    if (take_id(json, p->id_type, sizeof p->id_type, p->id_value, sizeof p->id_value, check_type2) != 0)
        return -1;
    if (cJSON_GetObjectItemCaseSensitive(json, "id"))
        KRT_DBG("port id type %s value %s", p->id_type, p->id_value);
    if (take_string(json, "descr", p->port_desc, sizeof p->port_desc, check_type2) != 0)
        return -1;
    if (const cJSON *ttl = cJSON_GetObjectItemCaseSensitive(json, "ttl")) {
        if (check_type2(ttl, cJSON_String, cJSON_String))
            return -1;
        // The ttl arrives as text: "120" is stored as 120, and text without leading digits as 0.
        p->ttl = static_cast<uint32_t>(strtoull(ttl->valuestring, nullptr, 10));
    }
    return 0;
}

/* The chassis of one answer: the object keyed by the system name, or the
 * unkeyed chassis itself (empty system name). NULL when there is none. */
static const cJSON *chassis_entry(const cJSON *chassis, bool *unkeyed)
{
    *unkeyed = is_unkeyed_chassis(chassis);
    // For the keyed form the first child is the chassis and any further one is ignored. An empty
    // object has no child and gives NULL.
    return *unkeyed ? chassis : chassis->child;
}

/* ---- The list ------------------------------------------------------------------------ */

KRT_EXPORT int KRTinfo_lldp_neighbors_create_neighbor(void *o, KRTconfig_iface_desc_t desc, KRTinfo_err_t *err) noexcept
{
    // Unlike the counters' list, no search for an existing element comes first: one port can have
    // several neighbours, so two entries for the same port fill two slots.
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    char name[48];
    // Done before the allocation, so a descriptor that can't be printed leaves no element to free.
    if (KRTconfig_iface_stringize_desc(&desc, KRTCONFIG_IFACE_FORM_SHORT, name, sizeof name) != 0) {
        KRT_DBG("can't stringize interface description");
        return -1;
    }
    size_t idx = 0;
    auto *new_neighbor = static_cast<lldp_neighbor_t *>(krt::lldp::slot_new(
        __func__, o, kLldpNeighborsMax, sizeof(lldp_neighbor_t), KRTinfo_init_lldp_neighbor, "new_neighbor", &idx));
    if (!new_neighbor) {
        // An index equal to the capacity means that all 300 slots are taken; a smaller one means
        // the allocation failed, which slot_new has logged.
        if (idx == kLldpNeighborsMax)
            krt::err_write_start(err, __func__, "reached the limit of the number of lldp neighbors %d",
                                 static_cast<int>(kLldpNeighborsMax));
        return -1;
    }
    // The index repeats the slot number, and KRTinfo_lldp_neighbor_name_get builds the element's
    // name from it.
    new_neighbor->index = static_cast<int32_t>(idx);
    new_neighbor->interface = desc;
    krt::str_store(new_neighbor->ifname, sizeof new_neighbor->ifname, name);
    // Last step, after the fields above are set: from here on the element belongs to the list, and
    // the gc reaches it.
    krt::slot_set(o, idx, new_neighbor);
    return static_cast<int>(idx);
}

KRT_EXPORT int KRTinfo_lldp_neighbor_prepare_iface_json(void *o, cJSON *item, KRTinfo_err_t *err) noexcept
{
    using krt::lldp::check_type;
    const cJSON *interface_lldp_json = nullptr;
    KRTconfig_iface_desc_t desc;
    // A port that is not Ethernet returns 0 before any slot is used.
    const int take = krt::lldp::interface_entry(__func__, o, err, item, &interface_lldp_json, &desc);
    if (take <= 0)
        return take;
    // The element is in the list before its port and chassis are read. When one of them is
    // malformed the call fails, and the partly filled element stays until it is cleared.
    const int idx = KRTinfo_lldp_neighbors_create_neighbor(o, desc, err);
    if (idx == -1) {
        krt::log_is_eq(__func__, __LINE__, "idx", idx, -1);
        return -1;
    }
    lldp_neighbor_t *neighbor = neighbor_at(o, static_cast<size_t>(idx));
    KRT_ARG(neighbor, -1);
    if (!krt::hdr_active(neighbor)) {
        krt::log_is_eq(__func__, __LINE__, "KRTobject_IS_INACTIVE(neighbor)", 1, 1);
        return -1;
    }
    if (const cJSON *port = cJSON_GetObjectItemCaseSensitive(interface_lldp_json, "port")) {
        if (check_type(port, cJSON_Object))
            return -1;
        // The reader writes into the port record embedded in the element, so nothing has to be
        // copied or freed afterwards.
        if (KRTinfo_lldp_neighbor_prepare_port_json(&neighbor->port, const_cast<cJSON *>(port)) != 0) {
            Printed p(port);
            KRT_DBG("can't parse port:\n%s", p.c_str());
            return -1;
        }
    }
    const cJSON *chassis = cJSON_GetObjectItemCaseSensitive(interface_lldp_json, "chassis");
    // A neighbour without a chassis is still a valid element and keeps the chassis defaults.
    if (!chassis)
        return 0;
    if (check_type(chassis, cJSON_Object))
        return -1;
    bool unkeyed = false;
    const cJSON *entry = chassis_entry(chassis, &unkeyed);
    // An empty chassis object is accepted here; the local chassis treats the same case as an
    // error.
    if (!entry)
        return 0;
    if (check_type(entry, cJSON_Object))
        return -1;
    // The unkeyed form skips the reader that stores the key as system name, since here the key
    // would be "chassis". The name then stays as the element's init left it.
    const int crc = unkeyed ? fill_chassis_body(&neighbor->chassis, entry, false)
                            : KRTinfo_lldp_neighbor_prepare_chassis_json(&neighbor->chassis, const_cast<cJSON *>(entry));
    if (crc != 0) {
        Printed p(entry);
        KRT_DBG("can't parse chassis:\n%s", p.c_str());
        return -1;
    }
    return 0;
}

// The `true` names the object first in the type traces and changes nothing else. One failing entry
// ends the walk, and the neighbours created before it remain in the list.
KRT_EXPORT int KRTinfo_lldp_neighbor_prepare_json(void *o, cJSON *json, KRTinfo_err_t *err) noexcept
{
    return krt::lldp::each_interface(__func__, o, err, json, true, [&](const cJSON *e) {
        if (KRTinfo_lldp_neighbor_prepare_iface_json(o, const_cast<cJSON *>(e), err) != 0) {
            Printed p(e);
            KRT_DBG("can't parse neighbor iface, json:\n%s", p.c_str());
            return -1;
        }
        return 0;
    });
}

KRT_EXPORT int KRTinfo_lldp_neighbors_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept
{
    (void)text;
    return krt::lldp::prepare_from(__func__, o, err, kNeighCmd, kNeighFile, KRTinfo_lldp_neighbor_prepare_json,
                                   "KRTinfo_lldp_neighbor_prepare_json failed");
}

namespace {
// Feeds the shared clear. The capacity is the same constant that bounds slot_new and the gc, so an
// index from any of them is within range.
const krt::ContainerSpec kNeighborsSpec{
    .capacity = kLldpNeighborsMax,
    .elem_size = sizeof(lldp_neighbor_t),
    .elem_text = "*neighbor",
};
} // namespace

KRT_EXPORT int KRTinfo_lldp_neighbors_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kNeighborsSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_lldp_neighbors_gc(void *o, KRTinfo_err_t *err, char *) noexcept
{
    return krt::lldp::gc_slots(__func__, o, err, kLldpNeighborsMax, KRTinfo_lldp_neighbors_clear);
}

KRT_EXPORT int KRTinfo_lldp_neighbors_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(str, -1); /* this list names a missing text first */
    return krt::lldp::filter_init(__func__, filter, str);
}

KRT_EXPORT int KRTinfo_lldp_neighbors_filter_is_filtered_object(void *filter, void *element) noexcept
{
    return krt::lldp::filter_test(__func__, filter, element, offsetof(lldp_neighbor_t, interface));
}

KRT_EXPORT char *KRTinfo_lldp_neighbor_name_get(void *o) noexcept
{
    // Big enough for the indexes in use: "neighbor 299" takes 12 characters and the terminator.
    // The buffer is static, so the next call replaces the text.
    static char buf[16];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "neighbor %d", static_cast<int>(static_cast<lldp_neighbor_t *>(o)->index));
    return buf;
}

/* ---- Local chassis --------------------------------------------------------------------- */

namespace krt::lldp {

// Walks {"local-chassis": {"chassis": {"<name>": {...}}}}. Each of these levels is required, so a
// missing one is logged and fails, where the neighbours' reader takes an absent "lldp" or
// "interface" as an empty answer.
int local_chassis_fill(void *o, const cJSON *json) noexcept
{
    const char *func = "KRTinfo_lldp_prepare_local_chassis_json";
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, json, -1);
    if (check_type_local(json, cJSON_Object, cJSON_Object))
        return -1;
    const cJSON *chassis_json = cJSON_GetObjectItemCaseSensitive(json, "local-chassis");
    KRT_ARG_CHECK(func, chassis_json, -1);
    if (check_type_local(chassis_json, cJSON_Object, cJSON_Object))
        return -1;
    const cJSON *outer = chassis_json;
    chassis_json = cJSON_GetObjectItemCaseSensitive(outer, "chassis");
    KRT_ARG_CHECK(func, chassis_json, -1);
    if (check_type_local(chassis_json, cJSON_Object, cJSON_Object))
        return -1;
    bool unkeyed = false;
    const cJSON *entry = chassis_entry(chassis_json, &unkeyed);
    // NULL means the chassis object was empty, which is a failure for the local system.
    KRT_ARG_CHECK(func, entry, -1);
    if (check_type_local(entry, cJSON_Object, cJSON_Object))
        return -1;
    auto *c = static_cast<lldp_chassis_t *>(o);
    // Written in both forms, so a name from an earlier answer doesn't survive an unkeyed one. The
    // other fields are not reset here: members absent from the answer keep what the record held.
    krt::str_store(c->system_name, sizeof c->system_name, unkeyed ? "" : entry->string);
    return fill_chassis_body(c, entry, true);
}

} // namespace krt::lldp

KRT_EXPORT int KRTinfo_lldp_local_chassis_prepare(void *o, KRTinfo_err_t *err, char *text) noexcept
{
    (void)text;
    // The lambda drops the `err` argument, which the fill has no use for. It must stay without
    // captures to convert to the plain function pointer that prepare_from takes.
    return krt::lldp::prepare_from(
        __func__, o, err, kChassisCmd, kChassisFile,
        [](void *chassis, cJSON *json, KRTinfo_err_t *) { return krt::lldp::local_chassis_fill(chassis, json); },
        "KRTinfo_lldp_prepare_local_chassis_json failed");
}

/* ---- Descriptors ------------------------------------------------------------------------ */

namespace {

using C = lldp_chassis_t;
using Port = lldp_neighbor_port_t;

// Shared by the neighbour's and the local chassis, which have one layout, so an entry added here
// appears in both types.
constexpr krt::AttrDecl kChassisAttrs[] = {
    KRT_ATTR(ATTR_IP_ADDRESS, C, mgmt_ipv4, "mgmt_ipv4"),
    KRT_ATTR(ATTR_IP_ADDRESS, C, mgmt_ipv6, "mgmt_ipv6"),
    KRT_ATTR(ATTR_STRING, C, id_type, "id_type"),
    KRT_ATTR(ATTR_STRING, C, id_value, "id_value"),
    KRT_ATTR(ATTR_STRING, C, system_desc, "system_desc"),
    KRT_ATTR(ATTR_STRING, C, system_name, "system_name"),
    KRT_ATTR(ATTR_BOOL, C, capability_wlan_available, "capability_wlan_available"),
    KRT_ATTR(ATTR_BOOL, C, capability_wlan, "capability_wlan"),
    KRT_ATTR(ATTR_BOOL, C, capability_bridge_available, "capability_bridge_available"),
    KRT_ATTR(ATTR_BOOL, C, capability_bridge, "capability_bridge"),
    KRT_ATTR(ATTR_BOOL, C, capability_router_available, "capability_router_available"),
    KRT_ATTR(ATTR_BOOL, C, capability_router, "capability_router"),
    KRT_ATTR(ATTR_BOOL, C, capability_station_available, "capability_station_available"),
    KRT_ATTR(ATTR_BOOL, C, capability_station, "capability_station"),
    KRT_ATTR(ATTR_BOOL, C, capability_repeater_available, "capability_repeater_available"),
    KRT_ATTR(ATTR_BOOL, C, capability_repeater, "capability_repeater"),
    KRT_ATTR(ATTR_BOOL, C, capability_docsis_available, "capability_docsis_available"),
    KRT_ATTR(ATTR_BOOL, C, capability_docsis, "capability_docsis"),
};
constexpr krt::AttrDecl kPortAttrs[] = {
    KRT_ATTR(ATTR_STRING, Port, id_type, "id_type"),
    KRT_ATTR(ATTR_STRING, Port, id_value, "id_value"),
    KRT_ATTR(ATTR_STRING, Port, port_desc, "port_desc"),
};

void chassis_defaults(void *o)
{
    auto *c = static_cast<lldp_chassis_t *>(o);
    // Covers the six pairs at offsets 661 to 672, the last 12 bytes of the 673-byte record. A new
    // capability needs a larger count.
    std::memset(&c->capability_wlan_available, 0, 12);
    // The addresses go through their own init, as take_address does with its local, and are not
    // merely zeroed.
    network_ip_address_init(&c->mgmt_ipv4);
    network_ip_address_init(&c->mgmt_ipv6);
    // A terminator in the first byte makes each text empty; the bytes behind it are not touched.
    c->id_type[0] = c->id_value[0] = c->system_desc[0] = c->system_name[0] = '\0';
}
void port_defaults(void *o)
{
    auto *p = static_cast<lldp_neighbor_port_t *>(o);
    p->ttl = 0;
    p->id_type[0] = p->id_value[0] = p->port_desc[0] = '\0';
}
void neighbor_defaults(void *o)
{
    auto *n = static_cast<lldp_neighbor_t *>(o);
    krt::iface_desc_set_empty(&n->interface);
    // Marks an element that has no slot yet; creation replaces it with the slot number. The port
    // and chassis records have inits of their own in kNeighborMembers.
    n->index = -1;
}

} // namespace

KRT_EXPORT int KRTinfo_lldp_neighbor_port_convert_byteorder(void *o, int order) noexcept
{
    // The ttl is the port's one multi-byte number; the rest is text, which has no byte order.
    static constexpr krt::SwapField kFields[] = {{offsetof(lldp_neighbor_port_t, ttl), 4}};
    return krt::std_convert_byteorder(o, order, kFields);
}

KRT_EXPORT int KRTinfo_lldp_neighbor_convert_byteorder(void *o, int order) noexcept
{
    // A NULL record or the native order needs no work and counts as success.
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    auto *n = static_cast<lldp_neighbor_t *>(o);
    // The index needs swapping by offset, being a packed field. The nested port is left out
    // because it brings its own conversion.
    krt::swap_field(n, offsetof(lldp_neighbor_t, index), 4);
    KRTconfig_iface_desc_t_bswap(&n->interface);
    return 0;
}

namespace {
const krt::TypeDecl kPortDecl{
    .id = KRTinfo_type__lldp_neighbor_port,
    .tag = "lldp_neighbor_port",
    .kind = OBJECT,
    .attrs = kPortAttrs,
    .ops = {.convert_byteorder = KRTinfo_lldp_neighbor_port_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = port_defaults,
};
// Has no prepare: this chassis is filled as part of its neighbour, by the list's prepare.
const krt::TypeDecl kNeighborChassisDecl{
    .id = KRTinfo_type__lldp_neighbor_chassis,
    .tag = "lldp_neighbor_chassis",
    .kind = OBJECT,
    .attrs = kChassisAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = chassis_defaults,
};
// Same attributes and defaults as the neighbour's chassis, but with a prepare of its own, because
// the local chassis comes from a separate client command.
const krt::TypeDecl kLocalChassisDecl{
    .id = KRTinfo_type__lldp_local_chassis,
    .tag = "lldp_local_chassis",
    .kind = MAP,
    .attrs = kChassisAttrs,
    .ops = {.prepare = KRTinfo_lldp_local_chassis_prepare},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = chassis_defaults,
};
} // namespace

// These definitions come before kNeighborMembers, which names the init and reflection functions of
// the port and the chassis.
KRT_DEFINE_TYPE(lldp_neighbor_port, kPortDecl);
KRT_DEFINE_TYPE(lldp_neighbor_chassis, kNeighborChassisDecl);
KRT_DEFINE_TYPE(lldp_local_chassis, kLocalChassisDecl);

namespace {
// Both records are embedded: the port at 42 is 337 bytes long and ends at 379, where the chassis
// starts, and 379 + 673 gives the element's 1052 bytes.
constexpr krt::MemberDecl kNeighborMembers[] = {
    {"port", offsetof(lldp_neighbor_t, port), KRTinfo_lldp_neighbor_port_reflection_init, KRTinfo_init_lldp_neighbor_port,
     KRTinfo_type__lldp_neighbor_port},
    {"chassis", offsetof(lldp_neighbor_t, chassis), KRTinfo_lldp_neighbor_chassis_reflection_init,
     KRTinfo_init_lldp_neighbor_chassis, KRTinfo_type__lldp_neighbor_chassis},
};
// With init_active false the init alone doesn't make a neighbour count as present. slot_new sets
// the mark, and KRTinfo_lldp_neighbor_prepare_iface_json tests it before filling the element.
const krt::TypeDecl kNeighborDecl{
    .id = KRTinfo_type__lldp_neighbor,
    .tag = "lldp_neighbor",
    .kind = MAP,
    .members = kNeighborMembers,
    .member_base = 1,
    .ops = {.convert_byteorder = KRTinfo_lldp_neighbor_convert_byteorder},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = neighbor_defaults,
};
} // namespace

KRT_DEFINE_TYPE(lldp_neighbor, kNeighborDecl);

namespace {
// Refers to the element's init, size and name function, so it follows the definition of
// lldp_neighbor. The prepare adds elements without emptying the list first; removing old ones is
// the gc's part.
const krt::TypeDecl kNeighborsDecl{
    .id = KRTinfo_type__lldp_neighbors,
    .tag = "lldp_neighbors",
    .kind = ANY_LIST,
    .capacity = kLldpNeighborsMax,
    .element = {KRTinfo_lldp_neighbor_reflection_init, KRTinfo_init_lldp_neighbor, sizeof(lldp_neighbor_t),
                KRTinfo_lldp_neighbor_name_get},
    .ops = {.container_gc = KRTinfo_lldp_neighbors_gc,
            .container_prepare = KRTinfo_lldp_neighbors_prepare,
            .clear = KRTinfo_lldp_neighbors_clear,
            .filter_init = KRTinfo_lldp_neighbors_filter_init,
            .filter_is_filtered_object = KRTinfo_lldp_neighbors_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};
} // namespace

KRT_DEFINE_TYPE(lldp_neighbors, kNeighborsDecl);
