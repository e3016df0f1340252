// libFuzzer target: the QoS tree's key parsers. The first byte picks the
// container, the rest is the name given to create, search, alloc, private
// and the element's name_set; the element's name must come back terminated
// within its buffer.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "fuzz_tables.h"
#include "traffic/KRTinfo_qos.h"

#include <string>
#include <vector>

extern "C" {
#define QOS_FUZZ_FNS(name)                                                                           \
    int KRTinfo_##name##_search(void *, const char *, void *) noexcept;                             \
    int KRTinfo_##name##_alloc(void *, const char *, void *) noexcept;                              \
    int KRTinfo_##name##_create(void *, const char *, void *, KRTinfo_err_t *) noexcept;            \
    int KRTinfo_##name##_private(void *, const char *, int, void *) noexcept;                       \
    int KRTinfo_##name##_clear(void *, int, KRTinfo_err_t *) noexcept;
QOS_FUZZ_FNS(qos_base_ifaces)
QOS_FUZZ_FNS(qos_iface_policies)
QOS_FUZZ_FNS(qos_iface_policy_classes)
QOS_FUZZ_FNS(qos_iface_policy_class_match_acls)
QOS_FUZZ_FNS(qos_iface_policy_class_match_acl_rules)
QOS_FUZZ_FNS(qos_iface_policy_class_match_dscps)
QOS_FUZZ_FNS(qos_iface_policy_class_match_mpls_exps)
int KRTinfo_qos_base_iface_queues_search(void *, const char *, void *) noexcept;
int KRTinfo_qos_base_iface_queues_alloc(void *, const char *, void *) noexcept;
int KRTinfo_qos_base_iface_queues_create(void *, const char *, void *, KRTinfo_err_t *) noexcept;
}

namespace {

struct List {
    uint64_t size;
    KRTinfo_init_fn init;
    int (*search)(void *, const char *, void *) noexcept;
    int (*alloc)(void *, const char *, void *) noexcept;
    int (*create)(void *, const char *, void *, KRTinfo_err_t *) noexcept;
    int (*priv)(void *, const char *, int, void *) noexcept;
    int (*clear)(void *, int, KRTinfo_err_t *) noexcept;
};

#define QOS_FUZZ_LIST(name)                                                                          \
    List                                                                                             \
    {                                                                                                \
        krt::size_##name, KRTinfo_init_##name, KRTinfo_##name##_search, KRTinfo_##name##_alloc,      \
            KRTinfo_##name##_create, KRTinfo_##name##_private, KRTinfo_##name##_clear                \
    }

const List kLists[] = {
    QOS_FUZZ_LIST(qos_base_ifaces),
    QOS_FUZZ_LIST(qos_iface_policies),
    QOS_FUZZ_LIST(qos_iface_policy_classes),
    QOS_FUZZ_LIST(qos_iface_policy_class_match_acls),
    QOS_FUZZ_LIST(qos_iface_policy_class_match_acl_rules),
    QOS_FUZZ_LIST(qos_iface_policy_class_match_dscps),
    QOS_FUZZ_LIST(qos_iface_policy_class_match_mpls_exps),
    {krt::size_qos_base_iface_queues, KRTinfo_init_qos_base_iface_queues, KRTinfo_qos_base_iface_queues_search,
     KRTinfo_qos_base_iface_queues_alloc, KRTinfo_qos_base_iface_queues_create, nullptr, nullptr},
};
constexpr size_t kN = sizeof kLists / sizeof kLists[0];

char g_root[16];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::vector<std::pair<uint64_t, KRTinfo_init_fn>> types;
    for (const List &l : kLists)
        types.emplace_back(l.size, l.init);
    krt_fuzz::build_tables(types);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const List &l = kLists[data[0] % kN];
    const std::string name(reinterpret_cast<const char *>(data + 1), size - 1); // stops at a NUL
    std::vector<char> o(l.size);
    l.init(o.data(), nullptr);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    l.search(o.data(), name.c_str(), g_root);
    l.alloc(o.data(), name.c_str(), g_root);
    const int idx = l.create(o.data(), name.c_str(), g_root, &err);
    if (idx >= 0) {
        KRTobject_reflection_t *r = KRTobject_reflection_get(krt::hdr_type(o.data()));
        KRTobject_reflection_obj_t c;
        memcpy(&c, &r->obj[idx], sizeof c);
        void *e = l.priv ? krt::slot_get(o.data(), static_cast<size_t>(idx)) : o.data() + c.offset;
        if (l.priv)
            l.priv(o.data(), name.c_str(), idx, g_root);
        if (c.name_set)
            c.name_set(e, name.c_str());
        if (c.name_get)
            if (const char *n = c.name_get(e))
                (void)strlen(n);
        l.search(o.data(), name.c_str(), g_root);
        if (l.clear)
            l.clear(o.data(), idx, &err);
    }
    KRTobject_clear(o.data());
    return 0;
}
