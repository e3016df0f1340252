// bench_ns.h - what the root benchmarks share: running a command without a
// shell, an `ip -batch` of generated lines, and the restart inside fresh
// network and mount namespaces (header only, no CMakeLists of its own).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench
{

/* Runs args[0] (found on PATH) with args; quiet sends its output to
 * /dev/null. 0 when it ran and exited with 0, else -1. */
inline int run(std::vector<std::string> args, bool quiet = false)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

/* The lines through `ip -batch` from a private temporary file made from
 * `tmp_template` ("/tmp/name_XXXXXX"); `ip` is the command up to and with
 * "ip" (e.g. behind nsenter). */
inline bool ip_batch(std::vector<std::string> ip, const std::string &lines, const char *tmp_template)
{
    std::string path = tmp_template;
    int fd = mkstemp(path.data());
    if (fd < 0)
        return false;
    bool ok = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    close(fd);
    ip.push_back("-batch");
    ip.push_back(path);
    ok = ok && run(ip) == 0;
    unlink(path.c_str());
    return ok;
}

/* `count` permanent IPv4 neighbours on `dev` as `ip -batch` lines: 10.1.0.0
 * upwards, each with its own MAC address 02:00:00:xx:xx:xx. */
inline std::string neigh_add_lines(int count, const char *dev)
{
    std::string lines;
    char line[160];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line,
                 "neigh add 10.%d.%d.%d lladdr 02:00:00:%02x:%02x:%02x dev %s nud permanent\n", 1 + i / 65536,
                 (i / 256) % 256, i % 256, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff, dev);
        lines += line;
    }
    return lines;
}

/* The default namespace is the one the library was loaded in: the program
 * starts again under unshare(1) inside fresh network and mount namespaces
 * (marked by the environment variable `inside`) rather than switch after
 * loading. Returns true inside them; false (said on stderr as `tool`'s)
 * when the restart failed. */
inline bool enter_fresh_namespaces(int argc, char **argv, const char *inside, const char *tool)
{
    if (getenv(inside))
        return true;
    setenv(inside, "1", 1);
    static char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    std::vector<char *> args = {const_cast<char *>("unshare"), const_cast<char *>("--net"),
                                const_cast<char *>("--mount"), const_cast<char *>("--propagation"),
                                const_cast<char *>("private"), self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    fprintf(stderr, "%s: cannot run unshare: %s\n", tool, strerror(errno));
    return false;
}

} // namespace bench
