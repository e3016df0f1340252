/* Network namespaces for system tests: whether the binary runs in a
 * namespace of its own (only lo), and a fresh namespace pinned on a file
 * (as `ip netns add` does), made by a thread that leaves at once. */
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krt_test {

/* A namespace of our own holds only lo: anything else means the binary was
 * started outside its private namespace, where it must not make links. */
inline bool fresh_netns()
{
    struct if_nameindex *l = if_nameindex();
    if (!l)
        return false;
    bool fresh = true;
    for (auto *i = l; i->if_index; ++i)
        fresh = fresh && std::string(i->if_name) == "lo";
    if_freenameindex(l);
    return fresh;
}

/* Creates `file` and binds a new network namespace on it; true on success. */
inline bool pin_netns(const std::string &file)
{
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    auto body = [](void *p) -> void * {
        const char *f = static_cast<const char *>(p);
        if (unshare(CLONE_NEWNET) != 0)
            return reinterpret_cast<void *>(1);
        const std::string self = "/proc/thread-self/ns/net";
        return reinterpret_cast<void *>(mount(self.c_str(), f, nullptr, MS_BIND, nullptr) == 0 ? 0 : 1);
    };
    pthread_t t;
    void *res = reinterpret_cast<void *>(1);
    if (pthread_create(&t, nullptr, body, const_cast<char *>(file.c_str())) != 0)
        return false;
    pthread_join(t, &res);
    return res == nullptr;
}

/* Mounts a tmpfs of our own on /run/netns, so the host's namespaces (and
 * another test's VRFs) stay out of sight; true on success, errno set when
 * not. */
inline bool own_netns_dir()
{
    mkdir("/run/netns", 0755);
    return mount("tmpfs", "/run/netns", "tmpfs", 0, "mode=755") == 0;
}

/* Binds the calling process's own network namespace on `file`. */
inline bool pin_own_netns(const std::string &file)
{
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return mount("/proc/self/ns/net", file.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

/* Inode of the namespace pinned on `file` (0 when it cannot be read). */
inline unsigned long netns_inode(const std::string &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

} // namespace krt_test
