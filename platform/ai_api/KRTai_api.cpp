/*
 * KRTai_api.cpp - counter resets as lines of the ARP-attack
 * service's control file.
 */
#include "KRTai_api.h"

#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int ai_api_clear_arp_attack_counter(const char (*names)[16], size_t count)
{
    if (!names || count == 0)
        return -1;
    std::string text;
    try {
        for (size_t i = 0; i < count; ++i) {
            const size_t n = strnlen(names[i], 16);
            if (n == 0 || n == 16 || strpbrk(names[i], " \t\r\n"))
                return -1;
            text.append(names[i], n);
            text.push_back('\n');
        }
    } catch (...) {
        return -1;
    }
    char dir[PATH_MAX], path[PATH_MAX];
    if (!lh_root_path("/var/run/arp-attacks", dir, sizeof dir) ||
        !lh_root_path(ARP_ATTACKS_CLEAR_FILE, path, sizeof path))
        return -1;
    if (mkdir(dir, 0755) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    /* One write: the lines of one call stay together. */
    const ssize_t w = write(fd, text.data(), text.size());
    const int rc = close(fd);
    return w == static_cast<ssize_t>(text.size()) && rc == 0 ? 0 : -1;
}
