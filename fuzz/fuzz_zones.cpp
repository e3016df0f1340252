// libFuzzer target: the zones file of the zone composition, and the zone
// table it fills read into the zone interfaces.
#include "fuzz_util.h"
#include "nlapi_zones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *z = static_cast<nlapi_zones_t *>(calloc(1, sizeof(nlapi_zones_t)));
    const int n = nlapi_zones_parse(reinterpret_cast<const char *>(data), size, z);
    if (n > NLAPI_ZONES_MAX + 1)
        abort();
    for (int i = 0; i < n && i < NLAPI_ZONES_MAX; ++i) {
        if (z->zone[i].count > NLAPI_ZONE_IFACES_MAX || z->zone[i].name[63] != '\0')
            abort();
        for (uint32_t k = 0; k < z->zone[i].count; ++k)
            if (z->zone[i].ifaces[k][31] != '\0')
                abort();
        memset(&z->zone[i], 0, sizeof z->zone[i]);
    }
    return 0;
}
