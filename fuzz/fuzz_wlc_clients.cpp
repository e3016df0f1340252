// libFuzzer target: the wireless clients' reply callback over arbitrary
// reply text, into a container that is emptied after each run.
#include "KRTinfo_object.h"
#include "fuzz_tables.h"

#include <cstdlib>
#include <string>

namespace krt::wlc {
int fill_connected_ap_clients(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}
extern "C" int KRTinfo_wlc_connected_ap_clients_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char *o = [] {
        char *p = static_cast<char *>(calloc(1, krt::size_wlc_connected_ap_clients));
        KRTinfo_init_wlc_connected_ap_clients(p, nullptr);
        atexit(krt_fuzz::free_tables);
        return p;
    }();
    const std::string body(reinterpret_cast<const char *>(data), size);
    KRTinfo_err_t err;
    krt::err_reset(&err);
    krt::wlc::fill_connected_ap_clients(body.c_str(), &err, o);
    KRTinfo_wlc_connected_ap_clients_gc(o, &err, nullptr);
    return 0;
}
