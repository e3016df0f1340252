// libFuzzer target: the IPC families' reply readers. The first byte picks
// the reader (interface statistics, tunnel statistics, multilinks, disk
// SMART records; 4 the hub transport's reply frame read off the socket
// after a request; 5 and 6 a bus service's reply frame to the SLA results
// and track requests, from a service on its socket under a private root);
// the rest is the manager's reply.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "interfaces/KRTinfo_if_blocks.h"
#include "KRTinfo_nbus.h"
#include "KRTinfo_zeph.h"
#include "nbus.h"
#include "zeph.h"

#include <cstdlib>
#include <cstring>
#include <cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
int KRTinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_tunnels_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_multilinks_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_hdds_smart_data_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

constexpr size_t kSmartRecord = krt::size_hdd_smart_data;

struct Reader {
    uint64_t size;
    KRTinfo_init_fn init;
    int (*gc)(void *, KRTinfo_err_t *, char *) noexcept;
};

/* One request to the environment manager over a socket pair whose peer
 * answers with `d` and hangs up. */
void transport_reply(const uint8_t *d, size_t n)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    std::thread peer([&] {
        char req[ZEPH_HEADER_SIZE];
        for (size_t got = 0; got < sizeof req;) {
            const ssize_t r = read(sv[1], req + got, sizeof req - got);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        for (size_t off = 0; off < n;) {
            const ssize_t w = send(sv[1], d + off, n - off, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            off += static_cast<size_t>(w);
        }
        close(sv[1]);
    });
    zeph_msg_header_t h{};
    h.cmd = krt::kCmdEnvMgrSmart;
    h.kind = ZEPH_KIND_REQUEST;
    h.dst = krt::kZephEnvMgr;
    void *reply = nullptr;
    const int rc = send_message_to_server(sv[0], &h, nullptr, &reply, 2000);
    peer.join();
    close(sv[0]);
    if (rc == ZEPH_OK) {
        /* The block holds the header and exactly the length it gives. */
        uint32_t len;
        memcpy(&len, static_cast<char *>(reply) + offsetof(zeph_msg_header_t, length), sizeof len);
        if (ZEPH_HEADER_SIZE + static_cast<size_t>(len) > n)
            abort();
    } else if (reply) {
        abort();
    }
    free(reply);
}

/* A bus service listening on its socket under the root: each connection
 * gets its request read and `d` sent back, until stop() (the client sends
 * again when a service hangs up without a word). */
class BusService {
public:
    explicit BusService(uint32_t service)
    {
        char rel[64];
        snprintf(rel, sizeof rel, NBUS_SOCKET_DIR "/nbus_%u.sock", service);
        krt_fuzz::write(std::string(NBUS_SOCKET_DIR) + "/.keep", "");
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s%s", krt_fuzz::root().c_str(), rel);
        unlink(a.sun_path);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            pipe2(stop_, O_CLOEXEC) != 0)
            abort();
    }
    void start(const uint8_t *d, size_t n)
    {
        peer_ = std::thread([this, d, n] { serve(d, n); });
    }
    void stop()
    {
        if (write(stop_[1], "x", 1) != 1)
            abort();
        peer_.join();
        char c;
        if (read(stop_[0], &c, 1) != 1)
            abort();
    }

private:
    void serve(const uint8_t *d, size_t n)
    {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
                return;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            nbus_wire_hdr_t q{};
            bool whole = read_all(c, &q, sizeof q);
            for (uint32_t left = q.length; whole && left;) {
                char buf[256];
                const size_t k = left < sizeof buf ? left : sizeof buf;
                whole = read_all(c, buf, k);
                left -= static_cast<uint32_t>(k);
            }
            for (size_t off = 0; whole && off < n;) {
                const ssize_t w = send(c, d + off, n - off, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += static_cast<size_t>(w);
            }
            close(c);
        }
    }
    static bool read_all(int fd, void *buf, size_t len)
    {
        for (size_t got = 0; got < len;) {
            const ssize_t r = read(fd, static_cast<char *>(buf) + got, len - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread peer_;
};

void bus_reply(bool tracks, const uint8_t *d, size_t n)
{
    static BusService sla(krt::kNbusSlaManager), tm(krt::kNbusTrackManager);
    static const bool up = [] {
        KRTinfo_nbus_init();
        return KRTinfo_nbus_get_transport() != nullptr;
    }();
    if (!up)
        abort();
    BusService &svc = tracks ? tm : sla;
    svc.start(d, n);
    if (tracks) {
        cJSON *root = nullptr;
        if (KRTinfo_tm_get_tracks(&root) == 0)
            cJSON_Delete(root);
    } else {
        void *results = nullptr;
        int32_t count = -1;
        if (KRTinfo_sla_get_test_results(&results, &count, 7, "probe-1", 1) == 0 &&
            (count < 0 || (count > 0) != (results != nullptr)))
            abort();
        free(results);
    }
    svc.stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Reader readers[] = {
        {krt::size_interfaces_stats, KRTinfo_init_interfaces_stats, KRTinfo_interfaces_stats_gc},
        {krt::size_tunnels_stats, KRTinfo_init_tunnels_stats, KRTinfo_tunnels_stats_gc},
        {krt::size_multilinks, KRTinfo_init_multilinks, KRTinfo_multilinks_gc},
        {krt::size_hdds_smart_data, KRTinfo_init_hdds_smart_data, KRTinfo_hdds_smart_data_gc},
    };
    const unsigned which = data[0] % 7;
    ++data;
    --size;
    if (which == 4) {
        transport_reply(data, size);
        return 0;
    }
    if (which >= 5) {
        bus_reply(which == 6, data, size);
        return 0;
    }
    const Reader &r = readers[which];
    std::vector<char> o(r.size);
    r.init(o.data(), nullptr);
    /* The reply as the hub hands it over: its own heap block, no larger. */
    void *reply = malloc(size ? size : 1);
    if (!reply)
        return 0;
    std::memcpy(reply, data, size);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    switch (which) {
    case 0: krt::interfaces_stats_fill(o.data(), reply, size, &err); break;
    case 1: krt::tunnels_stats_fill(o.data(), reply, size, &err); break;
    case 2: krt::multilinks_fill(o.data(), reply, size, &err); break;
    default: krt::hdds_smart_data_fill(o.data(), reply, size / kSmartRecord, &err); break;
    }
    free(reply);
    r.gc(o.data(), &err, nullptr);
    return 0;
}
