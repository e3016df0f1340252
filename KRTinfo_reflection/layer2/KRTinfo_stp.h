/*
 * KRTinfo_stp.h - spanning tree: the daemon's control records and the
 * calls the tests and fuzzers drive (library-internal).
 */
#ifndef KRTINFO_LAYER2_STP_H
#define KRTINFO_LAYER2_STP_H

#include "KRTinfo.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
/* In front of every request and answer of the daemon's control socket. */
typedef struct mstpd_msg_header_s {
    int32_t cmd;
    int32_t lin;  /* request: input length */
    int32_t lout; /* request: output expected; answer: output that follows */
    int32_t llog; /* request: 255; answer: log text that follows the output */
    int32_t res;
} mstpd_msg_header_t;

typedef struct mstpd_cist_bridge_status_s {
    uint16_t bridge_prio; /* network order */
    uint8_t bridge_mac[6];
    uint32_t time_since_topology_change;
    uint32_t topology_change_count;
    uint8_t topology_change;
    uint8_t unused17[39];
    uint16_t root_prio; /* network order */
    uint8_t root_mac[6];
    uint32_t root_path_cost;
    uint8_t root_port_prio;
    uint8_t unused69;
    uint8_t root_max_age;
    uint8_t root_forward_delay;
    uint8_t bridge_max_age;
    uint8_t bridge_forward_delay;
    uint8_t unused74[2];
    uint32_t transmit_hold_count;
    uint32_t protocol_version;
    uint8_t unused84[20];
    uint32_t message_age;
    uint8_t unused108;
    uint8_t root_hello_time;
    uint8_t bridge_hello_time;
    uint8_t unused111;
    char root_port_name[16];
} mstpd_cist_bridge_status_t;

typedef struct mstpd_cist_port_status_s {
    uint8_t unused0[4];
    uint32_t state;
    uint16_t port_id; /* network order */
    uint8_t unused10[6];
    uint32_t path_cost;
    uint8_t unused20[12];
    uint32_t designated_path_cost;
    uint8_t unused36[4];
    uint16_t bridge_prio; /* network order */
    uint8_t bridge_mac[6];
    uint8_t unused48[4];
    uint8_t fast;
    uint8_t unused53[11];
    uint32_t role;
    uint8_t unused68[36];
    uint32_t bpdu_received;
    uint8_t unused108[4];
    uint32_t bpdu_sent;
    uint8_t unused116[20];
} mstpd_cist_port_status_t;
#pragma pack(pop)

static_assert(sizeof(mstpd_msg_header_t) == 20);
static_assert(sizeof(mstpd_cist_bridge_status_t) == 128);
static_assert(offsetof(mstpd_cist_bridge_status_t, root_prio) == 56);
static_assert(offsetof(mstpd_cist_bridge_status_t, root_path_cost) == 64);
static_assert(offsetof(mstpd_cist_bridge_status_t, root_max_age) == 70);
static_assert(offsetof(mstpd_cist_bridge_status_t, transmit_hold_count) == 76);
static_assert(offsetof(mstpd_cist_bridge_status_t, protocol_version) == 80);
static_assert(offsetof(mstpd_cist_bridge_status_t, message_age) == 104);
static_assert(offsetof(mstpd_cist_bridge_status_t, root_hello_time) == 109);
static_assert(offsetof(mstpd_cist_bridge_status_t, root_port_name) == 112);
static_assert(sizeof(mstpd_cist_port_status_t) == 136);
static_assert(offsetof(mstpd_cist_port_status_t, path_cost) == 16);
static_assert(offsetof(mstpd_cist_port_status_t, designated_path_cost) == 32);
static_assert(offsetof(mstpd_cist_port_status_t, bridge_prio) == 40);
static_assert(offsetof(mstpd_cist_port_status_t, fast) == 52);
static_assert(offsetof(mstpd_cist_port_status_t, role) == 64);
static_assert(offsetof(mstpd_cist_port_status_t, bpdu_received) == 104);
static_assert(offsetof(mstpd_cist_port_status_t, bpdu_sent) == 112);

enum : int32_t {
    MSTPD_CMD_BRIDGE_STATUS = 101,
    MSTPD_CMD_PORT_STATUS = 105,
    MSTPD_CMD_VIRTUAL_BRIDGE_STATUS = 124,
    MSTPD_CMD_VIRTUAL_PORT_STATUS = 125,
};

extern "C" {
int KRTinfo_get_stp_bridge_from_mstpd(void *bridge, const char *ifname, const char *vrf) noexcept;
int KRTinfo_get_stp_virtual_bridge_from_mstpd(void *bridge) noexcept;
int KRTinfo_get_stp_bridge_iface_from_mstpd(void *iface, int fd, uint32_t bridge_ifindex,
                                            uint32_t port_ifindex) noexcept;
int KRTinfo_get_stp_virtual_bridge_iface_from_mstpd(void *iface, int fd, uint32_t bridge_ifindex,
                                                    uint32_t port_ifindex) noexcept;
int KRTinfo_stp_bridges_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_stp_bridges_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_stp_bridges_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_stp_bridges_filter_init(void *filter, char *str) noexcept;
int KRTinfo_stp_bridges_filter_is_filtered_object(void *filter, void *o) noexcept;
int KRTinfo_stp_ifaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_stp_ifaces_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_stp_ifaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_stp_ifaces_filter_init(void *filter, char *str) noexcept;
int KRTinfo_stp_ifaces_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_stp_bridge_name_get(void *o) noexcept;
char *KRTinfo_stp_iface_name_get(void *o) noexcept;
}

namespace krt {
/* Offsets the tests read. */
inline constexpr uint64_t kStpBridgesCount = 4021, kStpIfacesCount = 32013, kStpIfaces = 4038;
/* The daemon instance's abstract name: ".mstp_server_<instance>". */
inline constexpr const char *kMstpdPrefix = ".mstp_server";
/* The answer decoder of the exchange: the received datagram (n bytes of
 * header, out and log as they were scattered) checked against the request.
 * 0, -1 (traced), or -2 with the daemon's log text in log[256]. */
int mstpd_answer_check(const mstpd_msg_header_t &h, long n, bool truncated, int32_t cmd, int32_t out_len,
                       char *log) noexcept;
/* One exchange over an open connection: 0, -1, or -2 (log text). */
int send_message_to_mstpd(int fd, int32_t cmd, const void *in, int32_t in_len, void *out, int32_t out_len,
                          char *log) noexcept;
/* The connection to the instance `name` ("1": the default) in the calling
 * thread's namespace; -1 when it cannot be had. */
int open_connect_to_mstpd(const char *name) noexcept;
/* The daemon's bridge and port status records into a stp_bridge element
 * (with the root port's name as the daemon gave it) and a stp_iface one. */
void stp_bridge_status_convert(void *b, const mstpd_cist_bridge_status_t &s, const char *root_port_name) noexcept;
void stp_port_status_convert(void *i, const mstpd_cist_port_status_t &s) noexcept;
} // namespace krt

#endif
