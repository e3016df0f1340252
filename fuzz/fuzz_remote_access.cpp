// libFuzzer target: the remote-access readers. First byte % 3 == 0: the
// input after it is an OpenVPN server's status file (whole 96-byte records,
// as the prepare takes them); 1: a WireGuard generic-netlink dump reply; 2:
// an OpenVPN pid file's text (its first 31 bytes, as the gc reads it).
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "interfaces/KRTinfo_remote_accesses.h"
#include "nlapi.h"

#include <cstring>
#include <sys/socket.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned which = data[0] % 3;
    const bool wireguard = which == 1;
    ++data;
    --size;
    if (which == 2) {
        char text[32] = {};
        memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
        if (krt::openvpn_pid_from_text(text) == 1 || krt::openvpn_pid_from_text(text) < 0)
            __builtin_trap();
        return 0;
    }
    if (!wireguard) {
        static std::vector<char> ra = [] {
            std::vector<char> b(krt::size_remote_accesses);
            KRTinfo_init_remote_accesses(b.data(), nullptr);
            return b;
        }();
        /* A fresh container now and then, a kept one (sessions updated in
         * place) otherwise. */
        if (size % 3 == 0)
            KRTinfo_init_remote_accesses(ra.data(), nullptr);
        std::vector<char> copy(data, data + size);
        FILE *f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
        if (!f)
            return 0;
        KRTinfo_err_t err{};
        krt::err_reset(&err);
        krt::remote_accesses_parse_openvpn_status(ra.data(), &err, f, size / 96, "srv1");
        fclose(f);
        return 0;
    }
    nlapi_wg_iface_t iface{};
    krt_fuzz::for_each_msg(data, size, [&](nlmsghdr *n) { nlapi_wireguard_parse_msg(n, &iface); });
    /* The names come out terminated, the peer list walks to its end. */
    if (strnlen(iface.name, sizeof iface.name) == sizeof iface.name)
        __builtin_trap();
    for (nlapi_wg_peer_t *p = iface.first_peer; p; p = p->next_peer)
        for (nlapi_wg_allowedip_t *a = p->first_allowedip; a; a = a->next)
            if (a->family != AF_INET && a->family != AF_INET6)
                __builtin_trap();
    nlapi_wireguard_free_iface(&iface);
    return 0;
}
