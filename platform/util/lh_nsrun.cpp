// Work in a VRF on a short-lived thread, with a bounded wait.
#include "lh.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

void (*g_wait_hook)() = nullptr;

/* What the caller and its worker share; the last of the two to let go
 * releases the caller's argument and frees this. */
struct Run {
    char name[256];
    int mount;
    void (*fn)(void *);
    void *arg;
    void (*release)(void *);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
    int err = 0;
    std::atomic<int> holders{2};

    void let_go()
    {
        if (holders.fetch_sub(1) == 1) {
            if (release)
                release(arg);
            delete this;
        }
    }
};

void worker(Run *r)
{
    bool ran = false;
    int err = 0;
    if (lh_netns_set(r->name) != 0) {
        err = errno;
    } else {
        if (r->mount && lh_mntns_set(r->name) != 0) {
            err = errno; /* the mount namespace is the thread's own: it ends with it */
        } else {
            r->fn(r->arg);
            ran = true;
        }
        if (lh_netns_set_default() != 0)
            lh_netns_return_failed();
    }
    {
        std::lock_guard<std::mutex> g(r->m);
        r->ran = ran;
        r->err = err;
        r->done = true;
        r->cv.notify_all();
    }
    r->let_go();
}

} // namespace

extern "C" void lh_netns_wait_hook_set(void (*fn)(void))
{
    g_wait_hook = fn;
}

extern "C" int lh_netns_run(const char *name, int flags, void (*fn)(void *arg), void *arg,
                            void (*release)(void *arg), unsigned rounds)
{
    if (!fn) {
        errno = EINVAL;
        return -1;
    }
    if (lh_netns_is_default(name) && !(flags & LH_NSRUN_WORKER)) {
        fn(arg);
        return 0;
    }
    if (!name)
        name = "";
    if (!lh_netns_name_is_valid(name) || strlen(name) >= sizeof Run::name) {
        errno = EINVAL;
        return -1;
    }
    Run *r = new (std::nothrow) Run;
    if (!r) {
        errno = ENOMEM;
        return -1;
    }
    strcpy(r->name, name);
    r->mount = flags & LH_NSRUN_MOUNT;
    r->fn = fn;
    r->arg = arg;
    r->release = release;
    try {
        std::thread(worker, r).detach();
    } catch (...) {
        r->release = nullptr;
        r->holders = 1;
        r->let_go();
        errno = EAGAIN;
        return -1;
    }
    bool done, ran;
    int err;
    {
        std::unique_lock<std::mutex> lk(r->m);
        for (unsigned round = 0; !r->done && (rounds == 0 || round < rounds); ++round) {
            r->cv.wait_for(lk, std::chrono::seconds(LH_NETNS_ROUND_SECONDS), [&] { return r->done; });
            if (g_wait_hook)
                g_wait_hook();
        }
        done = r->done;
        ran = r->ran;
        err = r->err;
    }
    /* Given up: the worker releases the argument when it ends. Done: the
     * argument is the caller's again. */
    if (!done) {
        r->let_go();
        errno = ETIMEDOUT;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(r->m);
        r->release = nullptr;
    }
    r->let_go();
    if (!ran) {
        errno = err ? err : EIO;
        return -1;
    }
    return 0;
}
