// The server-lease prepare on generated databases of 500,000 and 1,000,000
// leases (the server's own form, about 10 lines each) against a getline
// scan that only counts lines (the floor); and one lease's clear against a
// plain copy of the file. Each figure is taken several times, the floor
// and the measured step side by side, and the medians are compared.
// Usage: dhcp_bench [LEASES [ROUNDS]]
#include "KRTinfo_object.h"
#include "lh.h"
#include "services/KRTinfo_dhcp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
int KRTinfo_dhcp_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dhcp_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void generate(const std::string &path, size_t n)
{
    FILE *f = fopen(path.c_str(), "w");
    fprintf(f, "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
               "authoring-byte-order little-endian;\n\n");
    for (size_t i = 0; i < n; ++i)
        fprintf(f,
                "lease 10.%zu.%zu.%zu {\n  starts 6 2026/12/26 07:43:55;\n  ends 4 2099/01/01 00:00:00;\n"
                "  cltt 6 2026/12/26 07:43:55;\n  binding state active;\n  next binding state free;\n"
                "  rewind binding state free;\n  hardware ethernet 36:ca:2b:%02zx:%02zx:%02zx;\n"
                "  uid \"\\0016\\312+\\315\\227\\237\";\n  client-hostname \"peer-%zu\";\n}\n",
                (i >> 16) & 255, (i >> 8) & 255, i & 255, (i >> 16) & 255, (i >> 8) & 255, i & 255, i);
    fclose(f);
}

double floor_scan(const std::string &path)
{
    const auto t0 = Clock::now();
    FILE *f = fopen(path.c_str(), "r");
    char *line = nullptr;
    size_t cap = 0, lines = 0;
    while (getline(&line, &cap, f) >= 0)
        ++lines;
    free(line);
    fclose(f);
    const double ms = ms_since(t0);
    if (lines == 0)
        fprintf(stderr, "empty\n");
    return ms;
}

double prepare(void *o, size_t n)
{
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    char q[] = "ipv4 all";
    const auto t0 = Clock::now();
    const int rc = KRTinfo_dhcp_leases_prepare(o, &err, q);
    const double ms = ms_since(t0);
    size_t got = 0;
    while (got < n + 1 && krt::slot_get(o, got))
        ++got;
    if (rc != 0 || got != n)
        fprintf(stderr, "prepare gave %d with %zu elements\n", rc, got);
    KRTinfo_dhcp_leases_gc(o, &err, nullptr);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const size_t big = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    char dir[] = "/tmp/krt_dhcp_bench_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("KRTINFO_ROOT", dir, 1);
    std::filesystem::create_directories(std::string(dir) + "/var/db");
    std::filesystem::create_directories(std::string(dir) + "/tmp");
    const std::string db = std::string(dir) + "/var/db/dhcpd.leases";
    void *o = calloc(1, krt::size_dhcp_leases);
    KRTinfo_init_dhcp_leases(o, nullptr);
    if (getenv("DHCP_BENCH_PREPARE_ONLY")) {
        generate(db, big);
        for (int round = 0; round < rounds; ++round)
            printf("%zu leases: prepare %.0f ms\n", big, prepare(o, big));
        std::filesystem::remove_all(dir);
        return 0;
    }
    for (size_t n : {big / 2, big}) {
        generate(db, n);
        std::vector<double> fs, ps;
        for (int round = 0; round < rounds; ++round) {
            const double f = floor_scan(db), p = prepare(o, n);
            fs.push_back(f);
            ps.push_back(p);
            printf("%zu leases: prepare %.0f ms, getline floor %.0f ms, ratio %.2f\n", n, p, f, p / f);
        }
        printf("%zu leases: median prepare %.0f ms, median floor %.0f ms, ratio of medians %.2f\n", n, median(ps),
               median(fs), median(ps) / median(fs));
    }
    // one lease's clear against a plain copy of the file
    const std::string copy = std::string(dir) + "/tmp/plain";
    std::vector<double> cs, rs;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        lh_fast_copy_file(db.c_str(), copy.c_str(), 0, 1);
        const double c = ms_since(t0);
        std::filesystem::remove(copy);
        char address[32];
        snprintf(address, sizeof address, "10.0.0.%d", 5 + round);
        t0 = Clock::now();
        const int rc = dhcp_db_parser(1, "", krt::drop_one_lease, address);
        const double r = ms_since(t0);
        cs.push_back(c);
        rs.push_back(r);
        printf("clear of one lease in %zu: %.0f ms (rc %d), plain copy %.0f ms, ratio %.2f\n", big, r, rc, c, r / c);
    }
    printf("clear of one lease in %zu: median %.0f ms, median plain copy %.0f ms, ratio of medians %.2f\n", big,
           median(rs), median(cs), median(rs) / median(cs));
    free(o);
    std::filesystem::remove_all(dir);
    return 0;
}
