/*
 * Remote-access sessions: PPP sessions of the L2TP and PPTP servers, the
 * clients of the OpenVPN servers (and each server itself) and the peers of
 * the WireGuard interfaces, with their traffic counters.
 *
 * Sessions live across requests: the fill creates or updates them, the gc
 * ages out those that are gone, and the clear restarts a session's counters
 * by moving them into its baseline. Shown counters are the raw values minus
 * the baseline and never wrap: a session whose counters fell below its
 * baseline restarted, so its baseline is dropped and it counts from 0.
 */
#include "KRTinfo_object.h"
#include "interfaces/KRTinfo_if_blocks.h"
#include "interfaces/KRTinfo_remote_accesses.h"
#include "KRTinfo_nlapi.h"
#include "KRTinfo_owned.h"

#include "KRTconfig.h"
#include "KRTnetwork.h"
#include "lh.h"
#include "nlapi.h"

#include <arpa/inet.h>
#include <bitset>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma pack(push, 1)

// Packed record whose layout is pinned by the asserts below. No single field identifies a session:
// PPP is matched by session_id alone among non-OpenVPN, non-WireGuard elements, OpenVPN by kind,
// server and session_id, and WireGuard by kind, server, user, session_id and the VRF kept in
// g_wg_vrf.
typedef struct remote_access_s {
    KRTinfo_object_hdr_t hdr;
    // Meaning depends on kind: the session number from the interface alias for PPP, the status
    // record's id for an OpenVPN client, 0 for an OpenVPN server's own element, and the interface
    // index for a WireGuard peer.
    uint32_t session_id;
    // Filled for PPP, WireGuard and the OpenVPN server's own element; the OpenVPN client path
    // leaves it empty.
    char ifname[20];
    char kind[16];
    char server[32];
    // WireGuard peers have no login, so they carry a made-up name such as "peer 3"; an OpenVPN
    // server's own element keeps this empty, which openvpn_stays relies on.
    char user[32];
    network_ip_address_t client;
    // Both counter blocks are 184 bytes, handled elsewhere as 23 values of 64 bits. They start at
    // odd offsets (153 and 337), so code copies them out with memcpy before doing arithmetic.
    linux_counters_t current;
    linux_counters_t baseline;
    // Written by the WireGuard path alone: 1 when the peer has an allowed address of any family,
    // even if client stays unset because none of them is IPv4.
    uint32_t has_allowed;
} remote_access_t;
// With packing on, each offset is the sum of the sizes before it: 13 for the header, plus 4 gives
// 17, plus 20 gives 37, and so on. A field that is resized or moved stops the build here.
static_assert(sizeof(remote_access_t) == krt::size_remote_access);
static_assert(offsetof(remote_access_t, session_id) == 13);
static_assert(offsetof(remote_access_t, ifname) == 17);
static_assert(offsetof(remote_access_t, kind) == 37);
static_assert(offsetof(remote_access_t, server) == 53);
static_assert(offsetof(remote_access_t, user) == 85);
static_assert(offsetof(remote_access_t, client) == 117);
static_assert(offsetof(remote_access_t, current) == 153);
static_assert(offsetof(remote_access_t, baseline) == 337);
static_assert(offsetof(remote_access_t, has_allowed) == 521);

// Capacity of the array, and also the size of g_wg_vrf and of the touched bitset, which are
// indexed by the same slot numbers.
constexpr size_t kRaMax = 1024;
typedef struct remote_accesses_s {
    KRTinfo_object_hdr_t hdr;
    remote_access_t element[kRaMax];
} remote_accesses_t;
static_assert(sizeof(remote_accesses_t) == krt::size_remote_accesses);

// Parsed filter string. An empty kind, server or user, a zero with_username or an address that is
// not IPv4 means that the criterion is not applied.
typedef struct KRTinfo_remote_accesses_filter_s {
    uint8_t active;
    char kind[16];
    char server[32];
    char user[32];
    uint8_t with_username;
    uint8_t zero[2];
    network_ip_address_t address;
} KRTinfo_remote_accesses_filter_t;
static_assert(sizeof(KRTinfo_remote_accesses_filter_t) == 120);
static_assert(offsetof(KRTinfo_remote_accesses_filter_t, server) == 17);
static_assert(offsetof(KRTinfo_remote_accesses_filter_t, user) == 49);
static_assert(offsetof(KRTinfo_remote_accesses_filter_t, with_username) == 81);
static_assert(offsetof(KRTinfo_remote_accesses_filter_t, address) == 84);

/* One client of an OpenVPN server's status file. */
typedef struct openvpn_status_s {
    // May use all 32 bytes without a terminator, so it has to be read with a bounded length.
    char user[32];
    uint32_t address; /* network byte order */
    uint8_t unused36[4];
    uint64_t rx_bytes;
    uint64_t tx_bytes;
    uint64_t rx_packets;
    uint64_t tx_packets;
    uint64_t rx_errors;
    uint64_t tx_errors;
    // Together with the server name this tells clients apart; the user name is not part of the
    // key.
    uint32_t session_id;
    uint8_t unused92[4];
} openvpn_status_t;
// Records lie back to back in the file, so this size is also the divisor that turns a file size
// into a record count: 32 + 4 + 4 + 6 * 8 + 4 + 4 = 96.
static_assert(sizeof(openvpn_status_t) == 96);
static_assert(offsetof(openvpn_status_t, rx_bytes) == 40);
static_assert(offsetof(openvpn_status_t, session_id) == 88);

#pragma pack(pop)

namespace {

// One filter for the process, handed to the type through the registrar below rather than passed
// between the functions here.
KRTinfo_remote_accesses_filter_t g_ra_filter;
const krt::FilterRegistrar reg_ra_filter(KRTinfo_type__remote_accesses, &g_ra_filter);

/* The VRF of each WireGuard element, by slot: a peer is keyed by VRF,
 * interface index and peer number, and the record has no room for the VRF.
 * The host has one root, so one table serves its one container. */
char g_wg_vrf[kRaMax][NLAPI_VRF_LEN];

// Resets everything after the header; whether the slot is in use is left to the caller. g_wg_vrf
// is not cleared, which does no harm because its entry is read only for WireGuard elements and
// wireguard_peers writes it before it sets that kind.
void remote_access_payload_init(void *o)
{
    auto *e = static_cast<remote_access_t *>(o);
    e->session_id = 0;
    network_ip_address_init(&e->client);
    std::memset(e->ifname, 0, sizeof e->ifname);
    std::memset(e->kind, 0, sizeof e->kind);
    std::memset(e->server, 0, sizeof e->server);
    std::memset(e->user, 0, sizeof e->user);
    std::memset(&e->current, 0, sizeof e->current);
    std::memset(&e->baseline, 0, sizeof e->baseline);
    e->has_allowed = 0;
}

// Maps the public attribute names to fields whose names differ: remote_access_name, for instance,
// is the server and not the user.
constexpr krt::AttrDecl kRaAttrs[] = {
    KRT_ATTR(ATTR_STRING, remote_access_t, kind, "remote_access_type"),
    KRT_ATTR(ATTR_STRING, remote_access_t, server, "remote_access_name"),
    KRT_ATTR(ATTR_STRING, remote_access_t, user, "user_name"),
};

} // namespace

