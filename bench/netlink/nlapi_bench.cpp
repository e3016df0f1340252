// Neighbour and link compositions against `ip -j ... show` and a raw libmnl
// dump that only counts messages (the floor). Makes its own network and mount
// namespaces (root, through unshare(1)), 32,000 neighbours, then 4,000 veth interfaces.
// Times of `ip` are wall-clock (the work is in the child).
//   nlapi_bench [--benchmark_*]
#include "../support/bench_ns.h"
#include "nlapi.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kNeighbours = 32000;
constexpr int kLinks = 4000; // veth interfaces (2,000 pairs)

using bench::run;

bool ip_batch(const std::string &lines)
{
    return bench::ip_batch({"ip"}, lines, "/tmp/nlapi_bench_XXXXXX");
}

/* The floor: one dump, messages counted, nothing parsed. */
long raw_dump(uint16_t type)
{
    mnl_socket *nl = mnl_socket_open(NETLINK_ROUTE);
    if (!nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0)
        return -1;
    char buf[64 * 1024];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = 1;
    // Same family header size as the composition sends.
    mnl_nlmsg_put_extra_header(nlh, type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ndmsg));
    mnl_socket_sendto(nl, nlh, nlh->nlmsg_len);
    long n = 0;
    for (;;) {
        ssize_t r = mnl_socket_recvfrom(nl, buf, sizeof buf);
        if (r <= 0)
            break;
        int len = static_cast<int>(r);
        bool done = false;
        for (const nlmsghdr *m = reinterpret_cast<nlmsghdr *>(buf); mnl_nlmsg_ok(m, len);
             m = mnl_nlmsg_next(m, &len)) {
            if (m->nlmsg_type == NLMSG_DONE || m->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            ++n;
        }
        if (done)
            break;
    }
    mnl_socket_close(nl);
    return n;
}

bool make_links();

/* The links replace the neighbours once the neighbour benchmarks (registered
 * first, so run first) are done; one run only, as the library cannot run
 * twice in a process. */
bool links_ready(benchmark::State &s)
{
    static int state = 0; // 0 not made, 1 made, -1 failed
    if (state == 0)
        state = make_links() ? 1 : -1;
    if (state < 0)
        s.SkipWithError("cannot make the links");
    return state > 0;
}

std::vector<nlapi_arp_t> g_arps(NLAPI_ARPS_MAX);
nlapi_ifaces_t *g_ifaces;

void Neigh_nlapi_get_arps_composition(benchmark::State &s)
{
    int n = 0;
    for (auto _ : s)
        benchmark::DoNotOptimize(n = nlapi_get_arps_composition(g_arps.data(), nullptr));
    if (n < kNeighbours)
        s.SkipWithError("too few neighbours");
    s.counters["entries"] = n;
}
void Neigh_raw_libmnl_floor(benchmark::State &s)
{
    long n = 0;
    for (auto _ : s)
        benchmark::DoNotOptimize(n = raw_dump(RTM_GETNEIGH));
    s.counters["entries"] = static_cast<double>(n);
}
void Neigh_ip_j_neigh_show(benchmark::State &s)
{
    for (auto _ : s)
        run({"ip", "-j", "neigh", "show"}, true);
}
void Link_nlapi_get_interfaces_composition(benchmark::State &s)
{
    if (!links_ready(s))
        return;
    int n = 0;
    for (auto _ : s)
        benchmark::DoNotOptimize(n = nlapi_get_interfaces_composition(g_ifaces, nullptr));
    if (n < kLinks)
        s.SkipWithError("too few links");
    s.counters["entries"] = n;
}
void Link_raw_libmnl_floor(benchmark::State &s)
{
    if (!links_ready(s))
        return;
    long n = 0;
    for (auto _ : s)
        benchmark::DoNotOptimize(n = raw_dump(RTM_GETLINK));
    s.counters["entries"] = static_cast<double>(n);
}
void Link_ip_j_s_link_show(benchmark::State &s)
{
    if (!links_ready(s))
        return;
    for (auto _ : s)
        run({"ip", "-j", "-s", "link", "show"}, true);
}

BENCHMARK(Neigh_nlapi_get_arps_composition)->Unit(benchmark::kMillisecond);
BENCHMARK(Neigh_raw_libmnl_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(Neigh_ip_j_neigh_show)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Link_nlapi_get_interfaces_composition)->Unit(benchmark::kMillisecond);
BENCHMARK(Link_raw_libmnl_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(Link_ip_j_s_link_show)->Unit(benchmark::kMillisecond)->UseRealTime();

bool make_neighbours()
{
    if (run({"ip", "link", "add", "n0", "type", "veth", "peer", "name", "n1"}) != 0 ||
        run({"ip", "link", "set", "n0", "addrgenmode", "none"}) != 0 ||
        run({"ip", "link", "set", "n0", "up"}) != 0)
        return false;
    return ip_batch(bench::neigh_add_lines(kNeighbours, "n0"));
}

bool make_links()
{
    run({"ip", "link", "del", "n0"}); // its neighbours go with it
    std::string lines;
    char line[128];
    for (int i = 0; i < kLinks / 2; ++i) {
        snprintf(line, sizeof line, "link add va%d type veth peer name vb%d\n", i, i);
        lines += line;
    }
    return ip_batch(lines);
}

} // namespace

int main(int argc, char **argv)
{
    // The stand-in's default namespace is the one it was loaded in.
    if (!bench::enter_fresh_namespaces(argc, argv, "NLAPI_BENCH_INSIDE", "nlapi_bench"))
        return 1;
    // No VRF files: only this namespace is dumped.
    char root[] = "/tmp/nlapi_bench_root_XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("KRTINFO_ROOT", root, 1);
    g_ifaces = static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t)));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int rc = 0;
    run({"ip", "link", "set", "lo", "up"});
    if (!make_neighbours()) {
        fprintf(stderr, "nlapi_bench: cannot make the neighbours\n");
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    free(g_ifaces);
    rmdir(root);
    return rc;
}
