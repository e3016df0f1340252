/*
 * The one nbus transport of the process and the requests that go over it.
 */
#include "KRTinfo_nbus.h"
#include "KRTinfo_object.h"

#include "nbus.h"
#include "service_mgr.h"

#include <cjson/cJSON.h>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/* Set once by the host at start-up, read by every request without a lock. */
nbus_t *g_transport = nullptr;

void entry_trace(const char *func)
{
    krt::trace_plain(krt::Trace::Reflection, "<%s>", func);
}

/* One request to a local service: sends again (up to kNbusNoReplyRetries
 * times) while the transport reports it delivered but no reply came back.
 * 0 with *reply set, or -1 (traced under `func`). */
int nbus_exchange(const char *func, uint32_t service, uint32_t cmd, const void *payload,
                  size_t length, uint32_t timeout_ms, nbus_msg_t **reply)
{
    nbus_dst_t dst;
    nbus_dst_local(&dst, service);
    nbus_msg_t *msg = nbus_msg_request_zc(&dst, payload, length);
    if (!msg) {
        krt::trace(krt::Trace::Debug, func, "nbus_msg_request_zc failed");
        return -1;
    }
    nbus_msg_set_cmd(msg, cmd);
    nbus_request_opts_t opts{};
    opts.timeout_ms = timeout_ms;
    int rc = -1;
    for (int attempt = 0;; ++attempt) {
        nbus_ret_t r = nbus_request(g_transport, msg, &opts);
        if (!r.success) {
            krt::trace(krt::Trace::Debug, func, "nbus_request failed: %s", strerror(r.error));
            break;
        }
        if (r.value) {
            *reply = static_cast<nbus_msg_t *>(r.value);
            rc = 0;
            break;
        }
        if (attempt == krt::kNbusNoReplyRetries) {
            krt::trace(krt::Trace::Debug, func, "no reply after %d attempts", attempt + 1);
            break;
        }
        krt::trace(krt::Trace::Debug, func, "DBG: retry request");
    }
    nbus_msg_free(msg);
    return rc;
}

uint32_t timeout_ms_of(int timeout_s)
{
    if (timeout_s <= 0)
        return 1; // 0 would mean the transport's default, not "no wait"
    if (timeout_s > INT_MAX / 1000)
        return static_cast<uint32_t>(INT_MAX);
    return static_cast<uint32_t>(timeout_s) * 1000u;
}

int service_state(const char *func, const char *name, uint8_t *is_active)
{
    if (!is_active) {
        krt::log_ptr_null(func, __LINE__, "is_active");
        return -1;
    }
    uint8_t buffer[14] = {};
    if (service_mgr_get_state(g_transport, name, buffer, sizeof buffer, 0) != 0)
        return -1;
    *is_active = buffer[0];
    return 0;
}

} // namespace

KRT_EXPORT void KRTinfo_nbus_init(void) noexcept
{
    entry_trace(__func__);
    nbus_opts_t opts;
    nbus_opts_init(&opts, 1);
    opts.log = nbus_log_syslog;
    nbus_ret_t r = nbus_init(2, 1, &opts);
    if (r.success) {
        g_transport = static_cast<nbus_t *>(r.value);
        return;
    }
    KRT_DBG("nbus_init failed: %s", strerror(r.error));
}

KRT_EXPORT void KRTinfo_nbus_deinit(void) noexcept
{
    entry_trace(__func__);
    nbus_ret_t r = nbus_deinit(g_transport);
    if (!r.success) {
        KRT_DBG("nbus_deinit failed: %s", strerror(r.error));
        return;
    }
    g_transport = nullptr; // the handle is gone: no later request may use it
}

KRT_EXPORT void *KRTinfo_nbus_get_transport(void) noexcept
{
    return g_transport;
}

extern "C" KRTINFO_EXPORT int KRTinfo_sla_get_test_results(void **results, int32_t *count, uint32_t cmd,
                                            const char *test_name, int timeout_s) noexcept
{
    if (!results) {
        krt::log_ptr_null(__func__, __LINE__, "test_results");
        return -1;
    }
    KRT_ARG(count, -1);
    size_t plen = test_name ? strlen(test_name) + 1 : 0;
    nbus_msg_t *reply = nullptr;
    if (nbus_exchange(__func__, krt::kNbusSlaManager, cmd, test_name, plen, timeout_ms_of(timeout_s),
                      &reply) != 0)
        return -1;
    size_t len = 0;
    const void *data = nbus_msg_data(reply, &len);
    int rc = -1;
    if (len % krt::kSlaResultSize != 0) {
        KRT_DBG("len is invalid");
    } else if (len / krt::kSlaResultSize == 0) {
        *count = 0;
        rc = 0;
    } else if (len / krt::kSlaResultSize > static_cast<size_t>(INT32_MAX)) {
        KRT_DBG("invalid count: %d", static_cast<int32_t>(len / krt::kSlaResultSize));
    } else {
        void *copy = malloc(len);
        if (!copy) {
            krt::log_ptr_null(__func__, __LINE__, "*test_results");
        } else {
            memcpy(copy, data, len);
            *results = copy;
            *count = static_cast<int32_t>(len / krt::kSlaResultSize);
            rc = 0;
        }
    }
    nbus_msg_free(reply);
    return rc;
}

extern "C" KRTINFO_EXPORT int KRTinfo_tm_get_tracks(cJSON **root_json) noexcept
{
    KRT_ARG(root_json, -1);
    nbus_msg_t *reply = nullptr;
    if (nbus_exchange(__func__, krt::kNbusTrackManager, krt::kTmCmdGetTracks, nullptr, 0, 1000, &reply) !=
        0)
        return -1;
    size_t len = 0;
    const char *data = static_cast<const char *>(nbus_msg_data(reply, &len));
    int rc = -1;
    if (!data || len == 0) {
        KRT_DBG("no data received");
    } else {
        // The payload carries no terminator of its own: parse by length.
        cJSON *root = cJSON_ParseWithLength(data, len);
        if (!root) {
            KRT_DBG("cJSON_Parse failed");
        } else {
            *root_json = root;
            rc = 0;
        }
    }
    nbus_msg_free(reply);
    return rc;
}

extern "C" KRTINFO_EXPORT int KRTinfo_sla_mgr_get_is_active(uint8_t *is_active) noexcept
{
    return service_state(__func__, "SLA_MGR", is_active);
}

extern "C" KRTINFO_EXPORT int KRTinfo_ntp_get_is_active(uint8_t *is_active) noexcept
{
    return service_state(__func__, "NTP", is_active);
}
