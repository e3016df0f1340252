/*
 * IPsec connections ("ipsecs") and live IKE SAs ("ipsec_sas") of one VRF at
 * a time, listed by the VRF's IKE daemon over its vici socket; terminating
 * an IKE SA and reloading the daemon's settings.
 *
 * One vici connection per exchange. vici_submit() has no time-out, so each
 * exchange runs on a worker thread that the request thread waits for in
 * bounded rounds feeding the watchdog; the worker fills a list of its own,
 * which the caller takes only after a successful join.
 */
#include "security/KRTinfo_ipsec.h"

#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "KRTinfo_netns.h"
#include "lh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace krt
{

namespace
{

// The order must follow the members of ViciCalls, because the initializer is positional.
const ViciCalls kDefaultVici = {vici_init,     vici_connect, vici_disconnect, vici_register, vici_begin,
                                vici_add_key_valuef, vici_submit, vici_free_res, vici_parse_cb, vici_find_str};
// The process-wide table through which the exchanges reach the library. No lock guards it and
// worker threads read it, so entries may change only while no exchange is running.
ViciCalls g_vici = kDefaultVici;

} // namespace

// Returns a reference, so a caller can replace single entries; vici_calls_reset() puts the whole
// table back.
ViciCalls &vici_calls() noexcept
{
    return g_vici;
}

void vici_calls_reset() noexcept
{
    g_vici = kDefaultVici;
}

// The zeroed memory matters: count starts at 0 and the record pointers at null, which
// ipsec_info_free() relies on. Returns null when memory runs out.
KRTinfo_ipsec_info_t *ipsec_info_alloc(size_t n, const char *vrf) noexcept
{
    auto *info = static_cast<KRTinfo_ipsec_info_t *>(calloc(1, KRTinfo_ipsec_info_size(n)));
    if (info)
        str_store(info->vrf, sizeof info->vrf, vrf);
    return info;
}

// Frees the first `count` records and then the list. A record that has moved elsewhere must have
// its pointer nulled first, or it would be freed twice.
void ipsec_info_free(KRTinfo_ipsec_info_t *info) noexcept
{
    if (!info)
        return;
    for (uint32_t i = 0; i < info->count; ++i)
        free(info->records[i]);
    free(info);
}

// A VRF "blue" gives /etc/netns/blue/ipsec.d/run/charon.vici, which lh_root_path() then turns into
// the final path in `buf`. The name is checked before it becomes part of a path.
bool ipsec_vici_path(const char *vrf, char *buf, size_t size) noexcept
{
    char raw[128];
    int n;
    if (lh_netns_is_default(vrf))
        n = snprintf(raw, sizeof raw, "/etc/ipsec.d/run/charon.vici");
    else if (vrf_name_fits(vrf))
        n = snprintf(raw, sizeof raw, "/etc/netns/%s/ipsec.d/run/charon.vici", vrf);
    else
        return false;
    // A cut path could name a different file, so truncation counts as failure.
    if (n < 0 || static_cast<size_t>(n) >= sizeof raw)
        return false;
    return lh_root_path(raw, buf, size) != nullptr;
}

} // namespace krt

