/* Crafted rtnetlink link messages for the layer-2 callbacks. */
#pragma once

#include "libnetlink.h"

#include <cstring>
#include <initializer_list>
#include <linux/if_bridge.h>
#include <string>
#include <utility>
#include <vector>

namespace l2test {

// The zero fill matters: header and ifinfomsg fields that a builder does not set stay 0. The
// addattr helpers refuse to grow a message past the size they are given, so contents have to fit
// in 4096 bytes.
struct Msg {
    alignas(nlmsghdr) char buf[4096]{};
    nlmsghdr *n() { return reinterpret_cast<nlmsghdr *>(buf); }
};

/* RTM_NEWLINK, family AF_BRIDGE, with IFLA_IFNAME and an IFLA_AF_SPEC of
 * (flags, vid) pairs; index 0x7fff0000 + k names no real device. */
inline void bridge_link(Msg &m, const char *name, std::initializer_list<std::pair<uint16_t, uint16_t>> vlans,
                        int index = 0x7fff0001)
{
    nlmsghdr *n = m.n();
    // The length comes first because the addattr helpers append at nlmsg_len: 16 + 16 = 32, so the
    // first attribute starts at byte 32.
    n->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    n->nlmsg_type = RTM_NEWLINK;
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(n));
    ifi->ifi_family = AF_BRIDGE;
    ifi->ifi_index = index;
    addattr_l(n, sizeof m.buf, IFLA_IFNAME, name, static_cast<int>(strlen(name) + 1));
    // What is appended until addattr_nest_end becomes the nest's content; that call sets the
    // nest's length from where the message then ends.
    rtattr *spec = addattr_nest(n, sizeof m.buf, IFLA_AF_SPEC);
    for (auto [flags, vid] : vlans) {
        bridge_vlan_info vi{flags, vid};
        addattr_l(n, sizeof m.buf, IFLA_BRIDGE_VLAN_INFO, &vi, sizeof vi);
    }
    addattr_nest_end(n, spec);
}

/* RTM_NEWLINK, AF_UNSPEC, with IFLA_IFNAME, optional IFLA_MASTER and an
 * IFLA_LINKINFO naming the kind (or the slave kind). */
inline void link(Msg &m, const char *name, const char *kind, const char *slave_kind = nullptr, uint32_t master = 0)
{
    nlmsghdr *n = m.n();
    n->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    n->nlmsg_type = RTM_NEWLINK;
    addattr_l(n, sizeof m.buf, IFLA_IFNAME, name, static_cast<int>(strlen(name) + 1));
    if (master)
        addattr32(n, sizeof m.buf, IFLA_MASTER, master);
    // Written even when both kinds are null, which gives an empty nest.
    rtattr *li = addattr_nest(n, sizeof m.buf, IFLA_LINKINFO);
    // The kind goes in without its terminating NUL. The 4 bytes of "bond" need no padding, so the
    // next attribute follows directly and a reader must go by the attribute's length.
    if (kind)
        addattr_l(n, sizeof m.buf, IFLA_INFO_KIND, kind, static_cast<int>(strlen(kind)));
    if (slave_kind)
        addattr_l(n, sizeof m.buf, IFLA_INFO_SLAVE_KIND, slave_kind, static_cast<int>(strlen(slave_kind)));
    addattr_nest_end(n, li);
}

/* An attribute for a nested block: bytes, or a nest of attributes. */
struct Attr {
    uint16_t type;
    std::vector<uint8_t> data;
    std::vector<Attr> nested{};
    // A flag of its own lets a nest without children, such as nesta(IFLA_BOND_AD_INFO, {}), differ
    // from a plain attribute without bytes.
    bool nest = false;
};
inline Attr u8a(uint16_t t, uint8_t v)
{
    return {t, {v}};
}
inline Attr u16a(uint16_t t, uint16_t v)
{
    // Low byte first, so 200 becomes C8 00. Netlink values are in host order, so this fits
    // little-endian machines.
    return {t, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}};
}
inline Attr bytesa(uint16_t t, size_t n, uint8_t fill)
{
    // The parentheses choose n copies of fill; braces would mean a list of the two values.
    return {t, std::vector<uint8_t>(n, fill)};
}
inline Attr nesta(uint16_t t, std::vector<Attr> in)
{
    return {t, {}, std::move(in), true};
}
// Keeps the given order and calls itself for a nest, so children are appended between opening and
// closing it and nests can be of any depth.
inline void put_attrs(Msg &m, const std::vector<Attr> &attrs)
{
    for (const Attr &a : attrs) {
        if (a.nest) {
            rtattr *n = addattr_nest(m.n(), sizeof m.buf, a.type);
            put_attrs(m, a.nested);
            addattr_nest_end(m.n(), n);
        } else {
            addattr_l(m.n(), sizeof m.buf, a.type, a.data.data(), static_cast<int>(a.data.size()));
        }
    }
}

