// libFuzzer target: a spanning-tree daemon's answer datagram as the
// exchange scatters it (header, the expected output, a 256-byte log), then
// checked against a bridge status request.
#include "layer2/KRTinfo_stp.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mstpd_msg_header_t h{};
    mstpd_cist_bridge_status_t out{};
    char log[256] = "";
    size_t left = size;
    const uint8_t *p = data;
    const size_t nh = left < sizeof h ? left : sizeof h;
    memcpy(&h, p, nh);
    p += nh;
    left -= nh;
    const size_t no = left < sizeof out ? left : sizeof out;
    memcpy(&out, p, no);
    p += no;
    left -= no;
    const size_t nl = left < sizeof log ? left : sizeof log;
    memcpy(log, p, nl);
    const int rc = krt::mstpd_answer_check(h, static_cast<long>(nh + no + nl), size > nh + no + nl,
                                           MSTPD_CMD_BRIDGE_STATUS, sizeof out, log);
    if (rc == -2 && strnlen(log, sizeof log) >= sizeof log)
        __builtin_trap();
    return 0;
}
