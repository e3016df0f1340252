/* The 96-byte record of an OpenVPN server's binary status file, as the
 * tests write it. */
#pragma once

#include <cstdint>

namespace krt_test {

#pragma pack(push, 1)
struct OpenvpnStatus {
    char user[32];
    uint32_t address;
    uint8_t unused[4];
    uint64_t rx_bytes, tx_bytes, rx_packets, tx_packets, rx_errors, tx_errors;
    uint32_t session_id;
    uint8_t unused2[4];
};
#pragma pack(pop)
static_assert(sizeof(OpenvpnStatus) == 96);

} // namespace krt_test
