#include "zeph.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Feeds the caller's watchdog at least once a second of an exchange, also
 * while a slow peer keeps the socket busy with a trickle of bytes (the
 * time since the last call counts, not idle poll slices). */
struct Feeder {
    zeph_wd_cb_t cb;
    int64_t due; /* monotonic ms when the next call is owed */

    void feed()
    {
        if (!cb)
            return;
        int64_t now = now_ms();
        if (now >= due) {
            cb();
            due = now + 1000;
        }
    }
};

/* Waits for `events` on fd until `deadline` (monotonic ms), feeding the
 * watchdog on time. 1 ready, 0 timed out, -1 error / hang-up without data. */
int wait_fd(int fd, short events, int64_t deadline, Feeder *wd)
{
    for (;;) {
        if (wd)
            wd->feed();
        int64_t now = now_ms();
        int64_t left = deadline - now;
        if (left <= 0)
            return 0;
        int64_t slice = left > 1000 ? 1000 : left;
        if (wd && wd->cb && wd->due - now < slice)
            slice = wd->due > now ? wd->due - now : 0;
        struct pollfd p = {fd, events, 0};
        int rc = poll(&p, 1, static_cast<int>(slice));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (rc > 0) {
            if (p.revents & events)
                return 1;
            return -1; // POLLERR / POLLHUP / POLLNVAL with nothing to read
        }
    }
}

/* Moves len bytes through io (a send or recv that never blocks, given the
 * offset and the bytes left) before the deadline, waiting for `events` while
 * the socket is not ready. 0 or a ZEPH_ERR_* code; nothing moved (the peer
 * closed) is ZEPH_ERR_IO. */
template <class Io> int move_all(int fd, size_t len, short events, int64_t deadline, Feeder *wd, Io io)
{
    size_t done = 0;
    while (done < len) {
        if (wd)
            wd->feed();
        ssize_t n = io(done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return ZEPH_ERR_IO;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int w = wait_fd(fd, events, deadline, wd);
            if (w == 0)
                return ZEPH_ERR_TIMEOUT;
            if (w < 0)
                return ZEPH_ERR_IO;
            continue;
        }
        return ZEPH_ERR_IO;
    }
    return ZEPH_OK;
}

