/*
 * A callable on a short-lived thread, waited for in bounded rounds.
 */
#include "KRTinfo_worker.h"

#include "KRTinfo_nlapi.h"
#include "KRTinfo_object.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>

namespace krt {

namespace {

void *body(void *p)
{
    auto *fn = static_cast<std::function<void()> *>(p);
    (*fn)();
    delete fn;
    return nullptr;
}

} // namespace

bool run_bounded(const char *func, std::function<void()> fn) noexcept
{
    auto *own = new (std::nothrow) std::function<void()>(std::move(fn));
    if (!own) {
        log_ptr_null(func, __LINE__, "ctx");
        return false;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, body, own) != 0) {
        trace(Trace::Debug, func, "cannot get create thread");
        delete own;
        return false;
    }
    const NlapiCalls &calls = nlapi_calls();
    for (unsigned round = 1;; ++round) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(calls.round_seconds);
        const int e = calls.join(t, nullptr, &deadline);
        KRTinfo_wd_send_alive(1);
        if (e == 0)
            return true;
        trace(Trace::Debug, func, "try %d failed", static_cast<int>(round));
        const bool timed_out = e == ETIMEDOUT || e == EBUSY;
        if (timed_out && round < calls.max_rounds)
            continue;
        trace(Trace::Debug, func, timed_out ? "worker lost after %d attempts" : "worker failed after %d attempts",
              static_cast<int>(round));
        pthread_detach(t);
        KRTinfo_set_reboot();
        return false;
    }
}

} // namespace krt
