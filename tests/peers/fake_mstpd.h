/*
 * A spanning-tree daemon's control socket: an abstract AF_UNIX datagram
 * socket ".mstp_server_<instance>" (bound at the full address length) in
 * the default network namespace or inside a VRF's. Each datagram in is a
 * 20-byte header and its input; the answer goes to the sender's address.
 * Abstract names live per network namespace, not under KRTINFO_ROOT.
 */
#pragma once

#include "peer_server.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krt_peers {

/* A header field the reply leaves as the exchange implies. */
inline constexpr int kMstpdAsIs = INT32_MIN;

struct MstpdReply {
    std::vector<uint8_t> out{}; /* empty: zeros of the length the request expects */
    int size_delta = 0;       /* bytes added (zeros) or cut at the datagram's end */
    int cmd = kMstpdAsIs;     /* answer for another command */
    int out_len = kMstpdAsIs; /* claim another out length in the header (negative too) */
    std::string log{};        /* the daemon's error text */
    int log_len = kMstpdAsIs; /* claim another log length in the header */
    bool silent = false;      /* read, never answer */
};

struct MstpdRequest {
    int32_t cmd = 0;
    std::vector<uint8_t> in;
};

class FakeMstpd : public DatagramPeer<MstpdRequest> {
public:
    /* `instance`: "1" for the default namespace's daemon, else the VRF's
     * name; `netns`: the VRF whose network namespace the socket is made in
     * ("" for the caller's). */
    explicit FakeMstpd(std::string instance = "1", std::string netns = "")
        : instance_(std::move(instance)), netns_(std::move(netns))
    {
    }
    ~FakeMstpd() { stop(); }
    void always(int32_t cmd, MstpdReply r) { script_.always(cmd, std::move(r)); }
    void once(int32_t cmd, MstpdReply r) { script_.once(cmd, std::move(r)); }
    bool start();
    void stop();

private:
    void loop();
    std::string instance_, netns_;
    Script<int32_t, MstpdReply> script_;
};

} // namespace krt_peers
