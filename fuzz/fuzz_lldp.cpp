// libFuzzer target: the LLDP client's JSON answers. The first byte picks
// the reader (per-port counters, neighbours, local chassis); the rest is
// the JSON text as lldpcli would print it.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "layer2/KRTinfo_lldp.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <string>

extern "C" void KRTinfo_init_lldp(void *o, void *parent) noexcept;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    krt_fuzz::root();
    const unsigned which = data[0] % 3;
    cJSON *json = cJSON_ParseWithLength(reinterpret_cast<const char *>(data + 1), size - 1);
    if (!json)
        return 0;
    static char *lldp = [] {
        char *p = static_cast<char *>(calloc(1, krt::size_lldp));
        KRTinfo_init_lldp(p, nullptr);
        return p;
    }();
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    if (which == 0) {
        KRTinfo_lldp_ifaces_prepare_stat(lldp + 13, json, &err);
        KRTinfo_lldp_ifaces_gc(lldp + 13, &err, nullptr);
    } else if (which == 1) {
        KRTinfo_lldp_neighbor_prepare_json(lldp + 130, json, &err);
        KRTinfo_lldp_neighbors_gc(lldp + 130, &err, nullptr);
    } else {
        krt::lldp::local_chassis_fill(lldp + 2543, json);
    }
    cJSON_Delete(json);
    return 0;
}
