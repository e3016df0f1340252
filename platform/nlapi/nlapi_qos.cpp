/*
 * QoS statistics: the traffic-control counters of the objects a request
 * names by handle, per device, read with qdisc, class and filter dumps in
 * each device's namespace.
 */
#include "nlapi.h"
#include "nlapi_dump.h"

#include "SYSLOG.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <new>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

static_assert(sizeof(KRTinfo_qos_stats_slot_t) == 64);
static_assert(sizeof(KRTinfo_qos_acl_stats_t) == 12272);
static_assert(offsetof(KRTinfo_qos_acl_stats_t, match_acl_rules_cnt) == 12264);
static_assert(sizeof(KRTinfo_qos_stats_dev_t) == 696440);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, vrf) == 4);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, ifname) == 36);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, policies) == 56);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, policies_cnt) == 8248);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, classes) == 8256);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, classes_cnt) == 32832);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_acls) == 32840);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_acls_cnt) == 229448);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_dscps) == 229456);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_dscps_cnt) == 426064);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_mpls_exps) == 426072);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_mpls_exps_cnt) == 622680);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_protocol_nhrp) == 622688);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_protocol_nhrp_cnt) == 647264);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_apps) == 647272);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, match_apps_cnt) == 671848);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, policers) == 671856);
static_assert(offsetof(KRTinfo_qos_stats_dev_t, policers_cnt) == 696432);
static_assert(sizeof(KRTinfo_qos_stats_req_t) == 262152);
static_assert(offsetof(KRTinfo_qos_stats_req_t, found_cnt) == 262148);

namespace {

/* The objects of one device by handle, each with its parent and words. */
class Objects {
public:
    void add(const nlapi::TcObject &o) { by_handle_.emplace(o.handle, o); }
    void clear() { by_handle_.clear(); }
    /* Fills the slot from the first object with its handle (and parent):
     * 1 when one was found. */
    int fill(KRTinfo_qos_stats_slot_t *s) const
    {
        if (!s || s->handle > UINT32_MAX || s->parent > UINT32_MAX)
            return 0;
        auto range = by_handle_.equal_range(static_cast<uint32_t>(s->handle));
        for (auto it = range.first; it != range.second; ++it) {
            if (s->parent != 0 && it->second.parent != s->parent)
                continue;
            memcpy(s->word, it->second.word, sizeof s->word);
            return 1;
        }
        return 0;
    }

private:
    std::unordered_multimap<uint32_t, nlapi::TcObject> by_handle_;
};

/* Every slot of a device record, in the record's order. */
uint32_t fill_device(KRTinfo_qos_stats_dev_t *dev, const Objects &objs)
{
    uint32_t found = 0;
    auto each = [&](KRTinfo_qos_stats_slot_t *const *slots, uint32_t cnt, uint32_t cap) {
        for (uint32_t i = 0; i < cnt && i < cap; ++i)
            found += static_cast<uint32_t>(objs.fill(slots[i]));
    };
    each(dev->policies, dev->policies_cnt, NLAPI_QOS_POLICIES_MAX);
    each(dev->classes, dev->classes_cnt, NLAPI_QOS_CLASSES_MAX);
    for (uint32_t i = 0; i < dev->match_acls_cnt && i < NLAPI_QOS_MATCHES_MAX; ++i)
        if (const KRTinfo_qos_acl_stats_t *acl = dev->match_acls[i])
            each(acl->match_acl_rules, acl->match_acl_rules_cnt, NLAPI_QOS_RULES_MAX);
    each(dev->match_dscps, dev->match_dscps_cnt, NLAPI_QOS_MATCHES_MAX);
    each(dev->match_mpls_exps, dev->match_mpls_exps_cnt, NLAPI_QOS_MATCHES_MAX);
    each(dev->match_protocol_nhrp, dev->match_protocol_nhrp_cnt, NLAPI_QOS_CLASSES_MAX);
    each(dev->match_apps, dev->match_apps_cnt, NLAPI_QOS_CLASSES_MAX);
    each(dev->policers, dev->policers_cnt, NLAPI_QOS_POLICERS_MAX);
    return found;
}

/* One dump of traffic-control objects: those of `ifindex` into objs (with
 * `kept`, every object of the dump there instead: the qdisc dump lists
 * every link's). */
int tc_dump(nlapi::Dumper &d, uint16_t type, uint32_t ifindex, uint32_t parent, const char *what,
            const char *label, Objects &objs, std::vector<nlapi::TcObject> *kept)
{
    tcmsg tc{};
    tc.tcm_family = AF_UNSPEC;
    tc.tcm_ifindex = static_cast<int>(ifindex);
    tc.tcm_parent = parent;
    std::vector<nlapi::TcObject> got;
    auto r = nlapi::run_retrying(
        d, type, &tc, sizeof tc, what, label, [&] { got.clear(); },
        [&](const nlmsghdr *m) -> int {
            nlapi::TcObject o;
            int p = nlapi::parse_tc(m, o);
            if (p < 0) {
                errno = EBADMSG;
                return -1;
            }
            if (p == 0 && (kept || o.ifindex == ifindex))
                got.push_back(o);
            return 0;
        });
    if (r == nlapi::DumpError)
        return -1;
    for (const auto &o : got) {
        if (kept)
            kept->push_back(o);
        else
            objs.add(o);
    }
    return 0;
}

/* Linux name -> index of the links that have a qdisc of the dump: only
 * they can have classes or filters. The names are asked by index on the
 * namespace's socket (a link that went away since is left out): cheaper
 * than a dump of every link, and a name asked for is never looked up (the
 * kernel would try to load a module of that name). -1 with errno when the
 * kernel cannot answer. */
int qdisc_link_names(int fd, const std::vector<nlapi::TcObject> &qdiscs,
                     std::unordered_map<std::string, uint32_t> &index_of)
{
    std::unordered_set<uint32_t> asked;
    for (const auto &q : qdiscs) {
        if (q.ifindex == 0 || q.ifindex > INT32_MAX || !asked.insert(q.ifindex).second)
            continue;
        ifreq ifr{};
        ifr.ifr_ifindex = static_cast<int>(q.ifindex);
        if (ioctl(fd, SIOCGIFNAME, &ifr) != 0) {
            if (errno == ENODEV)
                continue;
            return -1;
        }
        ifr.ifr_name[IFNAMSIZ - 1] = '\0';
        index_of.emplace(ifr.ifr_name, q.ifindex);
    }
    return 0;
}

/* One device of a namespace with the index of its link there. */
struct Job {
    KRTinfo_qos_stats_dev_t *dev;
    uint32_t ifindex;
};

/* The class dump and the filter dumps of one device, and its slots filled:
 * -1 with errno when a dump fails. */
int collect_device(nlapi::Dumper &d, const Job &job,
                   const std::unordered_multimap<uint32_t, nlapi::TcObject> &qdiscs_of, const char *label,
                   Objects &objs, uint32_t &found)
{
    objs.clear();
    if (tc_dump(d, RTM_GETTCLASS, job.ifindex, 0, "class", label, objs, nullptr) != 0)
        return -1;
    /* Filters hang on a qdisc: one dump per qdisc of the link. */
    auto range = qdiscs_of.equal_range(job.ifindex);
    for (auto it = range.first; it != range.second; ++it) {
        objs.add(it->second);
        if (it->second.handle &&
            tc_dump(d, RTM_GETTFILTER, job.ifindex, it->second.handle, "filter", label, objs, nullptr) != 0)
            return -1;
    }
    found += fill_device(job.dev, objs);
    return 0;
}

/* The devices of one namespace, taken one at a time by whoever asks next,
 * so each device is collected by exactly one thread. The first failure
 * stops everyone and is the one reported. */
class Jobs {
public:
    Jobs(const std::vector<Job> &jobs, const std::unordered_multimap<uint32_t, nlapi::TcObject> &qdiscs_of,
         const char *label)
        : jobs_(jobs), qdiscs_of_(qdiscs_of), label_(label)
    {
    }