/* RTM_NEWLINK, AF_UNSPEC, of the device `index`: IFLA_MASTER when given
 * and an IFLA_LINKINFO with the kind and IFLA_INFO_DATA (a bond's
 * attributes) and/or the slave kind and IFLA_INFO_SLAVE_DATA (a member's). */
struct BondLink {
    int index = 0;
    // A plain pointer, not a copy: the string must outlive the BondLink.
    const char *kind = nullptr;
    std::vector<Attr> data{};
    // False leaves the data block out altogether, while an empty data vector still gives an empty
    // block.
    bool with_data = true;
    const char *slave_kind = nullptr;
    uint32_t master = 0;
    std::vector<Attr> slave_data{};
    bool with_slave_data = true;
};
inline void bond_link(Msg &m, const BondLink &b)
{
    nlmsghdr *n = m.n();
    n->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    n->nlmsg_type = RTM_NEWLINK;
    static_cast<ifinfomsg *>(NLMSG_DATA(n))->ifi_index = b.index;
    if (b.master)
        addattr32(n, sizeof m.buf, IFLA_MASTER, b.master);
    rtattr *li = addattr_nest(n, sizeof m.buf, IFLA_LINKINFO);
    // This branch and the slave branch are independent, so one link can be a bond and a member at
    // once. Without a kind, data is skipped as well.
    if (b.kind) {
        addattr_l(n, sizeof m.buf, IFLA_INFO_KIND, b.kind, static_cast<int>(strlen(b.kind)));
        if (b.with_data) {
            rtattr *d = addattr_nest(n, sizeof m.buf, IFLA_INFO_DATA);
            put_attrs(m, b.data);
            addattr_nest_end(n, d);
        }
    }
    if (b.slave_kind) {
        addattr_l(n, sizeof m.buf, IFLA_INFO_SLAVE_KIND, b.slave_kind, static_cast<int>(strlen(b.slave_kind)));
        if (b.with_slave_data) {
            rtattr *d = addattr_nest(n, sizeof m.buf, IFLA_INFO_SLAVE_DATA);
            put_attrs(m, b.slave_data);
            addattr_nest_end(n, d);
        }
    }
    addattr_nest_end(n, li);
}

} // namespace l2test

#include "KRTobject.h"
#include <gtest/gtest.h>

extern "C" {
KRTobject_reflection_t *KRTinfo_mac_addresses_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_mac_address_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_vlans_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_vlan_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interfaces_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interfaces_state_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interface_state_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interfaces_configuration_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interface_configuration_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interfaces_vlans_reflection_init(void) noexcept;
KRTobject_reflection_t *KRTinfo_physical_interface_vlans_reflection_init(void) noexcept;
}

namespace l2test {
/* The descriptors' tables go at the end, as KRTinfo_fini frees them. */
class Descriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        // The braced list needs one common function type, and noexcept is part of that type, so
        // the declarations above must agree on it.
        for (auto *f : {KRTinfo_mac_addresses_reflection_init, KRTinfo_mac_address_reflection_init,
                        KRTinfo_vlans_reflection_init, KRTinfo_vlan_reflection_init,
                        KRTinfo_physical_interfaces_reflection_init, KRTinfo_physical_interfaces_state_reflection_init,
                        KRTinfo_physical_interface_state_reflection_init,
                        KRTinfo_physical_interfaces_configuration_reflection_init,
                        KRTinfo_physical_interface_configuration_reflection_init,
                        KRTinfo_physical_interfaces_vlans_reflection_init,
                        KRTinfo_physical_interface_vlans_reflection_init})
            KRTobject_reflection_clear(f());
    }
};
// As an inline variable it exists once in the program even if several source files include this
// header, so the environment is registered once. GoogleTest owns and deletes the object.
inline const auto *g_descriptors = ::testing::AddGlobalTestEnvironment(new Descriptors);
} // namespace l2test
