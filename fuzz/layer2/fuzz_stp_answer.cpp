// libFuzzer target: a spanning-tree daemon's answer datagram as the
// exchange scatters it (header, the expected output, a 256-byte log), then
// checked against a bridge status request; an answer that passes is read
// into a bridge element, and its output bytes as a port status into a port
// element.
#include "KRTinfo_object.h"
#include "fuzz_tables.h"
#include "layer2/KRTinfo_stp.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    krt_fuzz::build_tables({{krt::size_stp_bridges, KRTinfo_init_stp_bridges}});
    return 0;
}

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
    if (rc == 0) {
        std::vector<char> b(krt::size_stp_bridge), i(krt::size_stp_iface);
        KRTinfo_init_stp_bridge(b.data(), nullptr);
        KRTinfo_init_stp_iface(i.data(), nullptr);
        krt::stp_bridge_status_convert(b.data(), out, out.root_port_name);
        mstpd_cist_port_status_t port{};
        memcpy(&port, data + nh, std::min(no, sizeof port));
        krt::stp_port_status_convert(i.data(), port);
    }
    return 0;
}
