// libFuzzer target: the ARP-inspection counter lines, read in pieces as
// the prepare reads the counter file.
#include "fuzz_util.h"
#include "security/KRTinfo_chains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f)
        return 0;
    krt::arp::read_lines(
        f, "fuzz",
        [](const krt::arp::Line &l, void *) -> int {
            if (strnlen(l.ifname, sizeof l.ifname) >= sizeof l.ifname)
                abort();
            return 0;
        },
        nullptr);
    fclose(f);
    return 0;
}
