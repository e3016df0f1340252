#include "peer_server.h"

#include "lh.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace krt_peers {

TempRoot::TempRoot()
{
    if (const char *o = getenv("KRTINFO_ROOT"))
        old_ = o;
    char tmpl[] = "/tmp/krt_root_XXXXXX";
    if (mkdtemp(tmpl))
        path_ = tmpl;
    std::filesystem::create_directories(path_ + "/var/sockets");
    setenv("KRTINFO_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot()
{
    if (old_)
        setenv("KRTINFO_ROOT", old_->c_str(), 1);
    else
        unsetenv("KRTINFO_ROOT");
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

UnixServer::~UnixServer()
{
    stop_server();
}

bool UnixServer::start_server(const std::string &abs_path, int backlog)
{
    stop_server();
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (!lh_root_path(abs_path.c_str(), a.sun_path, sizeof a.sun_path))
        return false;
    path_ = a.sun_path;
    unlink(a.sun_path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return false;
    }
    stop_ = false;
    listen_fd_ = fd;
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void UnixServer::stop_server()
{
    if (listen_fd_ < 0)
        return;
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> ts;
    {
        std::lock_guard<std::mutex> g(threads_mu_);
        ts.swap(threads_);
    }
    for (auto &t : ts)
        t.join();
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
}

void UnixServer::accept_loop()
{
    while (!stop_) {
        struct pollfd p = {listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        ++connections_;
        std::lock_guard<std::mutex> g(threads_mu_);
        threads_.emplace_back([this, c] {
            serve(c);
            close(c);
        });
    }
}

bool UnixServer::read_exact(int fd, void *buf, size_t n, bool *eof_clean) const
{
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    if (eof_clean)
        *eof_clean = false;
    while (done < n) {
        struct pollfd pf = {fd, POLLIN, 0};
        int rc = poll(&pf, 1, 20);
        if (stop_)
            return false;
        if (rc <= 0)
            continue;
        ssize_t k = recv(fd, p + done, n - done, 0);
        if (k == 0) {
            if (eof_clean)
                *eof_clean = done == 0;
            return false;
        }
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

bool UnixServer::write_all(int fd, const void *buf, size_t n) const
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void UnixServer::pause_ms(int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace krt_peers
