// libFuzzer target: the access-point action parser. The input is the
// host's action text; no controller socket exists under the private root,
// so every request is built (into its 4096-byte buffer) and none is sent.
#include "KRTinfo_object.h"
#include "fuzz_util.h"

#include <string>

extern "C" int KRTinfo_wlc_connected_aps_do(void *o, KRTinfo_err_t *err, char *str) noexcept;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    krt_fuzz::root();
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // the host hands a C string
    KRTinfo_err_t err;
    krt::err_reset(&err);
    char o[KRTINFO_HDR_SIZE] = {};
    KRTinfo_wlc_connected_aps_do(o, &err, text.data());
    return 0;
}
