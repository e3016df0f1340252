/*
 * KRTinfo_vrfs.h - the VRF list for other families, and the namespace
 * switch every per-VRF family uses (library-internal).
 */
#ifndef KRTINFO_INTERFACES_VRFS_H
#define KRTINFO_INTERFACES_VRFS_H

#include "KRTinfo.h"
#include "lh.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#pragma pack(push, 1)
typedef struct vrf_s {
    KRTinfo_object_hdr_t hdr;
    char name[32];
} vrf_t;
typedef struct vrfs_s {
    KRTinfo_object_hdr_t hdr;
    vrf_t element[34];
} vrfs_t;
#pragma pack(pop)
static_assert(sizeof(vrf_t) == 45);
static_assert(sizeof(vrfs_t) == 1543);

/* Fills a caller-owned vrfs_t with the VRF names (slots with flag bit 0
 * set); 0 when at least one VRF was found, else -1. */
extern "C" int KRTinfo_vrfs_get_vrfs(void *vrfs) noexcept;

namespace krt
{

/* A VRF name usable as a namespace file name and as a 32-byte field: a
 * plain name (no "/", not "." or "..") of 1 to 31 characters. */
bool vrf_name_fits(const char *name) noexcept;

/* Switches the calling thread into a VRF's network namespace for its
 * lifetime; a default name ("", "1", NULL) switches nothing. The way back
 * runs on every path: leave() does it early and reports it, the destructor
 * does it otherwise. A failed return raises the host's reboot flag, so no
 * later request is served from a VRF. */
class NetnsGuard
{
  public:
    explicit NetnsGuard(const char *name) noexcept;
    ~NetnsGuard() { leave(); }
    NetnsGuard(const NetnsGuard &) = delete;
    NetnsGuard &operator=(const NetnsGuard &) = delete;
    bool ok() const noexcept { return ok_; }
    /* true when the thread is back in the default namespace (or never left). */
    bool leave() noexcept;

  private:
    bool ok_ = false;
    bool switched_ = false;
};

/* Calls fn(name, arg) for every regular file under /var/run/netns (through
 * the file-system root) whose name fits a VRF field, in directory order.
 * An entry that does not fit is skipped with a trace. fn: 0 go on,
 * non-zero stop (returned). -1 when the directory cannot be opened. */
int vrf_dir_walk(const char *func, int (*fn)(const char *name, void *arg), void *arg) noexcept;

/* The per-VRF step of a family that reads every namespace: ok = fn(name)
 * for every VRF of vrf_dir_walk but one with a default name (the caller
 * reads the default namespace itself), stopping at the first failure.
 * false when fn failed; true otherwise, also when there is no directory. */
template <class F> bool vrf_each(const char *func, F &&fn) noexcept
{
    using Fn = std::remove_reference_t<F>;
    auto visit = [](const char *name, void *arg) -> int {
        if (lh_netns_is_default(name))
            return 0;
        return (*static_cast<Fn *>(arg))(name) ? 0 : 1;
    };
    return vrf_dir_walk(func, visit, const_cast<void *>(static_cast<const void *>(&fn))) <= 0;
}

} // namespace krt

#endif
