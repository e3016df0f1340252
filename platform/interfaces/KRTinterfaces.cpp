/*
 * The fibre-port calls of the interfaces library, read from the board
 * profile each time so that a changed profile is seen at once.
 */
#include "KRTinterfaces.h"

#include <cstring>

extern "C" {

int KRTinterfaces_port_is_fiber(const KRTconfig_iface_desc_t *desc)
{
    if (!desc || !KRTconfig_iface_desc_is_port(desc))
        return 0;
    KRTconfig_board_port_t p;
    if (KRTconfig_board_port_find(desc, &p) < 0)
        return 0;
    return p.fiber && p.module >= 0 ? 1 : 0;
}

int KRTinterfaces_fiber_ports_map(KRTinterfaces_fiber_map_t *map)
{
    static KRTinterfaces_fiber_pair_t pairs[KRTCONFIG_BOARD_PORTS_MAX];
    static KRTconfig_board_t board;
    if (!map)
        return -1;
    std::memset(&board, 0, sizeof board);
    if (KRTconfig_board_get(&board) != 0)
        return -1;
    uint32_t n = 0;
    int nports = board.nports < 0 ? 0 : board.nports;
    for (int i = 0; i < nports && i < KRTCONFIG_BOARD_PORTS_MAX; ++i) {
        const KRTconfig_board_port_t &p = board.ports[i];
        if (!p.fiber || p.module < 0 || p.index < 0)
            continue;
        pairs[n++] = {static_cast<uint32_t>(p.index), static_cast<uint32_t>(p.module)};
    }
    map->pairs = pairs;
    map->count = n;
    return 0;
}

uint32_t KRTinterfaces_ports_per_unit(void)
{
    static KRTconfig_board_t board;
    std::memset(&board, 0, sizeof board);
    if (KRTconfig_board_get(&board) != 0 || board.ports_per_unit < 1)
        return 1;
    return static_cast<uint32_t>(board.ports_per_unit);
}

} // extern "C"
