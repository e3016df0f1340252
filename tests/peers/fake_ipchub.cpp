#include "fake_ipchub.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace krt_peers {

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i + seed);
    return v;
}

void FakeIpcHub::unscripted(HubReply r)
{
    std::lock_guard<std::mutex> g(mu_);
    unscripted_ = std::move(r);
}

std::vector<HubRequest> FakeIpcHub::requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

bool FakeIpcHub::wait_requests(size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

void FakeIpcHub::serve(int fd)
{
    uint8_t verdict = admission_ == Admission::Limit ? ZEPH_VERDICT_LIMIT : ZEPH_VERDICT_ACCEPT;
    if (!write_all(fd, &verdict, 1) || verdict != ZEPH_VERDICT_ACCEPT)
        return;
    while (!stopping()) {
        HubRequest q;
        if (!read_exact(fd, &q.header, sizeof q.header))
            return;
        uint32_t len;
        memcpy(&len, &q.header.length, sizeof len);
        if (len > ZEPH_MAX_PAYLOAD)
            return;
        q.payload.resize(len);
        if (len && !read_exact(fd, q.payload.data(), len))
            return;
        uint8_t dst = q.header.dst;
        uint16_t cmd;
        memcpy(&cmd, &q.header.cmd, sizeof cmd);
        uint8_t kind = q.header.kind;
        {
            std::lock_guard<std::mutex> g(mu_);
            requests_.push_back(q);
        }
        cv_.notify_all();
        if (kind == ZEPH_KIND_ONEWAY)
            continue;
        std::optional<HubReply> r = script_.take({dst, cmd});
        if (!r) {
            std::lock_guard<std::mutex> g(mu_);
            r = unscripted_;
        }
        if (r->delay_ms)
            pause_ms(r->delay_ms);
        if (stopping())
            return;
        if (r->silent)
            continue;
        zeph_msg_header_t h = q.header;
        h.kind = r->kind.value_or(ZEPH_KIND_REPLY);
        h.cmd = r->cmd.value_or(cmd);
        h.rcode = r->rcode;
        h.length = r->length.value_or(static_cast<uint32_t>(r->payload.size()));
        if (!write_all(fd, &h, sizeof h))
            return;
        if (r->trickle_ms > 0) {
            size_t step = r->trickle_bytes ? r->trickle_bytes : 1;
            for (size_t off = 0; off < r->payload.size(); off += step) {
                pause_ms(r->trickle_ms);
                if (stopping() ||
                    !write_all(fd, r->payload.data() + off, std::min(step, r->payload.size() - off)))
                    return;
            }
        } else if (!r->payload.empty() && !write_all(fd, r->payload.data(), r->payload.size())) {
            return;
        }
        if (r->hang_up)
            return;
    }
}

} // namespace krt_peers
