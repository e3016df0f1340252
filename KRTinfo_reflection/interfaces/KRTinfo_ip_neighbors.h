/*
 * KRTinfo_ip_neighbors.h - neighbour and own-address lists for other
 * families (library-internal).
 */
#ifndef KRTINFO_INTERFACES_IP_NEIGHBORS_H
#define KRTINFO_INTERFACES_IP_NEIGHBORS_H

#include "KRTinfo.h"
#include "nlapi.h"

#include <cstddef>

/* The neighbour entries of one VRF (vrf NULL: of every namespace), through
 * the netlink query worker, in a malloc'ed array of NLAPI_ARPS_MAX entries
 * the caller frees. 0 / -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_nlapi_neighbors_addrs_get(nlapi_arp_t **entries, size_t *count,
                                                 const char *vrf) noexcept;
/* The device's own addresses of `family` (AF_INET / AF_INET6) on listed
 * interfaces of one VRF (vrf NULL: the default namespace and every VRF) as
 * neighbour entries in state NLAPI_NEIGH_LOCAL with their interface's MAC
 * address and VRF. The array holds NLAPI_ARPS_MAX entries; free it. 0 / -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_nlapi_local_addrs_get(nlapi_arp_t **entries, size_t *count, int family,
                                             const char *vrf) noexcept;
/* 1 when neighbours on the Linux interface `name` are listed, 0 when not,
 * -1 for NULL. */
extern "C" KRTINFO_EXPORT int KRTinfo_neighbors_ifname_is_valid(const char *name) noexcept;

#endif
