/*
 * Shared plumbing of the fake peers: a temporary KRTINFO_ROOT, a Unix
 * stream listener that runs one thread per connection, and a reply script
 * (one-shot replies first, then the standing one).
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krt_peers {

/* A fresh directory used as KRTINFO_ROOT for the object's lifetime, with
 * var/sockets made. The previous KRTINFO_ROOT is restored afterwards. */
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;
    const std::string &path() const { return path_; }
    /* The root-resolved form of an absolute path. */
    std::string resolve(const std::string &abs) const { return path_ + abs; }

private:
    std::string path_;
    std::optional<std::string> old_;
};

/* Listens on a Unix stream socket and hands each connection to `serve` on a
 * thread of its own. `serve` must return soon after stopping() turns true. */
class UnixServer {
public:
    virtual ~UnixServer();
    /* Binds `abs_path` under the current KRTINFO_ROOT and starts listening. */
    bool start_server(const std::string &abs_path, int backlog = 16);
    void stop_server();
    bool running() const { return listen_fd_ >= 0; }
    /* Connections accepted so far. */
    size_t connections() const { return connections_.load(); }

protected:
    virtual void serve(int fd) = 0;
    bool stopping() const { return stop_.load(); }
    /* Blocking helpers that give up when the server stops: true when all of
     * `n` bytes moved. `eof_clean` is set when the peer closed before the
     * first byte. */
    bool read_exact(int fd, void *buf, size_t n, bool *eof_clean = nullptr) const;
    bool write_all(int fd, const void *buf, size_t n) const;
    /* Sleeps up to ms, returning early when the server stops. */
    void pause_ms(int ms) const;

private:
    void accept_loop();
    int listen_fd_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0};
    std::thread acceptor_;
    std::mutex threads_mu_;
    std::vector<std::thread> threads_;
};

/* Replies keyed by K: queued one-shot replies are used first, in order, then
 * the standing reply; nullopt when neither is scripted. */
template <class K, class R> class Script {
public:
    void always(const K &k, R r)
    {
        std::lock_guard<std::mutex> g(mu_);
        standing_[k] = std::move(r);
    }
    void once(const K &k, R r)
    {
        std::lock_guard<std::mutex> g(mu_);
        queued_[k].push_back(std::move(r));
    }
    std::optional<R> take(const K &k)
    {
        std::lock_guard<std::mutex> g(mu_);
        auto q = queued_.find(k);
        if (q != queued_.end() && !q->second.empty()) {
            R r = std::move(q->second.front());
            q->second.pop_front();
            return r;
        }
        auto s = standing_.find(k);
        if (s != standing_.end())
            return s->second;
        return std::nullopt;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        standing_.clear();
        queued_.clear();
    }

private:
    std::mutex mu_;
    std::map<K, R> standing_;
    std::map<K, std::deque<R>> queued_;
};

/* What a datagram peer keeps: its socket, the thread that serves it and
 * the requests it has read. */
template <class Req> class DatagramPeer {
public:
    /* Requests received so far. */
    std::vector<Req> requests() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }

protected:
    /* Ends the serving thread and closes the socket: true when one was open. */
    bool halt()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ < 0)
            return false;
        close(fd_);
        fd_ = -1;
        return true;
    }
    void record(Req r)
    {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(std::move(r));
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> fd_{-1};
    std::thread thread_;

private:
    mutable std::mutex mu_;
    std::vector<Req> requests_;
};

} // namespace krt_peers
