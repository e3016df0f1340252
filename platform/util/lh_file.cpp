// File helpers: existence, removal, first line, whole text, copies and a
// directory walk that never follows symlinks.
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

constexpr size_t kTextMax = 64u << 20;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool copy_fd(int in, int out)
{
    /* In the kernel first (no copy through this process); whatever it
     * cannot move (a file system without it, a file that reports no size)
     * the read loop below finishes from the same position. */
    for (;;) {
        ssize_t r = sendfile(out, in, nullptr, 1u << 30);
        if (r > 0)
            continue;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EINVAL && errno != ENOSYS && errno != EXDEV && errno != EOPNOTSUPP)
            return false;
        break;
    }
    char buf[65536];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return true;
        if (!write_all(out, buf, static_cast<size_t>(r)))
            return false;
    }
}

int walk(int dirfd, const std::string &path, const lh_dir_lookup_opts_t &o, lh_dir_lookup_cb_t cb)
{
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    int rc = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = -1;
            break;
        }
        bool is_dir = S_ISDIR(st.st_mode);
        std::string child = path + "/" + e->d_name;
        if (cb && (rc = cb(child.c_str(), is_dir, o.arg)) != 0)
            break;
        if (is_dir && (o.flags & LH_DIR_RECURSIVE)) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                rc = -1;
                break;
            }
            rc = walk(sub, child, o, cb);
            close(sub);
            if (rc != 0)
                break;
            if ((o.flags & LH_DIR_RM_DIRS) && unlinkat(dirfd, e->d_name, AT_REMOVEDIR) != 0 &&
                errno != ENOTEMPTY) {
                rc = -1;
                break;
            }
        } else if (!is_dir && (o.flags & LH_DIR_RM_FILES) && unlinkat(dirfd, e->d_name, 0) != 0) {
            rc = -1;
            break;
        }
    }
    int err = errno;
    closedir(d);
    errno = err;
    return rc;
}

} // namespace

extern "C" int lh_file_is_exist(const char *path)
{
    struct stat st;
    return path && lstat(path, &st) == 0;
}

extern "C" int lh_file_rm(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return unlink(path) == 0 ? 0 : -1;
}

