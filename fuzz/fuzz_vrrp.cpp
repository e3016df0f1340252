// libFuzzer target: the VRRP daemon's state file (whole records as the
// daemon writes them) under a private root, into the instance list and
// the short list the address families use.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "services/KRTinfo_vrrps.h"

#include <vector>

extern "C" {
int KRTinfo_vrrps_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_vrrps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    krt_fuzz::root();
    krt_fuzz::write("/var/cache/vrrp_data", std::string_view(reinterpret_cast<const char *>(data), size));
    static std::vector<char> o = [] {
        std::vector<char> b(krt::size_vrrps);
        KRTinfo_init_vrrps(b.data(), nullptr);
        return b;
    }();
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    KRTinfo_vrrps_prepare(o.data(), &err, nullptr);
    KRTinfo_vrrps_gc(o.data(), &err, nullptr);
    krt::VrrpShortList list;
    const int n = list.load();
    for (int i = 0; i < n; ++i)
        if (const char *name = list.ifname_of(static_cast<uint32_t>(i)))
            (void)strlen(name);
    return 0;
}
