/*
 * The client runner: an argument vector, posix_spawnp, a pipe and a
 * deadline (see KRTinfo_run.h).
 */
#include "KRTinfo_run.h"

#include "KRTinfo_object.h"
#include "lh.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace krt {
namespace {

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Actions {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    Actions()
    {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~Actions()
    {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    Actions(const Actions &) = delete;
    Actions &operator=(const Actions &) = delete;
};

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            close(fd[i]);
        fd[i] = -1;
    }
};

} // namespace

int run_command(const char *func, const char *command, std::string *out, const RunLimits &limits,
                RunResult *result) noexcept
{
    RunResult local;
    RunResult &r = result ? *result : local;
    r = RunResult{};
    KRT_ARG_CHECK(func, command, -1);
    KRT_ARG_CHECK(func, out, -1);
    try {
        std::string text(command);
        std::vector<char *> argv;
        for (char *save = nullptr, *tok = strtok_r(text.data(), " \t", &save); tok;
             tok = strtok_r(nullptr, " \t", &save))
            argv.push_back(tok);
        if (argv.empty()) {
            trace(Trace::Debug, func, "empty command");
            return -1;
        }
        argv.push_back(nullptr);

        Pipe p;
        if (pipe2(p.fd, O_CLOEXEC) != 0) {
            trace(Trace::Debug, func, "pipe failed (%s)", strerror(errno));
            return -1;
        }
        const char *root = lh_root_get();
        const char *cwd = root && *root ? root : "/";
        Actions a;
        posix_spawn_file_actions_addopen(&a.fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&a.fa, p.fd[1], 1);
        posix_spawn_file_actions_addchdir_np(&a.fa, cwd);
        /* Its own process group, so a time-out also ends what it started. */
        posix_spawnattr_setpgroup(&a.attr, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&a.attr, &none);
        posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &a.fa, &a.attr, argv.data(), environ);
        p.close_end(1);
        if (rc != 0) {
            r.spawn_errno = rc;
            trace(Trace::Debug, func, "system failed cmd '%s', rc %d, exit status %d, errno %d(%s)", command, -1,
                  127, rc, strerror(rc));
            return -1;
        }

        const long long deadline = now_ms() + limits.timeout_ms;
        char buf[4096];
        for (;;) {
            const long long left = deadline - now_ms();
            if (left <= 0) {
                r.timed_out = true;
                break;
            }
            pollfd pfd{p.fd[0], POLLIN, 0};
            const int n = poll(&pfd, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0)
                continue;
            const ssize_t got = read(p.fd[0], buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (out->size() + static_cast<size_t>(got) > limits.max_output) {
                r.too_long = true;
                break;
            }
            out->append(buf, static_cast<size_t>(got));
        }
        if (r.timed_out || r.too_long)
            kill(-pid, SIGKILL);
        int st = 0;
        /* The pipe is at its end: the child is leaving or has left. Bound
         * the wait too, for a child that closed its output and lingers. */
        for (;;) {
            const pid_t w = waitpid(pid, &st, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR))
                break;
            if (w == 0 && now_ms() >= deadline && !r.timed_out) {
                r.timed_out = true;
                kill(-pid, SIGKILL);
            }
            if (w == 0) {
                timespec ts{0, 5 * 1000 * 1000};
                nanosleep(&ts, nullptr);
            }
        }
        r.status = st;
        if (r.timed_out) {
            trace(Trace::Debug, func, "cmd '%s' did not end within %d ms, killed", command, limits.timeout_ms);
            return -1;
        }
        if (r.too_long) {
            trace(Trace::Debug, func, "cmd '%s' printed more than %zu bytes, killed", command, limits.max_output);
            return -1;
        }
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            const int e = errno;
            trace(Trace::Debug, func, "system failed cmd '%s', rc %d, exit status %d, errno %d(%s)", command, st,
                  (st >> 8) & 255, e, strerror(e));
            return -1;
        }
        return 0;
    } catch (...) {
        trace(Trace::Debug, func, "can't malloc memory");
        return -1;
    }
}

} // namespace krt