/* ---- Helpers --------------------------------------------------------------------- */

namespace {

constexpr const char *kOpenvpn = "openvpn";
constexpr const char *kWireguard = "wireguard";

using krt::Dir;
using krt::File;

bool in_use(const remote_access_t *e)
{
    return krt::hdr_active(e);
}

/* A name that may form one path component. */
bool plain_name(const char *s)
{
    // The result is placed in a path as a directory name. "office" passes; "", ".", ".." and "a/b"
    // do not, since they would lead to another directory.
    return s[0] != '\0' && !strchr(s, '/') && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

// Prints at most 256 characters of the alias but its full length, so an overlong alias is still
// recognisable in the trace.
void trace_alias(const char *func, const char *alias)
{
    krt::trace(krt::Trace::Debug, func, "ifalias format '%.*s'(%zu) is wrong", 256, alias, strlen(alias));
}

/* current = raw - baseline over the counters `which` selects; a raw value
 * below its baseline means the session restarted: the baseline goes. */
void show_counters(remote_access_t *e, const uint64_t raw[23], const std::bitset<23> &which, const char *func)
{
    // Works on local arrays because the packed fields are not aligned for 64-bit access.
    uint64_t base[23], cur[23];
    std::memcpy(base, &e->baseline, sizeof base);
    std::memcpy(cur, &e->current, sizeof cur);
    // All selected counters are examined before one is subtracted, so a restart applies to the
    // whole session. With baselines 40 packets and 1000 bytes and raw values 50 and 300, the bytes
    // reveal the restart and the result is 50 and 300, not 10 and 300.
    bool restarted = false;
    for (size_t i = 0; i < 23; ++i)
        if (which[i] && raw[i] < base[i])
            restarted = true;
    // The entire baseline is zeroed, including counters outside the mask, so that no part of it
    // belongs to the earlier run of the session.
    if (restarted) {
        krt::trace(krt::Trace::Debug, func, "counters of session %u restarted below their baseline",
                   static_cast<unsigned>(e->session_id));
        std::memset(base, 0, sizeof base);
        std::memcpy(&e->baseline, base, sizeof base);
    }
    // After the step above no selected base exceeds its raw value, so the subtraction cannot wrap:
    // raw 1500 with base 1000 shows 500. Counters outside the mask keep their previous current
    // value.
    for (size_t i = 0; i < 23; ++i)
        if (which[i])
            cur[i] = raw[i] - base[i];
    std::memcpy(&e->current, cur, sizeof cur);
}

/* A link's name and alias, terminated (the table's fields need not be). */
void name_and_alias(const nlapi_iface_t &rec, char (&name)[NLAPI_IFNAME_LEN + 1],
                    char (&alias)[NLAPI_ALIAS_LEN + 1])
{
    // strnlen stops at the field's end when there is no terminator. The temporary strings may
    // allocate and throw, so a noexcept caller has to catch.
    krt::str_store(name, sizeof name, std::string(rec.name, strnlen(rec.name, sizeof rec.name)).c_str());
    krt::str_store(alias, sizeof alias, std::string(rec.alias, strnlen(rec.alias, sizeof rec.alias)).c_str());
}

// Takes the address as it lies in memory, in network byte order; callers must not convert it
// first.
void set_ipv4(network_ip_address_t *a, uint32_t net_order)
{
    network_ip_address_init(a);
    network_ip_address_from_uint32_ptr(a, NETWORK_IP_VERSION_4, &net_order);
}

/* The first free slot, marked in use with session id 0; -1 when full. */
int take_free(remote_accesses_t *ra)
{
    // Linear scan from slot 0, so freed slots are reused lowest first and an element keeps its
    // slot for life. That matters because g_wg_vrf is tied to the slot number.
    for (size_t i = 0; i < kRaMax; ++i) {
        remote_access_t *e = &ra->element[i];
        if (!in_use(e)) {
            // Initialising first removes the previous session's baseline, which would otherwise be
            // subtracted from the new one. The type initialises as inactive, hence the explicit
            // mark after it. The caller must then fill in kind and key at once, as an element
            // without a kind would be taken for PPP.
            KRTinfo_init_remote_access(e, ra);
            krt::hdr_set_active(e, true);
            return static_cast<int>(i);
        }
    }
    return -1;
}

/* Enters a VRF for the time of a step and returns to the default after.
 * A failed return raises the host's reboot flag: no later request may be
 * served from the VRF. */
class VrfScope {
public:
    // Keeps the two pointers, not copies, so both strings must outlive the scope.
    VrfScope(const char *vrf, const char *func) : vrf_(vrf), func_(func)
    {
        // Already in the right place: ok() stays true and the destructor has nothing to undo.
        if (lh_netns_is_default(vrf))
            return;
        if (lh_netns_set(vrf) != 0) {
            krt::trace(krt::Trace::Debug, func, "can't change namespace %s", vrf);
            // entered_ stays false, so the destructor does not try to leave a namespace that was
            // never entered. Callers must test ok() before they query, or they would ask the wrong
            // namespace.
            ok_ = false;
            return;
        }
        entered_ = true;
    }
    ~VrfScope()
    {
        // Runs on early returns and exceptions too, which is why the switch back lives in a
        // destructor.
        if (entered_ && lh_netns_set_default() != 0) {
            krt::trace(krt::Trace::Debug, func_, "can't return namespace %s to %s", vrf_, "default");
            KRTinfo_set_reboot();
        }
    }
    // A copy would leave the namespace a second time, possibly while the first scope is still
    // working in it.
    VrfScope(const VrfScope &) = delete;
    VrfScope &operator=(const VrfScope &) = delete;
    bool ok() const { return ok_; }

private:
    const char *vrf_;
    const char *func_;
    bool ok_ = true;
    bool entered_ = false;
};

/* ---- PPP ------------------------------------------------------------------------------ */

/* True when the step wrote its element. */
bool ppp_step(remote_accesses_t *ra, KRTinfo_err_t *err, const nlapi_iface_t &rec, const char *name,
              const char *alias)
{
    const char *func = "KRTinfo_remote_accesses_prepare";
    // The alias carries the session's data, so an interface without one describes no session.
    if (!alias[0])
        return false;
    // The peer address must be asked for inside the interface's VRF. The inner block ends that
    // stay before the alias is parsed and the elements are touched.
    uint32_t peer = 0;
    {
        VrfScope vrf(rec.vrf, func);
        if (!vrf.ok() || nlapi_get_peer_address_by_interface_name(name, &peer) != 0) {
            krt::trace(krt::Trace::Debug, func, "can not get peer IP address of interface '%s'", name);
            return false;
        }
    }
    if (peer == 0)
        krt::trace(krt::Trace::Debug, func, "get invalid peer IP address of interface '%s'", name);
    char kind[16], server[32], user[32], state[2];
    uint32_t session = 0;
    // The alias yields type, server, user, session number and a one-letter state; the latter needs
    // two bytes for its terminator.
    if (KRTconfig_ppp_ifalias_parse(alias, kind, sizeof kind, server, sizeof server, user, sizeof user, &session, state,
                          sizeof state) != 0) {
        trace_alias(func, alias);
        return false;
    }
    // An element made earlier for this session is not removed here; ppp_stays ignores closing
    // interfaces as well, so the gc drops it.
    if (state[0] == 'C')
        return false; /* closing: no element */

    // OpenVPN and WireGuard elements are skipped because their session_id is numbered differently:
    // a WireGuard peer on interface index 7 must not be mistaken for PPP session 7.
    int idx = -1;
    for (size_t i = 0; i < kRaMax && idx < 0; ++i) {
        const remote_access_t *e = &ra->element[i];
        if (in_use(e) && e->session_id == session && strcmp(e->kind, kOpenvpn) != 0 &&
            strcmp(e->kind, kWireguard) != 0)
            idx = static_cast<int>(i);
    }
    if (idx < 0)
        idx = take_free(ra);
    if (idx < 0) {
        krt::err_write_start(err, func, "internal error");
        krt::log_out_of_range_s("KRTinfo_remote_accesses_create_remote_access", __LINE__, "idx", 0,
                                static_cast<long>(kRaMax), static_cast<long>(kRaMax - 1));
        krt::trace(krt::Trace::Debug, func, "KRTinfo_remote_accesses_create_remote_access failed on '%s'", name);
        return false;
    }
    // Reusing the found element is what preserves its baseline from one request to the next.
    remote_access_t *e = &ra->element[idx];
    krt::hdr_set_active(e, true);
    e->session_id = session;
    // The kernel statistics are laid out as the same 23 values, so all of them are selected.
    // session_id is set beforehand because show_counters names the session in its trace.
    uint64_t raw[23];
    std::memcpy(raw, &rec.stats, sizeof raw);
    show_counters(e, raw, std::bitset<23>().set(), func);
    // Rewritten on each fill, also for a known session, so changes in the alias or interface name
    // show up.
    krt::str_store(e->kind, sizeof e->kind, kind);
    krt::str_store(e->server, sizeof e->server, server);
    krt::str_store(e->user, sizeof e->user, user);
    krt::str_store(e->ifname, sizeof e->ifname, name);
    set_ipv4(&e->client, peer);
    return true;
}

/* ---- OpenVPN -------------------------------------------------------------------------- */

/* Opens a server's status file after the checks; nullptr (traced) when it
 * cannot be used. `records` is the number of whole records. */
File open_status(const char *func, const char *server, size_t &records, bool in_gc)
{
    // The server name comes from an interface alias or a stored element and becomes a path
    // component below, so it is checked before the path is built.
    if (!plain_name(server)) {
        krt::trace(krt::Trace::Debug, func, "server name '%s' is not a plain name", server);
        return nullptr;
    }
    char path[255];
    if (!KRTconfig_snprintf(path, sizeof path, path, "/etc/openvpn/servers/%s/openvpn-status.bin", server)) {
        krt::trace(krt::Trace::Debug, func, "KRTconfig_snprintf error");
        return nullptr;
    }
    char real[PATH_MAX];
    struct stat st;
    // The path is looked up under the configured file-system root; real is what gets opened, while
    // path is what the traces show.
    if (!lh_root_path(path, real, sizeof real) || stat(real, &st) != 0) {
        krt::trace(krt::Trace::Debug, func, "File %s does not exist", path);
        return nullptr;
    }
    // Only whole records are accepted: 192 bytes are 2 clients, 200 bytes are refused. An empty
    // file passes with 0 records, which describes a server without clients.
    if (!S_ISREG(st.st_mode) || st.st_size % static_cast<off_t>(sizeof(openvpn_status_t)) != 0) {
        krt::trace(krt::Trace::Debug, func, "File %s is invalid", path);
        return nullptr;
    }
    File f(lh_fopen_ro(real));
    /* The size that counts is the one of the file opened (the name may
     * have been replaced since the stat). */
    if (f && (fstat(fileno(f.get()), &st) != 0 || st.st_size % static_cast<off_t>(sizeof(openvpn_status_t)) != 0)) {
        krt::trace(krt::Trace::Debug, func, "File %s is invalid", path);
        return nullptr;
    }
    // A failed open skips the size check above through its null test and ends here; in_gc merely
    // selects the wording of the trace.
    if (!f) {
        if (in_gc)
            krt::trace(krt::Trace::Debug, func, "error open file '%s'", path);
        else
            krt::trace(krt::Trace::Debug, func, "log file of openvpn '%s' not found <%s>", server, path);
        return nullptr;
    }
    // st was refilled by fstat, so the count belongs to the open file, and the caller's loop is
    // bounded by it even if the file grows meanwhile.
    records = static_cast<size_t>(st.st_size) / sizeof(openvpn_status_t);
    return f;
}

// Finds or creates the element for a server and session and returns its slot, or -1 with err set
// when the table is full. Session 0 is used for the server itself. A new slot still lacks kind,
// server and session, so the caller has to store them before the next lookup.
int create_remote_access_for_openvpn(remote_accesses_t *ra, const char *server, KRTinfo_err_t *err,
                                     uint32_t session)
{
    for (size_t i = 0; i < kRaMax; ++i) {
        const remote_access_t *e = &ra->element[i];
        if (in_use(e) && strcmp(e->kind, kOpenvpn) == 0 && strcmp(e->server, server) == 0 &&
            e->session_id == session)
            return static_cast<int>(i);
    }
    const int idx = take_free(ra);
    if (idx < 0)
        krt::err_write_start(err, "KRTinfo_remote_accesses_create_remote_access_for_openvpn", "internal error");
    return idx;
}

/* The clients of one server's status file into elements; false when the
 * file could not be read through. */
bool parse_openvpn_status(remote_accesses_t *ra, KRTinfo_err_t *err, FILE *f, size_t records, const char *server)
{
    const char *func = "KRTinfo_remote_accesses_parse_openvpn_status";
    // Elements are updated record by record. When a later record fails, the clients already stored
    // remain and the caller stops before it touches the server's own element.
    for (size_t r = 0; r < records; ++r) {
        openvpn_status_t st;
        if (fread(&st, 1, sizeof st, f) != sizeof st) {
            krt::trace(krt::Trace::Debug, func, "error read user info from status file");
            krt::trace(krt::Trace::Debug, func, "KRTinfo_ppp_parse_openvpn error in openvpn '%s'", server);
            return false;
        }
        char user[32];
        krt::str_store(user, sizeof user, std::string(st.user, strnlen(st.user, sizeof st.user)).c_str());
        const int idx = create_remote_access_for_openvpn(ra, server, err, st.session_id);
        if (idx < 0) {
            krt::trace(krt::Trace::Debug, func,
                       "KRTinfo_remote_accesses_create_remote_access_for_openvpn failed on '%s:%s'", server, user);
            krt::trace(krt::Trace::Debug, func, "error read user info from status file");
            krt::trace(krt::Trace::Debug, func, "KRTinfo_ppp_parse_openvpn error in openvpn '%s'", server);
            return false;
        }
        remote_access_t *e = &ra->element[idx];
        std::memset(e->kind, 0, sizeof e->kind);
        krt::str_store(e->kind, sizeof e->kind, kOpenvpn);
        krt::str_store(e->server, sizeof e->server, server);
        krt::str_store(e->user, sizeof e->user, user);
        set_ipv4(&e->client, st.address);
        // Places the six file counters where the interface statistics keep them: packets in 0 and
        // 1, bytes in 2 and 3, errors in 4 and 5. The mask 0x3f selects exactly bits 0 to 5; the
        // other counters keep their values.
        uint64_t raw[23] = {};
        raw[0] = st.rx_packets;
        raw[1] = st.tx_packets;
        raw[2] = st.rx_bytes;
        raw[3] = st.tx_bytes;
        raw[4] = st.rx_errors;
        raw[5] = st.tx_errors;
        show_counters(e, raw, std::bitset<23>(0x3f), func);
        // Completes the key of a new element, which take_free left at session 0. Without it the
        // next lookup would not find this client and would take another slot.
        e->session_id = st.session_id;
        // Sent per record because a long status file keeps this loop busy, with a scan of the
        // table for each client.
        KRTinfo_wd_send_alive(50);
    }
    return true;
}

// Enters the clients first and the server last, so a status file that cannot be used leaves the
// server's element as it was.
bool openvpn_step(remote_accesses_t *ra, KRTinfo_err_t *err, const char *name, const char *alias)
{
    const char *func = "KRTinfo_remote_accesses_prepare";
    char kind[16], server[32];
    int value = 0;
    if (KRTconfig_ra_openvpn_ifalias_parse(alias, kind, sizeof kind, server, sizeof server, &value) != 0) {
        trace_alias(func, alias);
        return false;
    }
    size_t records = 0;
    File f = open_status(func, server, records, false);
    if (!f)
        return false;
    if (!parse_openvpn_status(ra, err, f.get(), records, server))
        return false;
    // Creates or finds the server's own element even when no client is connected. It gets the
    // interface name but no user, address or counters.
    const int idx = create_remote_access_for_openvpn(ra, server, err, 0);
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, func, "KRTinfo_remote_accesses_create_remote_access_for_openvpn failed on '%s'",
                   server);
        return false;
    }
    remote_access_t *e = &ra->element[idx];
    krt::str_store(e->ifname, sizeof e->ifname, name);
    std::memset(e->kind, 0, sizeof e->kind);
    krt::str_store(e->kind, sizeof e->kind, kOpenvpn);
    krt::str_store(e->server, sizeof e->server, server);
    return true;
}

