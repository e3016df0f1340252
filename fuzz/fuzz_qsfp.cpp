// libFuzzer target: the QSFP decoder on arbitrary lower memory and upper page.
#include "tcv.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t lower[TCV_PAGE_SIZE] = {}, upper[TCV_PAGE_SIZE] = {};
    std::memcpy(lower, data, size < sizeof lower ? size : sizeof lower);
    if (size > sizeof lower)
        std::memcpy(upper, data + sizeof lower,
                    size - sizeof lower < sizeof upper ? size - sizeof lower : sizeof upper);
    tcv_info_t rec;
    tcv_init(&rec);
    qsfp_tcv_parse(lower, tcv_ddm_is_supported(lower, 1) ? upper : nullptr, &rec);
    double t;
    std::memcpy(&t, reinterpret_cast<const char *>(&rec) + offsetof(tcv_info_t, temperature), sizeof t);
    if (!std::isfinite(t) || strnlen(rec.vendor_sn, sizeof rec.vendor_sn) == sizeof rec.vendor_sn)
        __builtin_trap();
    return 0;
}
