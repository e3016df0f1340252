// Network and mount namespaces of the calling thread.
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// The namespace this process was in when the library loaded: "the
// default", so a host or test inside its own namespace returns there, not
// to pid 1's. The process's own /proc entry, not a system file: it is not
// taken under KRTINFO_ROOT.
int g_default_netns = -1;

__attribute__((constructor)) void netns_default_open()
{
    g_default_netns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (g_default_netns < 0)
        g_default_netns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
}

bool is_default_name(const char *name)
{
    return !name || !*name || strcmp(name, "1") == 0;
}

bool plain_name(const char *name)
{
    size_t n = strnlen(name, NAME_MAX + 1);
    return n > 0 && n <= NAME_MAX && !strchr(name, '/') && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

void (*g_return_fail_hook)() = nullptr;

/* /var/run/netns/<name> opened with lh_open_ro and checked to be a network
 * namespace: the descriptor, or -1 with errno (EINVAL for what is none). */
int open_netns(const char *name)
{
    if (!plain_name(name)) {
        errno = EINVAL;
        return -1;
    }
    char rel[PATH_MAX], path[PATH_MAX];
    if (snprintf(rel, sizeof rel, "/var/run/netns/%s", name) >= static_cast<int>(sizeof rel) ||
        !lh_root_path(rel, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = lh_open_ro(path, LH_OPEN_REG);
    if (fd < 0)
        return -1;
    const int type = ioctl(fd, NS_GET_NSTYPE);
    if (type != CLONE_NEWNET) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

extern "C" void lh_netns_return_fail_hook_set(void (*fn)(void))
{
    g_return_fail_hook = fn;
}

extern "C" void lh_netns_return_failed(void)
{
    if (g_return_fail_hook)
        g_return_fail_hook();
}

extern "C" int lh_netns_is_netns(const char *name)
{
    if (is_default_name(name))
        return 1;
    const int fd = open_netns(name);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

extern "C" int lh_netns_is_default(const char *name)
{
    return is_default_name(name);
}

extern "C" int lh_netns_eq(const char *a, const char *b)
{
    if (is_default_name(a) || is_default_name(b))
        return is_default_name(a) && is_default_name(b);
    return strcmp(a, b) == 0;
}

extern "C" int lh_netns_name_is_valid(const char *name)
{
    return is_default_name(name) || plain_name(name);
}

extern "C" int lh_netns_set_default(void)
{
    if (g_default_netns < 0) {
        errno = EBADF;
        return -1;
    }
    return setns(g_default_netns, CLONE_NEWNET) == 0 ? 0 : -1;
}

extern "C" int lh_netns_set(const char *name)
{
    if (is_default_name(name))
        return lh_netns_set_default();
    int fd = open_netns(name);
    if (fd < 0)
        return -1;
    int rc = setns(fd, CLONE_NEWNET);
    int err = errno;
    close(fd);
    errno = err;
    return rc == 0 ? 0 : -1;
}

extern "C" int lh_mntns_set(const char *name)
{
    if (!lh_netns_name_is_valid(name)) {
        errno = EINVAL;
        return -1;
    }
    char sys[PATH_MAX];
    if (!lh_root_path("/sys", sys, sizeof sys)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // CLONE_FS first: a thread that shares its fs attributes with the other
    // threads may not take a mount namespace of its own.
    if (unshare(CLONE_FS) != 0 || unshare(CLONE_NEWNS) != 0)
        return -1;
    // Our mounts must not travel back to the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0)
        return -1;
    if (umount2(sys, MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT)
        return -1;
    const char *src = is_default_name(name) ? "sysfs" : name;
    if (mount(src, sys, "sysfs", 0, nullptr) != 0)
        return -1;
    return 0;
}
