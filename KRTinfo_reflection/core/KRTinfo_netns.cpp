/*
 * Per-VRF work: the namespace switch, the walk of /var/run/netns and the
 * short-lived worker that runs a family's work in a VRF.
 */
#include "KRTinfo_netns.h"

#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>

namespace
{
/* A thread that cannot return to the default namespace raises the host's
 * reboot flag, wherever the switch was made. */
struct ReturnFailHook {
    ReturnFailHook() noexcept
    {
        lh_netns_return_fail_hook_set(KRTinfo_set_reboot);
        /* Each round of a wait for a VRF's worker feeds the watchdog. */
        lh_netns_wait_hook_set([] { KRTinfo_wd_send_alive(50); });
    }
} const g_return_fail_hook;
} // namespace

namespace krt
{

bool vrf_name_fits(const char *name) noexcept
{
    if (!name)
        return false;
    const size_t n = strnlen(name, 32);
    return n > 0 && n < 32 && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

void str_copy_vrf(char (&dst)[32], const char *src) noexcept
{
    str_store(dst, sizeof dst, src ? src : "");
}

NetnsGuard::NetnsGuard(const char *name) noexcept
{
    if (lh_netns_is_default(name)) {
        ok_ = true;
        return;
    }
    if (!vrf_name_fits(name)) {
        trace(Trace::Debug, "NetnsGuard", "invalid network namespace name");
        return;
    }
    if (lh_netns_set(name) != 0) {
        /* A failed setns leaves the thread where it was; make sure of it. */
        trace(Trace::Debug, "NetnsGuard", "failed to set network namespace '%s', errno=%d", name, errno);
        switched_ = true;
        leave();
        return;
    }
    switched_ = true;
    ok_ = true;
}

bool NetnsGuard::leave() noexcept
{
    if (!switched_)
        return true;
    switched_ = false;
    if (lh_netns_set_default() == 0)
        return true;
    trace(Trace::Debug, "NetnsGuard", "failed to set network namespace %s", "default");
    KRTinfo_set_reboot();
    ok_ = false;
    return false;
}

int vrf_dir_walk(const char *func, int (*fn)(const char *name, void *arg), void *arg) noexcept
{
    char path[PATH_MAX];
    if (!lh_root_path("/var/run/netns", path, sizeof path))
        return -1;
    const Dir dir{opendir(path)};
    if (!dir)
        return -1;
    while (dirent *e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) {
            trace(Trace::Debug, func, "skipped namespace '%.64s': not a network namespace", e->d_name);
            continue;
        }
        /* A name that does not fit the 32-byte field is never cut: the cut
         * name could be another VRF's. */
        if (!vrf_name_fits(e->d_name)) {
            trace(Trace::Debug, func, "skipped namespace '%.64s': not a VRF name", e->d_name);
            continue;
        }
        /* A FIFO, an empty stale file or another kind of namespace under
         * the directory is no VRF: skipped, it fails nothing. */
        if (!lh_netns_is_default(e->d_name) && !lh_netns_is_netns(e->d_name)) {
            trace(Trace::Debug, func, "skipped namespace '%.64s': not a network namespace", e->d_name);
            continue;
        }
        if (int rc = fn(e->d_name, arg))
            return rc;
    }
    return 0;
}

namespace ns_detail
{

void trace_failed(const char *func, const char *vrf, int err) noexcept
{
    if (err == ETIMEDOUT)
        trace(Trace::Debug, func, "the work in vrf '%s' timed out", vrf);
    else if (err == EAGAIN)
        trace(Trace::Debug, func, "can't start a thread for vrf '%s'", vrf);
    else if (err)
        trace(Trace::Debug, func, "can't set network namespace '%s': %s", vrf, strerror(err));
    else
        trace(Trace::Debug, func, "the work in vrf '%s' failed", vrf);
}

} // namespace ns_detail

} // namespace krt
