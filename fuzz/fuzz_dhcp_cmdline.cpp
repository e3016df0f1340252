// libFuzzer target: one process's /proc/<pid>/cmdline bytes through the
// DHCP client matcher of the address family.
#include "fuzz_util.h"
#include "interfaces/KRTinfo_ip_addresses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char ifname[16], vrf[32];
    uint32_t family = 0;
    if (krt::dhcp_cmdline_match(data, size, ifname, vrf, family) == 1) {
        /* Both names come out terminated within their fields. */
        if (strnlen(ifname, sizeof ifname) == sizeof ifname || strnlen(vrf, sizeof vrf) == sizeof vrf ||
            (family != 1 && family != 2))
            __builtin_trap();
    }
    return 0;
}
