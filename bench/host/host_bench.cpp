// krtinfo as a user runs it, one process per request, inside fresh network
// and mount namespaces with 32,000 neighbours on an appliance-named link:
//   show cpu                                  (start-up and shut-down)
//   show ip-neighbors neighbors -q all        against `ip -j neigh show`
// With KRTINFO_BASELINE set to another krtinfo binary (an older build), the
// same requests run through it too, side by side in the same run.
#include "bench_ns.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kNeighbours = 32000;

bool g_ready = false;

const char *baseline()
{
    const char *b = getenv("KRTINFO_BASELINE");
    return b && *b ? b : nullptr;
}

void request(benchmark::State &s, const char *bin, std::vector<std::string> args)
{
    if (!g_ready || !bin) {
        s.SkipWithError(!bin ? "KRTINFO_BASELINE not set" : "no lab");
        return;
    }
    args.insert(args.begin(), bin);
    for (auto _ : s)
        if (bench::run(args, true) != 0) {
            s.SkipWithError("the request failed");
            return;
        }
}

void Cpu_krtinfo(benchmark::State &s) { request(s, KRTINFO_BIN, {"show", "cpu"}); }
void Cpu_baseline(benchmark::State &s) { request(s, baseline(), {"show", "cpu"}); }
void Neigh_krtinfo(benchmark::State &s)
{
    request(s, KRTINFO_BIN, {"show", "ip-neighbors", "neighbors", "-q", "all"});
}
void Neigh_baseline(benchmark::State &s)
{
    request(s, baseline(), {"show", "ip-neighbors", "neighbors", "-q", "all"});
}
void Neigh_ip_j_neigh_show(benchmark::State &s)
{
    request(s, "ip", {"-j", "neigh", "show"});
}

/* Untimed runs first: whichever request runs first in a lab otherwise pays
 * for the kernel's first zeroing of the huge pages it gets. */
BENCHMARK(Cpu_krtinfo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(Cpu_baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(Neigh_krtinfo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(Neigh_baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(Neigh_ip_j_neigh_show)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);

bool make_lab()
{
    if (bench::run({"mount", "-t", "tmpfs", "host-bench", "/run"}) != 0 ||
        bench::run({"ip", "link", "add", "gi1_0_1", "type", "veth", "peer", "name", "gi1_0_2"}) != 0 ||
        bench::run({"ip", "link", "set", "gi1_0_1", "addrgenmode", "none"}) != 0 ||
        bench::run({"ip", "link", "set", "gi1_0_1", "up"}) != 0)
        return false;
    return bench::ip_batch({"ip"}, bench::neigh_add_lines(kNeighbours, "gi1_0_1"), "/tmp/host_bench_XXXXXX");
}

} // namespace

int main(int argc, char **argv)
{
    if (!bench::enter_fresh_namespaces(argc, argv, "HOST_BENCH_INSIDE", "host_bench"))
        return 1;
    g_ready = make_lab();
    if (!g_ready)
        fprintf(stderr, "host_bench: could not build the lab (run as root)\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_ready ? 0 : 1;
}
