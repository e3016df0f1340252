/*
 * KRTinfo_owned.h - owning handles for the C resources the families read
 * through (library-internal): a file descriptor, a FILE, a DIR and a
 * malloc'd block, each released on every path out of its scope.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace krt {

/* A file descriptor (a file, a device, a socket), closed on every path
 * out of its scope; moved, never copied. */
class OwnedFd
{
  public:
    OwnedFd() noexcept = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    OwnedFd(OwnedFd &&o) noexcept : fd_(o.release()) {}
    OwnedFd &operator=(OwnedFd &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }

    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    /* The descriptor, no longer owned. */
    int release() noexcept { return std::exchange(fd_, -1); }
    /* Closes the one held (if any) and holds `fd`. */
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(FILE *f) const noexcept { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *d) const noexcept { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};
/* A block from malloc/calloc, freed with free(). */
template <class T> using Malloced = std::unique_ptr<T, FreeDeleter>;

} // namespace krt
