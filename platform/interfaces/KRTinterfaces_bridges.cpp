/*
 * The device's Linux bridges as the interfaces library names them: the
 * default VLAN bridges ("vlan", the switch's bridge, and "vlan_if", the
 * bridge of its routed VLAN interfaces) and the GRE bridges ("grebr<N>",
 * the layer-2 bridge of GRE tunnel N). Only bridges that exist in the
 * calling thread's network namespace are listed.
 */
#include "KRTinterfaces.h"

#include "lh.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <net/if.h>
#include <string>
#include <vector>

namespace {

constexpr const char *kDefaultBridges[] = {"vlan", "vlan_if"};
constexpr const char kGrePrefix[] = "grebr";

thread_local KRTinterfaces_bridge_t t_default[KRTINTERFACES_BRIDGES_MAX];
thread_local uint32_t t_default_count;
thread_local KRTinterfaces_bridge_t t_gre[KRTINTERFACES_BRIDGES_MAX];
thread_local uint32_t t_gre_count;

bool is_bridge(const char *name)
{
    char rel[96], path[4096];
    if (snprintf(rel, sizeof rel, "/sys/class/net/%s/bridge", name) >= static_cast<int>(sizeof rel))
        return false;
    return lh_root_path(rel, path, sizeof path) && lh_file_is_exist(path);
}

void put(KRTinterfaces_bridge_t *tab, uint32_t &count, const char *name, uint32_t number)
{
    if (count >= KRTINTERFACES_BRIDGES_MAX)
        return;
    KRTinterfaces_bridge_t &b = tab[count++];
    std::memset(&b, 0, sizeof b);
    strlcpy(b.name, name, sizeof b.name);
    b.number = number;
}

/* "grebr<N>" with N a plain decimal 1..65535 */
bool gre_number(const char *name, uint32_t &n)
{
    const size_t plen = sizeof kGrePrefix - 1;
    if (strncmp(name, kGrePrefix, plen) != 0 || !name[plen])
        return false;
    char *end = nullptr;
    unsigned long v = strtoul(name + plen, &end, 10);
    if (*end || v == 0 || v > 65535 || name[plen] == '0')
        return false;
    n = static_cast<uint32_t>(v);
    return true;
}

void refresh_default()
{
    t_default_count = 0;
    for (const char *n : kDefaultBridges)
        if (is_bridge(n))
            put(t_default, t_default_count, n, 0);
}

void refresh_gre()
{
    t_gre_count = 0;
    char path[4096];
    if (!lh_root_path("/sys/class/net", path, sizeof path))
        return;
    DIR *d = opendir(path);
    if (!d)
        return;
    std::vector<std::pair<uint32_t, std::string>> found;
    while (dirent *e = readdir(d)) {
        uint32_t n;
        if (gre_number(e->d_name, n) && is_bridge(e->d_name))
            found.emplace_back(n, e->d_name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    for (const auto &[n, name] : found)
        put(t_gre, t_gre_count, name.c_str(), n);
}

} // namespace

extern "C" {

const KRTinterfaces_bridge_t *KRTinterfaces_get_default_bridges(void)
{
    refresh_default();
    return t_default;
}

uint32_t KRTinterfaces_default_bridges_count(void)
{
    refresh_default();
    return t_default_count;
}

const KRTinterfaces_bridge_t *KRTinterfaces_get_gre_bridges(void)
{
    refresh_gre();
    return t_gre;
}

uint32_t KRTinterfaces_gre_bridges_count(void)
{
    refresh_gre();
    return t_gre_count;
}

} // extern "C"