namespace
{

using krt::vici_calls;

/* ---- One exchange on a worker --------------------------------------------------- */

/* What one exchange works on, shared by the caller and the worker: the last
 * one to let go frees it, so a worker that was given up never writes into
 * memory its caller has freed. */
struct ExchangeCtx {
    KRTinfo_ipsec_exchange_fn fn = nullptr;
    void *arg = nullptr;
    // Null when `arg` stays the caller's property.
    void (*release)(void *arg) = nullptr;
    char uri[128] = {};
    // Stays -1 until the worker has finished, so an exchange that never completed reads as failed.
    int result = -1;
    // Runs in whichever thread drops the last reference, and also on the early returns of
    // vici_run() once the context has been filled in.
    ~ExchangeCtx()
    {
        if (release)
            release(arg);
    }
};

// The worker's side: connects, runs the exchange, disconnects and only then stores the result. The
// connection never leaves this function, so an exchange must not keep it.
void ctx_run(ExchangeCtx &c) noexcept
{
    vici_conn_t *conn = vici_calls().connect(c.uri);
    if (!conn) {
        krt::trace(krt::Trace::Debug, "KRTinfo_ipsec_vici_callback", "connecting failed");
        c.result = -1;
        return;
    }
    // Negative results are folded into -1, and the connection is closed for them too. Zero and
    // positive values, such as a record count, pass unchanged.
    int r = c.fn(conn, c.arg);
    if (r < 0) {
        krt::trace(krt::Trace::Debug, "KRTinfo_ipsec_vici_callback", "parser_cb failed");
        r = -1;
    }
    vici_calls().disconnect(conn);
    c.result = r;
}

/* Runs `fn(conn, arg)` on the VRF's vici socket. `release`, when not NULL,
 * frees `arg` once neither side needs it; `done(arg)` runs in the caller
 * after a successful wait, before that. With release NULL, arg is the
 * caller's and must outlive the exchange. 0 without a socket, the
 * exchange's result, or -1. */
int vici_run(KRTinfo_ipsec_exchange_fn fn, void *arg, void (*release)(void *), const char *vrf,
             void (*done)(void *arg, void *user) = nullptr, void *user = nullptr) noexcept
{
    const char *func = "KRTinfo_ipsec_vici_callback";
    std::shared_ptr<ExchangeCtx> c(new (std::nothrow) ExchangeCtx);
    if (!c) {
        krt::log_ptr_null(func, __LINE__, "ctx");
        // No context exists yet whose destructor could free `arg`, so it is released by hand here.
        if (release)
            release(arg);
        return -1;
    }
    // From here on the context owns the release: each return below frees `arg` through the
    // destructor, and callers must not free it again.
    c->fn = fn;
    c->arg = arg;
    c->release = release;
    if (!vrf) {
        krt::log_ptr_null(func, __LINE__, "vrf_instance");
        return -1;
    }
    char path[128];
    if (!krt::ipsec_vici_path(vrf, path, sizeof path)) {
        krt::trace(krt::Trace::Debug, func, "no vici socket path for vrf '%s'", vrf);
        return -1;
    }
    // The prefix takes 7 characters, so a path of up to 120 fits the 128-byte buffer with its
    // terminator; a longer one is refused.
    const int n = snprintf(c->uri, sizeof c->uri, "unix://%s", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof c->uri) {
        krt::log_ptr_null(func, __LINE__, "end");
        return -1;
    }
    static std::once_flag once;
    // The library is initialised once per process, before the first connection, even when several
    // requests arrive together.
    std::call_once(once, [] { vici_calls().init(); });
    // A missing or unreadable socket is not an error: the result 0 looks like an empty listing to
    // the callers that expect a count.
    if (access(path, R_OK) != 0) {
        krt::trace(krt::Trace::Debug, func, "file '%s' not found", path);
        return 0;
    }
    // The lambda holds its own shared_ptr copy, which keeps the context alive if the wait is given
    // up. Its 0 only says that it ran; the outcome is in c->result.
    if (!krt::bounded_run(func, [c] {
            ctx_run(*c);
            return 0;
        }))
        return -1;
    // Safe from races only here: the worker has been joined, and `arg` is still alive because `c`
    // has not gone out of scope.
    if (done && c->result >= 0)
        done(c->arg, user);
    return c->result;
}

/* ---- The exchanges --------------------------------------------------------------- */

int list_exchange(vici_conn_t *conn, KRTinfo_ipsec_info_t *info, const char *event, const char *cmd,
                  vici_event_cb_t handler, const char *fail_text) noexcept
{
    // The sixth character tells the commands apart: "list-conns" has 'c' there and "list-sas" has
    // 's'. Another command would need its own case.
    const char *func = cmd[5] == 'c' ? "get_list_conns" : "get_list_sas";
    KRT_ARG_CHECK(func, info, -1);
    // The handler fills the list while the request runs, and the final count is the return value,
    // so it has to start at 0.
    info->count = 0;
    krt::ViciCalls &v = vici_calls();
    // The handler must be registered before the request is submitted, because the daemon streams
    // the records as events while vici_submit() waits.
    if (v.register_event(conn, const_cast<char *>(event), handler, info) != 0) {
        krt::trace(krt::Trace::Debug, func, "registering for connections failed: %s(%d)", strerror(errno), errno);
        return -1;
    }
    // vici_submit() consumes the request whether it succeeds or not, so no path here frees it.
    vici_req_t *req = v.begin(const_cast<char *>(cmd));
    vici_res_t *res = req ? v.submit(req, conn) : nullptr;
    if (!res) {
        // `fail_text` is used as the format string, so it must contain %s and %d in that order.
        krt::trace(krt::Trace::Debug, func, fail_text, strerror(errno), errno);
        return -1;
    }
    // The closing reply is not looked at: the records have already arrived through the handler.
    v.free_res(res);
    return static_cast<int>(info->count);
}

// `arg` is a list with room for the daemon's connections. The event name is singular and the
// command plural, and the two must belong together.
int get_list_conns(vici_conn_t *conn, void *arg) noexcept
{
    return list_exchange(conn, static_cast<KRTinfo_ipsec_info_t *>(arg), "list-conn", "list-conns",
                         KRTinfo_ipsec_list_conn, "list-conns request failed: %s(%d)");
}

// The SA counterpart of get_list_conns(); only the event, the command and the handler differ.
int get_list_sas(vici_conn_t *conn, void *arg) noexcept
{
    return list_exchange(conn, static_cast<KRTinfo_ipsec_info_t *>(arg), "list-sa", "list-sas",
                         KRTinfo_ipsec_list_sa, "list-sas request failed: %s(%d)");
}

/* The daemon's verdict on a command: -1 unless "success" is "yes". */
int verdict(const char *func, vici_res_t *res) noexcept
{
    // Takes over `res` and frees it on both outcomes, so callers must not touch it afterwards.
    krt::ViciCalls &v = vici_calls();
    const char *ok = v.find_str(res, const_cast<char *>(""), const_cast<char *>("success"));
    int r = 0;
    if (!ok || strcmp(ok, "yes") != 0) {
        // The message is traced before the reply is freed, since the string belongs to the reply.
        const char *msg = v.find_str(res, const_cast<char *>(""), const_cast<char *>("errmsg"));
        krt::trace(krt::Trace::Debug, func, "request failed: %s", msg ? msg : "");
        r = -1;
    }
    v.free_res(res);
    return r;
}

// `arg` is the IKE SA's name as a C string. Returns 0 once the daemon confirms the termination,
// otherwise -1.
int clear_list_conns(vici_conn_t *conn, void *arg) noexcept
{
    KRT_ARG_CHECK("clear_list_conns", arg, -1);
    krt::ViciCalls &v = vici_calls();
    vici_req_t *req = v.begin(const_cast<char *>("terminate"));
    if (!req)
        return -1;
    // The name goes through "%s" as data; used as the format itself, a percent sign in it would be
    // interpreted.
    v.add_key_valuef(req, const_cast<char *>("ike"), const_cast<char *>("%s"), static_cast<char *>(arg));
    vici_res_t *res = v.submit(req, conn);
    if (!res) {
        krt::trace(krt::Trace::Debug, "clear_list_conns", "terminate request failed: %s(%d)", strerror(errno),
                   errno);
        return -1;
    }
    return verdict("clear_list_conns", res);
}

// Needs no argument, so the second parameter is ignored and may be null.
int reload_settings(vici_conn_t *conn, void *) noexcept
{
    krt::ViciCalls &v = vici_calls();
    vici_req_t *req = v.begin(const_cast<char *>("reload-settings"));
    vici_res_t *res = req ? v.submit(req, conn) : nullptr;
    if (!res) {
        krt::trace(krt::Trace::Debug, "reload_settings", "reload-settings request failed: %s(%d)",
                   strerror(errno), errno);
        return -1;
    }
    return verdict("reload_settings", res);
}

// The parent pointer lies at byte 5 of the header, right behind the flags byte at 4. That is not
// an aligned address, hence memcpy.
void set_parent(void *o, void *parent) noexcept
{
    memcpy(static_cast<char *>(o) + 5, &parent, sizeof parent);
}

// Gives ipsec_info_free() the untyped signature that the exchange context expects.
void info_release(void *p) noexcept
{
    krt::ipsec_info_free(static_cast<KRTinfo_ipsec_info_t *>(p));
}

/* The worker's records into the caller's list (moved, not copied). */
void info_take(void *ours, void *theirs) noexcept
{
    auto *from = static_cast<KRTinfo_ipsec_info_t *>(ours);
    auto *to = static_cast<KRTinfo_ipsec_info_t *>(theirs);
    // Records keep their index, so the target needs at least as many slots as the source has
    // records.
    for (uint32_t i = 0; i < from->count; ++i) {
        to->records[i] = from->records[i];
        // The header still names the worker's list as parent, and that list is about to be freed.
        if (to->records[i])
            set_parent(to->records[i], to);
        // Nulled so that info_release(), which runs afterwards on the worker's list, does not free
        // a record the caller now owns.
        from->records[i] = nullptr;
    }
    to->count = from->count;
    from->count = 0;
}

/* A listing into the caller's list through a list of the worker's own. */
int list_into(KRTinfo_ipsec_info_t *info, size_t cap, KRTinfo_ipsec_exchange_fn fn) noexcept
{
    KRT_ARG_CHECK("KRTinfo_ipsec_vici_callback", info, -1);
    // The name comes from the caller's structure and is read as a string below, so its end is
    // enforced.
    info->vrf[sizeof info->vrf - 1] = '\0';
    // A failed listing leaves the list empty. Earlier records are not freed here, so the caller
    // must pass a fresh or emptied list.
    info->count = 0;
    KRTinfo_ipsec_info_t *own = krt::ipsec_info_alloc(cap, info->vrf);
    if (!own) {
        krt::log_ptr_null("KRTinfo_ipsec_vici_callback", __LINE__, "info");
        return -1;
    }
    // Ownership of `own` passes to vici_run(), which releases it on success and failure alike.
    // With three records found, the result and info->count are both 3.
    return vici_run(fn, own, info_release, info->vrf, info_take, info);
}

} // namespace

