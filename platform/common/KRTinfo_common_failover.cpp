/*
 * The state-sync service's client: requests over nbus, replies checked
 * for their length before anything is written.
 */
#include "KRTinfo_common_failover.h"

#include "KRTconfig.h"
#include "nbus.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{

/* One request: the reply's payload in `out`; false on any failure. */
bool request(uint32_t cmd, const void *payload, size_t len, std::vector<uint8_t> &out)
{
    nbus_opts_t opts;
    nbus_opts_init(&opts, 1);
    nbus_ret_t h = nbus_init(0, 0, &opts);
    if (!h.success)
        return false;
    auto *handle = static_cast<nbus_t *>(h.value);
    bool ok = false;
    nbus_dst_t dst;
    nbus_dst_local(&dst, KRTINFO_FW_SYNC_SERVICE);
    static const uint8_t none = 0;
    if (nbus_msg_t *m = nbus_msg_request_zc(&dst, payload ? payload : &none, len)) {
        nbus_msg_set_cmd(m, cmd);
        nbus_request_opts_t ro{};
        nbus_ret_t r = nbus_request(handle, m, &ro);
        if (r.success) {
            auto *reply = static_cast<nbus_msg_t *>(r.value);
            size_t n = 0;
            const void *d = reply ? nbus_msg_data(reply, &n) : nullptr;
            try {
                out.assign(static_cast<const uint8_t *>(d), static_cast<const uint8_t *>(d) + (d ? n : 0));
                ok = true;
            } catch (...) {
            }
            if (reply)
                nbus_msg_free(reply);
        }
        nbus_msg_free(m);
    }
    nbus_deinit(handle);
    return ok;
}

struct VrfReq {
    char vrf[32];
    uint32_t type;
};

VrfReq vrf_req(const char *vrf, uint32_t type = 0)
{
    VrfReq q{};
    if (vrf)
        strncpy(q.vrf, vrf, sizeof q.vrf - 1);
    q.type = type;
    return q;
}

/* The VRF of a failover element (at 13, 32 bytes), terminated. */
void vrf_of(const void *o, char (&out)[33])
{
    memcpy(out, static_cast<const char *>(o) + 13, 32);
    out[32] = '\0';
}

template <class T> bool fixed_reply(uint32_t cmd, const void *q, size_t qlen, T &out)
{
    std::vector<uint8_t> r;
    if (!request(cmd, q, qlen, r) || r.size() != sizeof out)
        return false;
    memcpy(&out, r.data(), sizeof out);
    return true;
}

void put(void *o, size_t off, const void *v, size_t n)
{
    memcpy(static_cast<char *>(o) + off, v, n);
}

int queue(void *o, uint32_t cmd, size_t off)
{
    if (!o)
        return -1;
    char vrf[33];
    vrf_of(o, vrf);
    const VrfReq q = vrf_req(vrf);
    fw_sync_queue_t r;
    if (!fixed_reply(cmd, &q, sizeof q.vrf, r))
        return -1;
    put(o, off, &r.active, 4);
    put(o, off + 4, &r.enospace, 4);
    return 0;
}

} // namespace

extern "C" int KRTinfo_common_firewall_failover_read_instances(const void *reply, size_t len, char (**list)[32],
                                                               uint32_t *count)
{
    if (!list || !count || (len && !reply))
        return -1;
    if (len == 0)
        return -2;
    if (len % 32 != 0 || len / 32 > KRTINFO_FW_SYNC_INSTANCES_MAX)
        return -1;
    const uint32_t n = static_cast<uint32_t>(len / 32);
    auto *l = static_cast<char (*)[32]>(malloc(len));
    if (!l)
        return -1;
    memcpy(l, reply, len);
    for (uint32_t i = 0; i < n; ++i)
        l[i][31] = '\0';
    *list = l;
    *count = n;
    return 0;
}

extern "C" int KRTinfo_common_firewall_failover_get_instances_list(char (**list)[32], uint32_t *count)
{
    if (!list || !count)
        return -1;
    std::vector<uint8_t> r;
    if (!request(KRTINFO_FW_SYNC_CMD_INSTANCES, nullptr, 0, r))
        return -1;
    return KRTinfo_common_firewall_failover_read_instances(r.data(), r.size(), list, count);
}

