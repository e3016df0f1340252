// The walk over the default namespace and every VRF.
#include "KRTconfig.h"

#include "SYSLOG.h"
#include "lh.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <dirent.h>
#include <string>
#include <syslog.h>
#include <vector>

extern "C" int KRTconfig_foreach_namespace(int (*cb)(void *arg), void *arg)
{
    if (!cb)
        return -1;
    if (lh_netns_set_default() != 0) {
        lh_netns_return_failed();
        return -1;
    }
    int rc = cb(arg) == 0 ? 0 : -1;
    std::vector<std::string> names;
    char dir[4096];
    if (lh_root_path("/var/run/netns", dir, sizeof dir)) {
        if (DIR *d = opendir(dir)) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.' && !lh_netns_is_default(e->d_name))
                    names.emplace_back(e->d_name);
            closedir(d);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        /* A FIFO, an empty stale file or a directory is no VRF: skipped. */
        if (!lh_netns_is_netns(n.c_str())) {
            KRTlog_printf(LOG_DEBUG, "KRTconfig_foreach_namespace: skipped '%s': not a network namespace", n.c_str());
            continue;
        }
        if (lh_netns_set(n.c_str()) != 0) {
            KRTlog_printf(LOG_ERR, "KRTconfig_foreach_namespace: can't enter namespace '%s': %s", n.c_str(),
                          strerror(errno));
            rc = -1;
            continue;
        }
        if (cb(arg) != 0)
            rc = -1;
        if (lh_netns_set_default() != 0) {
            // Stop here: nothing more may run in a VRF by mistake.
            KRTlog_printf(LOG_ERR, "KRTconfig_foreach_namespace: can't return from namespace '%s': %s",
                          n.c_str(), strerror(errno));
            lh_netns_return_failed();
            return -1;
        }
    }
    return rc;
}

extern "C" void KRTconfig_date_init(struct tm *t)
{
    if (!t)
        return;
    memset(t, 0, sizeof *t);
    t->tm_mday = 1;
    t->tm_year = 70;
    t->tm_wday = 4; /* a Thursday */
}

extern "C" int KRTconfig_screen_name_parse(const char *name)
{
    static const char *const kScreens[KRTCONFIG_SCREEN_NONE] = {
        "land", "syn-flood", "icmp-flood", "udp-flood", "winnuke", "ping-of-death", "tear-drop",
        "ip-spoofing", "port-scan", "ip-sweep", "tcp-all-flags", "screen-log", "tcp-fin-no-ack",
        "tcp-no-flag", "tcp-syn-fin", "tcp-syn-rst", "icmp-fragment", "icmp-large", "ip-fragment",
        "ip-record-route", "ip-timestamp", "ip-security", "ip-stream", "ip-loose-source-route",
        "ip-strict-source-route", "ip-unknown-protocol", "ip-bad-option",
    };
    if (!name)
        return KRTCONFIG_SCREEN_NONE;
    for (int i = 0; i < KRTCONFIG_SCREEN_NONE; ++i)
        if (strcmp(name, kScreens[i]) == 0)
            return i;
    return KRTCONFIG_SCREEN_NONE;
}

extern "C" int KRTconfig_parse_ip_protocol(const char *text)
{
    if (!text || !*text)
        return -1;
    static const struct {
        const char *name;
        int number;
    } kProtocols[] = {{"icmp", 1},  {"igmp", 2},       {"tcp", 6},    {"udp", 17},  {"gre", 47},
                      {"esp", 50},  {"ah", 51},        {"icmpv6", 58}, {"ipv6-icmp", 58}, {"ospf", 89},
                      {"pim", 103}, {"vrrp", 112},     {"l2tp", 115}, {"sctp", 132}};
    for (const auto &p : kProtocols)
        if (strcasecmp(text, p.name) == 0)
            return p.number;
    int v = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || c - text >= 3)
            return -1;
        v = v * 10 + (*c - '0');
    }
    return v <= 255 ? v : -1;
}