    /* Collects devices on d until none is left or one failed. */
    void run(nlapi::Dumper &d) noexcept
    {
        try {
            Objects objs;
            uint32_t found = 0;
            size_t i;
            while (!failed_.load(std::memory_order_relaxed) &&
                   (i = next_.fetch_add(1, std::memory_order_relaxed)) < jobs_.size()) {
                if (collect_device(d, jobs_[i], qdiscs_of_, label_, objs, found) != 0) {
                    fail(errno);
                    break;
                }
            }
            found_.fetch_add(found, std::memory_order_relaxed);
        } catch (const std::bad_alloc &) {
            fail(ENOMEM);
        }
    }
    /* A helper's share: its own socket in the namespace (vrf NULL: the
     * default one). A helper that cannot open one leaves the devices to the
     * others. */
    void run_helper(const char *vrf) noexcept
    {
        nlapi::Fd s(nlapi::route_socket_open(vrf));
        if (s.fd < 0)
            return;
        try {
            nlapi::Dumper d(s.fd);
            run(d);
        } catch (const std::bad_alloc &) {
            // no buffer for this helper: the others take its devices
        }
    }

    size_t size() const { return jobs_.size(); }
    /* 0 with the devices' found slots added to found; else -1 with errno of
     * the first failure. */
    int result(uint32_t &found) const
    {
        if (failed_.load()) {
            errno = err_.load();
            return -1;
        }
        found += found_.load();
        return 0;
    }

private:
    void fail(int e) noexcept
    {
        bool expected = false;
        if (failed_.compare_exchange_strong(expected, true))
            err_.store(e ? e : EIO);
    }

