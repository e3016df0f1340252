/*
 * KRTinfo_bridge_interfaces.h - bridge member interfaces (library-internal
 * declarations: the member list the spanning-tree family shares, the
 * exported calls, and the pieces tests and fuzzers drive on their own).
 */
#ifndef KRTINFO_LAYER2_BRIDGE_INTERFACES_H
#define KRTINFO_LAYER2_BRIDGE_INTERFACES_H

#include "KRTconfig.h"
#include "KRTinfo.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
/* One member: its bridge's kernel index, the caller's tag (1 marks the
 * spanning tree's global bridge) and the member's descriptor. */
typedef struct bridge_if_entry_s {
    uint32_t ifindex;
    uint8_t tag;
    KRTconfig_iface_desc_t desc;
} bridge_if_entry_t;

/* The member list of the listing, owned by its caller. */
typedef struct bridge_if_range_s {
    uint32_t count;
    bridge_if_entry_t entries[30750];
} bridge_if_range_t;
#pragma pack(pop)

extern "C" {
/* Appends the members of the bridge `bridge_ifname` in the VRF `netns`
 * ("" or "1": the default) to `if_range`, each with `tag`: 0, or -1. */
int KRTinfo_bridges_get_bridge_ifaces(const char *bridge_ifname, const char *netns, bridge_if_range_t *if_range,
                                      uint8_t tag) noexcept;
int KRTinfo_bridge_interfaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_bridge_interfaces_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_bridge_interfaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_bridge_interfaces_filter_init(void *filter, char *str) noexcept;
int KRTinfo_bridge_interfaces_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_bridge_interface_name_get(void *o) noexcept;
int KRTinfo_bridge_interface_convert_byteorder(void *o, int order) noexcept;
}

namespace krt {
inline constexpr size_t kBridgeIfSlots = 30750;
inline constexpr uint64_t kBridgeInterfaceBridgeIdx = 22;
/* The slot of a member in the list `o` by its kind's range; -1 (logged in
 * the OUT_OF_RANGE form, or as an unsupported type) when it has none. */
int bridge_interface_idx(const void *o, const KRTconfig_iface_desc_t *d) noexcept;
/* One bridge's member list into the elements of `o`: 0, or -1 when a member
 * cannot be named (the elements filled stay). */
int bridge_interfaces_fill_bridge(void *o, const bridge_if_range_t &r, uint32_t bridge) noexcept;
/* The pseudowire alias from an RTM_GETLINK answer (`seq` and `ifindex` of
 * our request): 0 with the alias in `alias` (cut to size - 1), or -1 for
 * an error answer, another message, a bad length, or no alias. */
int bridge_alias_parse(const void *buf, size_t len, uint32_t seq, int ifindex, char *alias, size_t size) noexcept;
} // namespace krt

#endif
