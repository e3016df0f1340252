/*
 * KRTinfo_packed.h - access to fields of the packed info records
 * (library-internal). A packed field may be misaligned: it is read and
 * written through memcpy, never through a reference.
 */
#ifndef KRTINFO_CORE_PACKED_H
#define KRTINFO_CORE_PACKED_H

#include <cstring>
#include <type_traits>

namespace krt
{

/* The field at `at` by value. */
template <class T> T packed_get(const void *at) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}
template <class T> void packed_put(void *at, T v) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    memcpy(at, &v, sizeof v);
}

} // namespace krt

#endif
