// libFuzzer target: the kernel's IP/ICMP statistics files (/proc/net/snmp,
// netstat, snmp6 and one dev_snmp6 file, then the IPv6 forwarding and
// default hop-limit files) under a private root. The input's zero bytes
// separate the files; without a fifth or sixth part those two hold "1" and
// "64".
#include "KRTinfo_object.h"
#include "fuzz_util.h"

#include <vector>

extern "C" {
int KRTinfo_netinfo_ip_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_ip_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_interfaces_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_icmp_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_icmp_ipv6_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

template <class Init> std::vector<char> record(size_t size, Init init)
{
    std::vector<char> b(size);
    init(b.data(), nullptr);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    krt_fuzz::root();
    const auto parts = krt_fuzz::split(data, size, '\0', 4);
    /* A fifth and sixth part replace the forwarding and hop-limit files. */
    krt_fuzz::write("/proc/sys/net/ipv6/conf/all/forwarding", parts.size() > 4 ? parts[4] : "1\n");
    krt_fuzz::write("/proc/sys/net/ipv6/conf/default/hop_limit", parts.size() > 5 ? parts[5] : "64\n");
    krt_fuzz::write("/proc/net/snmp", parts[0]);
    krt_fuzz::write("/proc/net/netstat", parts[1]);
    krt_fuzz::write("/proc/net/snmp6", parts[2]);
    krt_fuzz::write("/proc/net/dev_snmp6/gi1_0_1", parts[3]);

    KRTinfo_err_t err{};
    krt::err_reset(&err);
    auto ip = record(krt::size_netinfo_ip_stats, KRTinfo_init_netinfo_ip_stats);
    KRTinfo_netinfo_ip_stats_prepare(ip.data(), &err, nullptr);
    auto ip6 = record(krt::size_netinfo_ip_ipv6_stats, KRTinfo_init_netinfo_ip_ipv6_stats);
    KRTinfo_netinfo_ip_ipv6_stats_prepare(ip6.data(), &err, nullptr);
    auto icmp = record(krt::size_netinfo_icmp_stats, KRTinfo_init_netinfo_icmp_stats);
    KRTinfo_netinfo_icmp_stats_prepare(icmp.data(), &err, nullptr);
    auto icmp6 = record(krt::size_netinfo_icmp_ipv6_stats, KRTinfo_init_netinfo_icmp_ipv6_stats);
    KRTinfo_netinfo_icmp_ipv6_stats_prepare(icmp6.data(), &err, nullptr);
    static auto ifs = record(krt::size_netinfo_interfaces_stats, KRTinfo_init_netinfo_interfaces_stats);
    KRTinfo_netinfo_interfaces_stats_prepare(ifs.data(), &err, nullptr);
    KRTinfo_netinfo_interfaces_stats_gc(ifs.data(), &err, nullptr);
    return 0;
}
