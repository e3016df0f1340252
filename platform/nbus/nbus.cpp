#include "nbus.h"
#include "service_mgr.h"

#include "SYSLOG.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

struct nbus_s {
    int role;
    int flags;
    nbus_opts_t opts;
};

struct nbus_msg_s {
    nbus_dst_t dst;
    uint32_t cmd;
    const void *data; /* borrowed (request) or `owned` (reply) */
    size_t length;
    void *owned;
};

namespace {

nbus_ret_t ok(void *v)
{
    nbus_ret_t r{};
    r.success = true;
    r.value = v;
    return r;
}
nbus_ret_t fail(int e)
{
    nbus_ret_t r{};
    r.success = false;
    r.error = e;
    return r;
}

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* 0 ok; else an errno value. A clean end of stream before the first byte is
 * reported as ENODATA (the service closed without answering). */
int io_exact(int fd, void *buf, size_t len, bool out, int64_t deadline)
{
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = out ? send(fd, p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : recv(fd, p + done, len - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 && !out)
            return done == 0 ? ENODATA : EPROTO;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                return ETIMEDOUT;
            struct pollfd pf = {fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
            int rc = poll(&pf, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
            if (rc == 0)
                return ETIMEDOUT;
            if (rc < 0 && errno != EINTR)
                return errno;
            continue;
        }
        return n < 0 ? errno : EPROTO;
    }
    return 0;
}

int connect_service(uint32_t service, int *fd_out)
{
    char rel[64];
    snprintf(rel, sizeof rel, NBUS_SOCKET_DIR "/nbus_%u.sock", service);
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (!lh_root_path(rel, a.sun_path, sizeof a.sun_path))
        return ENAMETOOLONG;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    *fd_out = fd;
    return 0;
}

} // namespace

extern "C" void nbus_log_syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    KRTlog_vprintf(priority, fmt, ap);
    va_end(ap);
}

extern "C" void nbus_opts_init(nbus_opts_t *opts, int version)
{
    if (!opts)
        return;
    memset(opts, 0, sizeof *opts);
    opts->version = static_cast<uint64_t>(version);
}

extern "C" nbus_ret_t nbus_init(int role, int flags, const nbus_opts_t *opts)
{
    if (!opts)
        return fail(EINVAL);
    // The socket directory must exist: a machine without the bus fails here,
    // as it would on the appliance, rather than on the first request.
    char dir[PATH_MAX];
    if (!lh_root_path(NBUS_SOCKET_DIR, dir, sizeof dir))
        return fail(ENAMETOOLONG);
    if (access(dir, F_OK) != 0)
        return fail(errno);
    auto *h = new (std::nothrow) nbus_s{role, flags, *opts};
    if (!h)
        return fail(ENOMEM);
    return ok(h);
}

extern "C" nbus_ret_t nbus_deinit(nbus_t *handle)
{
    if (!handle)
        return fail(EINVAL);
    delete handle;
    return ok(nullptr);
}

extern "C" void nbus_dst_local(nbus_dst_t *dst, uint32_t service)
{
    if (!dst)
        return;
    dst->scope = 1;
    dst->service = service;
}

extern "C" nbus_msg_t *nbus_msg_request_zc(const nbus_dst_t *dst, const void *data, size_t length)
{
    if (!dst || (length && !data) || length > NBUS_MAX_PAYLOAD)
        return nullptr;
    return new (std::nothrow) nbus_msg_s{*dst, 0, length ? data : nullptr, length, nullptr};
}

extern "C" void nbus_msg_set_cmd(nbus_msg_t *msg, uint32_t cmd)
{
    if (msg)
        msg->cmd = cmd;
}

extern "C" const void *nbus_msg_data(const nbus_msg_t *msg, size_t *length)
{
    if (length)
        *length = msg ? msg->length : 0;
    return msg ? msg->data : nullptr;
}

extern "C" void nbus_msg_free(nbus_msg_t *msg)
{
    if (!msg)
        return;
    free(msg->owned);
    delete msg;
}

extern "C" nbus_ret_t nbus_request(nbus_t *handle, nbus_msg_t *msg, const nbus_request_opts_t *opts)
{
    if (!handle || !msg)
        return fail(EINVAL);
    uint32_t timeout = opts && opts->timeout_ms ? opts->timeout_ms : NBUS_DEFAULT_TIMEOUT_MS;
    int64_t deadline = now_ms() + timeout;
    int fd = -1;
    int e = connect_service(msg->dst.service, &fd);
    if (e) {
        if (handle->opts.log)
            handle->opts.log(7, "nbus: service %u unreachable: %s", msg->dst.service, strerror(e));
        return fail(e);
    }
    nbus_wire_hdr_t q{NBUS_MAGIC, msg->cmd, 0, static_cast<uint32_t>(msg->length)};
    e = io_exact(fd, &q, sizeof q, true, deadline);
    if (!e && msg->length)
        e = io_exact(fd, const_cast<void *>(msg->data), msg->length, true, deadline);
    nbus_wire_hdr_t r{};
    if (!e)
        e = io_exact(fd, &r, sizeof r, false, deadline);
    if (e == ENODATA) {
        close(fd);
        return ok(nullptr); // delivered; the service did not answer
    }
    void *body = nullptr;
    if (!e && (r.magic != NBUS_MAGIC || r.cmd != msg->cmd))
        e = EPROTO;
    if (!e && r.length > NBUS_MAX_PAYLOAD)
        e = EMSGSIZE;
    if (!e && r.status)
        e = static_cast<int>(r.status);
    if (!e && r.length) {
        body = malloc(r.length);
        e = body ? io_exact(fd, body, r.length, false, deadline) : ENOMEM;
        if (e == ENODATA)
            e = EPROTO; // the payload was cut off
    }
    close(fd);
    if (e) {
        free(body);
        return fail(e);
    }
    auto *reply = new (std::nothrow) nbus_msg_s{msg->dst, r.cmd, body, r.length, body};
    if (!reply) {
        free(body);
        return fail(ENOMEM);
    }
    return ok(reply);
}

extern "C" int service_mgr_get_state(nbus_t *handle, const char *name, void *buffer, size_t size,
                                     unsigned timeout_ms)
{
    if (!handle || !name || !buffer || size == 0)
        return -1;
    size_t nl = strnlen(name, SERVICE_MGR_NAME_MAX);
    if (nl == SERVICE_MGR_NAME_MAX)
        return -1;
    nbus_dst_t dst;
    nbus_dst_local(&dst, SERVICE_MGR_SERVICE);
    nbus_msg_t *msg = nbus_msg_request_zc(&dst, name, nl + 1);
    if (!msg)
        return -1;
    nbus_msg_set_cmd(msg, SERVICE_MGR_CMD_GET_STATE);
    nbus_request_opts_t o{timeout_ms, {0, 0, 0}};
    nbus_ret_t r = nbus_request(handle, msg, &o);
    nbus_msg_free(msg);
    if (!r.success || !r.value)
        return -1;
    auto *reply = static_cast<nbus_msg_t *>(r.value);
    size_t len = 0;
    const void *data = nbus_msg_data(reply, &len);
    int rc = -1;
    if (len > 0) {
        memset(buffer, 0, size);
        memcpy(buffer, data, len < size ? len : size);
        rc = 0;
    }
    nbus_msg_free(reply);
    return rc;
}
