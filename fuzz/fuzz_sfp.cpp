// libFuzzer target: the SFP decoder on arbitrary A0/A2 pages.
#include "tcv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t a0[TCV_PAGE_SIZE] = {}, a2[TCV_PAGE_SIZE] = {};
    std::memcpy(a0, data, size < sizeof a0 ? size : sizeof a0);
    if (size > sizeof a0)
        std::memcpy(a2, data + sizeof a0, size - sizeof a0 < sizeof a2 ? size - sizeof a0 : sizeof a2);
    tcv_info_t rec;
    tcv_init(&rec);
    sfp_tcv_parse(a0, tcv_ddm_is_supported(a0, 0) ? a2 : nullptr, &rec);
    /* The texts must come out terminated within their fields. */
    if (strnlen(rec.vendor_name, sizeof rec.vendor_name) == sizeof rec.vendor_name ||
        strnlen(rec.vendor_date, sizeof rec.vendor_date) == sizeof rec.vendor_date ||
        strnlen(rec.vendor_rev, sizeof rec.vendor_rev) == sizeof rec.vendor_rev)
        __builtin_trap();
    return 0;
}
