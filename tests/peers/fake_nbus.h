/*
 * FakeNbusService: a local nbus service on its socket
 * (/var/sockets/nbus_<N>.sock under the test's KRTINFO_ROOT), speaking the
 * wire form of platform/nbus/nbus.h. FakeServiceManager is the service
 * manager (service SERVICE_MGR_SERVICE) answering state queries by name.
 *
 *   krt_peers::TempRoot root;
 *   krt_peers::FakeNbusService sla(39);
 *   sla.always(0x1490, {.payload = pattern(242)});
 *   sla.once(0x1490, {.no_reply = true});     // first request: hang up unanswered
 *   ASSERT_TRUE(sla.start());
 *   KRTinfo_nbus_init();
 *   ...
 *   sla.requests();                           // command and payload of each request
 *
 *   krt_peers::FakeServiceManager mgr;
 *   mgr.set_state("NTP", 1);                  // unknown names: status ENOENT
 *   ASSERT_TRUE(mgr.start());
 *
 * A reply can carry a non-zero status (the request fails with that errno
 * value), be delayed, claim a length other than the bytes sent, forge the
 * command, or be left out (no_reply: the connection closes unanswered, which
 * the transport reports as delivered with no reply). Unscripted commands get
 * status ENOSYS.
 */
#pragma once

#include "nbus.h"
#include "peer_server.h"
#include "service_mgr.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krt_peers {

struct NbusRequest {
    uint32_t cmd;
    std::vector<uint8_t> payload{};
};

struct NbusReply {
    std::vector<uint8_t> payload{};
    uint32_t status = 0;
    int delay_ms = 0;
    bool no_reply = false;
    std::optional<uint32_t> length{}; /* claimed length (default: payload size) */
    std::optional<uint32_t> cmd{};    /* default: the request's */
};

class FakeNbusService : public UnixServer {
public:
    explicit FakeNbusService(uint32_t service) : service_(service) {}
    ~FakeNbusService() override { stop(); }

    bool start();
    void stop() { stop_server(); }

    void always(uint32_t cmd, NbusReply r) { script_.always(cmd, std::move(r)); }
    void once(uint32_t cmd, NbusReply r) { script_.once(cmd, std::move(r)); }
    std::vector<NbusRequest> requests() const;

protected:
    void serve(int fd) override;
    /* The reply to an unscripted request. */
    virtual NbusReply answer(const NbusRequest &q);

private:
    uint32_t service_;
    Script<uint32_t, NbusReply> script_;
    mutable std::mutex mu_;
    std::vector<NbusRequest> requests_;
};

class FakeServiceManager : public FakeNbusService {
public:
    FakeServiceManager() : FakeNbusService(SERVICE_MGR_SERVICE) {}
    ~FakeServiceManager() override { stop(); }
    /* The 14-byte state record starts with `state`. */
    void set_state(const std::string &name, uint8_t state);

protected:
    NbusReply answer(const NbusRequest &q) override;

private:
    std::mutex states_mu_;
    std::map<std::string, uint8_t> states_;
};

} // namespace krt_peers
