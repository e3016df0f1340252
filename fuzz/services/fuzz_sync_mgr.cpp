// libFuzzer target: the sync manager's status text into module records,
// and the records read back as the objects read them (bounded texts,
// neighbour entries within the record).
#include "KRTinfo_sync_mgr.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<sync_mgr_module_t> out(4);
    size_t total = 0;
    const int n = KRTinfo_sync_mgr_parse(reinterpret_cast<const char *>(data), size, out.data(), out.size(), &total);
    for (int i = 0; i < n; ++i) {
        const sync_mgr_module_t &m = out[static_cast<size_t>(i)];
        volatile size_t sink = strnlen(m.name, sizeof m.name) + strnlen(m.reason, sizeof m.reason);
        for (uint32_t k = 0; k < m.neighbors_count && k < KRTINFO_SYNC_MGR_NEIGHBORS; ++k)
            sink = sink + strnlen(m.neighbors[k].reason, sizeof m.neighbors[k].reason);
        (void)sink;
    }
    return 0;
}
