#include "fake_pdns.h"

#include "lh.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace krt_peers {

FakeRecursor::~FakeRecursor()
{
    stop();
}

bool FakeRecursor::bind_socket()
{
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (!lh_root_path(kSocket, a.sun_path, sizeof a.sun_path))
        return false;
    path_ = a.sun_path;
    unlink(a.sun_path);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool FakeRecursor::start(int after_ms)
{
    stop();
    stop_ = false;
    if (after_ms <= 0 && !bind_socket())
        return false;
    thread_ = std::thread([this, after_ms] { loop(after_ms); });
    return true;
}

void FakeRecursor::stop()
{
    if (halt())
        unlink(path_.c_str());
}

void FakeRecursor::loop(int after_ms)
{
    using clock = std::chrono::steady_clock;
    if (after_ms > 0) {
        const auto end = clock::now() + std::chrono::milliseconds(after_ms);
        while (!stop_ && clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stop_ || !bind_socket())
            return;
    }
    std::vector<char> buf(1 << 16);
    while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        struct sockaddr_un from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<struct sockaddr *>(&from), &flen);
        if (n <= 0)
            continue;
        std::string cmd;
        if (buf[static_cast<size_t>(n) - 1] == '\0')
            cmd.assign(buf.data(), static_cast<size_t>(n) - 1);
        else
            cmd = "<no NUL>" + std::string(buf.data(), static_cast<size_t>(n));
        record(cmd);
        auto r = script_.take(cmd);
        if (!r || r->silent)
            continue;
        const auto end = clock::now() + std::chrono::milliseconds(r->delay_ms);
        while (!stop_ && clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendto(fd_, r->text.data(), r->text.size(), 0, reinterpret_cast<struct sockaddr *>(&from), flen);
    }
}

} // namespace krt_peers
