/*
 * The IPC-hub connection (one socket and one mutex for the process), its
 * send paths, and the requests to the configuration manager, the BRAS
 * daemon, the environment manager, the interface manager and the peer
 * service.
 */
#include "KRTinfo_zeph.h"
#include "KRTinfo_object.h"

#include "KRTconfig.h"
#include "lh.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/* The hub socket; -1 while closed. Written only with g_mutex held, so an
 * exchange never sees its descriptor closed under it. */
std::atomic<int> g_socket{-1};
/* Serialises every exchange on the hub socket. Statically initialised and
 * never destroyed, so a request before start-up or after shut-down fails
 * in the transport instead of touching a destroyed lock. */
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

using krt::Trace;

void entry_trace(const char *func)
{
    krt::trace_plain(Trace::Reflection, "<%s>", func);
}

int ms_of_seconds(int timeout_s)
{
    if (timeout_s <= 0)
        return 0;
    return timeout_s > INT_MAX / 1000 ? INT_MAX : timeout_s * 1000;
}

zeph_msg_header_t make_header(uint16_t cmd, uint8_t kind, uint8_t dst, uint8_t unit, uint32_t magic1,
                              uint32_t length, uint32_t magic2)
{
    zeph_msg_header_t h;
    memset(&h, 0, sizeof h);
    h.cmd = cmd;
    h.kind = kind;
    h.dst = dst;
    h.unit = unit;
    h.magic1 = magic1;
    h.length = length;
    h.magic2 = magic2;
    return h;
}

/* The transport's reply block: 52 header bytes and then `length` bytes. */
uint32_t reply_length(const void *reply)
{
    uint32_t len;
    memcpy(&len, static_cast<const char *>(reply) + offsetof(zeph_msg_header_t, length), sizeof len);
    return len;
}
uint8_t reply_rcode(const void *reply)
{
    return static_cast<const uint8_t *>(reply)[offsetof(zeph_msg_header_t, rcode)];
}
const char *reply_payload(const void *reply)
{
    return static_cast<const char *>(reply) + ZEPH_HEADER_SIZE;
}

/* Takes g_mutex, waiting at most budget_ms in 100-ms steps and feeding the
 * watchdog each second of waiting. 0 locked, 1 not. */
int lock_bounded(const char *tag, long budget_ms)
{
    long waited = 0;
    for (;;) {
        int rc = pthread_mutex_trylock(&g_mutex);
        if (rc == 0)
            return 0;
        if (rc != EBUSY) {
            krt::trace(Trace::Debug, tag, "pthread_mutex_trylock error %d", rc);
            return 1;
        }
        krt::trace(Trace::Debug, tag, "mutex are busy");
        waited += 100;
        usleep(100000);
        if (waited % 1000 == 0)
            KRTinfo_wd_fn_call();
        if (waited >= budget_ms) {
            krt::trace(Trace::Debug, tag, "pthread_mutex_trylock timeout");
            return 1;
        }
    }
}

/* The locked exchange of the BRAS-daemon and hub sends. */
int locked_exchange(const char *tag, const zeph_msg_header_t *header, int timeout_s, void **reply,
                    const void *payload)
{
    if (!reply) {
        krt::log_ptr_null(tag, __LINE__, "reply");
        return 1;
    }
    *reply = nullptr;
    long budget = static_cast<long>(timeout_s / 2) * 1000;
    if (lock_bounded(tag, budget) != 0)
        return 1;
    krt::trace(Trace::Reflection, tag, "mutex are locked");
    int rc = send_message_to_server_wd(g_socket.load(), header, payload, reply, ms_of_seconds(timeout_s),
                                       KRTinfo_wd_fn_call);
    pthread_mutex_unlock(&g_mutex);
    if (rc != 0) {
        krt::trace(Trace::Debug, tag, "error, rc = %d", rc);
        return 1;
    }
    uint8_t rcode = reply_rcode(*reply);
    if (rcode != 0) {
        krt::trace(Trace::Debug, tag, "error, rcode = %d", rcode);
        free(*reply);
        *reply = nullptr;
        return 1;
    }
    return 0;
}

/* The client's socket file, bound by the last start. */
char g_client_path[sizeof(sockaddr_un::sun_path)];

