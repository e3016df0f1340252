/*
 * Switch-port VLAN configuration: the default namespace's bridge ports that
 * are switch ports (front ports and port channels), each with its port
 * VLAN id and its tagged and untagged VLAN sets, as the kernel's bridge
 * VLAN tables hold them (RTM_GETLINK, AF_BRIDGE, RTEXT_FILTER_BRVLAN).
 */
#include "nlapi.h"
#include "nlapi_dump.h"

#include "KRTconfig.h"
#include "SYSLOG.h"
#include "lh.h"

#include <cerrno>
#include <cstring>
#include <libmnl/libmnl.h>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace {

/* Ingress filtering is the bridge's: on when its VLAN filtering is. */
uint8_t master_filtering(uint32_t master)
{
    char name[IF_NAMESIZE];
    if (!master || !if_indextoname(master, name))
        return 0;
    char rel[96], path[4096], line[16];
    snprintf(rel, sizeof rel, "/sys/class/net/%s/bridge/vlan_filtering", name);
    if (!lh_root_path(rel, path, sizeof path) || lh_file_read_line(path, line, sizeof line) != 0)
        return 0;
    return line[0] == '1' ? 1 : 0;
}

struct Attrs {
    const nlattr *tb[IFLA_MAX + 1] = {};
};

int link_attr_cb(const nlattr *a, void *data)
{
    auto *at = static_cast<Attrs *>(data);
    uint16_t t = mnl_attr_get_type(a);
    if (t <= IFLA_MAX)
        at->tb[t] = a;
    return MNL_CB_OK;
}

void add_vlan(nlapi_switchport_t &rec, unsigned vid, uint16_t flags)
{
    if (vid < 1 || vid > KRTCONFIG_BF_VLANS_BITS)
        return;
    KRTconfig_bf_vlans_set((flags & BRIDGE_VLAN_INFO_UNTAGGED) ? rec.untaggeds : rec.taggeds, vid);
    if (flags & BRIDGE_VLAN_INFO_PVID)
        rec.pvid = vid;
}

} // namespace

extern "C" int nlapi_switchport_from_msg(const struct nlmsghdr *nlh, nlapi_switchports_t *ports)
{
    if (!nlh || !ports)
        return -1;
    if (nlh->nlmsg_type != RTM_NEWLINK)
        return 0;
    if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return -1;
    ifinfomsg ifi;
    memcpy(&ifi, mnl_nlmsg_get_payload(nlh), sizeof ifi);
    if (ifi.ifi_family != AF_BRIDGE)
        return 0;
    Attrs at;
    if (mnl_attr_parse(nlh, sizeof(ifinfomsg), link_attr_cb, &at) != MNL_CB_OK)
        return -1;
    if (!at.tb[IFLA_IFNAME] || !at.tb[IFLA_AF_SPEC] || mnl_attr_validate(at.tb[IFLA_IFNAME], MNL_TYPE_NUL_STRING) < 0)
        return 0;
    KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(mnl_attr_get_str(at.tb[IFLA_IFNAME]), &desc) != 0 ||
        !(KRTconfig_iface_desc_is_port(&desc) || KRTconfig_iface_desc_is_port_channel(&desc)))
        return 0;
    if (ports->count >= NLAPI_SWITCHPORTS_MAX)
        return 1;
    nlapi_switchport_t rec;
    memset(&rec, 0, sizeof rec);
    memcpy(rec.desc, &desc, sizeof rec.desc);
    rec.frame_types = NLAPI_FRAME_TYPES_ALL;
    KRTconfig_bf_base_clear_all(rec.taggeds, KRTCONFIG_BF_VLANS_BITS);
    KRTconfig_bf_base_clear_all(rec.untaggeds, KRTCONFIG_BF_VLANS_BITS);
    uint32_t master = at.tb[IFLA_MASTER] && mnl_attr_get_payload_len(at.tb[IFLA_MASTER]) >= 4
                          ? mnl_attr_get_u32(at.tb[IFLA_MASTER])
                          : 0;
    rec.ingress_filtering = master_filtering(master);
    int range_start = 0;
    const nlattr *spec = at.tb[IFLA_AF_SPEC];
    const char *spec_end = static_cast<const char *>(mnl_attr_get_payload(spec)) + mnl_attr_get_payload_len(spec);
    for (auto *a = static_cast<const nlattr *>(mnl_attr_get_payload(spec));
         mnl_attr_ok(a, static_cast<int>(spec_end - reinterpret_cast<const char *>(a))); a = mnl_attr_next(a)) {
        if (mnl_attr_get_type(a) != IFLA_BRIDGE_VLAN_INFO ||
            mnl_attr_get_payload_len(a) < sizeof(bridge_vlan_info))
            continue;
        bridge_vlan_info vi;
        memcpy(&vi, mnl_attr_get_payload(a), sizeof vi);
        if (vi.flags & BRIDGE_VLAN_INFO_RANGE_BEGIN) {
            range_start = vi.vid;
            continue;
        }
        /* A range end without its beginning is the one VLAN it names. */
        if ((vi.flags & BRIDGE_VLAN_INFO_RANGE_END) && range_start > 0 && range_start < vi.vid)
            for (int v = range_start; v < vi.vid; ++v)
                add_vlan(rec, static_cast<unsigned>(v), vi.flags);
        range_start = 0;
        add_vlan(rec, vi.vid, vi.flags);
    }
    ports->ports[ports->count++] = rec;
    return 0;
}

extern "C" int nlapi_switchport_get_cfg(nlapi_switchports_t *ports)
{
    if (!ports) {
        errno = EINVAL;
        return -1;
    }
    memset(ports, 0, sizeof *ports);
    nlapi::Fd s{nlapi::route_socket_open(nullptr)};
    if (s.fd < 0) {
        KRTlog_printf(LOG_ERR, "nlapi: switchport: route socket: %s", strerror(errno));
        return -1;
    }
    ifinfomsg ifi{};
    ifi.ifi_family = AF_BRIDGE;
    struct {
        nlattr hdr;
        uint32_t mask;
    } ext{{static_cast<uint16_t>(MNL_ATTR_HDRLEN + sizeof(uint32_t)), IFLA_EXT_MASK}, RTEXT_FILTER_BRVLAN};
    nlapi::Dumper d(s.fd);
    for (int attempt = 0; attempt < 3; ++attempt) {
        memset(ports, 0, sizeof *ports);
        nlapi::DumpResult r = d.run(RTM_GETLINK, &ifi, sizeof ifi, &ext, sizeof ext, false,
                                    [&](const nlmsghdr *m) { return nlapi_switchport_from_msg(m, ports); });
        if (r == nlapi::DumpDone || r == nlapi::DumpStopped)
            return 0;
        if (r == nlapi::DumpError) {
            KRTlog_printf(LOG_ERR, "nlapi: switchport: link dump: %s", strerror(errno));
            return -1;
        }
    }
    KRTlog_printf(LOG_ERR, "nlapi: switchport: link dump interrupted");
    return -1;
}
