// Interface lists and ranges from query texts: the iterator, the filter
// predicate and the range stringizer on any text, then the same text as a
// VLAN or channel set.
#include "KRTconfig.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("KRTINFO_ROOT", "/nonexistent-krt-fuzz-root", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 511) // the families copy at most 511 characters
        return 0;
    std::string s(reinterpret_cast<const char *>(data), size);
    s = s.c_str();
    static KRTconfig_iface_desc_list_t list;
    list.count = 0;
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(s.c_str());
    bool whole = true; // the walk reached the end without a bad item
    int steps = 0;
    for (; !KRTconfig_iface_it_is_end(&it) && steps < 20000; ++steps) {
        const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
        if (!d) {
            whole = false;
            break;
        }
        if (!KRTconfig_iface_desc_is_valid(d))
            abort();
        if (list.count < KRTCONFIG_IFACE_DESC_LIST_MAX)
            list.desc[list.count++] = *d;
        if (KRTconfig_iface_it_next(&it) != 0) {
            whole = false;
            break;
        }
    }
    // A list that reads whole lets through everything it yields (a bad item
    // anywhere makes the filter name nothing).
    if (whole && steps < 20000 && list.count < KRTCONFIG_IFACE_DESC_LIST_MAX)
        for (uint32_t i = 0; i < list.count; ++i)
            if (KRTconfig_iface_is_filtered_object(&list.desc[i], s.c_str()) != 0)
                abort();
    static char buf[1 << 16];
    KRTconfig_iface_desc_range_stringize(&list, 1, 1, buf, sizeof buf);
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    KRTconfig_iface_is_filtered_object(&d, s.c_str());
    /* The same text as a VLAN set or an access point's channel set. */
    uint8_t vlans[KRTCONFIG_BF_VLANS_SIZE] = {}, channels[KRTCONFIG_BF_AP_CHANNELS_SIZE] = {};
    if (KRTconfig_bf_vlans_parse_refattr(s.c_str(), vlans, sizeof vlans) == 0 &&
        !KRTconfig_bf_vlans_serialize(vlans, sizeof vlans, buf, sizeof buf))
        abort();
    if (KRTconfig_bf_ap_channels_deserialize(s.c_str(), channels, sizeof channels) == 0 &&
        !KRTconfig_bf_ap_channels_serialize(channels, sizeof channels, buf, sizeof buf))
        abort();
    return 0;
}
