/*
 * KRTinfo_vrf.h - the `vrf` record (a VRF's name in an object of its own),
 * which other families embed, and its init (library-internal).
 */
#ifndef KRTINFO_CORE_VRF_H
#define KRTINFO_CORE_VRF_H

#include "KRTinfo.h"

#pragma pack(push, 1)
typedef struct vrf_s {
    KRTinfo_object_hdr_t hdr;
    char name[32];
} vrf_t;
#pragma pack(pop)
static_assert(sizeof(vrf_t) == 45);

/* The standard init of a `vrf` record: header, empty name. */
extern "C" void KRTinfo_init_vrf(void *o, void *parent) noexcept;

#endif