// No release function is passed, so `arg` stays the caller's. A -1 can also mean that the wait was
// given up while the worker still runs, so `arg` must remain valid even then.
KRT_EXPORT int KRTinfo_ipsec_vici_callback(KRTinfo_ipsec_exchange_fn exchange, void *arg, const char *vrf) noexcept
{
    return vici_run(exchange, arg, nullptr, vrf, nullptr);
}

// `info` must have been allocated for KRTINFO_IPSEC_CONNS_MAX records, because the move does not
// check the target's size. Returns the count, or -1.
KRT_EXPORT int KRTinfo_ipsecs_get(KRTinfo_ipsec_info_t *info) noexcept
{
    return list_into(info, KRTINFO_IPSEC_CONNS_MAX, get_list_conns);
}

// The same contract as KRTinfo_ipsecs_get(), with KRTINFO_IPSEC_SAS_MAX as the required room.
KRT_EXPORT int KRTinfo_ipsec_sas_get(KRTinfo_ipsec_info_t *info) noexcept
{
    return list_into(info, KRTINFO_IPSEC_SAS_MAX, get_list_sas);
}

namespace
{

/* Action texts go to the daemon whole: one that does not fit a vici value
 * is refused rather than cut into another SA's name. */
constexpr size_t kActionNameMax = 255;

// Counterpart of the strndup() in KRTinfo_ipsecs_sas_clear().
void text_release(void *p) noexcept
{
    free(p);
}

} // namespace