/* ---- WireGuard ------------------------------------------------------------------------- */

struct WgIface {
    // Starts zeroed because the destructor hands it to the free function even when fetching the
    // interface failed.
    nlapi_wg_iface_t wg{};
    // Releases the peer list on each way out, including an exception thrown while peers are
    // processed.
    ~WgIface() { nlapi_wireguard_free_iface(&wg); }
};

// Updates or creates one element per listed peer, then clears the elements of this interface that
// were not listed. The caller must already be in the interface's VRF and keeps ownership of wg.
bool wireguard_peers(remote_accesses_t *ra, const nlapi_iface_t &rec, const char *name, const char *server,
                     const nlapi_wg_iface_t &wg)
{
    const char *func = "KRTinfo_remote_accesses_create_remote_access_for_wireguard";
    // Slots written in this run; what stays unmarked for this interface is swept at the end.
    std::bitset<kRaMax> touched;
    for (const nlapi_wg_peer_t *p = wg.first_peer; p; p = p->next_peer) {
        char user[32];
        // Names the peer by its number, and this text is part of the lookup key: number 3 gives
        // "peer 3". Changing the format would orphan the elements of earlier fills.
        snprintf(user, sizeof user, "peer %d", static_cast<int>(p->number));
        // The VRF is compared as well because interface indexes are per network namespace, so two
        // VRFs may both have an interface with index 5.
        int idx = -1;
        for (size_t i = 0; i < kRaMax && idx < 0; ++i) {
            const remote_access_t *e = &ra->element[i];
            if (in_use(e) && strcmp(e->kind, kWireguard) == 0 && strcmp(e->server, server) == 0 &&
                strcmp(e->user, user) == 0 && e->session_id == rec.ifindex && lh_netns_eq(g_wg_vrf[i], rec.vrf))
                idx = static_cast<int>(i);
        }
        if (idx < 0)
            idx = take_free(ra);
        // Returns before the sweep, so a full table does not cause elements of unvisited peers to
        // be cleared.
        if (idx < 0) {
            krt::trace(krt::Trace::Debug, func,
                       "KRTinfo_remote_accesses_create_remote_access_for_wireguard failed on '%s:%s'", server, user);
            return false;
        }
        remote_access_t *e = &ra->element[idx];
        touched.set(static_cast<size_t>(idx));
        // Must accompany the kind: the lookup above, the sweep below and the gc all compare this
        // entry for WireGuard elements.
        krt::str_store(g_wg_vrf[idx], sizeof g_wg_vrf[idx], rec.vrf);
        std::memset(e->kind, 0, sizeof e->kind);
        krt::str_store(e->kind, sizeof e->kind, kWireguard);
        krt::str_store(e->server, sizeof e->server, server);
        krt::str_store(e->user, sizeof e->user, user);
        krt::str_store(e->ifname, sizeof e->ifname, name);
        // WireGuard supplies byte counts only. The mask 0xc is binary 1100, which selects slots 2
        // and 3, the received and sent bytes.
        uint64_t raw[23] = {};
        raw[2] = p->rx_bytes;
        raw[3] = p->tx_bytes;
        e->session_id = rec.ifindex;
        show_counters(e, raw, std::bitset<23>(0xc), func);
        // Reset first, so a peer that lost its IPv4 allowed address does not keep showing the old
        // one.
        network_ip_address_init(&e->client);
        // The first IPv4 entry becomes the client address; IPv6 entries are passed over.
        for (const nlapi_wg_allowedip_t *a = p->first_allowedip; a; a = a->next)
            if (a->family == AF_INET) {
                // Copied bytewise, keeping the network byte order that set_ipv4 expects.
                uint32_t v4;
                std::memcpy(&v4, a->addr, 4);
                set_ipv4(&e->client, v4);
                break;
            }
        e->has_allowed = p->last_allowedip ? 1 : 0;
        KRTinfo_wd_send_alive(50);
    }
    /* Peers of this interface that the kernel no longer lists. */
    for (size_t i = 0; i < kRaMax; ++i) {
        // The server name is deliberately absent from this test: after an alias change the peers
        // get new elements under the new name, and those under the old name are cleared here. An
        // interface without peers loses all its elements.
        remote_access_t *e = &ra->element[i];
        if (!touched[i] && in_use(e) && strcmp(e->kind, kWireguard) == 0 && e->session_id == rec.ifindex &&
            lh_netns_eq(g_wg_vrf[i], rec.vrf))
            KRTinfo_init_remote_access(e, ra);
    }
    return true;
}

