/* A temporary KRTINFO_ROOT with files written by the test. */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace krt_test {

class RootDir {
public:
    RootDir()
    {
        char tmpl[] = "/tmp/krt_root_XXXXXX";
        path_ = mkdtemp(tmpl);
        setenv("KRTINFO_ROOT", path_.c_str(), 1);
    }
    ~RootDir()
    {
        unsetenv("KRTINFO_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RootDir(const RootDir &) = delete;
    RootDir &operator=(const RootDir &) = delete;
    /* Writes `text` at `rel` ("/proc/net/snmp") under the root. */
    void write(const std::string &rel, const std::string &text, bool append = false) const
    {
        const std::filesystem::path p = path_ + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary) << text;
    }
    void mkdir(const std::string &rel) const { std::filesystem::create_directories(path_ + rel); }
    void remove(const std::string &rel) const { std::filesystem::remove(path_ + rel); }
    bool exists(const std::string &rel) const { return std::filesystem::exists(path_ + rel); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace krt_test