KRT_EXPORT int KRTinfo_ipsecs_sas_clear(const char *name, const char *vrf) noexcept
{
    KRT_ARG(name, -1);
    // Checked before the name is copied, so this exit has nothing to release.
    if (!vrf) {
        krt::log_ptr_null("KRTinfo_ipsec_vici_callback", __LINE__, "vrf_instance");
        return -1;
    }
    // Looks one character past the limit: 255 characters pass, while a result of 256 means too
    // long, without scanning further.
    const size_t n = strnlen(name, kActionNameMax + 1);
    if (n == 0 || n > kActionNameMax) {
        KRT_DBG("invalid ike sa name");
        return -1;
    }
    // The worker may outlast this call and with it the caller's string, so it gets a copy of its
    // own, freed by the exchange context.
    char *copy = strndup(name, n);
    if (!copy) {
        krt::log_ptr_null(__func__, __LINE__, "name");
        return -1;
    }
    return vici_run(clear_list_conns, copy, text_release, vrf);
}

// There is nothing to hand over, so argument and release are both null. A null VRF is refused
// inside vici_run().
KRT_EXPORT int KRTinfo_ipsecs_reload_settings(const char *vrf) noexcept
{
    return vici_run(reload_settings, nullptr, nullptr, vrf);
}

/* ---- DMVPN names --------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_ipsec_dmvpn_name_converter(KRTinfo_ipsec_info_t *sas_info) noexcept
{
    KRT_ARG(sas_info, -1);
    // A second listing, this time of the connections in the same VRF as the SAs; the smart pointer
    // frees it on each return.
    std::unique_ptr<KRTinfo_ipsec_info_t, void (*)(KRTinfo_ipsec_info_t *)> conns(
        krt::ipsec_info_alloc(KRTINFO_IPSEC_CONNS_MAX, sas_info->vrf), krt::ipsec_info_free);
    KRTinfo_ipsec_info_t *ipsec_conns = conns.get();
    KRT_ARG(ipsec_conns, -1);
    const int n = KRTinfo_ipsecs_get(ipsec_conns);
    if (n < 0)
        return -1;
    // Without connections there is no name to substitute, so the SAs keep theirs and the call
    // still succeeds.
    if (n == 0) {
        KRT_DBG("ipsecs count = '%d'.", n);
        return 0;
    }
    // Limits the walk to the list's capacity, in case the caller's count is larger.
    const uint32_t sa_count = sas_info->count > KRTINFO_IPSEC_SAS_MAX ? KRTINFO_IPSEC_SAS_MAX : sas_info->count;
    // Testing before the decrement lets an unsigned index count down to 0 without wrapping: a
    // count of 3 visits 2, 1, 0.
    for (uint32_t s = sa_count; s-- > 0;) {
        auto *sa = static_cast<ipsec_sa_t *>(sas_info->records[s]);
        // Only names starting with the six characters "dmvpn_" are replaced; other SAs are left as
        // they are.
        if (!sa || strncmp(sa->name, "dmvpn_", 6) != 0)
            continue;
        network_ip_address_t local;
        memcpy(&local, &sa->local_host, sizeof local);
        for (uint32_t c = ipsec_conns->count; c-- > 0;) {
            auto *conn = static_cast<ipsec_t *>(ipsec_conns->records[c]);
            // Only connections that accept any remote are candidates, so a match on the local
            // address decides.
            if (!conn || !conn->remote_any)
                continue;
            for (const ipsec_addr_entry_t &e : conn->local) {
                /* Only entries in use: a zeroed one would match a "%any" host. */
                if (!krt::hdr_active(&e.hdr))
                    continue;
                network_ip_address_t a;
                memcpy(&a, &e.addr, sizeof a);
                // The search does not stop at a match. Since connections are walked downwards, the
                // one with the lowest index writes last and gives the final name.
                if (network_ip_address_cmp(&a, &local) == 0) {
                    KRT_DBG("replace sa_name=%s by conn_name=%s\n", sa->name, conn->name);
                    memcpy(sa->name, conn->name, sizeof sa->name);
                }
            }
        }
        // Each renamed candidate costs a full pass over the connections, so the watchdog is fed
        // once per such SA.
        KRTinfo_wd_send_alive(50);
    }
    return 0;
}

/* ---- Types ----------------------------------------------------------------------------- */

namespace
{

// Each type has its own filter record, although both share one layout and one init function, so
// setting one does not disturb the other.
KRTinfo_ipsecs_filter_t g_ipsecs_filter;
KRTinfo_ipsecs_filter_t g_ipsec_sas_filter;
const krt::FilterRegistrar reg_ipsecs(KRTinfo_type__ipsecs, &g_ipsecs_filter);
const krt::FilterRegistrar reg_ipsec_sas(KRTinfo_type__ipsec_sas, &g_ipsec_sas_filter);

// Works on an aligned copy, because the address sits at an arbitrary offset inside the record.
void swap_addr(void *at) noexcept
{
    network_ip_address_t a;
    memcpy(&a, at, sizeof a);
    network_ip_address_t_bswap(&a);
    memcpy(at, &a, sizeof a);
}

// The prefix variant of swap_addr(), with the same copy in and copy out.
void swap_prefix(void *at) noexcept
{
    network_ip_prefix_t p;
    memcpy(&p, at, sizeof p);
    network_ip_prefix_t_bswap(&p);
    memcpy(at, &p, sizeof p);
}

// The name starts directly behind the header. The precision stops reading after 37 bytes, so the
// field needs no terminator and the 38-byte buffer always gets one.
char *name_of(const void *o, char (&buf)[38]) noexcept
{
    snprintf(buf, sizeof buf, "%.37s", static_cast<const char *>(o) + KRTINFO_HDR_SIZE);
    return buf;
}

} // namespace

