#include "fake_nbus.h"

#include <cstring>

namespace krt_peers {

bool FakeNbusService::start()
{
    return start_server(std::string(NBUS_SOCKET_DIR) + "/nbus_" + std::to_string(service_) + ".sock");
}

std::vector<NbusRequest> FakeNbusService::requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

NbusReply FakeNbusService::answer(const NbusRequest &)
{
    NbusReply r;
    r.status = ENOSYS;
    return r;
}

void FakeNbusService::serve(int fd)
{
    nbus_wire_hdr_t h;
    if (!read_exact(fd, &h, sizeof h) || h.magic != NBUS_MAGIC || h.length > NBUS_MAX_PAYLOAD)
        return;
    NbusRequest q{h.cmd, std::vector<uint8_t>(h.length)};
    if (h.length && !read_exact(fd, q.payload.data(), h.length))
        return;
    {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(q);
    }
    std::optional<NbusReply> r = script_.take(q.cmd);
    if (!r)
        r = answer(q);
    if (r->delay_ms)
        pause_ms(r->delay_ms);
    if (stopping() || r->no_reply)
        return;
    nbus_wire_hdr_t a{NBUS_MAGIC, r->cmd.value_or(q.cmd), r->status,
                      r->length.value_or(static_cast<uint32_t>(r->payload.size()))};
    if (write_all(fd, &a, sizeof a) && !r->payload.empty())
        write_all(fd, r->payload.data(), r->payload.size());
}

void FakeServiceManager::set_state(const std::string &name, uint8_t state)
{
    std::lock_guard<std::mutex> g(states_mu_);
    states_[name] = state;
}

NbusReply FakeServiceManager::answer(const NbusRequest &q)
{
    NbusReply r;
    if (q.cmd != SERVICE_MGR_CMD_GET_STATE || q.payload.empty() || q.payload.back() != 0) {
        r.status = EINVAL;
        return r;
    }
    std::string name(reinterpret_cast<const char *>(q.payload.data()));
    std::lock_guard<std::mutex> g(states_mu_);
    auto it = states_.find(name);
    if (it == states_.end()) {
        r.status = ENOENT;
        return r;
    }
    r.payload.assign(14, 0);
    r.payload[0] = it->second;
    return r;
}

} // namespace krt_peers
