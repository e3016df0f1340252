/*
 * The zone composition: security zones read from the zones file of ours.
 */
#include "nlapi_zones.h"

#include "SYSLOG.h"
#include "nlapi.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>
#include <vector>

namespace
{

constexpr size_t kLineMax = 256 * 1024;

void skipped(size_t line, const char *why)
{
    if (SYSLOG_flag_get(12, 1))
        SYSLOG_message(LOG_DEBUG, "%%REF-D-OI: <nlapi_zones_parse> zones line %zu skipped: %s", line, why);
}

std::vector<std::string_view> words(std::string_view l)
{
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '\r'))
            ++i;
        size_t s = i;
        while (i < l.size() && l[i] != ' ' && l[i] != '\t' && l[i] != '\r')
            ++i;
        if (i > s)
            w.push_back(l.substr(s, i - s));
    }
    return w;
}

/* One line into `z`; a reason when it does not read. */
const char *read_line(std::string_view l, nlapi_zone_t &z)
{
    if (l.size() > kLineMax)
        return "too long";
    const std::vector<std::string_view> w = words(l);
    if (w.size() < 3 || w[0] != "zone")
        return "not a zone";
    uint32_t id = 0;
    if (w[1].empty() || w[1].size() > 10)
        return "bad id";
    for (char c : w[1]) {
        if (c < '0' || c > '9')
            return "bad id";
        id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    if (w[2].size() >= sizeof z.name)
        return "zone name too long";
    if (w.size() - 3 > NLAPI_ZONE_IFACES_MAX)
        return "too many interfaces";
    for (size_t k = 3; k < w.size(); ++k)
        if (w[k].size() >= sizeof z.ifaces[0])
            return "interface name too long";
    memset(&z, 0, sizeof z);
    memcpy(z.name, w[2].data(), w[2].size());
    z.id = id;
    for (size_t k = 3; k < w.size(); ++k)
        memcpy(z.ifaces[k - 3], w[k].data(), w[k].size());
    z.count = static_cast<uint32_t>(w.size() - 3);
    return nullptr;
}

} // namespace

extern "C" int nlapi_zones_parse(const char *text, size_t len, nlapi_zones_t *zones)
{
    if (!text || !zones)
        return -1;
    try {
        const std::string_view all(text, len);
        size_t at = 0, line = 0;
        int n = 0;
        while (at < all.size()) {
            size_t e = all.find('\n', at);
            if (e == std::string_view::npos)
                e = all.size();
            std::string_view l = all.substr(at, e - at);
            at = e + 1;
            ++line;
            if (const size_t h = l.find('#'); h != std::string_view::npos)
                l = l.substr(0, h);
            if (words(l).empty())
                continue;
            if (n == NLAPI_ZONES_MAX)
                return NLAPI_ZONES_MAX + 1;
            if (const char *why = read_line(l, zones->zone[n]))
                skipped(line, why);
            else
                ++n;
        }
        return n;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int nlapi_get_zones_composition_from_all_namespaces(void *zones)
{
    if (!zones) {
        errno = EINVAL;
        return -1;
    }
    char path[PATH_MAX];
    if (!lh_root_path("/etc/krtinfo/zones", path, sizeof path))
        return -1;
    FILE *f = fopen(path, "re");
    if (!f)
        return errno == ENOENT ? 0 : -1;
    std::string text;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    const bool bad = ferror(f) != 0;
    fclose(f);
    if (bad)
        return -1;
    return nlapi_zones_parse(text.data(), text.size(), static_cast<nlapi_zones_t *>(zones));
}
