/*
 * KRTinfo_worker.h - runs a callable on a short-lived thread that the
 * request thread waits for in bounded rounds feeding the watchdog
 * (library-internal).
 */
#ifndef KRTINFO_CORE_WORKER_H
#define KRTINFO_CORE_WORKER_H

#include <functional>

namespace krt {

/* Runs fn on a new thread and waits for it in rounds of 3 seconds, at most
 * 20, feeding the host's watchdog after each. true when it ended in time;
 * false when it could not start or was given up (then it runs on alone,
 * detached, and the host's reboot flag is raised). Whatever fn uses must be
 * owned by fn itself (captured shared state), since a given-up thread
 * outlives the call. */
bool run_bounded(const char *func, std::function<void()> fn) noexcept;

} // namespace krt

#endif
