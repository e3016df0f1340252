// Small platform helpers: integer parsing, byte swaps, file copy and
// removal, timer arithmetic.
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>

extern "C" int strtoi(const char *nptr, char **endptr, int base)
{
    errno = 0;
    if (!nptr) {
        errno = EINVAL;
        return 0;
    }
    char *end = nullptr;
    long v = strtol(nptr, &end, base);
    if (endptr)
        *endptr = end;
    if (end == nptr) {
        errno = EINVAL;
        return 0;
    }
    if (v > INT_MAX) {
        errno = ERANGE;
        return INT_MAX;
    }
    if (v < INT_MIN) {
        errno = ERANGE;
        return INT_MIN;
    }
    return static_cast<int>(v);
}

extern "C" void bswap_int(void *field, size_t n)
{
    if (!field)
        return;
    auto *b = static_cast<unsigned char *>(field);
    for (size_t i = 0; i < n / 2; ++i) {
        unsigned char t = b[i];
        b[i] = b[n - 1 - i];
        b[n - 1 - i] = t;
    }
}

extern "C" void bswap_float(void *field)
{
    bswap_int(field, 4);
}

extern "C" void bswap_double(void *field)
{
    bswap_int(field, 8);
}

extern "C" int fsa_file_cp(const char *src, const char *dst)
{
    return lh_fast_copy_file(src, dst, 0, 0);
}

extern "C" int fsa_file_remove(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (unlink(path) == 0 || errno == ENOENT)
        return 0;
    return -1;
}

extern "C" void clocktimerset(struct timeval *deadline, const struct timeval *now, const struct timeval *timeout)
{
    if (!deadline || !now || !timeout)
        return;
    long long us = static_cast<long long>(now->tv_usec) + timeout->tv_usec;
    deadline->tv_sec = now->tv_sec + timeout->tv_sec + us / 1000000;
    us %= 1000000;
    if (us < 0) {
        us += 1000000;
        --deadline->tv_sec;
    }
    deadline->tv_usec = static_cast<suseconds_t>(us);
}
