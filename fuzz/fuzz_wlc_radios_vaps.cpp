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
using Fill = int (*)(const char *, KRTinfo_err_t *, void *);
using Gc = int (*)(void *, KRTinfo_err_t *, char *) noexcept;
/* One reply reader and the object it fills, by selector. */
struct Reader {
    uint64_t size;
    KRTinfo_init_fn init;
    Fill fill;
    Gc gc;
    char *o;
};
Reader g_readers[] = {
    {krt::size_wlc_connected_ap_radios, KRTinfo_init_wlc_connected_ap_radios, krt::wlc::fill_connected_ap_radios,
     KRTinfo_wlc_connected_ap_radios_gc, nullptr},
    {krt::size_wlc_connected_ap_vaps, KRTinfo_init_wlc_connected_ap_vaps, krt::wlc::fill_vaps,
     KRTinfo_wlc_connected_ap_vaps_gc, nullptr},
    {krt::size_wlc_wavemix_ap, KRTinfo_init_wlc_wavemix_ap, krt::wlc::fill_wlc_wavemix_ap,
     KRTinfo_wlc_wavemix_ap_gc, nullptr},
    {krt::size_wlc_connected_aps, KRTinfo_init_wlc_connected_aps, krt::wlc::fill_connected_aps,
     KRTinfo_wlc_connected_aps_gc, nullptr},
    {krt::size_wlc_conf_warns, KRTinfo_init_wlc_conf_warns, krt::wlc::fill_conf_warns, KRTinfo_wlc_conf_warns_gc,
     nullptr},
    {krt::size_wlc_clients_auth_count, KRTinfo_init_wlc_clients_auth_count, krt::wlc::fill_wlc_clients_auth_count,
     KRTinfo_wlc_clients_auth_count_gc, nullptr},
};
constexpr unsigned kWavemix = 2;
void release()
{
    for (Reader &r : g_readers)
        free(r.o);
    krt_fuzz::free_tables();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_readers[0].o) {
        for (Reader &r : g_readers) {
            r.o = static_cast<char *>(calloc(1, r.size));
            r.init(r.o, nullptr);
        }
        atexit(release);
    }
    if (size < 1)
        return 0;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    const unsigned which = data[0] % (sizeof g_readers / sizeof g_readers[0]);
    Reader &r = g_readers[which];
    if (which == kWavemix) {
        // The tree keeps the queried MAC; the reply must name the same AP.
        const uint8_t mac[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 1};
        memcpy(r.o + 13, mac, sizeof mac);
    }
    r.fill(body.c_str(), &err, r.o);
    r.gc(r.o, &err, nullptr);
    return 0;
}
