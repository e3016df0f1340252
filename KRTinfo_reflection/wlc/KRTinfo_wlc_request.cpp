/*
 * The one path to the wireless controller daemon: a local stream socket,
 * one framed request and one framed reply per connection, every wait a
 * series of 500 ms polls that feed the host's watchdog. Also the status
 * checks of a reply.
 *
 * Every send and receive moves its bytes in a loop of poll + one
 * non-blocking call, within the step's budget of polls without progress,
 * so a controller that stalls mid-frame cannot hold the request thread.
 */
#include "KRTinfo_wlc_request.h"

#include "lh.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace krt::wlc {

namespace {

// Closed is kept apart from Failed for the reply body, where read_reply accepts what has arrived.
// For a header, recv_header counts it as a failure. Sending ends in Done or Failed only.
enum class Io { Done, Closed, Failed };

/* Waits until `fd` is ready for `events`: 1 ready, 0 the budget of wasted
 * polls ran out, -1 the poll failed (traced). Interrupted polls are not
 * counted. */
int wait_ready(int fd, short events, int *wasted, int budget, bool send) noexcept
{
    for (;;) {
        // Fed before each poll, so a long wait is cut into pieces of one poll interval as far as
        // the watchdog is concerned.
        KRTinfo_wd_fn_call();
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, kPollMs);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (send)
                trace(Trace::Debug, "wlc_socket_send", "WLC socket poll on send failed: %s", strerror(errno));
            else
                trace(Trace::Debug, "wlc_socket_recv", "WLC socket poll on recv failed: %s", strerror(errno));
            return -1;
        }
        // revents also carries POLLERR and POLLHUP, so a broken connection counts as ready. The
        // send or recv that follows then reports the actual error.
        if (r > 0 && p.revents)
            return 1;
        // The counter belongs to the caller and lives across calls, until progress resets it. With
        // a budget of 3 and 500 ms polls, the third empty poll gives up after about 1.5 seconds.
        if (++*wasted >= budget) {
            if (send)
                trace(Trace::Debug, "wlc_socket_send", "WLC socket poll on send not ready");
            else
                trace(Trace::Debug, "wlc_socket_recv", "WLC socket poll on recv not ready");
            // A timed-out poll sets no errno, and the callers print strerror(errno) in their
            // traces.
            errno = ETIMEDOUT;
            return 0;
        }
    }
}

/* Sends all `n` bytes. A partial send is completed within the budget. */
Io send_all(int fd, const void *buf, size_t n) noexcept
{
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    int wasted = 0;
    while (done < n) {
        int w = wait_ready(fd, POLLOUT, &wasted, kSendPolls, true);
        if (w <= 0)
            return Io::Failed;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process. MSG_DONTWAIT keeps all waiting inside wait_ready,
        // where the watchdog is fed.
        ssize_t s = ::send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            trace(Trace::Debug, "wlc_socket_send", "WLC socket poll on send, send failed: %s", strerror(errno));
            return Io::Failed;
        }
        done += static_cast<size_t>(s);
        // Any progress restores the full budget, so it limits the time without movement, not the
        // length of the whole transfer.
        wasted = 0;
    }
    return Io::Done;
}

/* Receives up to `n` bytes into buf; *got tells how many came. Closed: the
 * controller closed the connection before all arrived. */
Io recv_all(int fd, void *buf, size_t n, size_t *got, int budget) noexcept
{
    char *p = static_cast<char *>(buf);
    *got = 0;
    int wasted = 0;
    while (*got < n) {
        int w = wait_ready(fd, POLLIN, &wasted, budget, false);
        if (w <= 0)
            return Io::Failed;
        ssize_t r = ::recv(fd, p + *got, n - *got, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            trace(Trace::Debug, "wlc_socket_recv", "WLC socket poll on recv, recv failed: %s", strerror(errno));
            return Io::Failed;
        }
        // recv reports an orderly close as 0 and leaves errno alone; setting it gives the header
        // traces a meaningful text.
        if (r == 0) {
            errno = ECONNRESET;
            return Io::Closed;
        }
        *got += static_cast<size_t>(r);
        wasted = 0;
    }
    return Io::Done;
}

