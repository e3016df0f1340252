/*
 * KRTinterfaces.h - the interfaces library (our stand-in): what the board's
 * ports are. Built on the configuration library's board profile
 * (/etc/krtinfo/board under the file-system root, or its built-in default).
 */
#ifndef KRT_PLATFORM_KRTINTERFACES_H
#define KRT_PLATFORM_KRTINTERFACES_H

#include "KRTconfig.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One fibre port: its index on its unit and the position of its module
 * cage as the board's transceiver driver numbers it. */
typedef struct {
    uint32_t port;
    uint32_t position;
} KRTinterfaces_fiber_pair_t;

/* The board's fibre ports in profile order (at most KRTCONFIG_BOARD_PORTS_MAX). */
typedef struct {
    const KRTinterfaces_fiber_pair_t *pairs;
    uint32_t count;
} KRTinterfaces_fiber_map_t;

/* Non-zero when `desc` is a front port with a module cage (SFP or QSFP). */
int KRTinterfaces_port_is_fiber(const KRTconfig_iface_desc_t *desc);

/* Fills *map; 0, or -1 for a NULL map. The pairs stay valid until the next
 * call (one static table, rebuilt from the current profile). */
int KRTinterfaces_fiber_ports_map(KRTinterfaces_fiber_map_t *map);

/* Ports per unit of the board (at least 1): a port number
 * (KRTconfig_iface_desc_to_port) modulo this is the port's index on its
 * unit, the `port` of a fibre pair. */
uint32_t KRTinterfaces_ports_per_unit(void);

/* The device's Linux bridges: 60-byte entries whose first bytes are the
 * bridge's name. Default bridges: "vlan" and "vlan_if"; GRE bridges:
 * "grebr<N>" for GRE tunnel N, in tunnel order. Only bridges present in
 * the calling thread's network namespace are listed. Each get refreshes
 * its per-thread table (valid until the thread's next get of that kind);
 * the counts refresh it too. */
#define KRTINTERFACES_BRIDGES_MAX 64
#pragma pack(push, 1)
typedef struct {
    char name[32];       /* Linux name */
    uint32_t number;     /* GRE tunnel number; 0 for a default bridge */
    uint8_t reserved[24];
} KRTinterfaces_bridge_t;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(KRTinterfaces_bridge_t) == 60, "KRTinterfaces_bridge_t");
#endif
const KRTinterfaces_bridge_t *KRTinterfaces_get_default_bridges(void);
uint32_t KRTinterfaces_default_bridges_count(void);
const KRTinterfaces_bridge_t *KRTinterfaces_get_gre_bridges(void);
uint32_t KRTinterfaces_gre_bridges_count(void);

#ifdef __cplusplus
}
#endif

#endif
