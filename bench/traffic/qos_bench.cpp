// KRTinfo_qos_ifaces_prepare on 200 interfaces with a 20-class htb policy
// each, against `tc -s -j class show dev X` per device (wall-clock: the work
// is in the child) and a raw libmnl class dump per device that only counts
// messages (the floor). Makes its own network and mount namespaces (root,
// through unshare(1)); reports the peak RSS.
//   qos_bench [--benchmark_*]
#include "../support/bench_ns.h"
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "traffic/KRTinfo_qos.h"

#include <benchmark/benchmark.h>

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/resource.h>

extern "C" int KRTinfo_qos_ifaces_prepare(void *, KRTinfo_err_t *, char *) noexcept;

namespace
{

constexpr int kIfaces = 200, kClasses = 20;
char g_root[16];
char *g_ifaces;

std::string ifname(int i)
{
    return "gi1_0_" + std::to_string(2 * i + 1); // peers are the even ports
}

/* The floor: one class dump of a device, messages counted, nothing parsed. */
long raw_class_dump(mnl_socket *nl, int ifindex)
{
    char buf[64 * 1024];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_GETTCLASS;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = 1;
    auto *tc = static_cast<tcmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(tcmsg)));
    tc->tcm_ifindex = ifindex;
    mnl_socket_sendto(nl, nlh, nlh->nlmsg_len);
    long n = 0;
    for (;;) {
        ssize_t r = mnl_socket_recvfrom(nl, buf, sizeof buf);
        if (r <= 0)
            break;
        int len = static_cast<int>(r);
        for (const nlmsghdr *m = reinterpret_cast<nlmsghdr *>(buf); mnl_nlmsg_ok(m, len); m = mnl_nlmsg_next(m, &len)) {
            if (m->nlmsg_type == NLMSG_DONE || m->nlmsg_type == NLMSG_ERROR)
                return n;
            ++n;
        }
    }
    return n;
}

void Qos_ifaces_prepare(benchmark::State &s)
{
    KRTinfo_err_t err;
    char all[] = "all";
    int rc = 0;
    for (auto _ : s) {
        KRTobject_err_init(&err);
        benchmark::DoNotOptimize(rc = KRTinfo_qos_ifaces_prepare(g_ifaces, &err, all));
    }
    if (rc != 0)
        s.SkipWithError("prepare failed");
    auto *ifc = static_cast<qos_iface_t *>(krt::slot_get(g_ifaces, 0));
    auto *pol = static_cast<qos_iface_policy_t *>(krt::slot_get(&ifc->qos_iface_policies, 0));
    auto *c = static_cast<qos_iface_policy_class_t *>(krt::slot_get(&pol->qos_iface_policy_classes, 0));
    s.counters["class_1_packets"] = static_cast<double>(c->qos_iface_policy_class_shape.counter_3);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    s.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void Raw_libmnl_class_dump_floor(benchmark::State &s)
{
    std::vector<int> index;
    for (int i = 0; i < kIfaces; ++i)
        index.push_back(static_cast<int>(if_nametoindex(ifname(i).c_str())));
    long n = 0;
    for (auto _ : s) {
        mnl_socket *nl = mnl_socket_open(NETLINK_ROUTE);
        if (!nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
            s.SkipWithError("no socket");
            return;
        }
        n = 0;
        for (int ix : index)
            n += raw_class_dump(nl, ix);
        mnl_socket_close(nl);
    }
    s.counters["classes"] = static_cast<double>(n);
}

void Tc_s_j_class_show_per_device(benchmark::State &s)
{
    for (auto _ : s)
        for (int i = 0; i < kIfaces; ++i)
            bench::run({"tc", "-s", "-j", "class", "show", "dev", ifname(i)}, true);
}

bool make_lab()
{
    std::string ip, tc;
    for (int i = 0; i < kIfaces; ++i) {
        const std::string a = ifname(i), b = "gi1_0_" + std::to_string(2 * i + 2);
        ip += "link add " + a + " type veth peer name " + b + "\nlink set " + a + " up\nlink set " + b + " up\n";
        tc += "qdisc add dev " + a + " root handle 1: htb\n";
        for (int k = 1; k <= kClasses; ++k)
            tc += "class add dev " + a + " parent 1: classid 1:" + std::to_string(k) + " htb rate 10mbit\n";
    }
    if (!bench::ip_batch({"ip"}, ip, "/tmp/qos_bench_XXXXXX"))
        return false;
    return bench::ip_batch({"tc"}, tc, "/tmp/qos_bench_XXXXXX");
}

bool make_tree()
{
    g_ifaces = static_cast<char *>(calloc(1, krt::size_qos_ifaces));
    KRTinfo_init_qos_ifaces(g_ifaces, nullptr);
    KRTinfo_err_t err;
    for (int i = 0; i < kIfaces; ++i) {
        KRTobject_err_init(&err);
        int ix = KRTobject_element_create(g_ifaces, ifname(i).c_str(), g_root, &err);
        if (ix < 0)
            return false;
        auto *ifc = static_cast<qos_iface_t *>(krt::slot_get(g_ifaces, static_cast<size_t>(ix)));
        if (KRTobject_element_create(&ifc->qos_iface_policies, "p c i", g_root, &err) != 0)
            return false;
        auto *pol = static_cast<qos_iface_policy_t *>(krt::slot_get(&ifc->qos_iface_policies, 0));
        pol->qos_iface_policy_shape.handle = 0x10000;
        for (int k = 1; k <= kClasses; ++k) {
            char name[16];
            snprintf(name, sizeof name, "c%d", k);
            int c = KRTobject_element_create(&pol->qos_iface_policy_classes, name, g_root, &err);
            if (c < 0)
                return false;
            auto *cls = static_cast<qos_iface_policy_class_t *>(
                krt::slot_get(&pol->qos_iface_policy_classes, static_cast<size_t>(c)));
            cls->qos_iface_policy_class_shape.handle = 0x10000u + static_cast<uint32_t>(k);
        }
    }
    return true;
}

} // namespace

BENCHMARK(Qos_ifaces_prepare)->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_libmnl_class_dump_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(Tc_s_j_class_show_per_device)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (!bench::enter_fresh_namespaces(argc, argv, "QOS_BENCH_INSIDE", "qos_bench"))
        return 1;
    char root[] = "/tmp/qos_bench_root_XXXXXX"; // no VRF files: this namespace only
    if (!mkdtemp(root))
        return 1;
    setenv("KRTINFO_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int rc = 0;
    if (KRTinfo_callbacks_init() != 0 || !make_lab() || !make_tree()) {
        fprintf(stderr, "qos_bench: cannot make the interfaces or the tree\n");
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (g_ifaces) {
        KRTobject_clear(g_ifaces);
        free(g_ifaces);
    }
    rmdir(root);
    return rc;
}
