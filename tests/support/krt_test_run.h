/* Runs a set-up command (ip, bridge, nsenter) for a test: an argument
 * vector looked up on PATH, never a shell. */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace krt_test {

/* Runs argv and waits for it: its exit status, -1 when it could not be
 * started or did not exit. With `out`, its standard output is read into
 * *out (set only when the command ran). */
inline int run(std::vector<std::string> args, std::string *out = nullptr)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (out && pipe(pipefd) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) {
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    }
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    std::string text;
    if (out) {
        close(pipefd[1]);
        char buf[4096];
        for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    if (rc != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    if (out)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* Loads an nft script through a temporary file, inside the network
 * namespace pinned on `netns_file` when one is given: nft's exit status. */
inline int nft_load(const std::string &script, const std::string &netns_file = "")
{
    char tmpl[] = "/tmp/krt_nft_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return -1;
    FILE *f = fdopen(fd, "w");
    fputs(script.c_str(), f);
    fclose(f);
    const int rc = netns_file.empty() ? run({"nft", "-f", tmpl})
                                      : run({"nsenter", "--net=" + netns_file, "nft", "-f", tmpl});
    unlink(tmpl);
    return rc;
}

} // namespace krt_test
