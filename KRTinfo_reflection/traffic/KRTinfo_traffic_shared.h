/*
 * KRTinfo_traffic_shared.h - what the QoS and WAN elements share
 * (library-internal): the name_set argument checks and the byte-order swap
 * of the interface description at offset 13.
 */
#pragma once

#include "KRTconfig.h"
#include "KRTinfo.h"
#include "KRTinfo_object.h"

#include <cstring>

namespace krt {

/* A name_set's arguments: the element and the name must be there, and the
 * empty name is refused. False (with the log line) when the set must stop. */
inline bool name_set_checks(const char *func, void *o, const char *name) noexcept
{
    KRT_ARG_CHECK(func, o, false);
    KRT_ARG_CHECK(func, name, false);
    if (name[0] == '\0') {
        log_is_le(func, __LINE__, "strlen(name)", 0, 0);
        return false;
    }
    return true;
}

/* Swaps the interface description at offset 13 for a peer of the other
 * byte order; 0 always. */
inline int desc_swap(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    KRTconfig_iface_desc_t d;
    std::memcpy(&d, static_cast<char *>(o) + 13, sizeof d);
    KRTconfig_iface_desc_t_bswap(&d);
    std::memcpy(static_cast<char *>(o) + 13, &d, sizeof d);
    return 0;
}

} // namespace krt
