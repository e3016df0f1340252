/* Helpers shared by the fuzz targets: a private KRTINFO_ROOT, the input
 * split into parts, netlink messages walked as a socket reader would. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <linux/netlink.h>

namespace krt_fuzz {

/* One temporary root for the process, removed at exit. */
inline const std::string &root()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/krt_fuzz_XXXXXX";
        const char *p = mkdtemp(tmpl);
        if (!p)
            abort();
        setenv("KRTINFO_ROOT", p, 1);
        std::string s = p;
        static struct Remove {
            std::string p;
            ~Remove()
            {
                std::error_code ec;
                std::filesystem::remove_all(p, ec);
            }
        } remove{s};
        return s;
    }();
    return path;
}

/* Writes `text` at `rel` ("/proc/net/snmp") under the root. */
inline void write(const std::string &rel, std::string_view text)
{
    const std::filesystem::path p = root() + rel;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    FILE *f = fopen(p.c_str(), "we");
    if (!f)
        abort();
    if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size())
        abort();
    fclose(f);
}

/* The input cut at every `sep` byte into at least `n` parts (missing ones
 * empty). */
inline std::vector<std::string_view> split(const uint8_t *data, size_t size, char sep, size_t n)
{
    std::vector<std::string_view> out;
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    size_t s = 0;
    for (;;) {
        const size_t e = all.find(sep, s);
        if (e == std::string_view::npos) {
            out.push_back(all.substr(s));
            break;
        }
        out.push_back(all.substr(s, e - s));
        s = e + 1;
    }
    while (out.size() < n)
        out.emplace_back();
    return out;
}

/* The input copied into an aligned buffer and walked message by message as
 * a receive loop does (NLMSG_OK: each message lies within what was read). */
inline void for_each_msg(const uint8_t *data, size_t size, const std::function<void(nlmsghdr *)> &fn)
{
    std::vector<uint64_t> buf((size + 7) / 8 + 1);
    std::memcpy(buf.data(), data, size);
    auto *n = reinterpret_cast<nlmsghdr *>(buf.data());
    long len = static_cast<long>(size); // long: NLMSG_OK compares it with the u32 length without a sign change
    for (; NLMSG_OK(n, len); n = NLMSG_NEXT(n, len))
        fn(n);
}

} // namespace krt_fuzz

/* The type descriptors are built once and live as long as the process; they
 * hold their names through packed records, which the leak checker does not
 * scan, so it would take them for leaks. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:krt::build_descriptor\n";
}
