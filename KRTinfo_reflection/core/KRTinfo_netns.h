/*
 * KRTinfo_netns.h - per-VRF work (library-internal).
 *
 * A VRF is a network namespace named by a file under /var/run/netns; the
 * default VRF ("", "1" or NULL) is the namespace the library starts in.
 *
 * The contract every per-VRF family keeps:
 * - The thread that serves requests never leaves the default namespace.
 *   Work in another VRF runs through vrf_run(): on a short-lived worker
 *   thread that enters the VRF's network namespace (and with
 *   NsEnter::NetAndMount a mount namespace of its own with a fresh /sys, so
 *   /sys/class/net shows the VRF's devices), runs the callable, goes back
 *   and ends. Work in the default VRF runs in the calling thread.
 * - The caller waits in rounds of kNsRoundSeconds and feeds the host's
 *   watchdog after each round, at most `rounds` rounds (kNsRounds unless
 *   told). A worker still running then is given up: the caller gets no
 *   result and the worker frees what it holds when it ends.
 * - So the callable must own what it touches: it is moved into a block the
 *   worker shares, and its result comes back by value. Capture by value
 *   (or a shared_ptr); never a reference into the caller's frame or into
 *   the host's object, which a given-up worker would outlive.
 * - Only work that must write into the caller's objects as it goes waits
 *   with rounds = kNsUntilDone: no worker is given up, the watchdog is
 *   still fed each round.
 * - A failed return to the default namespace (NetnsGuard::leave) raises
 *   the host's reboot flag: no later request is served from a VRF.
 *
 * NetnsGuard switches the calling thread itself; only a short-lived worker
 * or a process of its own (a test) uses it directly.
 */
#ifndef KRTINFO_CORE_NETNS_H
#define KRTINFO_CORE_NETNS_H

#include "lh.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

/* ---- Work in a VRF on a short-lived thread ------------------------------- */

enum class NsEnter : uint8_t {
    Net,         /* the VRF's network namespace */
    NetAndMount, /* and a mount namespace of the worker's own with the VRF's /sys */
};

/* A fitting VRF name into a 32-byte field. */
void str_copy_vrf(char (&dst)[32], const char *src) noexcept;

inline constexpr unsigned kNsRoundSeconds = LH_NETNS_ROUND_SECONDS;
inline constexpr unsigned kNsRounds = 20;
inline constexpr unsigned kNsUntilDone = 0;

namespace ns_detail
{
/* The trace of a run that gave no result (errno as lh_netns_run left it). */
void trace_failed(const char *func, const char *vrf, int err) noexcept;
} // namespace ns_detail

/* fn() in the VRF `vrf` (see the contract above): its result, or nullopt
 * when the name does not fit, the worker cannot start or enter the
 * namespace, fn throws, or the wait ends first. Traced under `func`. The
 * worker is lh_netns_run's; the block it shares holds the callable and its
 * result. */
namespace ns_detail
{
/* fn() through lh_netns_run with `flags`; nullopt as vrf_run. */
template <class F>
auto on_worker(const char *func, const char *vrf, int flags, F fn, unsigned rounds) noexcept
    -> std::optional<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    static_assert(!std::is_reference_v<R>, "the result comes back by value");
    struct Block {
        F fn;
        std::optional<R> result;
    };
    try {
        auto *b = new Block{std::move(fn), std::nullopt};
        auto run = [](void *p) {
            auto *blk = static_cast<Block *>(p);
            try {
                blk->result.emplace(blk->fn());
            } catch (...) {
            }
        };
        /* Run by a given-up worker when it ends. */
        auto release = [](void *p) { delete static_cast<Block *>(p); };
        if (lh_netns_run(vrf, flags, run, b, release, rounds) != 0) {
            const int err = errno;
            if (err != ETIMEDOUT)
                delete b;
            trace_failed(func, vrf, err);
            return std::nullopt;
        }
        std::unique_ptr<Block> own(b);
        if (!own->result)
            trace_failed(func, vrf, 0);
        return std::move(own->result);
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace ns_detail

template <class F>
auto vrf_run(const char *func, const char *vrf, NsEnter how, F fn, unsigned rounds = kNsRounds) noexcept
    -> std::optional<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    try {
        if (lh_netns_is_default(vrf))
            return std::optional<R>(fn());
    } catch (...) {
        return std::nullopt;
    }
    if (!vrf_name_fits(vrf))
        return std::nullopt;
    return ns_detail::on_worker(func, vrf, how == NsEnter::NetAndMount ? LH_NSRUN_MOUNT : 0, std::move(fn), rounds);
}

/* fn() on a short-lived worker that stays in the default namespace, waited
 * for in the same bounded rounds: for a call that has no time-out of its
 * own (a daemon's reply over a local socket). nullopt as vrf_run. */
template <class F> auto bounded_run(const char *func, F fn, unsigned rounds = kNsRounds) noexcept
{
    return ns_detail::on_worker(func, "", LH_NSRUN_WORKER, std::move(fn), rounds);
}

} // namespace krt

#endif
