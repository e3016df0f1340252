// libFuzzer target: the state-sync service's replies (instance list and
// statistics record) as the common info library's client reads them.
#include "KRTinfo_common_failover.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char(*list)[32] = nullptr;
    uint32_t count = 0;
    if (KRTinfo_common_firewall_failover_read_instances(data, size, &list, &count) == 0) {
        for (uint32_t i = 0; i < count; ++i)
            if (strnlen(list[i], 32) > 31)
                abort();
        free(list);
    }
    unsigned char element[207] = {};
    KRTinfo_common_firewall_failover_read_stats(data, size, element);
    return 0;
}
