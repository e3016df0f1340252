/*
 * KRTinfo_common.h - the common info library (our stand-in): neighbour
 * states and the ethtool converters.
 */
#ifndef KRT_PLATFORM_KRTINFO_COMMON_H
#define KRT_PLATFORM_KRTINFO_COMMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Neighbour-state codes. They follow the netlink library's states one to
 * one (its nlapi_neigh_state_t): 0 no state, 1 incomplete (never listed),
 * 3 local, 8 noarp and 9 permanent (never deleted). */
enum {
    KRTINFO_NEIGHBOR_STATE_NONE = 0,
    KRTINFO_NEIGHBOR_STATE_INCOMPLETE = 1,
    KRTINFO_NEIGHBOR_STATE_REACHABLE = 2,
    KRTINFO_NEIGHBOR_STATE_LOCAL = 3,
    KRTINFO_NEIGHBOR_STATE_STALE = 4,
    KRTINFO_NEIGHBOR_STATE_DELAY = 5,
    KRTINFO_NEIGHBOR_STATE_PROBE = 6,
    KRTINFO_NEIGHBOR_STATE_FAILED = 7,
    KRTINFO_NEIGHBOR_STATE_NOARP = 8,
    KRTINFO_NEIGHBOR_STATE_PERMANENT = 9
};
/* An unknown netlink state gives 0; an unknown code gives 0 back. */
uint8_t convert_nlapi_state_to_KRTinfo_neighbor_state(uint32_t state);
uint32_t convert_KRTinfo_neighbor_state_to_nlapi_state(uint8_t state);
/* "none", "incomplete", "reachable", "local", "stale", "delay", "probe",
 * "failed", "noarp", "permanent"; "unknown" for any other code. */
const char *KRTinfo_neighbor_state_stringize(uint8_t state);
/* The name back to its code; 0 for an unknown name. */
uint8_t KRTinfo_neighbor_state_parse(const char *name);

/* ethtool values (struct ethtool_cmd) to the attribute numbers. */
enum { /* speed */
    KRTINFO_ETH_SPEED_UNKNOWN = 0,
    KRTINFO_ETH_SPEED_10M = 1,
    KRTINFO_ETH_SPEED_100M = 2,
    KRTINFO_ETH_SPEED_1G = 3,
    KRTINFO_ETH_SPEED_2500M = 4,
    KRTINFO_ETH_SPEED_5G = 5,
    KRTINFO_ETH_SPEED_10G = 6,
    KRTINFO_ETH_SPEED_25G = 7,
    KRTINFO_ETH_SPEED_40G = 8,
    KRTINFO_ETH_SPEED_50G = 9,
    KRTINFO_ETH_SPEED_100G = 10
};
enum { /* duplex */
    KRTINFO_ETH_DUPLEX_HALF = 0,
    KRTINFO_ETH_DUPLEX_FULL = 1,
    KRTINFO_ETH_DUPLEX_UNKNOWN = 2
};
enum { /* media; 3 is what a port channel shows */
    KRTINFO_ETH_MEDIA_UNKNOWN = 0,
    KRTINFO_ETH_MEDIA_COPPER = 1,
    KRTINFO_ETH_MEDIA_FIBER = 2,
    KRTINFO_ETH_MEDIA_AGGREGATE = 3
};
enum { /* MDI state; 4 is what a non-copper port shows */
    KRTINFO_ETH_MDI_UNKNOWN = 0,
    KRTINFO_ETH_MDI_MDI = 1,
    KRTINFO_ETH_MDI_MDIX = 2,
    KRTINFO_ETH_MDI_AUTO = 3,
    KRTINFO_ETH_MDI_NOT_APPLICABLE = 4
};
uint32_t KRTinfo_interfaces_ethtool_speed_parse(uint32_t speed);  /* Mb/s, SPEED_UNKNOWN = -1 */
uint32_t KRTinfo_interfaces_ethtool_duplex_parse(uint8_t duplex); /* DUPLEX_* */
uint32_t KRTinfo_interfaces_ethtool_media_parse(uint8_t port);    /* PORT_* */
uint32_t KRTinfo_interfaces_ethtool_mdi_parse(uint8_t mdix);      /* ETH_TP_MDI* */

#ifdef __cplusplus
}
#endif

#endif
