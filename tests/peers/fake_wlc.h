/*
 * FakeWlcController: a stand-in for the wireless controller daemon on its
 * command socket (/var/sockets/wlc-command under the test's KRTINFO_ROOT).
 * One framed request per connection (6-byte header: version 0, type 0,
 * big-endian length; then the JSON text), one framed reply.
 *
 *   krt_peers::TempRoot root;
 *   krt_peers::FakeWlcController wlc;
 *   wlc.always("CFD_REPORT", {.body = R"({"warnings":["a","b"]})"});
 *   wlc.once("REPORT", {.body = "...", .working = true, .working_delay_ms = 5000});
 *   ASSERT_TRUE(wlc.start());
 *   ... library calls ...
 *   wlc.requests();           // the request texts, in order
 *
 * Replies are keyed by the request's "command" member; unscripted commands
 * get `unscripted` ({"status":"success","data":[]} unless changed). The
 * knobs forge every frame a controller may send: a delay before the first
 * header, a working header (type 1) before the reply, twice, another
 * version or type, a claimed length other than the body's, a header cut
 * short, a pause inside the body, no reply at all.
 */
#pragma once

#include "peer_server.h"

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krt_peers {

struct WlcReply {
    std::string body{};
    int delay_ms = 0;                 /* before the first header */
    bool working = false;             /* a type-1 header first */
    int working_delay_ms = 0;         /* between the working header and the reply */
    bool working_twice = false;       /* two type-1 headers (a second instead of the reply) */
    uint8_t version = 0;              /* of the reply header */
    uint8_t type = 2;                 /* of the reply header */
    std::optional<uint32_t> length{}; /* claimed length (default: the body's) */
    size_t header_bytes = 6;          /* send only this much of the reply header, then close */
    size_t body_split = 0;            /* send this much of the body, pause body_pause_ms, then the rest */
    int body_pause_ms = 0;
    bool hang_up = false;             /* close right after what was sent (after body_split bytes when set) */
    bool silent = false;              /* read the request, answer nothing */
};

class FakeWlcController : public UnixServer {
public:
    FakeWlcController() = default;
    ~FakeWlcController() override { stop(); }

    bool start() { return start_server("/var/sockets/wlc-command"); }
    void stop() { stop_server(); }

    void always(const std::string &command, WlcReply r) { script_.always(command, std::move(r)); }
    void once(const std::string &command, WlcReply r) { script_.once(command, std::move(r)); }
    void unscripted(WlcReply r);
    /* Standing replies of a controller with nothing to report, for the
     * commands whose empty answer is not {"status":"success","data":[]}
     * (the VAP list, the client counts, the configuration warnings). */
    void empty_controller();

    /* The request texts received, in order. */
    std::vector<std::string> requests() const;
    std::string last_request() const;
    bool wait_requests(size_t n, int timeout_ms) const;

protected:
    void serve(int fd) override;

private:
    Script<std::string, WlcReply> script_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> requests_;
    WlcReply unscripted_{.body = R"({"status":"success","data":[]})"};
};

/* The "command" member of a request text ("" when there is none). */
std::string wlc_command_of(const std::string &request);

} // namespace krt_peers
