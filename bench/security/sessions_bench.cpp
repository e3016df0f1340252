// The sessions prepare on 100,000 conntrack entries (at most
// nf_conntrack_max; made with ctnetlink in a fresh namespace) against
// `conntrack -L` and a bare ctnetlink dump that only counts the messages
// (the floor); peak RSS at the end. Makes its own network and mount
// namespaces (root, through unshare(1)).
//   sessions_bench [--benchmark_*]
#include "../support/bench_ns.h"
#include "KRTinfo_object.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libmnl/libmnl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <string>
#include <sys/resource.h>
#include <vector>

extern "C" {
void KRTinfo_init_sessions(void *, void *) noexcept;
int KRTinfo_sessions_prepare(void *, KRTinfo_err_t *, char *) noexcept;
int KRTinfo_sessions_gc(void *, KRTinfo_err_t *, char *) noexcept;
}

namespace
{

long g_entries = 100000;

/* Entries 10.x.y.z:1024+ -> 10.200.0.1:80 in batches of one message each. */
bool make_entries(long n)
{
    mnl_socket *s = mnl_socket_open(NETLINK_NETFILTER);
    if (!s || mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0)
        return false;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE * 2);
    long made = 0;
    while (made < n) {
        mnl_nlmsg_batch *b = mnl_nlmsg_batch_start(buf.data(), MNL_SOCKET_BUFFER_SIZE);
        int in_batch = 0;
        for (; made < n && in_batch < 40; ++made, ++in_batch) {
            nlmsghdr *nlh = mnl_nlmsg_put_header(mnl_nlmsg_batch_current(b));
            nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW;
            nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE;
            nlh->nlmsg_seq = static_cast<uint32_t>(made);
            auto *g = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
            g->nfgen_family = AF_INET;
            nf_conntrack *ct = nfct_new();
            const uint32_t src = htonl(0x0a000000u + static_cast<uint32_t>(made / 60000) * 256u * 256u + 1u);
            nfct_set_attr_u8(ct, ATTR_L3PROTO, AF_INET);
            nfct_set_attr_u32(ct, ATTR_IPV4_SRC, src);
            nfct_set_attr_u32(ct, ATTR_IPV4_DST, htonl(0x0ac80001u));
            nfct_set_attr_u8(ct, ATTR_L4PROTO, IPPROTO_UDP);
            nfct_set_attr_u16(ct, ATTR_PORT_SRC, htons(static_cast<uint16_t>(1024 + made % 60000)));
            nfct_set_attr_u16(ct, ATTR_PORT_DST, htons(80));
            nfct_setobjopt(ct, NFCT_SOPT_SETUP_REPLY);
            nfct_set_attr_u32(ct, ATTR_TIMEOUT, 600);
            nfct_nlmsg_build(nlh, ct);
            nfct_destroy(ct);
            mnl_nlmsg_batch_next(b);
        }
        const bool ok = mnl_socket_sendto(s, mnl_nlmsg_batch_head(b), mnl_nlmsg_batch_size(b)) >= 0;
        mnl_nlmsg_batch_stop(b);
        if (!ok)
            break;
    }
    mnl_socket_close(s);
    return made == n;
}

void BM_sessions_prepare(benchmark::State &st)
{
    char *o = static_cast<char *>(calloc(1, krt::size_sessions));
    KRTinfo_init_sessions(o, nullptr);
    KRTinfo_err_t err{};
    for (auto _ : st) {
        KRTinfo_sessions_gc(o, &err, nullptr);
        char q[] = "";
        krt::err_reset(&err);
        if (KRTinfo_sessions_prepare(o, &err, q) != 0)
            st.SkipWithError("prepare failed");
    }
    uint32_t count;
    memcpy(&count, o + 4096013, 4);
    st.counters["sessions"] = count;
    KRTinfo_sessions_gc(o, &err, nullptr);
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
        mnl_socket *s = mnl_socket_open(NETLINK_NETFILTER);
        mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID);
        char buf[8192];
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
        nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        auto *g = static_cast<nfgenmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
        g->nfgen_family = AF_UNSPEC;
        mnl_socket_sendto(s, nlh, nlh->nlmsg_len);
        for (int r; (r = static_cast<int>(mnl_socket_recvfrom(s, buf, sizeof buf))) > 0;)
            if (mnl_cb_run(buf, static_cast<size_t>(r), 0, 0, count_cb, &n) <= 0)
                break;
        mnl_socket_close(s);
    }
    st.counters["messages"] = static_cast<double>(n);
}

void BM_conntrack_L(benchmark::State &st)
{
    for (auto _ : st)
        if (bench::run({"conntrack", "-L"}, true) != 0)
            st.SkipWithError("conntrack failed");
}

} // namespace

BENCHMARK(BM_sessions_prepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_dump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_conntrack_L)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (!bench::enter_fresh_namespaces(argc, argv, "SESSIONS_BENCH_INSIDE", "sessions_bench"))
        return 1;
    long max = 0;
    if (std::ifstream in("/proc/sys/net/netfilter/nf_conntrack_max"); in >> max && max > 0 && max < g_entries)
        g_entries = max;
    if (!make_entries(g_entries)) {
        fprintf(stderr, "sessions_bench: cannot make the entries\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("entries %ld, peak RSS %ld KiB\n", g_entries, ru.ru_maxrss);
    return 0;
}