/* One whole header; a header cut short fails. */
bool recv_header(int fd, wlc_frame_header_t *h, int budget) noexcept
{
    size_t got = 0;
    return recv_all(fd, h, sizeof *h, &got, budget) == Io::Done;
}

// The length is a big-endian 32-bit number in bytes 2 to 5, behind version and type. memcpy reads
// it without relying on alignment: 00 00 01 2C gives 300.
uint32_t frame_length(const wlc_frame_header_t &h) noexcept
{
    uint32_t be;
    std::memcpy(&be, reinterpret_cast<const char *>(&h) + 2, sizeof be);
    return ntohl(be);
}

int fail(KRTinfo_err_t *err) noexcept
{
    err_append(err, "wlc_request_response", "wlc connection: failed\n");
    return -1;
}

} // namespace

// Sends one frame: the header with version 0, the request type and the length in network order,
// then the text without its terminator. Returns 0, or -1 after tracing. After a failure part of
// the frame may be out, so the connection can't be used for another request.
int send_request(int fd, const char *text, size_t len) noexcept
{
    static constexpr const char *kFn = "wlc_request_response";
    // The frame has 32 bits for the length; a longer text would otherwise be announced with a
    // truncated one.
    if (len > UINT32_MAX) {
        trace(Trace::Debug, kFn, "send WLC request, send[1]: %s", strerror(EMSGSIZE));
        return -1;
    }
    wlc_frame_header_t h{0, kRequest, 0};
    uint32_t be = htonl(static_cast<uint32_t>(len));
    std::memcpy(reinterpret_cast<char *>(&h) + 2, &be, sizeof be);
    if (send_all(fd, &h, sizeof h) != Io::Done) {
        trace(Trace::Debug, kFn, "send WLC request, send[1]: %s", strerror(errno));
        return -1;
    }
    if (len && send_all(fd, text, len) != Io::Done) {
        trace(Trace::Debug, kFn, "send WLC request, send[2]: %s", strerror(errno));
        return -1;
    }
    return 0;
}

// Reads one reply and hands over an allocated body, which the caller must free. On -1 *body is
// NULL and there is nothing to free. *len is what really arrived and may be less than the header
// announced.
int read_reply(int fd, char **body, size_t *len) noexcept
{
    static constexpr const char *kFn = "wlc_request_response";
    *body = nullptr;
    *len = 0;
    wlc_frame_header_t h{};
    if (!recv_header(fd, &h, kHeaderPolls)) {
        trace(Trace::Debug, kFn, "recv response, recv[1]: %s", strerror(errno));
        return -1;
    }
    if (h.version != 0) {
        trace(Trace::Debug, kFn, "recv response, recv[1]: protocol version mismatch");
        return -1;
    }
    // The controller may send one interim header before the real one, and the wait for the next
    // has its own budget. A second interim header is not waited out: it fails the type check
    // below.
    if (h.type == kWorking) {
        if (!recv_header(fd, &h, kWorkingPolls)) {
            trace(Trace::Debug, kFn, "recv response, recv[2]: %s", strerror(errno));
            return -1;
        }
        // The second header has overwritten the first in h, so its version needs its own check.
        if (h.version != 0) {
            trace(Trace::Debug, kFn, "recv response, recv[2]: protocol version mismatch");
            return -1;
        }
    }
    const uint32_t n = frame_length(h);
    if (h.type != kReply || n == 0) {
        trace(Trace::Debug, kFn, "recv response, recv[2]: header length is zero");
        return -1;
    }
    // The size limit is tested before anything is allocated. The extra zeroed byte ends the body
    // as a C string, also when fewer than n bytes arrive.
    char *buf = n > kMaxReply ? nullptr : static_cast<char *>(calloc(1, static_cast<size_t>(n) + 1));
    if (!buf) {
        trace(Trace::Debug, kFn, "recv response, recv[3]: can't allocate buffer");
        return -1;
    }
    size_t got = 0;
    Io r = recv_all(fd, buf, n, &got, kBodyPolls);
    if (r == Io::Failed) {
        trace(Trace::Debug, kFn, "recv response, recv[3]: %s", strerror(errno));
        free(buf);
        return -1;
    }
    /* A body cut short by the controller's close goes on as far as it came. */
    *body = buf;
    *len = got;
    return 0;
}

} // namespace krt::wlc