// Here the whole alias serves as the server name, with no parsing, so an empty alias does not stop
// the step as it does for PPP.
bool wireguard_step(remote_accesses_t *ra, const nlapi_iface_t &rec, const char *name, const char *alias)
{
    const char *func = "KRTinfo_remote_accesses_parse_wireguard_status";
    char server[32];
    krt::str_store(server, sizeof server, alias);
    bool ok = false;
    {
        // Covers both the query and the update. The WgIface inside is destroyed first, so its list
        // is freed while still in the VRF.
        VrfScope vrf(rec.vrf, func);
        if (vrf.ok()) {
            WgIface w;
            if (nlapi_wireguard_get_iface(name, &w.wg) != 0) {
                // Saved at once, since the trace call may change errno before it is tested.
                const int e = errno;
                krt::trace(krt::Trace::Debug, func, "nlapi_wireguard_get_iface failed for '%s'", name);
                if (e == EOPNOTSUPP)
                    krt::trace(krt::Trace::Debug, func, "WireGuard is not available in this kernel");
            } else {
                ok = wireguard_peers(ra, rec, name, server, w.wg);
            }
        }
    }
    if (!ok)
        krt::trace(krt::Trace::Debug, func, "KRTinfo_remote_accesses_parse_wireguard_status failed on '%s'", name);
    return ok;
}

} // namespace

