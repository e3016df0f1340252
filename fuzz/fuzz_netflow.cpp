// libFuzzer target: the copies of the flow exporter's device records. The
// first byte picks the record (global, per-processor) and, for the
// per-processor one, the entry count; the rest fills the record's bytes.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "traffic/KRTinfo_netflow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" void KRTinfo_init_netflow(void *o, void *parent) noexcept;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static char *nf = [] {
        char *p = static_cast<char *>(calloc(1, krt::size_netflow));
        KRTinfo_init_netflow(p, nullptr);
        return p;
    }();
    const uint8_t pick = data[0];
    ++data;
    --size;
    if (pick & 1) {
        auto rec = std::make_unique<netflow_cpu_stats_ioctl_t>();
        memcpy(rec.get(), data, std::min(size, sizeof *rec));
        krt::netflow::copy_cpu_stats(nf + 268, *rec, static_cast<int>(pick >> 1) - 8);
    } else {
        netflow_stats_ioctl_t rec{};
        memcpy(&rec, data, std::min(size, sizeof rec));
        krt::netflow::copy_stats(nf + 13, rec);
    }
    return 0;
}
