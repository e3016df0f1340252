/*
 * KRTinfo_run.h - runs a daemon's command-line client and collects what it
 * prints (library-internal).
 *
 * The command text is split on blanks into an argument vector and started
 * with posix_spawnp: no shell ever reads it. The child's working directory
 * is the file-system root (lh_root_get() when set, else "/"), so clients
 * that name their daemon's socket by a relative path reach the daemon that
 * runs beside the library. Its standard input is /dev/null, its standard
 * output a pipe read here; a child that runs past the time-out is killed
 * with its whole process group.
 */
#ifndef KRTINFO_CORE_RUN_H
#define KRTINFO_CORE_RUN_H

#include <cstddef>
#include <string>

namespace krt {

struct RunResult {
    int status = 0;       /* the raw wait status */
    int spawn_errno = 0;  /* errno of a failed start */
    bool timed_out = false;
    bool too_long = false; /* more output than the limit: the rest was dropped */
};

struct RunLimits {
    int timeout_ms = 5000;
    size_t max_output = 4u << 20;
};

/* Runs `command` and appends its standard output to *out. 0 when the child
 * exited with status 0 within the limits; -1 otherwise, traced under the
 * caller's name `func`: a non-zero exit as "system failed cmd '%s', rc %d,
 * exit status %d, errno %d(%s)", a time-out and an oversized output with
 * their own texts. */
int run_command(const char *func, const char *command, std::string *out, const RunLimits &limits,
                RunResult *result = nullptr) noexcept;

} // namespace krt

#endif
