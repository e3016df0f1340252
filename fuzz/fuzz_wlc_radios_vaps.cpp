// libFuzzer target: the reply callbacks of the access points' radios (first
// byte % 3 == 0), virtual access points (1) and the wavemix AP tree (2) over
// arbitrary reply text, into objects emptied after each run.
#include "KRTinfo_object.h"
#include "fuzz_tables.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace krt::wlc {
int fill_connected_ap_radios(const char *body, KRTinfo_err_t *err, void *o) noexcept;
int fill_vaps(const char *body, KRTinfo_err_t *err, void *o) noexcept;
int fill_wlc_wavemix_ap(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}
extern "C" {
int KRTinfo_wlc_connected_ap_radios_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_vaps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_wavemix_ap_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {
char *g_radios;
char *g_vaps;
char *g_ap;
void release()
{
    free(g_radios);
    free(g_vaps);
    free(g_ap);
    krt_fuzz::free_tables();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_radios) {
        g_radios = static_cast<char *>(calloc(1, krt::size_wlc_connected_ap_radios));
        g_vaps = static_cast<char *>(calloc(1, krt::size_wlc_connected_ap_vaps));
        KRTinfo_init_wlc_connected_ap_radios(g_radios, nullptr);
        KRTinfo_init_wlc_connected_ap_vaps(g_vaps, nullptr);
        g_ap = static_cast<char *>(calloc(1, krt::size_wlc_wavemix_ap));
        KRTinfo_init_wlc_wavemix_ap(g_ap, nullptr);
        atexit(release);
    }
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    if (data[0] % 3 == 0) {
        krt::wlc::fill_connected_ap_radios(body.c_str(), &err, g_radios);
        KRTinfo_wlc_connected_ap_radios_gc(g_radios, &err, nullptr);
    } else if (data[0] % 3 == 1) {
        krt::wlc::fill_vaps(body.c_str(), &err, g_vaps);
        KRTinfo_wlc_connected_ap_vaps_gc(g_vaps, &err, nullptr);
    } else {
        // The tree keeps the queried MAC; the reply must name the same AP.
        const uint8_t mac[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 1};
        memcpy(g_ap + 13, mac, sizeof mac);
        krt::wlc::fill_wlc_wavemix_ap(body.c_str(), &err, g_ap);
        KRTinfo_wlc_wavemix_ap_gc(g_ap, &err, nullptr);
    }
    return 0;
}