/* Writes all of buf before the deadline. 0 or a ZEPH_ERR_* code. */
int write_all(int fd, const void *buf, size_t len, int64_t deadline, Feeder *wd)
{
    const char *p = static_cast<const char *>(buf);
    return move_all(fd, len, POLLOUT, deadline, wd, [&](size_t off, size_t left) {
        return send(fd, p + off, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

/* Reads exactly len bytes before the deadline; end of stream early is a
 * short read (ZEPH_ERR_IO). */
int read_exact(int fd, void *buf, size_t len, int64_t deadline, Feeder *wd)
{
    char *p = static_cast<char *>(buf);
    return move_all(fd, len, POLLIN, deadline, wd,
                    [&](size_t off, size_t left) { return recv(fd, p + off, left, MSG_DONTWAIT); });
}

/* Discards whatever is already waiting on the socket (a late reply). */
void drain(int fd)
{
    char junk[4096];
    for (;;) {
        ssize_t n = recv(fd, junk, sizeof junk, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

bool frame_args_ok(const zeph_msg_header_t *h, const void *payload)
{
    if (!h)
        return false;
    uint32_t len;
    memcpy(&len, &h->length, sizeof len);
    return (len == 0) == (payload == nullptr) && len <= ZEPH_MAX_PAYLOAD;
}

int send_frame(int fd, const zeph_msg_header_t *h, const void *payload, int64_t deadline, Feeder *wd)
{
    uint32_t len;
    memcpy(&len, &h->length, sizeof len);
    int rc = write_all(fd, h, sizeof *h, deadline, wd);
    if (rc == ZEPH_OK && len)
        rc = write_all(fd, payload, len, deadline, wd);
    return rc;
}

int exchange(int fd, const zeph_msg_header_t *h, const void *payload, void **reply, int timeout_ms,
             zeph_wd_cb_t cb)
{
    if (!reply)
        return ZEPH_ERR_ARG;
    *reply = nullptr;
    if (!frame_args_ok(h, payload))
        return ZEPH_ERR_ARG;
    if (fd < 0)
        return ZEPH_ERR_IO;
    int64_t start = now_ms();
    int64_t deadline = start + (timeout_ms > 0 ? timeout_ms : 0);
    Feeder feeder{cb, start + 1000};
    Feeder *wd = cb ? &feeder : nullptr;
    drain(fd);
    int rc = send_frame(fd, h, payload, deadline, wd);
    if (rc != ZEPH_OK)
        return rc;

    zeph_msg_header_t rh;
    rc = read_exact(fd, &rh, sizeof rh, deadline, wd);
    if (rc != ZEPH_OK)
        return rc;
    uint16_t rcmd, qcmd;
    memcpy(&rcmd, &rh.cmd, sizeof rcmd);
    memcpy(&qcmd, &h->cmd, sizeof qcmd);
    if (rh.kind != ZEPH_KIND_REPLY || rcmd != qcmd || rh.dst != h->dst)
        return ZEPH_ERR_HEADER;
    uint32_t len;
    memcpy(&len, &rh.length, sizeof len);
    if (len > ZEPH_MAX_PAYLOAD)
        return ZEPH_ERR_TOO_LONG;
    char *block = static_cast<char *>(malloc(ZEPH_HEADER_SIZE + static_cast<size_t>(len)));
    if (!block)
        return ZEPH_ERR_NOMEM;
    memcpy(block, &rh, sizeof rh);
    if (len) {
        rc = read_exact(fd, block + ZEPH_HEADER_SIZE, len, deadline, wd);
        if (rc != ZEPH_OK) {
            free(block);
            return rc;
        }
    }
    *reply = block;
    return ZEPH_OK;
}

} // namespace

extern "C" int socket_init(const struct sockaddr_un *local)
{
    if (!local) {
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un a = *local;
    a.sun_path[sizeof a.sun_path - 1] = '\0';
    // Replace only a stale socket file, never anything else at that path.
    struct stat st;
    if (a.sun_path[0] && lstat(a.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(a.sun_path);
    if (bind(fd, reinterpret_cast<const struct sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

extern "C" int set_socket_nonblocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    return fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0 ? -1 : 0;
}

extern "C" int socket_connect(int fd, const struct sockaddr_un *hub)
{
    if (!hub) {
        errno = EINVAL;
        return -1;
    }
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(hub), sizeof *hub) != 0) {
        if (errno == EAGAIN)
            return ZEPH_ERR_LIMIT; // the hub's listen queue is full
        if (errno != EINPROGRESS)
            return -1;
    }
    uint8_t verdict = 0xff;
    int rc = read_exact(fd, &verdict, 1, now_ms() + ZEPH_CONNECT_WAIT_MS, nullptr);
    if (rc == ZEPH_ERR_TIMEOUT) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (rc != ZEPH_OK) {
        errno = ECONNRESET;
        return -1;
    }
    if (verdict == ZEPH_VERDICT_LIMIT) {
        errno = EUSERS;
        return ZEPH_ERR_LIMIT;
    }
    if (verdict != ZEPH_VERDICT_ACCEPT) {
        errno = EPROTO;
        return -1;
    }
    return 0;
}

extern "C" int send_message_to_server(int fd, const zeph_msg_header_t *header, const void *payload,
                                      void **reply, int timeout_ms)
{
    return exchange(fd, header, payload, reply, timeout_ms, nullptr);
}

extern "C" int send_message_to_server_wd(int fd, const zeph_msg_header_t *header, const void *payload,
                                         void **reply, int timeout_ms, zeph_wd_cb_t cb)
{
    return exchange(fd, header, payload, reply, timeout_ms, cb);
}

extern "C" int send_message_to_client(int fd, const zeph_msg_header_t *header, const void *payload)
{
    if (!frame_args_ok(header, payload))
        return ZEPH_ERR_ARG;
    if (fd < 0)
        return ZEPH_ERR_IO;
    return send_frame(fd, header, payload, now_ms() + ZEPH_ONEWAY_WAIT_MS, nullptr);
}