extern "C" int lh_open_ro(const char *path, int kind)
{
    if (!path || (kind != LH_OPEN_REG && kind != LH_OPEN_CHR)) {
        errno = EINVAL;
        return -1;
    }
    /* Non-blocking for the open itself: a FIFO or a device would otherwise
     * hold it until a writer or the hardware answers. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool kind_ok = fstat(fd, &st) == 0 && (kind == LH_OPEN_REG ? S_ISREG(st.st_mode) : S_ISCHR(st.st_mode));
    const int flags = kind_ok ? fcntl(fd, F_GETFL) : -1;
    if (!kind_ok || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = kind_ok ? errno : EINVAL;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

extern "C" FILE *lh_fopen_ro(const char *path)
{
    const int fd = lh_open_ro(path, LH_OPEN_REG);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "r");
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

extern "C" ssize_t lh_getline_bounded(char **buf, size_t *cap, FILE *f, size_t max)
{
    if (!buf || !cap || !f || max == 0) {
        errno = EINVAL;
        return -1;
    }
    if (!*buf || *cap < 2) {
        const size_t want = max < 256 ? max + 1 : 256;
        char *n = static_cast<char *>(realloc(*buf, want));
        if (!n)
            return -1;
        *buf = n;
        *cap = want;
    }
    size_t len = 0;
    for (;;) {
        const int c = getc_unlocked(f);
        if (c == EOF) {
            if (len == 0)
                return -1;
            break;
        }
        if (len >= max) {
            ungetc(c, f);
            (*buf)[len] = '\0';
            errno = EOVERFLOW;
            return -2;
        }
        if (len + 1 >= *cap) {
            size_t want = *cap * 2 > max + 1 ? max + 1 : *cap * 2;
            char *n = static_cast<char *>(realloc(*buf, want));
            if (!n)
                return -1;
            *buf = n;
            *cap = want;
        }
        (*buf)[len++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    (*buf)[len] = '\0';
    return static_cast<ssize_t>(len);
}

extern "C" int lh_file_read_line(const char *path, char *buf, size_t size)
{
    if (!path || !buf || size == 0) {
        errno = EINVAL;
        return -1;
    }
    buf[0] = '\0';
    FILE *f = lh_fopen_ro(path);
    if (!f)
        return -1;
    bool ok = fgets(buf, static_cast<int>(size < INT_MAX ? size : INT_MAX), f) != nullptr;
    size_t n = ok ? strlen(buf) : 0;
    // A line of exactly size - 1 characters fits: its '\n' is the next byte.
    int next = ok && !(n > 0 && buf[n - 1] == '\n') ? fgetc(f) : '\n';
    if (next == '\r' && !(n > 0 && buf[n - 1] == '\r'))
        next = fgetc(f); // "\r\n" is a line end too
    bool whole = ok && (next == '\n' || next == EOF);
    fclose(f);
    if (!ok || !whole) {
        buf[0] = '\0';
        errno = ok ? EOVERFLOW : ENODATA;
        return -1;
    }
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        buf[--n] = '\0';
    return 0;
}

extern "C" char *lh_file_text_alloc(const char *path, size_t *len)
{
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    Fd fd(lh_open_ro(path, LH_OPEN_REG));
    if (fd.fd < 0)
        return nullptr;
    // Files under /proc report size 0: read until the end instead.
    size_t cap = 4096, used = 0;
    char *text = static_cast<char *>(malloc(cap));
    if (!text)
        return nullptr;
    for (;;) {
        if (used + 1 >= cap) {
            if (cap >= kTextMax) {
                free(text);
                errno = EFBIG;
                return nullptr;
            }
            char *n = static_cast<char *>(realloc(text, cap * 2));
            if (!n) {
                free(text);
                return nullptr;
            }
            text = n;
            cap *= 2;
        }
        ssize_t r = read(fd.fd, text + used, cap - used - 1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            free(text);
            return nullptr;
        }
        if (r == 0)
            break;
        used += static_cast<size_t>(r);
    }
    text[used] = '\0';
    if (len)
        *len = used;
    return text;
}

extern "C" int lh_fast_copy_file(const char *src, const char *dst, int append, int sync)
{
    if (!src || !dst || !*dst) {
        errno = EINVAL;
        return -1;
    }
    Fd in(open(src, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return -1;
    struct stat st;
    if (fstat(in.fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    std::string tmp = std::string(dst) + ".XXXXXX";
    Fd out(mkostemp(tmp.data(), O_CLOEXEC));
    if (out.fd < 0)
        return -1;
    auto fail = [&]() {
        int err = errno;
        unlink(tmp.c_str());
        errno = err;
        return -1;
    };
    if (fchmod(out.fd, st.st_mode & 07777) != 0)
        return fail();
    if (append) {
        Fd old(open(dst, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (old.fd < 0 && errno != ENOENT)
            return fail();
        if (old.fd >= 0 && !copy_fd(old.fd, out.fd))
            return fail();
    }
    if (!copy_fd(in.fd, out.fd) || (sync && fsync(out.fd) != 0))
        return fail();
    // rename replaces a symlink at dst itself, never its target.
    if (rename(tmp.c_str(), dst) != 0)
        return fail();
    return 0;
}

extern "C" int lh_dir_lookup(const char *path, const lh_dir_lookup_opts_t *opts, lh_dir_lookup_cb_t cb)
{
    if (!path || !opts) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = walk(fd, path, *opts, cb);
    int err = errno;
    close(fd);
    if (rc == 0 && (opts->flags & LH_DIR_RECURSIVE) && (opts->flags & LH_DIR_RM_FILES) &&
        (opts->flags & LH_DIR_RM_DIRS)) {
        if (rmdir(path) != 0)
            return -1;
    }
    errno = err;
    return rc;
}

extern "C" int lh_sysinfo_get_nprocs(void)
{
    /* KRTINFO_NPROCS (1 to 4096) stands in for the machine's count, so
     * tests can play a board with another number of processors. */
    if (const char *e = getenv("KRTINFO_NPROCS"); e && *e) {
        char *end = nullptr;
        const long v = strtol(e, &end, 10);
        if (*end == '\0' && v >= 1 && v <= 4096)
            return static_cast<int>(v);
    }
    return get_nprocs();
}
