// libFuzzer target: the reply callbacks of the access points' radios (first
// byte even) and virtual access points (odd) over arbitrary reply text,
// into containers emptied after each run.
#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <cstdlib>
#include <string>

namespace krt::wlc {
int fill_connected_ap_radios(const char *body, KRTinfo_err_t *err, void *o) noexcept;
int fill_vaps(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}
extern "C" {
int KRTinfo_wlc_connected_ap_radios_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_vaps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {
char *g_radios;
char *g_vaps;
void release()
{
    // The descriptors' tables, as KRTinfo_fini frees them.
    for (auto *f : {KRTinfo_wlc_connected_ap_radios_reflection_init, KRTinfo_wlc_connected_ap_radio_reflection_init,
                    KRTinfo_wlc_connected_ap_vaps_reflection_init, KRTinfo_wlc_connected_ap_vap_reflection_init})
        KRTobject_reflection_clear(f());
    free(g_radios);
    free(g_vaps);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_radios) {
        g_radios = static_cast<char *>(calloc(1, krt::size_wlc_connected_ap_radios));
        g_vaps = static_cast<char *>(calloc(1, krt::size_wlc_connected_ap_vaps));
        KRTinfo_init_wlc_connected_ap_radios(g_radios, nullptr);
        KRTinfo_init_wlc_connected_ap_vaps(g_vaps, nullptr);
        atexit(release);
    }
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    if (data[0] % 2 == 0) {
        krt::wlc::fill_connected_ap_radios(body.c_str(), &err, g_radios);
        KRTinfo_wlc_connected_ap_radios_gc(g_radios, &err, nullptr);
    } else {
        krt::wlc::fill_vaps(body.c_str(), &err, g_vaps);
        KRTinfo_wlc_connected_ap_vaps_gc(g_vaps, &err, nullptr);
    }
    return 0;
}
