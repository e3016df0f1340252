// libFuzzer target: the IPC families' reply readers. The first byte picks
// the reader (interface statistics, tunnel statistics, multilinks, disk
// SMART records); the rest is the manager's reply.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "interfaces/KRTinfo_if_blocks.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
int KRTinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_tunnels_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_multilinks_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_hdds_smart_data_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

constexpr size_t kSmartRecord = krt::size_hdd_smart_data;

struct Reader {
    uint64_t size;
    KRTinfo_init_fn init;
    int (*gc)(void *, KRTinfo_err_t *, char *) noexcept;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Reader readers[] = {
        {krt::size_interfaces_stats, KRTinfo_init_interfaces_stats, KRTinfo_interfaces_stats_gc},
        {krt::size_tunnels_stats, KRTinfo_init_tunnels_stats, KRTinfo_tunnels_stats_gc},
        {krt::size_multilinks, KRTinfo_init_multilinks, KRTinfo_multilinks_gc},
        {krt::size_hdds_smart_data, KRTinfo_init_hdds_smart_data, KRTinfo_hdds_smart_data_gc},
    };
    const unsigned which = data[0] % 4;
    ++data;
    --size;
    const Reader &r = readers[which];
    std::vector<char> o(r.size);
    r.init(o.data(), nullptr);
    /* The reply as the hub hands it over: its own heap block, no larger. */
    void *reply = malloc(size ? size : 1);
    if (!reply)
        return 0;
    std::memcpy(reply, data, size);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    switch (which) {
    case 0: krt::interfaces_stats_fill(o.data(), reply, size, &err); break;
    case 1: krt::tunnels_stats_fill(o.data(), reply, size, &err); break;
    case 2: krt::multilinks_fill(o.data(), reply, size, &err); break;
    default: krt::hdds_smart_data_fill(o.data(), reply, size / kSmartRecord, &err); break;
    }
    free(reply);
    r.gc(o.data(), &err, nullptr);
    return 0;
}
