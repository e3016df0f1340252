#include "lh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" const char *lh_root_get(void)
{
    const char *r = getenv("KRTINFO_ROOT");
    return r ? r : "";
}

extern "C" char *lh_root_path(const char *path, char *buf, size_t size)
{
    if (!path || path[0] != '/' || !buf || size == 0)
        return nullptr;
    const char *root = lh_root_get();
    size_t rl = strlen(root);
    while (rl > 0 && root[rl - 1] == '/')
        --rl; // "/x/" + "/proc" must not give "/x//proc"
    size_t pl = strlen(path);
    if (rl + pl + 1 > size)
        return nullptr;
    memcpy(buf, root, rl);
    memcpy(buf + rl, path, pl + 1);
    return buf;
}

extern "C" const char *lh_process_self_name_get(void)
{
    return program_invocation_short_name;
}

extern "C" unsigned long lh_process_self_pid_get(void)
{
    return static_cast<unsigned long>(getpid());
}

extern "C" int lh_unit_id_get(void)
{
    const char *u = getenv("KRTINFO_UNIT_ID");
    if (u && *u) {
        char *end = nullptr;
        long v = strtol(u, &end, 10);
        if (*end == '\0' && v >= 1 && v <= 64)
            return static_cast<int>(v);
    }
    return 1;
}

extern "C" size_t strlcpy(char *dst, const char *src, size_t size)
{
    size_t len = strlen(src);
    if (size > 0) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

extern "C" size_t strlcat(char *dst, const char *src, size_t size)
{
    size_t dl = strnlen(dst, size);
    if (dl == size)
        return size + strlen(src);
    return dl + strlcpy(dst + dl, src, size - dl);
}
