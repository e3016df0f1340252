/*
 * KRTinfo_addressing.h - small pieces the per-VRF address, neighbour and
 * VRRP families share (library-internal): packed-field access, an owned
 * descriptor and the fill cursor over a fixed array.
 */
#ifndef KRTINFO_INTERFACES_ADDRESSING_H
#define KRTINFO_INTERFACES_ADDRESSING_H

#include "KRTinfo_object.h"

#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace krt
{

/* A payload field by value: through memcpy, as a packed field may be
 * misaligned. */
template <class T> T packed_get(const void *at) noexcept
{
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}
template <class T> void packed_put(void *at, T v) noexcept
{
    memcpy(at, &v, sizeof v);
}

/* A descriptor closed on every path out of its scope. */
struct UniqueFd {
    int fd;
    explicit UniqueFd(int f) noexcept : fd(f) {}
    ~UniqueFd()
    {
        if (fd >= 0)
            close(fd);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
};

/* The first free slot at or after `next` of a fill that only adds (the
 * slots below `next` stay in use), `capacity` when every slot is taken.
 * The error text is started as "internal error" first: what a fill that
 * fails from here reports. */
template <class E>
size_t fill_free_slot(E *elements, size_t capacity, size_t &next, KRTinfo_err_t *err) noexcept
{
    err_write_start_keep_end(err, "internal error");
    while (next < capacity && hdr_active(&elements[next]))
        ++next;
    return next;
}

/* A filter text into `copy` for strtok_r; false (traced as func's "filter
 * string is too long") when it does not fit whole. */
template <size_t N> bool filter_text_copy(char (&copy)[N], const char *str, const char *func) noexcept
{
    if (strlen(str) >= N) {
        trace(Trace::Debug, func, "filter string is too long");
        return false;
    }
    str_store(copy, N, str);
    return true;
}

/* The standard gc of a fixed array container `C` (an `element` array):
 * every element back to its defaults. */
template <class C>
int fixed_array_gc(const char *func, void *o, KRTinfo_err_t *err, KRTinfo_init_fn init) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    for (auto &e : static_cast<C *>(o)->element)
        init(&e, o);
    return 0;
}

} // namespace krt

#endif
