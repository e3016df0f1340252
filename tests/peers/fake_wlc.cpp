#include "fake_wlc.h"

#include <arpa/inet.h>
#include <chrono>
#include <cjson/cJSON.h>
#include <cstring>

namespace krt_peers {

std::string wlc_command_of(const std::string &request)
{
    std::string out;
    cJSON *j = cJSON_Parse(request.c_str());
    const cJSON *c = cJSON_GetObjectItem(j, "command");
    if (cJSON_IsString(c) && c->valuestring)
        out = c->valuestring;
    cJSON_Delete(j);
    return out;
}

void FakeWlcController::unscripted(WlcReply r)
{
    std::lock_guard<std::mutex> g(mu_);
    unscripted_ = std::move(r);
}

void FakeWlcController::empty_controller()
{
    always("GET_VAPS", {.body = "[]"});
    always("CFD_REPORT", {.body = R"({"warnings":[]})"});
    always("GET_CLIENTS_AUTH_COUNT",
           {.body = R"({"status":"success","data":{"clients-by-auth-type":{"wlan":{},"mab":{},"portal-mab":{}}}})"});
}

std::vector<std::string> FakeWlcController::requests() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::string FakeWlcController::last_request() const
{
    std::lock_guard<std::mutex> g(mu_);
    return requests_.empty() ? std::string() : requests_.back();
}

bool FakeWlcController::wait_requests(size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

namespace {

void put_header(uint8_t *h, uint8_t version, uint8_t type, uint32_t length)
{
    h[0] = version;
    h[1] = type;
    uint32_t be = htonl(length);
    memcpy(h + 2, &be, 4);
}

} // namespace

void FakeWlcController::serve(int fd)
{
    uint8_t h[6];
    if (!read_exact(fd, h, sizeof h))
        return;
    uint32_t be;
    memcpy(&be, h + 2, 4);
    uint32_t len = ntohl(be);
    if (h[0] != 0 || h[1] != 0 || len > (64u << 20))
        return;
    std::string text(len, '\0');
    if (len && !read_exact(fd, text.data(), len))
        return;
    {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(text);
    }
    cv_.notify_all();

    std::optional<WlcReply> r = script_.take(wlc_command_of(text));
    if (!r) {
        std::lock_guard<std::mutex> g(mu_);
        r = unscripted_;
    }
    if (r->delay_ms)
        pause_ms(r->delay_ms);
    if (stopping())
        return;
    if (r->silent) {
        uint8_t b;
        read_exact(fd, &b, 1); // until the client gives up or the server stops
        return;
    }
    if (r->working || r->working_twice) {
        put_header(h, 0, 1, 0);
        if (!write_all(fd, h, sizeof h))
            return;
        if (r->working_delay_ms)
            pause_ms(r->working_delay_ms);
        if (r->working_twice) {
            if (!write_all(fd, h, sizeof h))
                return;
            uint8_t b;
            read_exact(fd, &b, 1);
            return;
        }
    }
    put_header(h, r->version, r->type, r->length.value_or(static_cast<uint32_t>(r->body.size())));
    if (!write_all(fd, h, std::min(r->header_bytes, sizeof h)) || r->header_bytes < sizeof h)
        return;
    size_t first = r->body_split ? std::min(r->body_split, r->body.size()) : r->body.size();
    if (first && !write_all(fd, r->body.data(), first))
        return;
    if (r->body_split) {
        if (r->hang_up)
            return;
        pause_ms(r->body_pause_ms);
        if (stopping())
            return;
        if (first < r->body.size() && !write_all(fd, r->body.data() + first, r->body.size() - first))
            return;
    }
    if (r->hang_up)
        return;
    // Keep the connection until the client closes it, as the daemon does.
    uint8_t b;
    read_exact(fd, &b, 1);
}

} // namespace krt_peers