// Entry point for callers outside this unit. The parser builds strings that may throw, and an
// exception leaving a noexcept function would end the process, so it is turned into false.
bool krt::remote_accesses_parse_openvpn_status(void *ra, KRTinfo_err_t *err, FILE *f, size_t records,
                                               const char *server) noexcept
{
    if (!ra || !f || !server)
        return false;
    try {
        return parse_openvpn_status(static_cast<remote_accesses_t *>(ra), err, f, records, server);
    } catch (...) {
        return false;
    }
}

/* ---- Fill ---------------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_remote_accesses_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *ra = static_cast<remote_accesses_t *>(o);
    uint32_t n = 0;
    // Owns the interface table for the whole fill; n is the number of valid entries.
    const auto ifaces = krt::nlapi_ifaces_all(__func__, n);
    if (!ifaces)
        return -1;
    // Allocation in the steps may throw, and this function is noexcept.
    try {
        for (uint32_t i = 0; i < n; ++i) {
            const nlapi_iface_t &rec = ifaces->ifaces[i];
            char name[NLAPI_IFNAME_LEN + 1], alias[NLAPI_ALIAS_LEN + 1];
            name_and_alias(rec, name, alias);
            // Stays true for interfaces of other types, so a long list of unrelated links still
            // sends keep-alives; a step that wrote nothing sends none here.
            bool alive = true;
            // Matches anywhere in the name and takes the first branch that fits. The gc looks for
            // the same fragments for PPP and WireGuard, so both places must change together, or
            // elements would be filled and then aged out.
            if (strstr(name, "l2tp") || strstr(name, "pptp"))
                alive = ppp_step(ra, err, rec, name, alias);
            else if (strstr(name, "ovpn"))
                alive = openvpn_step(ra, err, name, alias);
            else if (strstr(name, "wg_"))
                alive = wireguard_step(ra, rec, name, alias);
            if (alive)
                KRTinfo_wd_send_alive(50);
        }
    } catch (...) {
        // Elements finished before the exception remain and the fill still reports success, as it
        // does when a single interface fails.
        KRT_DBG("can't malloc memory");
    }
    return 0;
}

/* ---- Aging ------------------------------------------------------------------------------------ */