using namespace krt;
using namespace krt::wlc;

// Runs one complete exchange: connect, send, read, callback, close. Returns the callback's result,
// or -1 when the exchange fails. Each call opens its own connection, and every path after socket()
// closes it.
KRT_EXPORT int wlc_request_response(const char *request, wlc_reply_fn callback, void *ctx,
                                    KRTinfo_err_t *err) noexcept
{
    KRT_ARG(request, -1);
    KRT_ARG(callback, -1);
    char path[4096];
    struct stat st;
    // Without a socket file there is no controller to ask. That counts as success: 0 is returned,
    // the callback does not run and err stays empty, so the caller simply gets no data.
    if (!lh_root_path(kSocketPath, path, sizeof path) || stat(path, &st) != 0) {
        KRT_DBG("socket %s doesn't exist", kSocketPath);
        return 0;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRT_DBG("initialize WLC socket failed: %s", strerror(errno));
        return fail(err);
    }
    int sz = kSendBuffer;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
    sz = kRecvBuffer;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const size_t plen = strlen(path);
    // The path must fit sun_path together with its terminator. errno is set by hand because
    // connect is skipped in this case and the trace below prints it.
    if (plen >= sizeof sa.sun_path)
        errno = ENAMETOOLONG;
    else
        std::memcpy(sa.sun_path, path, plen + 1);
    if (plen >= sizeof sa.sun_path || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        KRT_DBG("connect WLC socket failed: %s", strerror(errno));
        close(fd);
        return fail(err);
    }
    if (send_request(fd, request, strlen(request)) != 0) {
        close(fd);
        return fail(err);
    }
    char *body = nullptr;
    size_t len = 0;
    if (read_reply(fd, &body, &len) != 0) {
        close(fd);
        return fail(err);
    }
    // The body is only lent to the callback and is freed right after it, so anything to be kept
    // must be copied.
    int rc = callback(body, err, ctx);
    free(body);
    // A failing close replaces the callback's result with -1, even though the callback has already
    // done its work.
    if (close(fd) != 0) {
        KRT_DBG("Close WLC socket failed: %s", strerror(errno));
        return fail(err);
    }
    return rc;
}

// Returns 0 only for a status of exactly "success". Any other status needs a string "cause", which
// goes into err for the user. A reply lacking a usable status or cause is merely traced, so -1 can
// come with nothing added to err.
KRT_EXPORT int wlc_check_json_status(const cJSON *reply, KRTinfo_err_t *err) noexcept
{
    const cJSON *status = cJSON_GetObjectItem(reply, "status");
    if (!status) {
        KRT_DBG("Process answer error: can't find status");
        return -1;
    }
    if (!cJSON_IsString(status) || !status->valuestring) {
        KRT_DBG("Process answer error: status is not a string");
        return -1;
    }
    if (strcmp(status->valuestring, "success") == 0)
        return 0;
    const cJSON *cause = cJSON_GetObjectItem(reply, "cause");
    if (!cause) {
        KRT_DBG("Process answer error: can't find cause");
        return -1;
    }
    if (!cJSON_IsString(cause) || !cause->valuestring) {
        KRT_DBG("Process answer error: cause is not a string");
        return -1;
    }
    err_append(err, __func__, "wlc request failed: %s\n", cause->valuestring);
    return -1;
}

// Adds the lookup of "data" to the status check. *data points into reply and must not be freed or
// used after reply is deleted. It is left unwritten when the status fails and is NULL when the
// member is missing.
KRT_EXPORT int wlc_check_json_status_universal(const cJSON *reply, KRTinfo_err_t *err, cJSON **data) noexcept
{
    KRT_ARG(data, -1);
    if (wlc_check_json_status(reply, err) != 0)
        return -1;
    *data = cJSON_GetObjectItem(reply, "data");
    if (!*data) {
        KRT_DBG("Process answer error: can't find data");
        return -1;
    }
    return 0;
}
