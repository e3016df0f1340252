// libFuzzer target: the reply callbacks of the access points' radios (first
// byte % 6 == 0), virtual access points (1), the wavemix AP tree (2), the
// connected access points (3), the configuration warnings (4) and the
// client counts by authentication type (5) over arbitrary reply text, into
// objects emptied after each run.
#include "KRTinfo_object.h"
#include "fuzz_tables.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace krt::wlc {
int fill_connected_ap_radios(const char *body, KRTinfo_err_t *err, void *o) noexcept;
int fill_vaps(const char *body, KRTinfo_err_t *err, void *o) noexcept;
int fill_wlc_wavemix_ap(const char *body, KRTinfo_err_t *err, void *o) noexcept;
int fill_connected_aps(const char *body, KRTinfo_err_t *err, void *o);
int fill_conf_warns(const char *body, KRTinfo_err_t *err, void *o);
int fill_wlc_clients_auth_count(const char *body, KRTinfo_err_t *err, void *auth_count);
}
extern "C" {
int KRTinfo_wlc_connected_ap_radios_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_ap_vaps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_wavemix_ap_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_connected_aps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_conf_warns_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_wlc_clients_auth_count_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {
char *g_radios;
char *g_vaps;
char *g_ap;
char *g_aps;
char *g_warns;
char *g_auth;
void release()
{
    free(g_radios);
    free(g_vaps);
    free(g_ap);
    free(g_aps);
    free(g_warns);
    free(g_auth);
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
        g_aps = static_cast<char *>(calloc(1, krt::size_wlc_connected_aps));
        KRTinfo_init_wlc_connected_aps(g_aps, nullptr);
        g_warns = static_cast<char *>(calloc(1, krt::size_wlc_conf_warns));
        KRTinfo_init_wlc_conf_warns(g_warns, nullptr);
        g_auth = static_cast<char *>(calloc(1, krt::size_wlc_clients_auth_count));
        KRTinfo_init_wlc_clients_auth_count(g_auth, nullptr);
        atexit(release);
    }
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    const unsigned which = data[0] % 6;
    if (which == 0) {
        krt::wlc::fill_connected_ap_radios(body.c_str(), &err, g_radios);
        KRTinfo_wlc_connected_ap_radios_gc(g_radios, &err, nullptr);
    } else if (which == 1) {
        krt::wlc::fill_vaps(body.c_str(), &err, g_vaps);
        KRTinfo_wlc_connected_ap_vaps_gc(g_vaps, &err, nullptr);
    } else if (which == 3) {
        krt::wlc::fill_connected_aps(body.c_str(), &err, g_aps);
        KRTinfo_wlc_connected_aps_gc(g_aps, &err, nullptr);
    } else if (which == 4) {
        krt::wlc::fill_conf_warns(body.c_str(), &err, g_warns);
        KRTinfo_wlc_conf_warns_gc(g_warns, &err, nullptr);
    } else if (which == 5) {
        krt::wlc::fill_wlc_clients_auth_count(body.c_str(), &err, g_auth);
        KRTinfo_wlc_clients_auth_count_gc(g_auth, &err, nullptr);
    } else {
        // The tree keeps the queried MAC; the reply must name the same AP.
        const uint8_t mac[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 1};
        memcpy(g_ap + 13, mac, sizeof mac);
        krt::wlc::fill_wlc_wavemix_ap(body.c_str(), &err, g_ap);
        KRTinfo_wlc_wavemix_ap_gc(g_ap, &err, nullptr);
    }
    return 0;
}
