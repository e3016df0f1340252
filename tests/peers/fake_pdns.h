/*
 * A DNS recursor's control socket as the library speaks to it: an AF_UNIX
 * datagram socket at /var/run/pdns_recursor.controlsocket under the
 * test's root. Each datagram in is one command with its NUL; the answer
 * is one datagram (the scripted text, no NUL) to the sender's bound
 * address. Unscripted commands are read and never answered.
 */
#pragma once

#include "peer_server.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krt_peers {

struct PdnsReply {
    std::string text;  /* sent as is; "" is an empty datagram */
    int delay_ms = 0;  /* wait before answering */
    bool silent = false; /* read the command, answer nothing */
};

class FakeRecursor : public DatagramPeer<std::string> {
public:
    static constexpr const char *kSocket = "/var/run/pdns_recursor.controlsocket";
    ~FakeRecursor();
    /* Keyed by the command text without its NUL ("get-dns-records\n"). */
    void always(const std::string &cmd, PdnsReply r) { script_.always(cmd, std::move(r)); }
    void once(const std::string &cmd, PdnsReply r) { script_.once(cmd, std::move(r)); }
    /* Binds now, or `after_ms` later from the peer's thread (a recursor that
     * comes up while the client retries). False when the bind fails now. */
    bool start(int after_ms = 0);
    void stop();
    /* requests(): the commands received so far (without the NUL); a
     * datagram without its terminating NUL is recorded with "<no NUL>" in
     * front. */

private:
    void loop(int after_ms);
    bool bind_socket();
    Script<std::string, PdnsReply> script_;
    std::string path_;
};

} // namespace krt_peers
