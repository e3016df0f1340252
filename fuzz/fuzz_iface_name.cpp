// Interface names from outside (kernel, daemons, queries): any text must
// parse or fail cleanly, and what parses must name itself back. The text
// also goes through the readers of remote-access link aliases.
#include "KRTconfig.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("KRTINFO_ROOT", "/nonexistent-krt-fuzz-root", 1); // no map file, built-in board
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string s(reinterpret_cast<const char *>(data), size);
    s = s.c_str(); // up to the first NUL, as a C caller would pass it
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    unsigned char type;
    size_t wl = KRTconfig_iface_desc_str_parse_type(s.c_str(), &type);
    if (wl > s.size())
        abort();
    KRTconfig_ifname_is_valid(s.c_str());
    KRTconfig_ifname_is_vrrp(s.c_str());
    interfaces_linux_to_krt_name_static(s.c_str(), 0);
    /* The same text as a link's alias (remote-access sessions name theirs). */
    char kind[16], server[32], user[32], state[2]; // the sizes the sessions use
    uint32_t session = 0;
    int value = -1;
    if (KRTconfig_ppp_ifalias_parse(s.c_str(), kind, sizeof kind, server, sizeof server, user, sizeof user,
                                    &session, state, sizeof state) == 0 &&
        (strnlen(kind, sizeof kind) == sizeof kind || strnlen(server, sizeof server) == sizeof server ||
         strnlen(user, sizeof user) == sizeof user || strnlen(state, sizeof state) == sizeof state))
        abort();
    if (KRTconfig_ra_openvpn_ifalias_parse(s.c_str(), kind, sizeof kind, server, sizeof server, &value) == 0 &&
        (strnlen(kind, sizeof kind) == sizeof kind || strnlen(server, sizeof server) == sizeof server))
        abort();
    if (KRTconfig_ifname_parse_desc_try(s.c_str(), &d) != 0)
        return 0;
    if (!KRTconfig_iface_desc_is_valid(&d))
        abort();
    for (int form = 0; form <= 2; ++form) {
        char buf[48];
        if (KRTconfig_iface_stringize_desc(&d, form, buf, sizeof buf) != 0) {
            if (form != 2) // only the Linux form may be too long
                abort();
            continue;
        }
        KRTconfig_iface_desc_t e = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(buf, &e) != 0 || KRTconfig_iface_desc_cmp(&d, &e) != 0)
            abort();
    }
    KRTconfig_iface_desc_t s2 = d;
    KRTconfig_iface_desc_t_bswap(&s2);
    KRTconfig_iface_desc_t_bswap(&s2);
    if (memcmp(&s2, &d, sizeof d) != 0)
        abort();
    return 0;
}