    const std::vector<Job> &jobs_;
    const std::unordered_multimap<uint32_t, nlapi::TcObject> &qdiscs_of_;
    const char *label_;
    std::atomic<size_t> next_{0};
    std::atomic<uint32_t> found_{0};
    std::atomic<bool> failed_{false};
    std::atomic<int> err_{0};
};

/* Threads that share the devices of one namespace: from 16 devices on, two
 * (no more than the CPUs this thread may use). The kernel fills
 * traffic-control dumps one at a time under its routing lock, so a second
 * thread overlaps reading, parsing and filling the slots of one device with
 * the next one's dump; more only spin on that lock, taking cores (and the
 * lock's queue) from the appliance's own routing work for a fraction of a
 * millisecond (four threads: 43 % of the samples spinning, 0.6-1 ms). */
unsigned threads_for(size_t devices) noexcept
{
    constexpr size_t kFrom = 16, kPerThread = 8;
    constexpr unsigned kMax = 2;
    if (devices < kFrom)
        return 1;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = std::min<long>(cpus > 0 ? cpus : CPU_SETSIZE, CPU_COUNT(&set));
    if (cpus <= 1)
        return 1;
    return static_cast<unsigned>(std::min<size_t>({devices / kPerThread, kMax, static_cast<size_t>(cpus)}));
}

/* Collects the devices of one namespace on d and, when there are enough of
 * them, on helper threads with sockets of their own in the namespace (vrf
 * NULL: the default one). Every helper is joined before this returns. */
int collect_namespace(Jobs &jobs, nlapi::Dumper &d, const char *vrf, uint32_t &found)
{
    std::vector<std::thread> helpers;
    try {
        const unsigned n = threads_for(jobs.size());
        helpers.reserve(n);
        for (unsigned k = 1; k < n; ++k)
            helpers.emplace_back([&jobs, vrf] { jobs.run_helper(vrf); });
    } catch (const std::exception &) {
        // fewer helpers (no thread or no memory for one): the rest is done here
    }
    jobs.run(d);
    for (auto &t : helpers)
        t.join();
    return jobs.result(found);
}

} // namespace

extern "C" int nlapi_get_qos_statistic_from_all_namespaces(void *buffer)
{
    auto *req = static_cast<KRTinfo_qos_stats_req_t *>(buffer);
    if (!req || req->dev_cnt > NLAPI_QOS_DEVS_MAX) {
        errno = EINVAL;
        return -1;
    }
    try {
        /* The devices by namespace, so each namespace is opened once. */
        std::map<std::string, std::vector<KRTinfo_qos_stats_dev_t *>> by_vrf;
        for (uint32_t i = 0; i < req->dev_cnt; ++i)
            if (KRTinfo_qos_stats_dev_t *dev = req->qos[i]) {
                char vrf[NLAPI_VRF_LEN + 1];
                memcpy(vrf, dev->vrf, NLAPI_VRF_LEN);
                vrf[NLAPI_VRF_LEN] = '\0';
                by_vrf[vrf].push_back(dev);
            }
        uint32_t found = 0;
        for (auto &[vrf, devs] : by_vrf) {
            const bool dflt = vrf.empty() || nlapi::vrf_name_is_default(vrf.c_str());
            if (!dflt && !nlapi::vrf_name_is_plain(vrf.c_str())) {
                KRTlog_printf(LOG_WARNING, "nlapi: qos: no such network namespace '%.32s'", vrf.c_str());
                continue; // its devices get no counters
            }
            nlapi::Fd s(nlapi::route_socket_open(dflt ? nullptr : vrf.c_str()));
            if (s.fd < 0) {
                KRTlog_printf(LOG_WARNING, "nlapi: qos: skipping network namespace '%s': %s", vrf.c_str(),
                              strerror(errno));
                continue;
            }
            const char *label = vrf.c_str();
            nlapi::Dumper d(s.fd);
            /* The qdiscs of every link of the namespace, in one dump. */
            Objects none;
            std::vector<nlapi::TcObject> all_qdiscs;
            if (tc_dump(d, RTM_GETQDISC, 0, 0, "qdisc", label, none, &all_qdiscs) != 0)
                return -1;
            std::unordered_multimap<uint32_t, nlapi::TcObject> qdiscs_of;
            for (const auto &q : all_qdiscs)
                qdiscs_of.emplace(q.ifindex, q);
            std::unordered_map<std::string, uint32_t> names;
            if (qdisc_link_names(s.fd, all_qdiscs, names) != 0) {
                KRTlog_printf(LOG_WARNING, "nlapi: qos: cannot name the links of '%s': %s", label, strerror(errno));
                return -1;
            }
            std::vector<Job> jobs;
            jobs.reserve(devs.size());
            for (KRTinfo_qos_stats_dev_t *dev : devs) {
                char ifname[NLAPI_IFNAME_LEN + 1];
                memcpy(ifname, dev->ifname, NLAPI_IFNAME_LEN);
                ifname[NLAPI_IFNAME_LEN] = '\0';
                const auto link = names.find(ifname);
                if (link != names.end()) // else no such link here, or one without qdiscs: no counters
                    jobs.push_back(Job{dev, link->second});
            }
            Jobs work(jobs, qdiscs_of, label);
            if (collect_namespace(work, d, dflt ? nullptr : vrf.c_str(), found) != 0)
                return -1;
        }
        req->found_cnt = found;
        return 0;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}