KRT_EXPORT int KRTinfo_ipsec_convert_byteorder(void *o, int order) noexcept
{
    KRT_ARG(o, 0);
    // Order 1234 leaves the record untouched; the swaps below run for other values.
    if (order == 1234)
        return 0;
    auto *r = static_cast<char *>(o);
    for (size_t off : {offsetof(ipsec_t, version), offsetof(ipsec_t, auth_method), offsetof(ipsec_t, eap)})
        krt::swap_field(o, off, 4);
    // All eight entries are swapped, used or not. In the address entries the value follows the
    // entry's own header, hence the added KRTINFO_HDR_SIZE.
    for (size_t i = 0; i < 8; ++i) {
        swap_addr(r + offsetof(ipsec_t, local) + i * sizeof(ipsec_addr_entry_t) + KRTINFO_HDR_SIZE);
        swap_addr(r + offsetof(ipsec_t, remote) + i * sizeof(ipsec_addr_entry_t) + KRTINFO_HDR_SIZE);
        krt::swap_field(o, offsetof(ipsec_t, children) + i * sizeof(ipsec_child_entry_t) +
                               offsetof(ipsec_child_entry_t, mode),
                        4);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_sa_convert_byteorder(void *o, int order) noexcept
{
    KRT_ARG(o, 0);
    if (order == 1234)
        return 0;
    auto *r = static_cast<char *>(o);
    // Each of the 20 task entries carries one 4-byte value behind its header.
    for (size_t i = 0; i < 20; ++i)
        krt::swap_field(o, offsetof(ipsec_sa_t, tasks) + i * sizeof(ipsec_task_entry_t) + KRTINFO_HDR_SIZE, 4);
    for (size_t i = 0; i < 8; ++i) {
        // `c` is the offset of the child SA within the whole record, so it is added to each field
        // offset below.
        const size_t c = offsetof(ipsec_sa_t, child) + i * sizeof(ipsec_child_sa_t);
        for (size_t off : {offsetof(ipsec_child_sa_t, protocol), offsetof(ipsec_child_sa_t, mode),
                           offsetof(ipsec_child_sa_t, state), offsetof(ipsec_child_sa_t, encr_alg),
                           offsetof(ipsec_child_sa_t, integ_alg)})
            krt::swap_field(o, c + off, 4);
        for (size_t k = 0; k < 32; ++k) {
            swap_prefix(r + c + offsetof(ipsec_child_sa_t, remote_ts) + k * sizeof(network_ip_prefix_t));
            swap_prefix(r + c + offsetof(ipsec_child_sa_t, local_ts) + k * sizeof(network_ip_prefix_t));
        }
        // Treats everything from bytes_in to the end of the child as 8-byte values. A narrower
        // field added there would be swapped wrongly, so it must go before bytes_in.
        for (size_t off = offsetof(ipsec_child_sa_t, bytes_in); off < sizeof(ipsec_child_sa_t); off += 8)
            krt::swap_field(o, c + off, 8);
    }
    return 0;
}

// The result points to a static buffer that the next call overwrites; copy it to keep it, and do
// not share it between threads.
KRT_EXPORT char *KRTinfo_ipsec_name_get(void *o) noexcept
{
    static char buf[38];
    KRT_ARG(o, nullptr);
    return name_of(o, buf);
}

// Has a buffer separate from the connection variant's, so one name of each kind can be held at the
// same time.
KRT_EXPORT char *KRTinfo_ipsec_sa_name_get(void *o) noexcept
{
    static char buf[38];
    KRT_ARG(o, nullptr);
    return name_of(o, buf);
}

namespace
{

// Objects start inactive; fill_from_list() sets the active flag when it places a record in the
// container.
const krt::TypeDecl kIpsec{.id = KRTinfo_type__ipsec,
                           .tag = "ipsec",
                           .kind = OBJECT,
                           .ops = {.convert_byteorder = KRTinfo_ipsec_convert_byteorder},
                           .init_active = false};

// Ties attribute names to fields of ipsec_sa_t. The kind has to match the field's width and
// meaning, so a changed field needs its entry changed too.
constexpr krt::AttrDecl kIpsecSaAttrs[] = {
    KRT_ATTR(ATTR_UINT64, ipsec_sa_t, initiator_spi, "initiator_spi"),
    KRT_ATTR(ATTR_UINT64, ipsec_sa_t, responder_spi, "responder_spi"),
    KRT_ATTR(ATTR_UINT, ipsec_sa_t, uniqueid, "uniqueid"),
    KRT_ATTR(ATTR_UINT64, ipsec_sa_t, established, "established"),
    KRT_ATTR(ATTR_UINT64, ipsec_sa_t, rekey_time, "rekey_time"),
    KRT_ATTR(ATTR_UINT64, ipsec_sa_t, reauth_time, "reauth_time"),
    KRT_ATTR(ATTR_BOOL, ipsec_sa_t, is_initiator, "is_initiator"),
    KRT_ATTR(ATTR_ENUM, ipsec_sa_t, ipsec_state, "ipsec_state"),
    KRT_ATTR(ATTR_IP_ADDRESS, ipsec_sa_t, local_host, "local_host"),
    KRT_ATTR(ATTR_IP_ADDRESS, ipsec_sa_t, remote_host, "remote_host"),
    KRT_ATTR(ATTR_ENUM, ipsec_sa_t, ike_version, "ike_version"),
    KRT_ATTR(ATTR_ENUM, ipsec_sa_t, dh_group, "dh_group"),
    KRT_ATTR(ATTR_ENUM, ipsec_sa_t, encr_alg, "encr_alg"),
    KRT_ATTR(ATTR_ENUM, ipsec_sa_t, authen_alg, "authen_alg"),
    KRT_ATTR(ATTR_STRING, ipsec_sa_t, remote_xauth_id, "remote_xauth_id"),
};

const krt::TypeDecl kIpsecSa{.id = KRTinfo_type__ipsec_sa,
                             .tag = "ipsec_sa",
                             .kind = OBJECT,
                             .attrs = kIpsecSaAttrs,
                             .ops = {.convert_byteorder = KRTinfo_ipsec_sa_convert_byteorder},
                             .init_active = false};

} // namespace

KRT_DEFINE_TYPE(ipsec, kIpsec);
KRT_DEFINE_TYPE(ipsec_sa, kIpsecSa);

// Declared ahead because the type tables below take the addresses of these functions before their
// definitions.
KRT_EXPORT int KRTinfo_ipsecs_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_ipsec_sas_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_ipsecs_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_ipsec_sas_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_ipsecs_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
KRT_EXPORT int KRTinfo_ipsec_sas_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
KRT_EXPORT int KRTinfo_ipsecs_filter_init(void *filter, char *str) noexcept;
KRT_EXPORT int KRTinfo_ipsecs_filter_is_filtered_object(void *filter, void *o) noexcept;
KRT_EXPORT int KRTinfo_ipsec_sas_filter_is_filtered_object(void *filter, void *o) noexcept;
KRT_EXPORT int KRTinfo_ipsec_sas_do(void *o, KRTinfo_err_t *err, char *str) noexcept;

namespace
{

// Only traces the pointer; it does not free the element itself.
void trace_delete(void *, size_t, void *element)
{
    krt::trace(krt::Trace::Debug, "free_all", "delete ipsec with ptr %p", element);
}

// Used by the gc and clear functions. Capacity and element size must agree with the type table
// below and with the lists the records come from.
const krt::ContainerSpec kIpsecsSpec{.capacity = KRTINFO_IPSEC_CONNS_MAX,
                                     .elem_size = sizeof(ipsec_t),
                                     .elem_init = KRTinfo_init_ipsec,
                                     .name_get = KRTinfo_ipsec_name_get,
                                     .elem_text = "*ipsec_ptr",
                                     .clear_trace = true,
                                     .on_free = trace_delete};
// The SA version of the spec above, with its own capacity, initialiser and name function.
const krt::ContainerSpec kIpsecSasSpec{.capacity = KRTINFO_IPSEC_SAS_MAX,
                                       .elem_size = sizeof(ipsec_sa_t),
                                       .elem_init = KRTinfo_init_ipsec_sa,
                                       .name_get = KRTinfo_ipsec_sa_name_get,
                                       .elem_text = "*ipsec_sa_ptr",
                                       .clear_trace = true,
                                       .on_free = trace_delete};

// The capacity is the same constant that sizes the daemon's list, so a full listing fits an empty
// container.
const krt::TypeDecl kIpsecs{.id = KRTinfo_type__ipsecs,
                            .tag = "ipsecs",
                            .kind = ANY_LIST,
                            .capacity = KRTINFO_IPSEC_CONNS_MAX,
                            .element = {KRTinfo_ipsec_reflection_init, KRTinfo_init_ipsec, sizeof(ipsec_t),
                                        KRTinfo_ipsec_name_get},
                            .ops = {.container_gc = KRTinfo_ipsecs_gc,
                                    .container_prepare = KRTinfo_ipsecs_prepare,
                                    .clear = KRTinfo_ipsecs_clear,
                                    .filter_init = KRTinfo_ipsecs_filter_init,
                                    .filter_is_filtered_object = KRTinfo_ipsecs_filter_is_filtered_object}};

// Shares the filter's init function with the connections, but has its own object test, and adds a
// "do" operation for terminating SAs and reloading settings.
const krt::TypeDecl kIpsecSas{.id = KRTinfo_type__ipsec_sas,
                              .tag = "ipsec_sas",
                              .kind = ANY_LIST,
                              .capacity = KRTINFO_IPSEC_SAS_MAX,
                              .element = {KRTinfo_ipsec_sa_reflection_init, KRTinfo_init_ipsec_sa,
                                          sizeof(ipsec_sa_t), KRTinfo_ipsec_sa_name_get},
                              .ops = {.container_gc = KRTinfo_ipsec_sas_gc,
                                      .container_prepare = KRTinfo_ipsec_sas_prepare,
                                      .clear = KRTinfo_ipsec_sas_clear,
                                      .filter_init = KRTinfo_ipsecs_filter_init,
                                      .filter_is_filtered_object = KRTinfo_ipsec_sas_filter_is_filtered_object,
                                      .container_do = KRTinfo_ipsec_sas_do}};

/* The VRF a query names: the text after its first blank; without a blank,
 * the default namespace. false (traced) for a name that cannot be a VRF. */
bool query_vrf(const char *func, const char *str, char (&vrf)[32]) noexcept
{
    // For "all blue" the VRF is "blue"; for plain "all" it is "1", the default namespace.
    // Everything behind the first blank counts, so "all a b" asks for "a b".
    const char *blank = strchr(str, ' ');
    if (!blank) {
        krt::str_store(vrf, sizeof vrf, "1");
        return true;
    }
    const char *rest = blank + 1;
    if (!lh_netns_is_default(rest) && !krt::vrf_name_fits(rest)) {
        krt::trace(krt::Trace::Debug, func, "invalid vrf name '%.64s'", rest);
        return false;
    }
    krt::str_store(vrf, sizeof vrf, rest);
    return true;
}

/* Moves the list's records into the container, the daemon's last one into
 * the lowest free slot; records are rewritten in place (header and parent),
 * not copied. What does not fit stays in the list and is freed with it. */
void fill_from_list(void *o, KRTinfo_err_t *err, KRTinfo_ipsec_info_t *list, size_t cap, uint32_t type,
                    const char *limit_text, const char *create_func, const char *create_trace,
                    const char *name_trace, const char *failed_trace) noexcept
{
    // Kept across records: slots are only filled in this loop, so the search for a free one never
    // has to go back.
    size_t slot = 0;
    // With three records and an empty container, record 2 goes to slot 0, record 1 to slot 1 and
    // record 0 to slot 2.
    for (uint32_t i = list->count; i-- > 0;) {
        void *rec = list->records[i];
        if (!rec)
            continue; /* not allocated by the walker */
        krt::trace(krt::Trace::Debug, create_func, "%s", "");
        while (slot < cap && krt::slot_get(o, slot))
            ++slot;
        // The loop goes on when the container is full, so each record left over is traced by its
        // index.
        if (slot == cap) {
            krt::err_write_start(err, create_func, "%s", limit_text);
            krt::trace(krt::Trace::Debug, create_func, failed_trace, static_cast<int>(i));
            continue;
        }
        // Saved first because hdr_write() rewrites the header; the old flags are then put back
        // with the active bit added.
        const uint8_t flags = krt::hdr_flags(rec);
        krt::hdr_write(rec, type, o);
        static_cast<uint8_t *>(rec)[4] = flags | KRTINFO_FLAG_ACTIVE;
        krt::slot_set(o, slot, rec);
        // The container owns the record from here on. Without this the list's destructor would
        // free it while the container still points to it.
        list->records[i] = nullptr;
        krt::trace(krt::Trace::Debug, create_func, create_trace, static_cast<int>(slot), rec);
        krt::trace(krt::Trace::Debug, create_func, name_trace, static_cast<char *>(rec) + KRTINFO_HDR_SIZE);
        KRTinfo_wd_send_alive(50);
    }
}

using InfoPtr = std::unique_ptr<KRTinfo_ipsec_info_t, void (*)(KRTinfo_ipsec_info_t *)>;

/* The prepare's opening: the argument checks, the query's VRF and the
 * daemon's list of `cap` records read by `get`. -1 on failure, 0 for an
 * empty list, 1 with the records in `list`. `what` names the family in the
 * traces, `ptr_text` the list in the null trace. */
int load_list(const char *func, void *o, KRTinfo_err_t *err, char *str, size_t cap, const char *what,
              const char *ptr_text, int (*get)(KRTinfo_ipsec_info_t *), InfoPtr &list) noexcept
{
    krt::trace(krt::Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, str, -1);
    char vrf[32];
    if (!query_vrf(func, str, vrf))
        return -1;
    // From here the caller's smart pointer owns the list, so each later exit in the prepare
    // functions frees whatever has not been moved.
    list.reset(krt::ipsec_info_alloc(cap, vrf));
    if (!list) {
        krt::log_ptr_null(func, __LINE__, ptr_text);
        return -1;
    }
    const int count = get(list.get());
    krt::trace(krt::Trace::Debug, func, "%s count %d", what, count);
    // Failure and emptiness stay distinct: -1 makes the prepare fail, while 0 lets it succeed
    // without adding anything.
    if (count < 0)
        return -1;
    if (count == 0) {
        krt::trace(krt::Trace::Debug, func, "%s count = '%d'.", what, count);
        return 0;
    }
    return 1;
}

} // namespace

KRT_DEFINE_TYPE(ipsecs, kIpsecs);
KRT_DEFINE_TYPE(ipsec_sas, kIpsecSas);

// `str` is the query, such as "site1 blue": the VRF part selects the daemon to ask, and the name
// part is handled by the filter functions.
KRT_EXPORT int KRTinfo_ipsecs_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    InfoPtr list(nullptr, krt::ipsec_info_free);
    const int got = load_list(__func__, o, err, str, KRTINFO_IPSEC_CONNS_MAX, "ipsecs", "get_ipsecs_info",
                              KRTinfo_ipsecs_get, list);
    // Covers both the failure (-1) and the empty listing (0); only 1 means that there are records
    // to place.
    if (got <= 0)
        return got;
    KRTinfo_ipsec_info_t *get_ipsecs_info = list.get();
    fill_from_list(o, err, get_ipsecs_info, KRTINFO_IPSEC_CONNS_MAX, KRTinfo_type__ipsec,
                   "reached the limit of the number of session", "KRTinfo_ipsecs_create_ipsec",
                   "Create session with idx = %d, ptr = %p", "ptr_ipsec->name = %s",
                   "KRTinfo_ipsecs_create_ipsec failed on idx '%d'");
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_sas_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    InfoPtr list(nullptr, krt::ipsec_info_free);
    const int got = load_list(__func__, o, err, str, KRTINFO_IPSEC_SAS_MAX, "ipsec_sas", "get_ipsec_sas_info",
                              KRTinfo_ipsec_sas_get, list);
    if (got <= 0)
        return got;
    KRTinfo_ipsec_info_t *get_ipsec_sas_info = list.get();
    // Has to run before fill_from_list(), which empties the list this call walks. It asks the
    // daemon again, for its connections.
    if (KRTinfo_ipsec_dmvpn_name_converter(get_ipsec_sas_info) != 0) {
        KRT_DBG("KRTinfo_ipsec_dmvpn_name_converter failed");
        return 0;
    }
    fill_from_list(o, err, get_ipsec_sas_info, KRTINFO_IPSEC_SAS_MAX, KRTinfo_type__ipsec_sa,
                   "reached the limit of the number of ipsec_sa", "KRTinfo_ipsec_sas_create_ipsec_sa",
                   "Create ipsec_sa with idx = %d, ptr = %p", "ptr_ipsec_sa->name = %s",
                   "KRTinfo_ipsec_sas_create_ipsec failed on idx '%d'");
    return 0;
}

// Passes the connection spec to the shared collector for pointer containers; the string argument
// plays no part.
KRT_EXPORT int KRTinfo_ipsecs_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kIpsecsSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_ipsec_sas_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kIpsecSasSpec, __func__, o, err);
}

