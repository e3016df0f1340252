// libFuzzer target: the WAN balancer's dump records, one record's bytes in,
// one element out. The first byte picks the record kind and the tree.
#include "KRTinfo_object.h"
#include "fuzz_tables.h"
#include "traffic/KRTinfo_wan.h"

#include <cstring>
#include <vector>

namespace {

template <class Rec>
void one(const uint8_t *data, size_t size, uint64_t elem_size, KRTinfo_init_fn init,
         bool (*fill)(const char *, const Rec &, void *, bool) noexcept, bool ip6)
{
    Rec r;
    memset(&r, 0, sizeof r);
    memcpy(&r, data, size < sizeof r ? size : sizeof r);
    std::vector<char> e(elem_size);
    init(e.data(), nullptr);
    fill("fuzz", r, e.data(), ip6);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    krt_fuzz::build_tables({{krt::size_wan_outbound, KRTinfo_init_wan_outbound},
                            {krt::size_ipv6_wan_outbound, KRTinfo_init_ipv6_wan_outbound},
                            {krt::size_wan_rule, KRTinfo_init_wan_rule},
                            {krt::size_ipv6_wan_rule, KRTinfo_init_ipv6_wan_rule},
                            {krt::size_wan_route, KRTinfo_init_wan_route},
                            {krt::size_ipv6_wan_route, KRTinfo_init_ipv6_wan_route}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool ip6 = data[0] & 1;
    switch ((data[0] >> 1) % 3) {
    case 0:
        one<wlb_outbound_t>(data + 1, size - 1, krt::size_wan_outbound,
                            ip6 ? KRTinfo_init_ipv6_wan_outbound : KRTinfo_init_wan_outbound,
                            krt::wan_outbound_from_record, ip6);
        break;
    case 1:
        one<wlb_rule_t>(data + 1, size - 1, krt::size_wan_rule, ip6 ? KRTinfo_init_ipv6_wan_rule : KRTinfo_init_wan_rule,
                        krt::wan_rule_from_record, ip6);
        break;
    default:
        one<wlb_route_t>(data + 1, size - 1, krt::size_wan_route,
                         ip6 ? KRTinfo_init_ipv6_wan_route : KRTinfo_init_wan_route, krt::wan_route_from_record, ip6);
        break;
    }
    return 0;
}
