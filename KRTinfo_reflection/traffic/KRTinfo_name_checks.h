/*
 * KRTinfo_name_checks.h - the argument checks shared by the traffic
 * elements' name_set entry points (library-internal).
 */
#pragma once

#include "KRTinfo_object.h"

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

} // namespace krt
