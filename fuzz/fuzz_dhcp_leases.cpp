// libFuzzer target: lease-file text through the DHCP server's block parser
// (IPv4 and IPv6), the DHCP client's block parser and both line filters of
// the rewrite, line by line as the readers feed them.
#include "KRTinfo_object.h"
#include "services/KRTinfo_dhcp.h"

#include <set>
#include <string>
#include <string_view>

namespace {

struct ServerSink : krt::ServerLeaseSink {
    std::set<std::string> keys;
    static std::string key(const network_ip_address_t &a) { return std::string(reinterpret_cast<const char *>(&a), 20); }
    int store(const krt::ServerLease &l) override
    {
        (void)strnlen(l.uid, sizeof l.uid);
        keys.insert(key(l.address));
        return 0;
    }
    void remove(const network_ip_address_t &a) override { keys.erase(key(a)); }
};

struct ClientSink : krt::ClientLeaseSink {
    std::set<std::string> keys;
    bool has(const network_ip_address_t &a) override
    {
        return keys.count(std::string(reinterpret_cast<const char *>(&a), 20)) != 0;
    }
    int store(const krt::ClientLease &l) override
    {
        (void)strnlen(l.routers, sizeof l.routers);
        (void)strnlen(l.dns, sizeof l.dns);
        (void)strnlen(l.domain_name, sizeof l.domain_name);
        keys.insert(std::string(reinterpret_cast<const char *>(&l.address), 20));
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    ServerSink s4, s6;
    ClientSink c;
    krt::ServerLeaseParser p4(false, 1700000000, s4, "fuzz");
    krt::ServerLeaseParser p6(true, 1700000000, s6, "fuzz");
    krt::ClientLeaseParser pc(1700000000, c, "fuzz");
    krt::DbFilterState one, all, one6;
    one.address = "10.0.0.5";
    one6.ipv6 = true;
    one6.address = "fd00::5";
    all.address = "all";
    for (size_t a = 0; a < text.size();) {
        size_t b = text.find('\n', a);
        b = b == std::string_view::npos ? text.size() : b + 1;
        const std::string line(text.substr(a, b - a));
        (void)p4.line(line);
        (void)p6.line(line);
        (void)pc.line(line);
        const std::string z(line.c_str()); /* the filters see a C string */
        (void)krt::drop_one_lease(&one, z.c_str());
        (void)krt::drop_one_lease(&one6, z.c_str());
        (void)krt::drop_all_leases(&all, z.c_str());
        a = b;
    }
    return 0;
}