// `idx` is handed to the shared clear routine together with the same spec that gc uses, so both
// treat elements alike.
KRT_EXPORT int KRTinfo_ipsecs_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kIpsecsSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_ipsec_sas_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kIpsecSasSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_ipsecs_filter_init(void *filter, char *str) noexcept
{
    KRT_DBG("filter string '%s'", str ? str : "(null)");
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    // The stored filter is blanked before the text is examined, so an oversized string or "all"
    // leaves no earlier filter active.
    KRTinfo_ipsecs_filter_t rec{};
    memcpy(filter, &rec, sizeof rec);
    // Up to 127 characters are accepted; the bounded scan does not read past 128.
    if (strnlen(str, 128) > 127) {
        KRT_DBG("buffer oversize");
        return -1;
    }
    // Only the first word is the name: "site1 blue" filters on "site1", and the rest is the VRF
    // that query_vrf() reads.
    const size_t word = strcspn(str, " ");
    /* Only a first word "all" means no filter: "all-sites" is a name. */
    if (word == 3 && strncmp(str, "all", 3) == 0)
        return 0;
    rec.active = 1;
    rec.by_name = 1;
    // A longer word is cut to the field's size with room left for the terminator.
    const size_t n = word < sizeof rec.name - 1 ? word : sizeof rec.name - 1;
    memcpy(rec.name, str, n);
    rec.name[n] = '\0';
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

namespace
{

// Returns 0 to keep the object and 1 to filter it out. The filter is copied first, so nothing here
// alters the stored one.
int name_test(void *filter, void *o) noexcept
{
    KRTinfo_ipsecs_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    // An unset filter, as left by "all", keeps every object.
    if (rec.by_name != 1)
        return 0;
    rec.name[sizeof rec.name - 1] = '\0';
    char name[38];
    name_of(o, name);
    if (strcmp(name, rec.name) == 0)
        return 0;
    // A filter for "site1" also keeps "site1(L2TP)", so a connection is found without typing the
    // suffix.
    char l2tp[48];
    snprintf(l2tp, sizeof l2tp, "%s(L2TP)", rec.name);
    return strcmp(name, l2tp) == 0 ? 0 : 1;
}

} // namespace

// A null filter or object gives 0, so nothing is hidden for lack of a filter.
KRT_EXPORT int KRTinfo_ipsecs_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    return name_test(filter, o);
}

// Applies the same name rule to SAs; it works for both types because each keeps its name directly
// behind the header.
KRT_EXPORT int KRTinfo_ipsec_sas_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    return name_test(filter, o);
}

KRT_EXPORT int KRTinfo_ipsec_sas_do(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    // Splits the text in place, so `str` must be writable: "site1 blue" becomes the name "site1"
    // and the VRF "blue".
    char *rest = strchr(str, ' ');
    if (rest)
        *rest++ = '\0';
    // This word is reserved for the reload; any other first word is taken as an IKE SA name.
    // Without a blank `rest` is null and both calls return -1, so unlike in a query the VRF must
    // be given.
    if (strcmp(str, "reload-settings") == 0)
        return KRTinfo_ipsecs_reload_settings(rest);
    return KRTinfo_ipsecs_sas_clear(str, rest);
}