extern "C" int KRTinfo_common_firewall_failover_read_stats(const void *reply, size_t len, void *o)
{
    fw_sync_stats_t s;
    if (!o || !reply || len != sizeof s)
        return -1;
    memcpy(&s, reply, sizeof s);
    KRTconfig_iface_desc_t desc;
    KRTconfig_iface_desc_init(&desc);
    s.iface[31] = '\0';
    if (s.iface[0] && KRTconfig_ifname_parse_desc_try(s.iface, &desc) != 0)
        KRTconfig_iface_desc_init(&desc);
    put(o, 45, &desc, sizeof desc);
    put(o, 54, &s.status, 4);
    struct tm t;
    KRTconfig_date_init(&t);
    const time_t when = static_cast<time_t>(s.last_sync);
    if (s.last_sync > 0 && !gmtime_r(&when, &t))
        KRTconfig_date_init(&t);
    put(o, 58, &t, sizeof t);
    const uint64_t c[6] = {s.bytes_sent, s.packets_sent, s.bytes_recv, s.packets_recv, s.send_errors, s.recv_errors};
    put(o, 114, c, sizeof c);
    return 0;
}

extern "C" int KRTinfo_common_firewall_failover_get_stats(void *o, void *, char *)
{
    if (!o)
        return -1;
    char vrf[33];
    vrf_of(o, vrf);
    const VrfReq q = vrf_req(vrf);
    std::vector<uint8_t> r;
    if (!request(KRTINFO_FW_SYNC_CMD_STATS, &q, sizeof q.vrf, r))
        return -1;
    return KRTinfo_common_firewall_failover_read_stats(r.data(), r.size(), o);
}

extern "C" int KRTinfo_common_firewall_failover_get_resend_queue_stats(void *o)
{
    return queue(o, KRTINFO_FW_SYNC_CMD_RESEND_QUEUE, 162);
}

extern "C" int KRTinfo_common_firewall_failover_get_hold_queue_stats(void *o)
{
    return queue(o, KRTINFO_FW_SYNC_CMD_HOLD_QUEUE, 170);
}

extern "C" int KRTinfo_common_firewall_failover_get_cache_stats(void *o)
{
    if (!o)
        return -1;
    void *caches, *failover;
    memcpy(&caches, static_cast<const char *>(o) + 5, sizeof caches);
    if (!caches)
        return -1;
    memcpy(&failover, static_cast<const char *>(caches) + 5, sizeof failover);
    if (!failover)
        return -1;
    char vrf[33];
    vrf_of(failover, vrf);
    uint32_t type;
    memcpy(&type, static_cast<const char *>(o) + 13, 4);
    const VrfReq q = vrf_req(vrf, type);
    fw_sync_cache_t c;
    if (!fixed_reply(KRTINFO_FW_SYNC_CMD_CACHE, &q, sizeof q, c))
        return -1;
    const uint8_t disabled = c.disabled ? 1 : 0;
    put(o, 17, &disabled, 1);
    put(o, 18, c.value, sizeof c.value);
    return 0;
}

extern "C" int KRTinfo_common_firewall_failover_clear_all_stats(const char *vrf)
{
    const VrfReq q = vrf_req(vrf);
    std::vector<uint8_t> r;
    return request(KRTINFO_FW_SYNC_CMD_CLEAR_ALL, &q, sizeof q.vrf, r) && r.empty() ? 0 : -1;
}

extern "C" int KRTinfo_common_firewall_failover_clear_cache_stats(const char *vrf, uint32_t type)
{
    const VrfReq q = vrf_req(vrf, type);
    std::vector<uint8_t> r;
    return request(KRTINFO_FW_SYNC_CMD_CLEAR_CACHE, &q, sizeof q, r) && r.empty() ? 0 : -1;
}

extern "C" const char *KRTinfo_firewall_failover_cache_type_stringize(uint32_t type)
{
    switch (type) {
    case 1:
        return "internal";
    case 2:
        return "external";
    default:
        return "unknown";
    }
}
