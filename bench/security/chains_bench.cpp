// The chains prepare on 10,000 numbered rules (one `nft -f` file) against
// `nft -j list ruleset` and a bare libmnl rule dump that only counts the
// messages (the floor). Makes its own network and mount namespaces (root,
// through unshare(1)). Times of `nft` are wall-clock (the work is in the
// child).
//   chains_bench [--benchmark_*]
#include "../support/bench_ns.h"
#include "KRTinfo_object.h"
#include "security/KRTinfo_nft.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <string>

extern "C" {
void KRTinfo_init_chains(void *, void *) noexcept;
int KRTinfo_chains_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_chains_gc(void *, KRTinfo_err_t *, char *) noexcept;
}

namespace
{

constexpr int kRules = 10000;

bool load_rules()
{
    std::string text = "table ip cfgsyncmgr_filter {\n chain FORWARD {\n";
    for (int i = 0; i < kRules; ++i)
        text += "  counter accept comment \"rule " + std::to_string(i + 1) + "\"\n";
    text += " }\n}\n";
    char path[] = "/tmp/chains_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    const bool loaded = ok && bench::run({"nft", "-f", path}) == 0;
    unlink(path);
    return loaded;
}

void BM_chains_prepare(benchmark::State &st)
{
    char *o = static_cast<char *>(calloc(1, krt::size_chains));
    KRTinfo_init_chains(o, nullptr);
    KRTinfo_err_t err{};
    for (auto _ : st) {
        KRTinfo_chains_gc(o, &err, nullptr);
        char q[] = "ip_version ipv4";
        krt::err_reset(&err);
        if (KRTinfo_chains_prepare(o, &err, q) != 0)
            st.SkipWithError("prepare failed");
    }
    free(o);
}

int count_cb(const nlmsghdr *, void *arg)
{
    ++*static_cast<long *>(arg);
    return MNL_CB_OK;
}

void BM_raw_dump(benchmark::State &st)
{
    long n = 0;
    for (auto _ : st) {
        n = 0;
        krt::nft::Socket s = krt::nft::socket_in_vrf("bench", "");
        if (!s || krt::nft::dump_rules("bench", s.get(), NFPROTO_IPV4, count_cb, &n) != 0)
            st.SkipWithError("dump failed");
    }
    st.counters["messages"] = static_cast<double>(n);
}

void BM_nft_json(benchmark::State &st)
{
    for (auto _ : st)
        if (bench::run({"nft", "-j", "list", "ruleset"}, true) != 0)
            st.SkipWithError("nft failed");
}

} // namespace

BENCHMARK(BM_chains_prepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_dump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nft_json)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (!bench::enter_fresh_namespaces(argc, argv, "CHAINS_BENCH_INSIDE", "chains_bench"))
        return 1;
    if (!load_rules()) {
        fprintf(stderr, "chains_bench: cannot load the rules\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
