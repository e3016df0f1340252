// The fake spanning-tree daemon as a program: fake_mstpd [--vrf NAME]
// answers every bridge and port status request of the default instance (or
// of the VRF NAME, bound inside its namespace) with canned records until
// interrupted; then `krtinfo show stp bridges -q "bridge global"`.
#include "fake_mstpd.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}
std::vector<uint8_t> bridge_record()
{
    std::vector<uint8_t> b(128, 0);
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01}, root[6] = {0x02, 0, 0, 0, 0, 0x02};
    b[0] = 0x80;
    memcpy(&b[2], mac, 6);
    b[56] = 0x10;
    memcpy(&b[58], root, 6);
    b[64] = 4;
    b[70] = 20;
    b[71] = 15;
    b[72] = 20;
    b[73] = 15;
    b[80] = 2;
    b[109] = 2;
    b[110] = 2;
    return b;
}
std::vector<uint8_t> port_record()
{
    std::vector<uint8_t> p(136, 0);
    p[4] = 3;  // forwarding
    p[8] = 0x80;
    p[9] = 0x01;
    p[16] = 4;
    p[64] = 1; // root port
    return p;
}
} // namespace

int main(int argc, char **argv)
{
    std::string vrf;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--vrf") == 0 && i + 1 < argc) {
            vrf = argv[++i];
        } else {
            fprintf(stderr, "usage: fake_mstpd [--vrf NAME]\n");
            return 2;
        }
    }
    krt_peers::FakeMstpd d(vrf.empty() ? "1" : vrf, vrf);
    for (int32_t cmd : {101, 124})
        d.always(cmd, {.out = bridge_record()});
    for (int32_t cmd : {105, 125})
        d.always(cmd, {.out = port_record()});
    if (!d.start()) {
        fprintf(stderr, "fake_mstpd: cannot bind the daemon's socket\n");
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop)
        pause();
    return 0;
}
