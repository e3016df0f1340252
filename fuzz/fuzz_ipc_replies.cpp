// libFuzzer target: the IPC families' reply readers. The first byte picks
// the reader (interface statistics, tunnel statistics, multilinks, disk
// SMART records, or 4: the hub transport's reply frame read off the socket
// after a request); the rest is the manager's reply.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "interfaces/KRTinfo_if_blocks.h"
#include "KRTinfo_zeph.h"
#include "zeph.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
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
    const unsigned which = data[0] % 5;
    ++data;
    --size;
    if (which == 4) {
        transport_reply(data, size);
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
