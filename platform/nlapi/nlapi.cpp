#include "nlapi.h"
#include "nlapi_dump.h"

#include "SYSLOG.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <new>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace {

/* The composition's answer from the walk's: the count, capacity + 1 when
 * the walk stopped at the capacity, -1 on failure. */
int result_of(int walk, size_t n, size_t capacity)
{
    if (walk < 0)
        return -1;
    if (walk > 0)
        return capacity >= INT_MAX ? INT_MAX : static_cast<int>(capacity + 1);
    return static_cast<int>(n);
}

/* A parser's answer inside a dump: malformed fails the dump, a record
 * filled at recs[n] is kept with the namespace's label. */
template <class Rec> int keep_parsed(int p, Rec *recs, size_t &n, const char *label)
{
    if (p < 0) {
        errno = EBADMSG;
        return -1;
    }
    if (p == 0)
        strlcpy(recs[n++].vrf, label, NLAPI_VRF_LEN);
    return 0;
}

/* A namespace's dump as the walk's step: fail, stop (capacity) or go on. */
int step_of(nlapi::DumpResult r)
{
    if (r == nlapi::DumpError)
        return -1;
    return r == nlapi::DumpStopped ? 1 : 0;
}

} // namespace

extern "C" uint32_t nlapi_neigh_state_from_nud(uint16_t nud)
{
    if (nud & NUD_PERMANENT)
        return NLAPI_NEIGH_PERMANENT;
    if (nud & NUD_NOARP)
        return NLAPI_NEIGH_NOARP;
    if (nud & NUD_REACHABLE)
        return NLAPI_NEIGH_REACHABLE;
    if (nud & NUD_DELAY)
        return NLAPI_NEIGH_DELAY;
    if (nud & NUD_PROBE)
        return NLAPI_NEIGH_PROBE;
    if (nud & NUD_STALE)
        return NLAPI_NEIGH_STALE;
    if (nud & NUD_INCOMPLETE)
        return NLAPI_NEIGH_INCOMPLETE;
    if (nud & NUD_FAILED)
        return NLAPI_NEIGH_FAILED;
    return NLAPI_NEIGH_NONE;
}

extern "C" int nlapi_get_interfaces_composition_n(nlapi_iface_t *ifaces, size_t capacity, const char *vrf)
{
    if (!ifaces) {
        errno = EINVAL;
        return -1;
    }
    try {
        size_t n = 0;
        int walk = nlapi::for_each_namespace(vrf, [&](const char *label, int fd) -> int {
            nlapi::Dumper d(fd);
            ifinfomsg ifi{};
            ifi.ifi_family = AF_UNSPEC;
            const size_t start = n;
            auto r = nlapi::run_retrying(
                d, RTM_GETLINK, &ifi, sizeof ifi, "link", label, [&] { n = start; },
                [&](const nlmsghdr *m) -> int {
                    if (n == capacity)
                        return 1; // one more than fits: stop, the kernel ends the dump on close
                    return keep_parsed(nlapi::parse_link(m, &ifaces[n]), ifaces, n, label);
                });
            return step_of(r);
        });
        return result_of(walk, n, capacity);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int nlapi_get_interfaces_composition(nlapi_ifaces_t *ifaces, const char *vrf)
{
    if (!ifaces) {
        errno = EINVAL;
        return -1;
    }
    int r = nlapi_get_interfaces_composition_n(ifaces->ifaces, NLAPI_IFACES_MAX, vrf);
    ifaces->count = r > 0 && r <= NLAPI_IFACES_MAX ? static_cast<uint32_t>(r) : 0;
    return r;
}

extern "C" int nlapi_get_arps_composition_n(nlapi_arp_t *arps, size_t capacity, const char *vrf)
{
    if (!arps) {
        errno = EINVAL;
        return -1;
    }
    try {
        const long hz = sysconf(_SC_CLK_TCK);
        size_t n = 0;
        nlapi::IfindexMap names;
        int walk = nlapi::for_each_namespace(vrf, [&](const char *label, int fd) -> int {
            nlapi::Dumper d(fd);
            // One name map per namespace and dump, from one link dump.
            auto r = nlapi::link_names(d, label, names);
            if (r == nlapi::DumpError)
                return -1;
            ndmsg nd{};
            nd.ndm_family = AF_UNSPEC;
            const size_t start = n;
            r = nlapi::run_retrying(
                d, RTM_GETNEIGH, &nd, sizeof nd, "neighbour", label, [&] { n = start; },
                [&](const nlmsghdr *m) -> int {
                    if (n == capacity) {
                        // Only an entry that would be listed counts as one too many.
                        nlapi_arp_t probe;
                        int p = nlapi::parse_neigh(m, names, hz, &probe);
                        if (p < 0) {
                            errno = EBADMSG;
                            return -1;
                        }
                        return p == 0 ? 1 : 0;
                    }
                    return keep_parsed(nlapi::parse_neigh(m, names, hz, &arps[n]), arps, n, label);
                });
            return step_of(r);
        });
        return result_of(walk, n, capacity);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int nlapi_get_arps_composition(nlapi_arp_t *arps, const char *vrf)
{
    return nlapi_get_arps_composition_n(arps, NLAPI_ARPS_MAX, vrf);
}

/* The ACL family's; until it lands the query fails rather than report an
 * empty device. (Zones: nlapi_zones.cpp; QoS: nlapi_qos.cpp.) */
extern "C" int nlapi_get_acl_statistics_from_all_namespaces(void *)
{
    errno = ENOSYS;
    return -1;
}
