/*
 * KRTinfo_vrfs.h - the VRF records and the VRF list for other families
 * (library-internal). The per-VRF helpers are in KRTinfo_netns.h.
 */
#ifndef KRTINFO_INTERFACES_VRFS_H
#define KRTINFO_INTERFACES_VRFS_H

#include "KRTinfo.h"
#include "KRTinfo_vrf.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
typedef struct vrfs_s {
    KRTinfo_object_hdr_t hdr;
    vrf_t element[34];
} vrfs_t;
#pragma pack(pop)
static_assert(sizeof(vrfs_t) == 1543);

/* Fills a caller-owned vrfs_t with the VRF names (slots with flag bit 0
 * set); 0 when at least one VRF was found, else -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_vrfs_get_vrfs(void *vrfs) noexcept;

#endif
