#include "KRTinfo_common.h"

#include <cstring>
#include <linux/ethtool.h>

namespace {
const char *const kStateNames[] = {"none", "incomplete", "reachable", "local", "stale",
                                   "delay", "probe", "failed", "noarp", "permanent"};
constexpr uint32_t kStates = sizeof kStateNames / sizeof kStateNames[0];
} // namespace

extern "C" uint8_t convert_nlapi_state_to_KRTinfo_neighbor_state(uint32_t state)
{
    return state < kStates ? static_cast<uint8_t>(state) : static_cast<uint8_t>(KRTINFO_NEIGHBOR_STATE_NONE);
}

extern "C" uint32_t convert_KRTinfo_neighbor_state_to_nlapi_state(uint8_t state)
{
    return state < kStates ? state : 0;
}

extern "C" const char *KRTinfo_neighbor_state_stringize(uint8_t state)
{
    return state < kStates ? kStateNames[state] : "unknown";
}

extern "C" uint8_t KRTinfo_neighbor_state_parse(const char *name)
{
    if (!name)
        return KRTINFO_NEIGHBOR_STATE_NONE;
    for (uint32_t i = 0; i < kStates; ++i)
        if (strcmp(name, kStateNames[i]) == 0)
            return static_cast<uint8_t>(i);
    return KRTINFO_NEIGHBOR_STATE_NONE;
}

extern "C" uint32_t KRTinfo_interfaces_ethtool_speed_parse(uint32_t speed)
{
    switch (speed) {
    case SPEED_10:
        return KRTINFO_ETH_SPEED_10M;
    case SPEED_100:
        return KRTINFO_ETH_SPEED_100M;
    case SPEED_1000:
        return KRTINFO_ETH_SPEED_1G;
    case SPEED_2500:
        return KRTINFO_ETH_SPEED_2500M;
    case SPEED_5000:
        return KRTINFO_ETH_SPEED_5G;
    case SPEED_10000:
        return KRTINFO_ETH_SPEED_10G;
    case SPEED_25000:
        return KRTINFO_ETH_SPEED_25G;
    case SPEED_40000:
        return KRTINFO_ETH_SPEED_40G;
    case SPEED_50000:
        return KRTINFO_ETH_SPEED_50G;
    case SPEED_100000:
        return KRTINFO_ETH_SPEED_100G;
    default:
        return KRTINFO_ETH_SPEED_UNKNOWN;
    }
}

extern "C" uint32_t KRTinfo_interfaces_ethtool_duplex_parse(uint8_t duplex)
{
    switch (duplex) {
    case DUPLEX_HALF:
        return KRTINFO_ETH_DUPLEX_HALF;
    case DUPLEX_FULL:
        return KRTINFO_ETH_DUPLEX_FULL;
    default:
        return KRTINFO_ETH_DUPLEX_UNKNOWN;
    }
}

extern "C" uint32_t KRTinfo_interfaces_ethtool_media_parse(uint8_t port)
{
    switch (port) {
    case PORT_TP:
    case PORT_MII:
        return KRTINFO_ETH_MEDIA_COPPER;
    case PORT_FIBRE:
    case PORT_DA:
        return KRTINFO_ETH_MEDIA_FIBER;
    default:
        return KRTINFO_ETH_MEDIA_UNKNOWN;
    }
}

extern "C" uint32_t KRTinfo_interfaces_ethtool_mdi_parse(uint8_t mdix)
{
    switch (mdix) {
    case ETH_TP_MDI:
        return KRTINFO_ETH_MDI_MDI;
    case ETH_TP_MDI_X:
        return KRTINFO_ETH_MDI_MDIX;
    case ETH_TP_MDI_AUTO:
        return KRTINFO_ETH_MDI_AUTO;
    default:
        return KRTINFO_ETH_MDI_UNKNOWN;
    }
}