pid_t krt::openvpn_pid_from_text(const char *text) noexcept
{
    const char *p = text + strspn(text, " \t\r\n");
    // strtol would accept a sign, and a negative number given to kill addresses a process group,
    // so the first character has to be a digit.
    if (*p < '0' || *p > '9')
        return 0;
    // strtol reports overflow through errno and does not clear it on success, hence the reset
    // before the call.
    char *end = nullptr;
    errno = 0;
    const long v = strtol(p, &end, 10);
    // Rejects 0, which kill takes as the caller's own group, and 1, the init process. Only white
    // space may follow the number: "1234\n" gives 1234, while "12x" and "1" give 0.
    if (errno || v <= 1 || v > INT_MAX || end[strspn(end, " \t\r\n")] != '\0')
        return 0;
    return static_cast<pid_t>(v);
}

namespace {

/* Whether the live process `pid` is an OpenVPN server of this system: its
 * own /proc entry (the process a signal reaches) names "openvpn" as its
 * command, and, under a file-system root, the root's /proc entry of that
 * pid is the same process (a system captured under the root has pids of
 * its own). */
bool is_local_openvpn(pid_t pid)
{
    // Read from the running system's /proc, not under the root, because that is the process the
    // signal would reach.
    char comm_path[64];
    snprintf(comm_path, sizeof comm_path, "/proc/%d/comm", static_cast<int>(pid));
    char comm[64];
    // Compares the first seven characters, so a command name that merely begins with "openvpn"
    // passes as well.
    if (lh_file_read_line(comm_path, comm, sizeof comm) != 0 || strncmp(comm, "openvpn", 7) != 0)
        return false;
    // Without a separate root there is just one set of pids and the name is enough.
    if (!*lh_root_get())
        return true;
    // The same pid may belong to different processes in the two trees; equal device and inode
    // numbers show that both paths lead to the same /proc entry. If either path is missing, the
    // process does not count as local.
    char own[64], rel[64], rooted[PATH_MAX];
    snprintf(own, sizeof own, "/proc/%d", static_cast<int>(pid));
    snprintf(rel, sizeof rel, "/proc/%d", static_cast<int>(pid));
    struct stat a, b;
    return lh_root_path(rel, rooted, sizeof rooted) && stat(own, &a) == 0 && stat(rooted, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* Signals the live OpenVPN servers to refresh their status files and
 * removes the pid files of those that are gone. A pid file that cannot be
 * opened or holds no pid fails the gc and stays; a live process that is
 * not an OpenVPN server of this system is left alone. */
int signal_openvpn_servers(const char *func)
{
    char dir_path[PATH_MAX];
    // A path that cannot be mapped is treated like a directory that cannot be opened: the gc fails
    // without aging anything.
    Dir d(lh_root_path("/var/run", dir_path, sizeof dir_path) ? opendir(dir_path) : nullptr);
    if (!d) {
        krt::trace(krt::Trace::Debug, func, "error open dir '%s'", "/var/run");
        return -1;
    }
    for (struct dirent *de; (de = readdir(d.get())) != nullptr;) {
        if (!strstr(de->d_name, "openvpn"))
            continue;
        // Symbolic links, directories and sockets with a matching name are passed over without
        // failing the gc.
        struct stat st;
        if (fstatat(dirfd(d.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Used for traces only; the file itself is reached through the directory descriptor, so a
        // root prefix does not matter here.
        char path[300];
        snprintf(path, sizeof path, "/var/run/%.255s", de->d_name);
        /* Non-blocking, checked after the open: the entry may have been
         * replaced by a FIFO since the listing. */
        krt::OwnedFd fd{openat(dirfd(d.get()), de->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
        // Zeroed and read one byte short, so the text is always terminated for the parser.
        char text[32] = {};
        ssize_t got = -1;
        // The type is checked again on the open descriptor, and got stays -1 if that check fails,
        // which counts as no pid.
        if (fd.ok() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
            got = read(fd.get(), text, sizeof text - 1);
        const pid_t pid = got > 0 ? krt::openvpn_pid_from_text(text) : 0;
        // Ends the whole scan: pid files not yet visited are neither signalled nor removed in this
        // run.
        if (pid <= 1) {
            krt::trace(krt::Trace::Debug, func, "fscanf error");
            return -1;
        }
        /* EPERM: the process exists but is not ours; its file is not stale. */
        if (kill(pid, 0) == 0 || errno == EPERM) {
            // The pid may have been reused by an unrelated program, so being alive is not enough
            // to receive SIGUSR2, which ends a process that does not handle it.
            if (!is_local_openvpn(pid))
                krt::trace(krt::Trace::Debug, func, "pid %d of '%s' is no openvpn server of this system: not signalled",
                           static_cast<int>(pid), path);
            else if (kill(pid, SIGUSR2) != 0)
                krt::trace(krt::Trace::Debug, func, "send SIGUSR2 to openvpn with pid = %d error, errno=%d(%s)",
                           static_cast<int>(pid), errno, strerror(errno));
        } else if (unlinkat(dirfd(d.get()), de->d_name, 0) != 0) {
            krt::trace(krt::Trace::Debug, func, "cannot remove '%s', errno=%d(%s)", path, errno, strerror(errno));
        }
    }
    return 0;
}

/* An OpenVPN element stays while its server's status file lists its
 * session; the server's own element (session 0, no user) while the file is
 * valid. */
bool openvpn_stays(const char *func, const remote_access_t *e)
{
    // Reopens and rereads the file for each element, so one element's check leaves no read
    // position behind for the next.
    size_t records = 0;
    File f = open_status(func, e->server, records, true);
    if (!f)
        return false;
    // Such an element has no record of its own in the file, so a readable file is its sign of
    // life, even with 0 records.
    const bool server_element = e->session_id == 0 && e->user[0] == '\0';
    bool found = false;
    // Reads on after a match on purpose: a short read further down means that the file is not
    // whole, and then the element does not stay.
    for (size_t r = 0; r < records; ++r) {
        openvpn_status_t st;
        if (fread(&st, 1, sizeof st, f.get()) != sizeof st) {
            krt::trace(krt::Trace::Debug, func, "error read user info from status file");
            return false;
        }
        KRTinfo_wd_send_alive(50);
        if (st.session_id == e->session_id)
            found = true;
    }
    return found || server_element;
}

// Repeats the tests ppp_step uses to accept an interface: name fragment, alias present, alias
// parsed, not closing. If the two differed, the gc would keep or drop sessions that the fill
// treats otherwise. ifaces must hold at least n entries.
bool ppp_stays(const char *func, const remote_access_t *e, const nlapi_ifaces_t *ifaces, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const nlapi_iface_t &rec = ifaces->ifaces[i];
        char name[NLAPI_IFNAME_LEN + 1], alias[NLAPI_ALIAS_LEN + 1];
        name_and_alias(rec, name, alias);
        if ((!strstr(name, "l2tp") && !strstr(name, "pptp")) || !alias[0])
            continue;
        char kind[16], server[32], user[32], state[2];
        uint32_t session = 0;
        if (KRTconfig_ppp_ifalias_parse(alias, kind, sizeof kind, server, sizeof server, user, sizeof user, &session, state,
                              sizeof state) != 0) {
            trace_alias(func, alias);
            continue;
        }
        // The number alone decides, as in ppp_step's lookup; user and server may have changed.
        if (state[0] != 'C' && session == e->session_id) {
            krt::trace(krt::Trace::Debug, func, "finded '%s'", name);
            return true;
        }
        KRTinfo_wd_send_alive(50);
    }
    return false;
}

} // namespace

// Frees slots of sessions that are gone. The order matters: the interface list is validated first,
// then OpenVPN servers are signalled, and only then are elements judged, so a failure in the first
// two stages returns -1 with the elements unchanged.
KRT_EXPORT int KRTinfo_remote_accesses_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_DBG("%s", "");
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    auto *ra = static_cast<remote_accesses_t *>(o);
    // Taken from the heap, zeroed, and released on each return by its owner.
    const krt::Malloced<nlapi_ifaces_t> table(
        static_cast<nlapi_ifaces_t *>(calloc(1, sizeof(nlapi_ifaces_t))));
    nlapi_ifaces_t *ifaces = table.get();
    KRT_ARG(ifaces, -1);
    const int count_ifaces = nlapi_get_interfaces_composition(ifaces, nullptr);
    if (count_ifaces == -1) {
        krt::log_is_eq(__func__, __LINE__, "count_ifaces", count_ifaces, -1);
        return -1;
    }
    // Without interfaces there can be no session of any kind, so all slots are reset and no server
    // is signalled.
    if (count_ifaces == 0) {
        KRT_DBG("nlapi ifaces count = '%d'. remote_accesses not found", count_ifaces);
        for (auto &e : ra->element)
            KRTinfo_init_remote_access(&e, ra);
        return 0;
    }
    // Guards the loops below, which index the table up to this count.
    if (count_ifaces > NLAPI_IFACES_MAX) {
        KRT_DBG("nlapi ifaces count = '%d' (max '%d')", count_ifaces, NLAPI_IFACES_MAX);
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(count_ifaces);
    // Sending the signal does not wait for the servers to act, so the status files read below may
    // still be those of the previous refresh.
    if (signal_openvpn_servers(__func__) != 0)
        return -1;
    // Counts PPP and WireGuard elements; OpenVPN ones leave through their own branch before the
    // increment.
    int aged = 0;
    try {
        for (size_t i = 0; i < kRaMax; ++i) {
            remote_access_t *e = &ra->element[i];
            if (!in_use(e))
                continue;
            if (strcmp(e->kind, kOpenvpn) == 0) {
                if (!openvpn_stays(__func__, e))
                    KRTinfo_init_remote_access(e, ra);
                continue;
            }
            bool stays = false;
            // Checks only that the interface still exists in the same VRF. Single peers that
            // vanish from a living interface are cleared by wireguard_peers during the fill.
            if (strcmp(e->kind, kWireguard) == 0) {
                for (uint32_t k = 0; k < n && !stays; ++k) {
                    const nlapi_iface_t &rec = ifaces->ifaces[k];
                    // strstr needs a terminated string, so the length is tested first; a name that
                    // fills its field without a terminator does not match.
                    stays = strnlen(rec.name, sizeof rec.name) < sizeof rec.name && strstr(rec.name, "wg_") &&
                            rec.ifindex == e->session_id && lh_netns_eq(rec.vrf, g_wg_vrf[i]);
                }
            } else {
                stays = ppp_stays(__func__, e, ifaces, n);
            }
            if (!stays) {
                KRTinfo_init_remote_access(e, ra);
                ++aged;
            }
        }
    } catch (...) {
        // Elements not yet examined are kept, to be judged by a later gc.
        KRT_DBG("can't malloc memory");
    }
    KRT_DBG("count aged items = '%d'", aged);
    return 0;
}

/* ---- Clear, filter, name, byte order ------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_remote_accesses_clear(void *o, int index, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    if (index < 0 || static_cast<size_t>(index) >= kRaMax) {
        krt::log_out_of_range_s(__func__, __LINE__, "index", 0, index, static_cast<long>(kRaMax - 1));
        return -1;
    }
    remote_access_t *e = &static_cast<remote_accesses_t *>(o)->element[index];
    KRT_DBG("clear session user '%s' server '%s' '%s'", e->user, e->server, e->kind);
    // Aligned copies, since the packed blocks cannot be passed to the library as they are.
    nlapi_if_netstat_t base, cur;
    std::memcpy(&base, &e->baseline, sizeof base);
    std::memcpy(&cur, &e->current, sizeof cur);
    // Baseline plus current equals the raw value of the last fill. With raw 1500 and baseline
    // 1000, current is 500 and the new baseline 1500; a next raw value of 1700 then shows 200.
    // This holds while current stems from the latest fill.
    nlapi_if_netstat_add(&base, &base, &cur);
    std::memcpy(&e->baseline, &base, sizeof base);
    // current itself is not changed here; the next fill computes it from the new baseline.
    return 0;
}

namespace {

void filter_dump(const KRTinfo_remote_accesses_filter_t &f)
{
    const char *func = "KRTinfo_remote_accesses_filter_init";
    krt::trace(krt::Trace::Debug, func, "Filter dump: type '%s'", f.kind);
    krt::trace(krt::Trace::Debug, func, "Filter dump: name '%s'", f.server);
    krt::trace(krt::Trace::Debug, func, "Filter dump: user '%s'", f.user);
    krt::trace(krt::Trace::Debug, func, "Filter dump: with_username %d", f.with_username);
    // Copied out because the address sits in a packed record.
    network_ip_address_t a;
    std::memcpy(&a, &f.address, sizeof a);
    // Any other version prints as empty, matching the filter test, which applies the address only
    // when it is IPv4.
    krt::trace(krt::Trace::Debug, func, "Filter dump: ip   '%s'",
               network_ip_version_is_ip4(a.version) ? network_ip_stringize_address_static(&a) : "");
}

} // namespace

// Turns words such as "l2tp username bob" into a record: kind "l2tp", user "bob", active 1. Words
// may come in any order, a repeated one overrides the earlier, and unknown words are skipped.
KRT_EXPORT int KRTinfo_remote_accesses_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    // The caller's filter is emptied before parsing, so an oversized string leaves no criteria
    // from an earlier request.
    KRTinfo_remote_accesses_filter_t rec{};
    std::memcpy(filter, &rec, sizeof rec);
    char copy[1024];
    // 1023 characters still fit with the terminator; 1024 are refused rather than cut, since a cut
    // word would filter by something else.
    if (strnlen(str, sizeof copy) >= sizeof copy) {
        KRT_DBG("buffer oversize");
        return -1;
    }
    // strtok_r writes terminators into its input, so it works on a copy and str stays intact.
    krt::str_store(copy, sizeof copy, str);
    int rc = 0;
    char *save = nullptr;
    for (char *w = strtok_r(copy, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
        const bool user = strcmp(w, "username") == 0, ip = strcmp(w, "ip-address") == 0,
                   server = strcmp(w, "server") == 0;
        if (user || ip || server) {
            // The value is taken from the same scan, so it is not read as a keyword: "server
            // openvpn" selects a server of that name, not the OpenVPN kind.
            char *token = strtok_r(nullptr, " \t", &save);
            // A keyword at the end of the string ends the parse; the criteria collected before it
            // remain in force.
            if (!token) {
                krt::log_ptr_null(__func__, __LINE__, "token");
                break;
            }
            rec.active = 1;
            if (user) {
                krt::str_store(rec.user, sizeof rec.user, token);
            } else if (server) {
                krt::str_store(rec.server, sizeof rec.server, token);
            } else {
                // Parsed into an aligned local first, so rec.address is written only when parsing
                // succeeded.
                network_ip_address_t a;
                network_ip_address_init(&a);
                if (network_ip_parse_address(token, &a) != 0) {
                    KRT_DBG("network_ip_parse_address failed for '%s'", token);
                    rc = -1;
                    break;
                }
                std::memcpy(&rec.address, &a, sizeof a);
            }
        } else if (strcmp(w, "pptp") == 0 || strcmp(w, "l2tp") == 0 || strcmp(w, kOpenvpn) == 0 ||
                   strcmp(w, kWireguard) == 0) {
            rec.active = 1;
            krt::str_store(rec.kind, sizeof rec.kind, w);
        } else if (strcmp(w, "with-username") == 0) {
            rec.active = 1;
            rec.with_username = 1;
        }
    }
    // Everything is built in rec and copied in one go, because filter is an untyped buffer whose
    // alignment is not known.
    std::memcpy(filter, &rec, sizeof rec);
    if (rc == 0)
        filter_dump(rec);
    return rc;
}

// Returns 1 to hide the object and 0 to show it. The criteria are combined with AND: the first one
// that does not match hides the session. Missing arguments show it.
KRT_EXPORT int KRTinfo_remote_accesses_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_remote_accesses_filter_t f;
    std::memcpy(&f, filter, sizeof f);
    const auto *e = static_cast<const remote_access_t *>(o);
    // The bound is the field size, so this is a comparison of whole strings and not of prefixes:
    // "l2" does not match "l2tp".
    if (f.kind[0] && strncmp(f.kind, e->kind, sizeof f.kind) != 0)
        return 1;
    if (f.server[0] && strncmp(f.server, e->server, sizeof f.server) != 0)
        return 1;
    if (f.user[0] && strncmp(f.user, e->user, sizeof f.user) != 0)
        return 1;
    network_ip_address_t fa, ea;
    std::memcpy(&fa, &f.address, sizeof fa);
    std::memcpy(&ea, &e->client, sizeof ea);
    // Compares with client, which for WireGuard is the first IPv4 allowed address and for an
    // OpenVPN server's own element is never filled.
    if (network_ip_version_is_ip4(fa.version) && !network_ip_address_eq(&fa, &ea))
        return 1;
    // Hides sessions without a user name, among them the OpenVPN servers' own elements.
    if (f.with_username && e->user[0] == '\0')
        return 1;
    return 0;
}

KRT_EXPORT char *KRTinfo_remote_access_name_get(void *o) noexcept
{
    // Shared by all calls: the returned text is valid until the next call and must not be freed.
    static char buf[256];
    KRT_ARG(o, nullptr);
    snprintf(buf, sizeof buf, "session %d", static_cast<int>(static_cast<const remote_access_t *>(o)->session_id));
    return buf;
}

// Swaps in place, so it must run once per conversion; a second call with the same order would undo
// the first. Text fields need no conversion.
KRT_EXPORT int KRTinfo_remote_access_convert_byteorder(void *o, int order) noexcept
{
    if (!o || order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    auto *e = static_cast<remote_access_t *>(o);
    network_ip_address_t_bswap(&e->client);
    // Addressed by offset and size because the field begins at byte 13 and is not aligned.
    krt::swap_field(e, offsetof(remote_access_t, session_id), 4);
    KRTinfo_linux_counters_t_bswap(&e->current);
    KRTinfo_linux_counters_t_bswap(&e->baseline);
    return 0;
}

namespace {
// Elements start inactive, so an initialised slot counts as free; that is how the gc and the
// WireGuard sweep release a session and why take_free sets the mark itself.
const krt::TypeDecl kRemoteAccess{.id = KRTinfo_type__remote_access,
                                  .tag = "remote_access",
                                  .kind = OBJECT,
                                  .attrs = kRaAttrs,
                                  .ops = {.convert_byteorder = KRTinfo_remote_access_convert_byteorder},
                                  .init_active = false,
                                  .payload_init = remote_access_payload_init};
} // namespace

KRT_DEFINE_TYPE(remote_access, kRemoteAccess);

namespace {
// Binds the functions above to the array type. The capacity has to equal the length of the element
// array, and the element size is the stride from one session to the next.
const krt::TypeDecl kRemoteAccesses{
    .id = KRTinfo_type__remote_accesses,
    .tag = "remote_accesses",
    .kind = ARRAY,
    .capacity = kRaMax,
    .element = {KRTinfo_remote_access_reflection_init, KRTinfo_init_remote_access, sizeof(remote_access_t),
                KRTinfo_remote_access_name_get},
    .ops = {.container_gc = KRTinfo_remote_accesses_gc,
            .container_prepare = KRTinfo_remote_accesses_prepare,
            .clear = KRTinfo_remote_accesses_clear,
            .filter_init = KRTinfo_remote_accesses_filter_init,
            .filter_is_filtered_object = KRTinfo_remote_accesses_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(remote_accesses, kRemoteAccesses);
