// libFuzzer target: the IPsec vici walkers over message trees built from
// arbitrary bytes (swanctl's raw form), as list-conn and list-sa events,
// then the DMVPN renaming over what they made.
#include "KRTinfo_object.h"
#include "krt_fake_vici.h"
#include "security/KRTinfo_ipsec.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static krt_fake_vici::Install fake;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const krt_fake_vici::Node tree = krt_fake_vici::parse(text);
    KRTinfo_ipsec_info_t *conns = krt::ipsec_info_alloc(KRTINFO_IPSEC_CONNS_MAX, "1");
    KRTinfo_ipsec_info_t *sas = krt::ipsec_info_alloc(KRTINFO_IPSEC_SAS_MAX, "1");
    if (conns && sas) {
        krt_fake_vici::deliver(KRTinfo_ipsec_list_conn, conns, tree);
        krt_fake_vici::deliver(KRTinfo_ipsec_list_sa, sas, tree);
        for (uint32_t i = 0; i < sas->count; ++i)
            if (auto *sa = static_cast<ipsec_sa_t *>(sas->records[i]))
                (void)strnlen(sa->name, sizeof sa->name);
    }
    krt::ipsec_info_free(conns);
    krt::ipsec_info_free(sas);
    return 0;
}
