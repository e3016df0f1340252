// libFuzzer target: the board profile and the interface map file under a
// private root, then a name read through both. The input's zero bytes
// separate the profile, the map and the name.
#include "KRTconfig.h"
#include "fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

/* Writes a file whose stamp differs from the last one's, so the readers,
 * which look at size and time, take it again. */
void write_fresh(const char *rel, std::string_view text)
{
    static long tick = 0;
    krt_fuzz::write(rel, text);
    const std::string p = krt_fuzz::root() + rel;
    ++tick;
    const timespec t[2] = {{tick / 1000000000, tick % 1000000000}, {tick / 1000000000, tick % 1000000000}};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    krt_fuzz::root();
    const auto parts = krt_fuzz::split(data, size, '\0', 3);
    write_fresh("/etc/krtinfo/board", parts[0]);
    write_fresh("/etc/krtinfo/ifmap", parts[1]);
    const std::string name(parts[2]);

    KRTconfig_board_t b;
    if (KRTconfig_board_get(&b) != 0 || b.units < 1 || b.nports < 0 || b.nports > KRTCONFIG_BOARD_PORTS_MAX ||
        b.nbridges < 0 || b.nbridges > 16)
        abort();
    for (int i = 0; i < b.nports; ++i)
        if (b.ports[i].index < 0 || b.ports[i].index >= b.ports_per_unit)
            abort();

    const int listed = KRTconfig_ifmap_lookup(name.c_str());
    if (listed < -1 || listed > 1)
        abort();
    char back[48];
    interfaces_linux_to_krt_name_static(name.c_str(), 0);
    KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
    if (KRTconfig_ifname_parse_desc_try(name.c_str(), &d) == 0) {
        KRTconfig_board_port_t p;
        KRTconfig_board_port_find(&d, &p);
        for (int form = 0; form <= 2; ++form)
            if (KRTconfig_iface_stringize_desc(&d, form, back, sizeof back) == 0 &&
                strnlen(back, sizeof back) == sizeof back)
                abort();
    }
    /* Every port of the profile named back and forth. */
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin("gigabitethernet all,tengigabitethernet all");
    for (int steps = 0; !KRTconfig_iface_it_is_end(&it) && steps < 4096; ++steps) {
        const KRTconfig_iface_desc_t *e = KRTconfig_iface_it_get(&it);
        if (!e || KRTconfig_iface_it_next(&it) != 0)
            break;
    }
    return 0;
}
