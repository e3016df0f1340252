// libFuzzer target: the layer-2 dump callbacks on a reply's messages. The
// first byte picks the callback (VLAN dump, port-channel trunks and their
// members, bridge FDB, the LACP passes); the rest are the messages. The
// LACP passes' inner dumps replay the same messages. Interface indexes 1 to
// 10 name switch ports, others no device (the callbacks then fall back on
// the message's own name), so no device of the host is asked for.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "layer2/KRTinfo_lacp.h"
#include "layer2/KRTinfo_layer2.h"
#include "libnetlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <net/if.h>

extern "C" {
int KRTinfo_vlans_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
int KRTinfo_mac_addresses_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
int KRTinfo_physical_interfaces_configuration_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
void KRTinfo_init_lacp(void *o, void *parent) noexcept;

char *if_indextoname(unsigned index, char *name)
{
    static const char *const kNames[] = {"gi1_0_1", "gi1_0_2", "gi1_0_3", "gi1_0_4", "po1",
                                         "po2",     "pw1",     "dypw2",   "te1_0_1", "eth0"};
    if (index < 1 || index > 10) {
        errno = ENXIO;
        return nullptr;
    }
    snprintf(name, IF_NAMESIZE, "%s", kNames[index - 1]);
    return name;
}
}

namespace {
const uint8_t *g_msgs = nullptr;
size_t g_msgs_len = 0;
std::vector<int> g_peers; /* closed after each input */

/* A handle whose dumps answer with the input's messages, then the end. */
int replay_open(rtnl_handle *rth, unsigned)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    *rth = rtnl_handle{};
    rth->fd = sv[0];
    for (uint32_t seq = 1; seq <= 2; ++seq) {
        krt_fuzz::for_each_msg(g_msgs, g_msgs_len, [&](nlmsghdr *n) {
            n->nlmsg_seq = seq;
            n->nlmsg_pid = 0;
            send(sv[1], n, n->nlmsg_len, MSG_DONTWAIT);
        });
        nlmsghdr done{NLMSG_LENGTH(4), NLMSG_DONE, 0, seq, 0};
        char buf[NLMSG_LENGTH(4)] = {};
        std::memcpy(buf, &done, sizeof done);
        send(sv[1], buf, sizeof buf, MSG_DONTWAIT);
    }
    g_peers.push_back(sv[1]);
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned which = data[0] % 4;
    ++data;
    --size;
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    if (which == 0) {
        std::vector<char> o(krt::size_vlans);
        KRTinfo_init_vlans(o.data(), nullptr);
        std::vector<const nlmsghdr *> msgs;
        std::vector<std::vector<uint64_t>> copies;
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) {
            copies.emplace_back((n->nlmsg_len + 7) / 8);
            std::memcpy(copies.back().data(), n, n->nlmsg_len);
            msgs.push_back(reinterpret_cast<const nlmsghdr *>(copies.back().data()));
        });
        krt::l2::vlans_from_messages(o.data(), msgs.data(), msgs.size());
        KRTinfo_vlans_gc(o.data(), &err, nullptr);
    } else if (which == 1) {
        std::vector<char> cfg(krt::size_physical_interfaces_configuration);
        krt::hdr_write(cfg.data(), KRTinfo_type__physical_interfaces_configuration, nullptr);
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { krt::l2::phys_filter_trunks(n, cfg.data()); });
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { krt::l2::phys_filter_slaves(n, cfg.data()); });
        KRTinfo_physical_interfaces_configuration_gc(cfg.data(), &err, nullptr);
    } else if (which == 3) {
        std::vector<char> lacp(krt::size_lacp);
        KRTinfo_init_lacp(lacp.data(), nullptr);
        char *trunks = lacp.data() + 226 + 130, *ports = lacp.data() + 226 + 13, *params = lacp.data() + 13;
        g_msgs = data;
        g_msgs_len = size;
        krt::lacp::set_rtnl_open(replay_open);
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { krt::lacp::filter_trunks(n, trunks); });
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { krt::lacp::filter_slaves(n, trunks); });
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { krt::lacp::filter_ports(n, ports); });
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { krt::lacp::filter_parameters(n, params); });
        KRTinfo_lacp_interfaces_trunks_gc(trunks, &err, nullptr);
        KRTinfo_lacp_interfaces_ports_gc(ports, &err, nullptr);
        KRTinfo_lacp_parameters_gc(params, &err, nullptr);
        for (int fd : g_peers)
            close(fd);
        g_peers.clear();
    } else {
        std::vector<char> o(krt::size_mac_addresses);
        KRTinfo_init_mac_addresses(o.data(), nullptr);
        const unsigned members[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        int prev = -1;
        krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) {
            krt::l2::mac_print_fdb_test(o.data(), n, members, sizeof members / sizeof *members, &prev);
        });
        KRTinfo_mac_addresses_gc(o.data(), &err, nullptr);
    }
    return 0;
}
