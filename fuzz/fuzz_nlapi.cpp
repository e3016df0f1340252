// libFuzzer target: the route-netlink message parsers of the nlapi stand-in
// (links, neighbours, interface addresses, traffic-control objects, bridge
// switch ports, the point-to-point peer of link 2) and the address-flag
// reader of the IP addresses on a dump reply, message by message; the links
// met name the indexes for the neighbours and addresses after them, as the
// compositions build their map.
#include "fuzz_util.h"
#include "interfaces/KRTinfo_ip_addresses.h"
#include "nlapi.h"
#include "nlapi_dump.h"

#include <memory>

namespace {

void text_ok(const char *s, size_t size)
{
    if (strnlen(s, size) == size)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nlapi::IfindexMap names;
    std::vector<std::pair<uint32_t, std::string>> links;
    auto ports = std::make_unique<nlapi_switchports_t>();
    krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) {
        nlapi_iface_t link;
        if (nlapi::parse_link(n, &link) == 0) {
            text_ok(link.name, sizeof link.name);
            text_ok(link.alias, sizeof link.alias);
            text_ok(link.mac, sizeof link.mac);
            links.emplace_back(link.ifindex, link.name);
        }
        names.clear();
        for (const auto &[index, name] : links)
            names.add(index, name.c_str());
        names.seal();
        nlapi_arp_t arp;
        if (nlapi::parse_neigh(n, names, 100, &arp) == 0) {
            text_ok(arp.ifname, sizeof arp.ifname);
            text_ok(arp.lladdr, sizeof arp.lladdr);
            text_ok(arp.age, sizeof arp.age);
        }
        nlapi::AddrNode addr;
        if (nlapi::parse_addr(n, names, &addr) == 0) {
            text_ok(addr.name, sizeof addr.name);
            if (addr.ifa.ifa_addr != reinterpret_cast<sockaddr *>(&addr.addr) ||
                (addr.addr.ss_family != AF_INET && addr.addr.ss_family != AF_INET6))
                __builtin_trap();
        }
        uint32_t peer = 0;
        if (nlapi::parse_peer_addr(n, 2, &peer) == 0 && peer != 0)
            __builtin_trap(); // a peer only with the answer that names one
        for (int family : {AF_INET, AF_INET6}) {
            krt::AddrFlags f;
            if (krt::addr_flags_read(n, family, f) && f.own &&
                (static_cast<const char *>(f.own) < reinterpret_cast<const char *>(n) ||
                 static_cast<const char *>(f.own) + (family == AF_INET ? 4 : 16) >
                     reinterpret_cast<const char *>(n) + n->nlmsg_len))
                __builtin_trap(); // the address lies within its message
        }
        nlapi::TcObject tc;
        if (nlapi::parse_tc(n, tc) == 0 && !tc.has_stats)
            for (uint64_t w : tc.word)
                if (w != 0)
                    __builtin_trap(); // words only from a statistics block
        nlapi_switchport_from_msg(n, ports.get());
        if (ports->count > NLAPI_SWITCHPORTS_MAX)
            __builtin_trap();
    });
    return 0;
}
