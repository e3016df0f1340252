/*
 * FakeIpcHub: a stand-in for the appliance's IPC hub on its real socket
 * path (/var/sockets/zeph_ipchub.sock under the test's KRTINFO_ROOT),
 * speaking the framing of platform/zeph/zeph.h.
 *
 *   krt_peers::TempRoot root;               // KRTINFO_ROOT for the test
 *   krt_peers::FakeIpcHub hub;
 *   hub.always(27, 0x143A, {.payload = pattern(73)});  // by destination + command
 *   hub.once(24, 0x146F, {.rcode = 5});          // used once, before `always`
 *   hub.once(24, 0x146F, {.payload = pattern(8), .delay_ms = 1500});
 *   ASSERT_TRUE(hub.start());
 *   KRTinfo_zeph_init_interface();           // the library connects
 *   ... requests ...
 *   hub.requests();                          // what arrived, in order
 *
 * A reply can be delayed, carry a non-zero result code, claim a length other
 * than the bytes it sends (truncated or oversized frames), forge the kind or
 * command (headers that do not match), hang up after sending, or be left out
 * (the client times out), or trickle its payload in small pieces (a slow
 * peer that keeps the socket busy). Unscripted requests get `unscripted` (result code
 * 0xff, no payload, unless changed). With admission Limit every connection
 * gets the "connection limit" verdict; a hub that is absent is simply not
 * started. One-way messages (kind 2) are recorded and never answered.
 */
#pragma once

#include "peer_server.h"
#include "zeph.h"

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace krt_peers {

struct HubRequest {
    zeph_msg_header_t header;
    std::vector<uint8_t> payload{};
};

struct HubReply {
    std::vector<uint8_t> payload{};
    uint8_t rcode = 0;
    int delay_ms = 0;
    std::optional<uint32_t> length{}; /* length to claim in the header (default: payload size) */
    std::optional<uint8_t> kind{};    /* default ZEPH_KIND_REPLY */
    std::optional<uint16_t> cmd{};    /* default: the request's */
    bool hang_up = false;           /* close the connection after sending */
    bool silent = false;            /* send nothing */
    int trickle_ms = 0;             /* send the payload in pieces this far apart */
    size_t trickle_bytes = 1;       /* bytes per piece when trickling */
};

class FakeIpcHub : public UnixServer {
public:
    enum class Admission { Accept, Limit };

    explicit FakeIpcHub(std::string abs_path = "/var/sockets/zeph_ipchub.sock")
        : abs_path_(std::move(abs_path))
    {
    }
    ~FakeIpcHub() override { stop(); }

    bool start() { return start_server(abs_path_); }
    void stop() { stop_server(); }

    void set_admission(Admission a) { admission_ = a; }
    void always(uint8_t dst, uint16_t cmd, HubReply r) { script_.always({dst, cmd}, std::move(r)); }
    void once(uint8_t dst, uint16_t cmd, HubReply r) { script_.once({dst, cmd}, std::move(r)); }
    void unscripted(HubReply r);

    std::vector<HubRequest> requests() const;
    /* Waits until at least n requests arrived; false on time-out. */
    bool wait_requests(size_t n, int timeout_ms) const;

protected:
    void serve(int fd) override;

private:
    std::string abs_path_;
    std::atomic<Admission> admission_{Admission::Accept};
    Script<std::pair<uint8_t, uint16_t>, HubReply> script_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<HubRequest> requests_;
    HubReply unscripted_{.rcode = 0xff};
};

/* n bytes of a repeating pattern (byte i = (i + seed) & 0xff). */
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0);

} // namespace krt_peers
