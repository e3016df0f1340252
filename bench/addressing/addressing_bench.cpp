// The IP-neighbour fill (32,000 neighbours, 8,000 in each of 4 VRFs) and the
// IP-address fill (30,000 addresses) against `ip -j neigh show` and `ip -j
// addr show` run once per namespace. Makes its own network and mount
// namespaces (root, through unshare(1)); VRFs are namespace files under a
// private KRTINFO_ROOT. Times of `ip` are wall-clock (the work is in the
// children).
//   addressing_bench [--benchmark_*]
#include "../support/bench_ns.h"
#include "KRTinfo_object.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
void KRTinfo_init_neighbors(void *, void *) noexcept;
int KRTinfo_neighbors_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_neighbors_gc(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_neighbors_filter_init(void *, char *) noexcept;
int KRTinfo_neighbors_filter_is_filtered_object(void *, void *) noexcept;
void KRTinfo_init_ip_addresses(void *, void *) noexcept;
int KRTinfo_ip_addresses_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_ip_addresses_gc(void *, KRTinfo_err_t *, char *) noexcept;
}

namespace
{

constexpr int kVrfs = 4, kNeighboursPerVrf = 8000, kAddressesPerVrf = 7500;
std::string g_root;
const char *const kVrfNames[kVrfs] = {"v1", "v2", "v3", "v4"};

using bench::run;

std::string ns_file(const char *vrf)
{
    return g_root + "/var/run/netns/" + vrf;
}

int ip_in(const char *vrf, std::vector<std::string> args, bool quiet = false)
{
    args.insert(args.begin(), {"nsenter", "--net=" + ns_file(vrf), "ip"});
    return run(args, quiet);
}

bool ip_batch_in(const char *vrf, const std::string &lines)
{
    return bench::ip_batch({"nsenter", "--net=" + ns_file(vrf), "ip"}, lines, "/tmp/addressing_bench_XXXXXX");
}

void *make_netns(void *p)
{
    const char *file = static_cast<const char *>(p);
    if (unshare(CLONE_NEWNET) != 0)
        return reinterpret_cast<void *>(1);
    std::string self = "/proc/self/task/" + std::to_string(gettid()) + "/ns/net";
    return reinterpret_cast<void *>(mount(self.c_str(), file, nullptr, MS_BIND, nullptr) == 0 ? 0 : 1);
}

bool make_vrfs()
{
    for (const char *d : {"/var", "/var/run", "/var/run/netns"})
        mkdir((g_root + d).c_str(), 0755);
    for (const char *v : kVrfNames) {
        std::string f = ns_file(v);
        close(open(f.c_str(), O_CREAT | O_WRONLY, 0644));
        pthread_t t;
        void *res = nullptr;
        if (pthread_create(&t, nullptr, make_netns, f.data()) != 0 || pthread_join(t, &res) != 0 || res)
            return false;
        if (ip_in(v, {"link", "add", "gi1_0_1", "type", "veth", "peer", "name", "gi1_0_2"}) != 0 ||
            ip_in(v, {"link", "set", "gi1_0_1", "up"}) != 0 ||
            ip_in(v, {"link", "set", "gi1_0_2", "up"}) != 0 ||
            ip_in(v, {"addr", "add", "10.0.0.1/8", "dev", "gi1_0_1"}) != 0)
            return false;
        std::string lines = bench::neigh_add_lines(kNeighboursPerVrf, "gi1_0_1");
        char line[160];
        for (int i = 0; i < kAddressesPerVrf; ++i) {
            snprintf(line, sizeof line, "addr add 11.%d.%d.1/32 dev gi1_0_2\n", i / 256, i % 256);
            lines += line;
        }
        if (!ip_batch_in(v, lines))
            return false;
    }
    return true;
}

KRTinfo_err_t g_err;

/* The fill and the filter the framework runs on it, then the gc. */
void Neighbors_prepare_filter_gc(benchmark::State &state)
{
    void *n = calloc(1, krt::size_neighbors);
    KRTinfo_init_neighbors(n, nullptr);
    char filter[620];
    char text[] = "vrf v2 arp";
    KRTinfo_neighbors_filter_init(filter, text);
    size_t shown = 0;
    for (auto _ : state) {
        krt::err_reset(&g_err);
        if (KRTinfo_neighbors_prepare(n, &g_err, const_cast<char *>("all")) != 0)
            state.SkipWithError("prepare failed");
        shown = 0;
        for (size_t i = 0; i < 32768; ++i) {
            char *e = static_cast<char *>(n) + 13 + 132 * i;
            if (krt::hdr_active(e) && KRTinfo_neighbors_filter_is_filtered_object(filter, e) == 0)
                ++shown;
        }
        KRTinfo_neighbors_gc(n, &g_err, nullptr);
    }
    state.counters["shown"] = static_cast<double>(shown);
    free(n);
}

void Neighbors_ip_j_neigh_show_per_vrf(benchmark::State &state)
{
    for (auto _ : state)
        for (const char *v : kVrfNames)
            ip_in(v, {"-j", "neigh", "show"}, true);
}

void IpAddresses_prepare_gc(benchmark::State &state)
{
    void *a = calloc(1, krt::size_ip_addresses);
    KRTinfo_init_ip_addresses(a, nullptr);
    for (auto _ : state) {
        krt::err_reset(&g_err);
        if (KRTinfo_ip_addresses_prepare(a, &g_err, nullptr) != 0)
            state.SkipWithError("prepare failed");
        KRTinfo_ip_addresses_gc(a, &g_err, nullptr);
    }
    free(a);
}

void IpAddresses_ip_j_addr_show_per_vrf(benchmark::State &state)
{
    for (auto _ : state)
        for (const char *v : kVrfNames)
            ip_in(v, {"-j", "addr", "show"}, true);
}

} // namespace

BENCHMARK(Neighbors_prepare_filter_gc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Neighbors_ip_j_neigh_show_per_vrf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IpAddresses_prepare_gc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IpAddresses_ip_j_addr_show_per_vrf)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (!bench::enter_fresh_namespaces(argc, argv, "ADDRESSING_BENCH_INSIDE", "addressing_bench"))
        return 1;
    char root[] = "/tmp/addressing_bench_root_XXXXXX";
    if (!mkdtemp(root))
        return 1;
    g_root = root;
    setenv("KRTINFO_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int rc = 0;
    run({"ip", "link", "set", "lo", "up"});
    if (!make_vrfs()) {
        fprintf(stderr, "addressing_bench: cannot make the VRFs\n");
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    for (const char *v : kVrfNames) {
        umount2(ns_file(v).c_str(), MNT_DETACH);
        unlink(ns_file(v).c_str());
    }
    for (const char *d : {"/var/run/netns", "/var/run", "/var", ""})
        rmdir((g_root + d).c_str());
    return rc;
}
