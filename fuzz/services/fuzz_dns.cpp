// libFuzzer target: the DNS recursor's reply texts into the positive
// cache, the negative cache and the forwarders. Input: the query text, a
// NUL, then the reply; the first byte of the query picks the table.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "services/KRTinfo_dns.h"

#include <string>
#include <vector>

namespace {
// Zero-filled storage for one object, initialised without a parent and paired with the gc function
// that matches its type.
struct Table {
    std::vector<char> mem;
    int (*gc)(void *, KRTinfo_err_t *, char *);
    Table(uint64_t size, KRTinfo_init_fn init, int (*g)(void *, KRTinfo_err_t *, char *)) : mem(size), gc(g)
    {
        init(mem.data(), nullptr);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Table records(krt::size_dns_records, KRTinfo_init_dns_records, KRTinfo_dns_records_gc);
    static Table negative(krt::size_dns_negative_records, KRTinfo_init_dns_negative_records,
                          KRTinfo_dns_negative_records_gc);
    static Table servers(krt::size_dns_servers, KRTinfo_init_dns_servers, KRTinfo_dns_servers_gc);
    const auto parts = krt_fuzz::split(data, size, '\0', 2);
    std::string query(parts[0]);
    // The reply starts after the first NUL: for 3 query bytes, a NUL and 3 more, offset 4 and
    // length 3. Without a NUL the offset is clamped to size and the reply is empty.
    const std::string_view rest(reinterpret_cast<const char *>(data) + std::min(size, parts[0].size() + 1),
                                size - std::min(size, parts[0].size() + 1));
    std::string reply(rest);
    // The cast keeps the remainder non-negative: byte 0xFF gives 255 % 3 = 0, while a signed -1
    // would fall through to servers.
    const int which = query.empty() ? 0 : static_cast<unsigned char>(query[0]) % 3;
    if (!query.empty())
        query.erase(0, 1);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    bool full = false;
    Table &t = which == 0 ? records : which == 1 ? negative : servers;
    if (which == 0)
        KRTinfo_dns_records_parse_records_data(reply.data(), t.mem.data(), query.data(), &err, &full);
    else if (which == 1)
        KRTinfo_dns_negative_records_parse_negative_records_data(reply.data(), t.mem.data(), query.data(), &err,
                                                                 &full);
    else
        KRTinfo_dns_servers_parse_servers_data(reply.data(), t.mem.data(), &err);
    char all[] = "all";
    // The tables are static, so entries left by one input could otherwise affect the next and a
    // failure might not reproduce from its input alone.
    t.gc(t.mem.data(), &err, all);
    return 0;
}