/* Removes the client's socket file (only a socket: never what replaced it). */
void client_path_remove()
{
    struct stat st;
    if (g_client_path[0] && lstat(g_client_path, &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(g_client_path);
    g_client_path[0] = '\0';
}

/* Swaps in a new hub descriptor (closing the old one) under the mutex; a
 * connection that closes for good (fd -1) takes its socket file with it. */
void set_socket(int fd)
{
    pthread_mutex_lock(&g_mutex);
    int old = g_socket.exchange(fd);
    pthread_mutex_unlock(&g_mutex);
    if (old >= 0 && old != fd)
        close(old);
    if (fd < 0 && old >= 0)
        client_path_remove();
}

bool unix_address(const char *path, struct sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    return lh_root_path(path, a->sun_path, sizeof a->sun_path) != nullptr;
}

void connect_to_ipchub()
{
    const char *tag = "KRTinfo_zeph_connect_to_ipchub";
    krt::trace(Trace::Reflection, tag, "trying connect to IPC-HUB interface...");
    for (int attempt = 1;; ++attempt) {
        int rc = KRTinfo_zeph_start_ipchub_interface();
        if (rc == 0)
            return;
        if (rc == -3) {
            krt::trace(Trace::Reflection, tag, "connection limit exceeded, retry later.");
            return;
        }
        krt::trace(Trace::Reflection, tag, "retrying to connect to IPC-HUB interface...");
        if (attempt >= krt::kZephConnectAttempts) {
            krt::trace(Trace::Reflection, tag, "starting IPC-HUB interface failed: %d", rc);
            return;
        }
        sleep(1);
    }
}

/* ---- BRAS daemon ----------------------------------------------------------- */

/* One BRAS request; 0 with the reply block and its payload length, or -1. */
int bras_request(const char *func, int timeout_s, uint16_t cmd, const void *payload, uint32_t plen,
                 void **reply, uint32_t *len)
{
    if (KRTinfo_brasd_send(timeout_s, cmd, reply, payload, plen) != 0) {
        krt::trace(Trace::Debug, func, "KRTinfo_brasd_send failed");
        return -1;
    }
    *len = reply_length(*reply);
    return 0;
}

/* A reply of exactly `size` bytes, copied into dst. */
int bras_fixed(const char *func, int timeout_s, uint16_t cmd, const void *payload, uint32_t plen,
               void *dst, size_t size)
{
    void *reply = nullptr;
    uint32_t len = 0;
    if (bras_request(func, timeout_s, cmd, payload, plen, &reply, &len) != 0)
        return -1;
    int rc = -1;
    if (len != size) {
        krt::trace(Trace::Debug, func, "len is invalid");
    } else {
        memcpy(dst, reply_payload(reply), size);
        rc = 0;
    }
    free(reply);
    return rc;
}

/* A reply of whole `rec`-byte records: *count records, and their heap copy
 * in *out when there is at least one. */
int bras_list(const char *func, int timeout_s, uint16_t cmd, const void *payload, uint32_t plen,
              size_t rec, const char *copy_expr, void **out, int32_t *count)
{
    void *reply = nullptr;
    uint32_t len = 0;
    if (bras_request(func, timeout_s, cmd, payload, plen, &reply, &len) != 0)
        return -1;
    int rc = -1;
    if (len % rec != 0) {
        krt::trace(Trace::Debug, func, "len is invalid");
    } else if (len < rec) {
        *count = 0;
        rc = 0;
    } else if (void *copy = malloc(len); !copy) {
        krt::log_ptr_null(func, __LINE__, copy_expr);
    } else {
        memcpy(copy, reply_payload(reply), len);
        *out = copy;
        *count = static_cast<int32_t>(len / rec); // len is capped by the transport
        rc = 0;
    }
    free(reply);
    return rc;
}

} // namespace

/* ---- Host entry points ------------------------------------------------------ */

KRT_EXPORT int KRTinfo_zeph_start_ipchub_interface(void) noexcept
{
    const char *tag = __func__;
    struct sockaddr_un local, hub;
    if (!unix_address(krt::kZephClientPath, &local) || !unix_address(krt::kZephHubPath, &hub)) {
        krt::trace(Trace::Reflection, tag, "socket_init failed, rc = %d, errno = %d(%s)", -1, ENAMETOOLONG,
                   strerror(ENAMETOOLONG));
        set_socket(-1);
        return -1;
    }
    // A start on an open connection replaces it rather than leaking it.
    set_socket(-1);
    int fd = socket_init(&local);
    if (fd < 0) {
        int e = errno;
        krt::trace(Trace::Reflection, tag, "socket_init failed, rc = %d, errno = %d(%s)", fd, e, strerror(e));
        return -1;
    }
    krt::str_store(g_client_path, sizeof g_client_path, local.sun_path);
    set_socket_nonblocking(fd);
    int rc = socket_connect(fd, &hub);
    if (rc == 0) {
        set_socket(fd);
        return 0;
    }
    int result = -1;
    if (rc < 0) {
        int e = errno;
        krt::trace(Trace::Reflection, tag, "socket_connect failed, rc = %d, errno = %d(%s)", rc, e,
                   strerror(e));
        if (rc == -3)
            result = -3;
    }
    close(fd);
    client_path_remove();
    return result;
}

KRT_EXPORT int KRTinfo_zeph_stop_ipchub_interface(void) noexcept
{
    set_socket(-1);
    return 0;
}

KRT_EXPORT int KRTinfo_zeph_restart_ipchub_interface(void) noexcept
{
    KRTinfo_zeph_stop_ipchub_interface();
    return KRTinfo_zeph_start_ipchub_interface();
}

KRT_EXPORT void KRTinfo_zeph_init_interface(void) noexcept
{
    entry_trace(__func__);
    connect_to_ipchub();
}

KRT_EXPORT void KRTinfo_zeph_close_interface(void) noexcept
{
    KRTinfo_zeph_stop_ipchub_interface();
}

KRT_EXPORT int KRTinfo_zeph_get_socket_ipchub(void) noexcept
{
    return g_socket.load();
}

KRT_EXPORT int KRTinfo_zeph_get_transport_socket_to_server(void) noexcept
{
    return g_socket.load();
}

KRT_EXPORT void *KRTinfo_zeph_get_socket_mutex(void) noexcept
{
    return &g_mutex;
}

KRT_EXPORT void *KRTinfo_zeph_get_transport_socket_mutex(void) noexcept
{
    return &g_mutex;
}

/* ---- Send paths ------------------------------------------------------------- */

extern "C" KRTINFO_EXPORT int KRTinfo_brasd_send(int timeout_s, uint16_t cmd, void **reply, const void *payload,
                                  uint32_t payload_length) noexcept
{
    KRTinfo_wd_fn_call();
    zeph_msg_header_t h = make_header(cmd, ZEPH_KIND_REQUEST, krt::kZephBrasd, 1, krt::kZephMagic1,
                                      payload_length, krt::kZephMagic2);
    return locked_exchange("KRTinfo_brasd_send", &h, timeout_s, reply, payload_length ? payload : nullptr);
}

extern "C" KRTINFO_EXPORT int KRTinfo_ipchub_send(const zeph_msg_header_t *header, int timeout_s, void **reply,
                                   const void *payload) noexcept
{
    if (!header) {
        krt::log_ptr_null("KRTinfo_ipchub_send", __LINE__, "header");
        return 1;
    }
    return locked_exchange("KRTinfo_ipchub_send", header, timeout_s, reply, payload);
}

extern "C" KRTINFO_EXPORT int KRTinfo_send_zeph_msg_to_xxx(uint16_t cmd, const void *payload, uint32_t payload_length,
                                            int timeout_ms, void **reply, uint8_t destination,
                                            uint8_t kind) noexcept
{
    const char *tag = __func__;
    bool oneway = kind == ZEPH_KIND_ONEWAY;
    if (!oneway && !reply) {
        krt::trace(Trace::Reflection, tag, "input pointer is NULL");
        return -1;
    }
    if (!oneway && *reply) {
        krt::trace(Trace::Reflection, tag, "pointer to zeph_answer has not NULL");
        return -1;
    }
    if ((payload != nullptr) != (payload_length != 0)) {
        krt::trace(Trace::Reflection, tag, "payload is incorrect");
        return -1;
    }
    zeph_msg_header_t h = make_header(cmd, kind, destination, 1, krt::kZephMagic1, payload_length,
                                      krt::kZephMagic2);
    long budget = (oneway ? ZEPH_ONEWAY_WAIT_MS : std::max(timeout_ms, 0)) / 2;
    if (lock_bounded(tag, budget) != 0)
        return -1;
    int result = -1;
    if (oneway) {
        result = send_message_to_client(g_socket.load(), &h, payload) == 0 ? 0 : -1;
    } else {
        void *r = nullptr;
        int rc = send_message_to_server(g_socket.load(), &h, payload, &r, timeout_ms);
        if (rc == 0) {
            *reply = r;
            result = 0;
        } else {
            krt::trace(Trace::Reflection, tag, "error, rc = %d", rc);
        }
    }
    pthread_mutex_unlock(&g_mutex);
    return result;
}

/* ---- Requests --------------------------------------------------------------- */

extern "C" KRTINFO_EXPORT int KRTinfo_cfgmgr_get_bridge(int timeout_ms, void **bridge, int bridge_number) noexcept
{
    const char *tag = "KRTinfo_cfgmgr_send";
    KRT_ARG(bridge, 1);
    char payload[128];
    if (!KRTconfig_snprintf(payload, sizeof payload, payload, "RU|bridges|bridge %d|#|OBJ_GET",
                            bridge_number))
        return 1;
    uint32_t plen = static_cast<uint32_t>(strlen(payload) + 1);
    zeph_msg_header_t h = make_header(krt::kCmdCfgMgrObjGet, ZEPH_KIND_REQUEST, krt::kZephCfgMgr,
                                      static_cast<uint8_t>(lh_unit_id_get()), krt::kZephMagic1, plen, 0);
    // The lock wait is bounded like the locked paths'; the exchange itself by
    // the transport's time-out, so the mutex is never held past it.
    if (lock_bounded(tag, std::max(timeout_ms, 0) / 2) != 0)
        return 1;
    void *reply = nullptr;
    int rc = send_message_to_server(g_socket.load(), &h, payload, &reply, timeout_ms);
    pthread_mutex_unlock(&g_mutex);
    if (rc != 0) {
        krt::trace(Trace::Debug, tag, "error, rc = %d", rc);
        return 1;
    }
    uint8_t rcode = reply_rcode(reply);
    if (rcode != 0) {
        krt::trace(Trace::Debug, tag, "error, rcode = %d", rcode);
        free(reply);
        return 1;
    }
    // The caller reads the copy as a bridge object: never hand out fewer
    // bytes than that, whatever the manager sent (the rest stays zero).
    size_t len = reply_length(reply);
    void *copy = calloc(1, std::max<size_t>(len, krt::size_bridge));
    if (!copy) {
        krt::log_ptr_null(__func__, __LINE__, "*bridge");
        free(reply);
        return 1;
    }
    memcpy(copy, reply_payload(reply), len);
    *bridge = copy;
    free(reply);
    return 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_get_sync(int timeout_s, void *sync) noexcept
{
    KRT_ARG(sync, -1);
    return bras_fixed(__func__, timeout_s, krt::kCmdBrasSync, nullptr, 0, sync, krt::kBrasSyncSize);
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_get_services(int timeout_s, void **services, const void *filter,
                                         uint32_t filter_length) noexcept
{
    KRT_ARG(services, -1);
    int32_t count = 0;
    if (bras_list(__func__, timeout_s, krt::kCmdBrasServices, filter, filter_length, krt::kBrasServiceSize,
                  "*services", services, &count) != 0)
        return -1;
    return count;
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_get_sessions(int32_t *sessions_count, int timeout_s, void **sessions,
                                         const void *filter, uint32_t filter_length) noexcept
{
    KRT_ARG(sessions_count, -1);
    KRT_ARG(sessions, -1);
    return bras_list(__func__, timeout_s, krt::kCmdBrasSessions, filter, filter_length, krt::kBrasSessionSize,
                     "*sessions", sessions, sessions_count);
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_get_sessions_count(int timeout_s, void *counts, const void *filter,
                                               uint32_t filter_length) noexcept
{
    if (!counts) {
        krt::log_ptr_null(__func__, __LINE__, "sessions_count");
        return -1;
    }
    return bras_fixed(__func__, timeout_s, krt::kCmdBrasSessionsCount, filter, filter_length, counts,
                      krt::kBrasSessionsCountSize);
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_get_services_count(int32_t *count, int timeout_s, void **services_count,
                                               const void *filter, uint32_t filter_length) noexcept
{
    KRT_ARG(count, -1);
    KRT_ARG(services_count, -1);
    return bras_list(__func__, timeout_s, krt::kCmdBrasServicesCount, filter, filter_length,
                     krt::kBrasServiceCountSize, "*services_count", services_count, count);
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_get_radius_servers(int32_t *radius_servers_count, int timeout_s,
                                               void **radius_servers, const void *filter,
                                               uint32_t filter_length) noexcept
{
    KRT_ARG(radius_servers_count, -1);
    KRT_ARG(radius_servers, -1);
    return bras_list(__func__, timeout_s, krt::kCmdBrasRadius, filter, filter_length, krt::kBrasRadiusServerSize,
                     "*radius_servers", radius_servers, radius_servers_count);
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_clear_session(int timeout_s, const void *session) noexcept
{
    KRT_ARG(session, -1);
    void *reply = nullptr;
    uint32_t len = 0;
    // The send path already refuses a reply whose result code is not 0.
    if (bras_request(__func__, timeout_s, krt::kCmdBrasClearSession, session,
                     static_cast<uint32_t>(krt::kBrasSessionSize), &reply, &len) != 0)
        return -1;
    free(reply);
    return 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_bras_clear_sessions(int timeout_s, const char *vrf_instance) noexcept
{
    KRT_ARG(vrf_instance, -1);
    void *reply = nullptr;
    uint32_t len = 0;
    if (bras_request(__func__, timeout_s, krt::kCmdBrasClearVrf, vrf_instance,
                     static_cast<uint32_t>(strlen(vrf_instance) + 1), &reply, &len) != 0)
        return -1;
    free(reply);
    return 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_envmgr_get_smart(void **hdds_data_out, int32_t *devices_cnt_out) noexcept
{
    KRT_ARG(hdds_data_out, -1);
    if (*hdds_data_out) {
        krt::log_ptr_not_null(__func__, __LINE__, "*hdds_data_out");
        return -1;
    }
    KRT_ARG(devices_cnt_out, -1);
    void *reply = nullptr;
    if (KRTinfo_send_zeph_msg_to_xxx(krt::kCmdEnvMgrSmart, nullptr, 0, 5000, &reply, krt::kZephEnvMgr,
                                     ZEPH_KIND_REQUEST) != 0) {
        KRT_DBG("request hdds SMART data failed");
        return -1;
    }
    uint32_t len = reply_length(reply);
    uint8_t rcode = reply_rcode(reply);
    if (rcode != 0) {
        // The payload is a text without a terminator of its own.
        int shown = static_cast<int>(std::min<uint32_t>(len, 256));
        KRT_DBG("error message received '%d' (%.*s)", rcode, shown, reply_payload(reply));
        free(reply);
        return -1;
    }
    if (len % krt::kHddSmartSize != 0) {
        krt::log_is_ne_u(__func__, __LINE__, "0", 0, len % krt::kHddSmartSize);
        free(reply);
        return -1;
    }
    int32_t n = static_cast<int32_t>(len / krt::kHddSmartSize);
    if (n > 0) {
        void *copy = malloc(len);
        if (!copy) {
            krt::log_ptr_null(__func__, __LINE__, "data");
            free(reply);
            return -1;
        }
        memcpy(copy, reply_payload(reply), len);
        *hdds_data_out = copy;
    }
    *devices_cnt_out = n;
    free(reply);
    return 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_if_mgr_get_data(uint16_t cmd, int timeout_s, KRTinfo_if_mgr_reply_t *reply,
                                       const void *payload, uint32_t payload_length) noexcept
{
    KRT_ARG(reply, 1);
    zeph_msg_header_t h = make_header(cmd, ZEPH_KIND_REQUEST, krt::kZephIfMgr, 1, krt::kZephMagic1,
                                      payload_length, 0);
    void *r = nullptr;
    if (KRTinfo_ipchub_send(&h, timeout_s, &r, payload_length ? payload : nullptr) != 0) {
        KRT_DBG("KRTinfo_if_mgr_send failed");
        return 1;
    }
    uint32_t len = reply_length(r);
    void *copy = nullptr;
    if (len) {
        copy = malloc(len);
        if (!copy) {
            krt::log_ptr_null(__func__, __LINE__, "reply->data");
            free(r);
            return 1;
        }
        memcpy(copy, reply_payload(r), len);
    }
    reply->data = copy;
    reply->length = len;
    free(r);
    return 0;
}

extern "C" KRTINFO_EXPORT int KRTinfo_if_mgr_get_ifstats(int is_iface, int timeout_s, KRTinfo_if_mgr_reply_t *reply) noexcept
{
    return KRTinfo_if_mgr_get_data(is_iface ? krt::kCmdIfMgrIfStats : krt::kCmdIfMgrTunnelStats, timeout_s,
                                   reply, nullptr, 0);
}

KRT_EXPORT int KRTinfo_peer_is_active(uint32_t peer) noexcept
{
    zeph_msg_header_t h = make_header(krt::kCmdPeerIsActive, ZEPH_KIND_REQUEST, krt::kZephPeerService, 0, 0,
                                      sizeof peer, 0);
    void *reply = nullptr;
    if (KRTinfo_ipchub_send(&h, 20, &reply, &peer) != 0) {
        KRT_DBG("KRTinfo_ipchub_send failed");
        return 0;
    }
    int32_t len = static_cast<int32_t>(reply_length(reply));
    int active = 0;
    // Fewer than 4 bytes hold no answer: read as "not active".
    if (len < static_cast<int32_t>(sizeof(uint32_t))) {
        KRT_DBG("length is invalid (%d)", len);
    } else {
        uint32_t v;
        memcpy(&v, reply_payload(reply), sizeof v);
        active = v == 1;
    }
    free(reply);
    return active;
}
