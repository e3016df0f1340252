#include "fake_mstpd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace krt_peers {

namespace {
int make_socket(const std::string &name)
{
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (name.size() > sizeof a.sun_path - 1)
        return -1;
    memcpy(a.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
} // namespace

bool FakeMstpd::start()
{
    stop();
    const std::string name = ".mstp_server_" + instance_;
    if (netns_.empty()) {
        fd_ = make_socket(name);
    } else {
        /* Made on a thread that enters the VRF and ends: the socket stays
         * in the VRF's namespace. */
        const std::string path = "/run/netns/" + netns_;
        std::thread t([&] {
            const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
                fd_ = make_socket(name);
            if (ns >= 0)
                close(ns);
        });
        t.join();
    }
    if (fd_ < 0)
        return false;
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void FakeMstpd::stop()
{
    halt();
}

void FakeMstpd::loop()
{
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        struct sockaddr_un from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<struct sockaddr *>(&from), &flen);
        if (n < 20)
            continue;
        int32_t hdr[5];
        memcpy(hdr, buf.data(), sizeof hdr);
        MstpdRequest req;
        req.cmd = hdr[0];
        req.in.assign(buf.begin() + 20, buf.begin() + n);
        record(req);
        MstpdReply r = script_.take(req.cmd).value_or(MstpdReply{});
        if (r.silent)
            continue;
        std::vector<uint8_t> out = r.out;
        if (out.empty())
            out.assign(static_cast<size_t>(hdr[2] > 0 ? hdr[2] : 0), 0);
        const int32_t ans[5] = {r.cmd != kMstpdAsIs ? r.cmd : req.cmd, 0,
                                r.out_len != kMstpdAsIs ? r.out_len : static_cast<int32_t>(out.size()),
                                r.log_len != kMstpdAsIs ? r.log_len : static_cast<int32_t>(r.log.size()), 0};
        std::vector<uint8_t> msg(sizeof ans);
        memcpy(msg.data(), ans, sizeof ans);
        msg.insert(msg.end(), out.begin(), out.end());
        msg.insert(msg.end(), r.log.begin(), r.log.end());
        if (r.size_delta > 0)
            msg.insert(msg.end(), static_cast<size_t>(r.size_delta), 0);
        else if (r.size_delta < 0)
            msg.resize(msg.size() - std::min(msg.size(), static_cast<size_t>(-r.size_delta)));
        sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<struct sockaddr *>(&from), flen);
    }
}

} // namespace krt_peers
