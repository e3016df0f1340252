// libFuzzer target: the bridge communities file into the bridges, their
// communities and members, then every element named and the tree freed.
#include "KRTinfo_object.h"
#include "fuzz_util.h"
#include "layer2/KRTinfo_bridges.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<char> o = [] {
        std::vector<char> b(krt::size_bridges);
        KRTinfo_init_bridges(b.data(), nullptr);
        return b;
    }();
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    krt::bridges_fill(o.data(), reinterpret_cast<const char *>(data), size, &err);
    for (size_t i = 0; i < 500; ++i) {
        void *b = krt::slot_get(o.data(), i);
        if (!b)
            continue;
        (void)KRTinfo_bridge_name_get(b);
        void *cs = static_cast<char *>(b) + krt::kBridgeCommunities;
        for (size_t k = 0; k < 2000; ++k)
            if (void *c = krt::slot_get(cs, k))
                (void)KRTinfo_bridge_community_name_get(c);
    }
    char all[] = "all";
    KRTinfo_bridges_gc(o.data(), &err, all);
    return 0;
}
