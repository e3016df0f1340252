/* Captures the library's log lines for assertions: points KRTINFO_LOG_FILE
 * at a private file for the lifetime of the object. */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace krt_test {

class LogCapture {
public:
    explicit LogCapture(const char *flags = nullptr)
    {
        char tmpl[] = "/tmp/krt_log_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        path_ = tmpl;
        setenv("KRTINFO_LOG_FILE", path_.c_str(), 1);
        if (flags)
            setenv("KRTINFO_LOG_FLAGS", flags, 1);
        else
            unsetenv("KRTINFO_LOG_FLAGS");
    }
    ~LogCapture()
    {
        unsetenv("KRTINFO_LOG_FILE");
        unsetenv("KRTINFO_LOG_FLAGS");
        unlink(path_.c_str());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::ifstream in(path_);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    /* Number of lines that contain `needle`. */
    size_t count(const std::string &needle) const
    {
        size_t n = 0;
        for (const auto &l : lines())
            n += l.find(needle) != std::string::npos;
        return n;
    }
    bool has(const std::string &needle) const { return count(needle) > 0; }
    void clear() const { std::ofstream(path_, std::ios::trunc); }

private:
    std::string path_;
};

} // namespace krt_test

namespace krt_test {
/* A copy of a (possibly packed, misaligned) field, safe to hand to the
 * EXPECT_ macros, which bind references. */
template <class T> T v(T x)
{
    return x;
}
} // namespace krt_test
