#include "KRTconfig.h"

#include <cstdio>

extern "C" char *KRTconfig_vsnprintf(char *base, size_t size, char *at, const char *fmt, va_list ap)
{
    if (!base || !at || !fmt || size == 0 || at < base || at >= base + size)
        return nullptr;
    size_t room = static_cast<size_t>(base + size - at);
    int n = vsnprintf(at, room, fmt, ap);
    if (n < 0)
        return nullptr;
    if (static_cast<size_t>(n) >= room)
        return nullptr; // cut: what fitted is written and terminated
    return at + n;
}

extern "C" char *KRTconfig_snprintf(char *base, size_t size, char *at, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *r = KRTconfig_vsnprintf(base, size, at, fmt, ap);
    va_end(ap);
    return r;
}
