/*
 * KRTinfo_zeph.h - the IPC-hub connection, its three send paths and the
 * requests the families send through it (library-internal; the host entry
 * points are exported and declared in KRTinfo.h).
 */
#ifndef KRTINFO_CORE_ZEPH_H
#define KRTINFO_CORE_ZEPH_H

#include "KRTinfo.h"
#include "zeph.h"

#include <cstddef>
#include <cstdint>

namespace krt {
/* Destination services. */
constexpr uint8_t kZephPeerService = 1;
constexpr uint8_t kZephCfgMgr = 3;
constexpr uint8_t kZephEnvMgr = 23;
constexpr uint8_t kZephIfMgr = 24;
constexpr uint8_t kZephBrasd = 27;

constexpr uint32_t kZephMagic1 = 0x00010101;
constexpr uint32_t kZephMagic2 = 0x12345678;

/* Commands. */
constexpr uint16_t kCmdCfgMgrObjGet = 0x1400;
constexpr uint16_t kCmdBrasSessions = 0x1431;
constexpr uint16_t kCmdBrasServices = 0x1432;
constexpr uint16_t kCmdBrasClearSession = 0x1433;
constexpr uint16_t kCmdBrasClearVrf = 0x1434;
constexpr uint16_t kCmdBrasRadius = 0x1436;
constexpr uint16_t kCmdBrasSessionsCount = 0x1437;
constexpr uint16_t kCmdBrasServicesCount = 0x1438;
constexpr uint16_t kCmdBrasSync = 0x143A;
constexpr uint16_t kCmdEnvMgrSmart = 0x1465;
constexpr uint16_t kCmdIfMgrIfStats = 0x146F;
constexpr uint16_t kCmdIfMgrTunnelStats = 0x1470;
constexpr uint16_t kCmdIfMgrMultilinks = 0x1471;
constexpr uint16_t kCmdPeerIsActive = 0x1322;

/* Record sizes of the replies. */
constexpr size_t kBrasSyncSize = 73;
constexpr size_t kBrasServiceSize = 583;
constexpr size_t kBrasSessionSize = 630;
constexpr size_t kBrasSessionsCountSize = 25;
constexpr size_t kBrasServiceCountSize = 244;
constexpr size_t kBrasRadiusServerSize = 99;
constexpr size_t kHddSmartSize = 2909;

/* Where the two ends of the hub connection live (taken under KRTINFO_ROOT). */
constexpr const char *kZephClientPath = "/var/sockets/zeph_krtinfo.sock.ipchub_client";
constexpr const char *kZephHubPath = "/var/sockets/zeph_ipchub.sock";
/* Connection attempts at start-up, one second apart. */
constexpr int kZephConnectAttempts = 7;
} // namespace krt

extern "C" {
/* The IPC clients' and the worker's calls are interfaces of the library. */
#pragma GCC visibility push(default)

typedef struct KRTinfo_if_mgr_reply_s {
    void *data;      /* heap copy of the reply payload (the caller frees it) */
    uint32_t length; /* its length in bytes */
} KRTinfo_if_mgr_reply_t;

/* Send paths. The locked ones return 0 or 1 and own *reply on success. */
int KRTinfo_brasd_send(int timeout_s, uint16_t cmd, void **reply, const void *payload,
                       uint32_t payload_length) noexcept;
int KRTinfo_ipchub_send(const zeph_msg_header_t *header, int timeout_s, void **reply,
                        const void *payload) noexcept;
int KRTinfo_send_zeph_msg_to_xxx(uint16_t cmd, const void *payload, uint32_t payload_length,
                                 int timeout_ms, void **reply, uint8_t destination,
                                 uint8_t kind) noexcept;

/* Requests. */
int KRTinfo_cfgmgr_get_bridge(int timeout_ms, void **bridge, int bridge_number) noexcept;
int KRTinfo_bras_get_sync(int timeout_s, void *sync) noexcept;
int KRTinfo_bras_get_services(int timeout_s, void **services, const void *filter,
                              uint32_t filter_length) noexcept;
int KRTinfo_bras_get_sessions(int32_t *sessions_count, int timeout_s, void **sessions,
                              const void *filter, uint32_t filter_length) noexcept;
int KRTinfo_bras_get_sessions_count(int timeout_s, void *counts, const void *filter,
                                    uint32_t filter_length) noexcept;
int KRTinfo_bras_get_services_count(int32_t *count, int timeout_s, void **services_count,
                                    const void *filter, uint32_t filter_length) noexcept;
int KRTinfo_bras_get_radius_servers(int32_t *radius_servers_count, int timeout_s,
                                    void **radius_servers, const void *filter,
                                    uint32_t filter_length) noexcept;
int KRTinfo_bras_clear_session(int timeout_s, const void *session) noexcept;
int KRTinfo_bras_clear_sessions(int timeout_s, const char *vrf_instance) noexcept;
int KRTinfo_envmgr_get_smart(void **hdds_data_out, int32_t *devices_cnt_out) noexcept;
int KRTinfo_if_mgr_get_data(uint16_t cmd, int timeout_s, KRTinfo_if_mgr_reply_t *reply,
                            const void *payload, uint32_t payload_length) noexcept;
int KRTinfo_if_mgr_get_ifstats(int is_iface, int timeout_s, KRTinfo_if_mgr_reply_t *reply) noexcept;
#pragma GCC visibility pop
}

#endif
