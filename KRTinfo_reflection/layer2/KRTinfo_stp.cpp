/*
 * Spanning tree: the client of the spanning-tree daemon's control socket
 * (one abstract datagram socket per VRF instance, one request and one
 * answer per call), the bridge and port elements it fills, and the "stp"
 * object with its two lists. An abstract socket belongs to the network
 * namespace it was made in, so a VRF's connection is opened inside the
 * VRF and the thread goes back at once; the exchange then runs from the
 * default namespace.
 */
#include "KRTinfo_stp.h"

#include "KRTconfig.h"
#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "KRTnetwork.h"
#include "layer2/KRTinfo_bridge_interfaces.h"
#include "layer2/KRTinfo_layer2.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#pragma pack(push, 1)
// Reads spanning-tree state from the daemon and keeps it in packed, reflected records. A prepare
// call parses its query text, takes a slot in a list, sends a status request, converts the answer
// into that slot and drops the slot again when no usable answer came. Slots stay allocated between
// runs: gc only marks elements inactive and sets the count to 0, so the next prepare reuses the
// memory, while clear frees a single element. A missing daemon or a refused request ends in
// success with fewer elements, and only real failures return -1. The type declarations at the end
// connect these functions and the attribute tables to the reflection layer.
typedef struct stp_bridge_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    uint32_t protocol;
    KRTconfig_iface_desc_t root_port;
    uint8_t root_port_prio;
    uint16_t root_id_prio;
    uint16_t bridge_id_prio;
    uint32_t path_cost;
    uint32_t message_age;
    uint32_t root_hello_time;
    uint32_t root_max_age;
    uint32_t root_forward_time;
    uint32_t hello_time;
    uint32_t max_age;
    uint32_t forward_time;
    uint8_t is_root;
    network_mac_address_t bridge_id;
    network_mac_address_t root_id;
    uint32_t transmit_hold_count;
    uint32_t topology_change;
    uint32_t time_since_topology_change;
    uint32_t topology_change_count;
} stp_bridge_t;

// One port of a bridge. Both descriptors are filled by the ifaces prepare from its own query data,
// and the daemon's answer supplies most of the rest. Multi-byte fields sit at odd offsets such as
// 31 for state, so they are accessed by byte copy and not through typed pointers.
typedef struct stp_iface_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    KRTconfig_iface_desc_t bridge_desc;
    uint32_t state;
    uint16_t port_id;
    uint16_t bridge_priority;
    uint32_t role;
    uint32_t cost;
    uint32_t designated_path_cost;
    network_mac_address_t mac_address;
    network_mac_address_t bridge_address;
    uint8_t fast;
    uint32_t bpdu_sent;
    uint32_t bpdu_received;
} stp_iface_t;

// Owns its elements through the pointer array. The count is one past the last used slot, and a
// slot below it may be null after a clear, so readers must test the pointer.
typedef struct stp_bridges_s {
    KRTinfo_object_hdr_t hdr;
    stp_bridge_t *element[501];
    uint32_t count;
} stp_bridges_t;

typedef struct stp_ifaces_s {
    KRTinfo_object_hdr_t hdr;
    stp_iface_t *element[4000];
    uint32_t count;
} stp_ifaces_t;

// Both lists are embedded by value, so their offsets in here are part of the layout checked below.
typedef struct stp_s {
    KRTinfo_object_hdr_t hdr;
    stp_bridges_t bridges;
    stp_ifaces_t ifaces;
} stp_t;

// The text pointer is borrowed from the caller of the filter init and is not copied, so the text
// has to outlive the filter.
typedef struct KRTinfo_stp_bridges_filter_s {
    uint8_t active;
    char *str;
} KRTinfo_stp_bridges_filter_t;

typedef struct KRTinfo_stp_ifaces_filter_s {
    uint8_t active;
} KRTinfo_stp_ifaces_filter_t;
#pragma pack(pop)

// The layouts are fixed by these checks. The bridge record, for example, has a 13-byte header and
// a 9-byte descriptor, which puts protocol at 22, and a second descriptor plus one priority byte
// put root_id_prio at 26 + 9 + 1 = 36. A field added, resized or moved without its counterpart
// stops the build here.
static_assert(sizeof(stp_bridge_t) == krt::size_stp_bridge);
static_assert(offsetof(stp_bridge_t, protocol) == 22);
static_assert(offsetof(stp_bridge_t, root_port) == 26);
static_assert(offsetof(stp_bridge_t, root_id_prio) == 36);
static_assert(offsetof(stp_bridge_t, path_cost) == 40);
static_assert(offsetof(stp_bridge_t, root_hello_time) == 48);
static_assert(offsetof(stp_bridge_t, hello_time) == 60);
static_assert(offsetof(stp_bridge_t, is_root) == 72);
static_assert(offsetof(stp_bridge_t, bridge_id) == 73);
static_assert(offsetof(stp_bridge_t, root_id) == 80);
static_assert(offsetof(stp_bridge_t, transmit_hold_count) == 87);
static_assert(offsetof(stp_bridge_t, topology_change_count) == 99);
static_assert(sizeof(stp_iface_t) == krt::size_stp_iface);
static_assert(offsetof(stp_iface_t, state) == 31);
static_assert(offsetof(stp_iface_t, role) == 39);
static_assert(offsetof(stp_iface_t, mac_address) == 51);
static_assert(offsetof(stp_iface_t, fast) == 65);
static_assert(offsetof(stp_iface_t, bpdu_received) == 70);
static_assert(sizeof(stp_bridges_t) == krt::size_stp_bridges);
// The generic list code reaches the count through this constant and not through the struct, so the
// two must agree. With 8-byte pointers that is 13 + 501 * 8 = 4021.
static_assert(offsetof(stp_bridges_t, count) == krt::kStpBridgesCount);
static_assert(sizeof(stp_ifaces_t) == krt::size_stp_ifaces);
static_assert(offsetof(stp_ifaces_t, count) == krt::kStpIfacesCount);
static_assert(sizeof(stp_t) == krt::size_stp);
static_assert(offsetof(stp_t, ifaces) == krt::kStpIfaces);
// One byte plus an 8-byte pointer, which holds only when packed and with 64-bit pointers.
static_assert(sizeof(KRTinfo_stp_bridges_filter_t) == 9);

namespace
{

// Limit for the whole wait for one answer, not for a single poll call.
constexpr int kWaitMs = 5000;
// These must equal the array lengths in stp_bridges_s and stp_ifaces_s, because the list functions
// use them as the only bound on a slot index.
constexpr size_t kBridgeSlots = 501, kIfaceSlots = 4000;
/* Internal result of a refused request (a log text), told apart from a
 * daemon that is not running; both are -2 outside this file. */
constexpr int kRefused = -3;

// Storage for the two filters, handed to the registrars together with the type ids during static
// initialisation.
KRTinfo_stp_bridges_filter_t g_bridges_filter;
KRTinfo_stp_ifaces_filter_t g_ifaces_filter;
const krt::FilterRegistrar reg_bridges(KRTinfo_type__stp_bridges, &g_bridges_filter);
const krt::FilterRegistrar reg_ifaces(KRTinfo_type__stp_ifaces, &g_ifaces_filter);

// Gives a byte pointer to a field of a packed record. Values go through it by packed_put,
// packed_get or memcpy, because the field may be unaligned for its type.
#define STP_AT(e, T, field) (reinterpret_cast<char *>(e) + offsetof(T, field))

/* An abstract address: a 0 byte, the name, zeros up to the end. */
bool abstract_address(struct sockaddr_un *a, const char *name)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    const size_t n = strlen(name);
    // One byte of sun_path is taken by the leading 0. With the 108 bytes of Linux a name of 107
    // characters still fits.
    if (n > sizeof a->sun_path - 1)
        return false;
    // No terminator is copied, since the memset has already zeroed the rest. Those zeros count as
    // part of an abstract name when the full structure size is given as the address length.
    memcpy(a->sun_path + 1, name, n);
    return true;
}

/* The daemon instance's name for a VRF; false when it would not fit. */
bool server_name(const char *instance, char *buf, size_t size)
{
    // Without an instance the bare prefix is the name, otherwise prefix, underscore and instance.
    const int n = instance ? snprintf(buf, size, "%s_%s", krt::kMstpdPrefix, instance)
                           : snprintf(buf, size, "%s", krt::kMstpdPrefix);
    // snprintf returns the length it wanted to write, so a value of size or more means the text
    // was cut. The limit of 107 is the same one abstract_address applies, so a name accepted here
    // also fits the socket address.
    return n > 0 && static_cast<size_t>(n) < size && static_cast<size_t>(n) <= 107;
}

/* A VRF name from a query: a plain name whose daemon name fits. */
bool query_vrf_ok(const char *vrf)
{
    // The buffer is scratch space; only the verdict of server_name matters.
    char name[128];
    return krt::vrf_name_fits(vrf) && server_name(vrf, name, sizeof name);
}

// Widens a raw six-byte address to the seven-byte form of the records, whose extra byte says that
// the address is set.
uint8_t mac7(const uint8_t *six, network_mac_address_t *m)
{
    memcpy(m->addr, six, 6);
    m->is_set = 1;
    return 1;
}

} // namespace

/* ---- The daemon's control socket ---------------------------------------------------------- */

int krt::open_connect_to_mstpd(const char *name) noexcept
{
    const char *func = "open_connect_to_mstpd";
    char srv[128], cli[64];
    struct sockaddr_un sa, ca;
    // The name is checked before a socket exists, so this failure has nothing to release.
    if (!server_name(name, srv, sizeof srv) || !abstract_address(&sa, srv)) {
        trace(Trace::Debug, func, "Couldn't connect to server: %s", "name too long");
        return -1;
    }
    // A datagram client needs an address of its own, or the daemon has nowhere to send the answer.
    // The name depends only on the process id, so within one network namespace a process can hold
    // just one such connection at a time, and a second bind fails until the first descriptor is
    // closed.
    snprintf(cli, sizeof cli, "KRTinfo_stp_%d", static_cast<int>(getpid()));
    // The result needs no check: the fixed text and a process id are far shorter than 107
    // characters.
    abstract_address(&ca, cli);
    OwnedFd s{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!s.ok()) {
        trace(Trace::Debug, func, "Couldn't open unix socket: %s", strerror(errno));
        return -1;
    }
    // The full structure size is passed, so the trailing zeros belong to the name. The daemon has
    // to see and use addresses of the same form.
    if (bind(s.get(), reinterpret_cast<struct sockaddr *>(&ca), sizeof ca) != 0) {
        trace(Trace::Debug, func, "Couldn't bind socket: %s", strerror(errno));
        return -1;
    }
    // Connecting a datagram socket sends nothing, but it fails when no socket is bound to that
    // name. This is how the callers learn that the daemon is not running.
    if (connect(s.get(), reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        trace(Trace::Debug, func, "Couldn't connect to server: %s", strerror(errno));
        return -1;
    }
    // Ownership passes to the caller, who must close the descriptor. On the earlier returns it
    // stays with the local owner.
    return s.release();
}

// Judges a received datagram from its header and byte count n. Returns 0 for a good answer, -1 for
// a malformed one and -2 when the daemon sent a log text, which counts as a refusal. The log
// buffer must hold 256 bytes.
int krt::mstpd_answer_check(const mstpd_msg_header_t &h, long n, bool truncated, int32_t cmd, int32_t out_len,
                            char *log) noexcept
{
    const char *func = "send_message_to_mstpd";
    /* The lengths are the daemon's numbers: checked before any sum. */
    if (n < static_cast<long>(sizeof h) || truncated || h.lout < 0 || h.llog < 0 || h.lout > out_len ||
        h.llog > 256 ||
        static_cast<long long>(sizeof h) + h.lout + h.llog != static_cast<long long>(n) || h.cmd != cmd) {
        trace(Trace::Debug, func, "Error getting message from server: Bad format");
        return -1;
    }
    // The receive buffers are filled in sequence, so a result shorter than out_len would leave the
    // first log bytes in the tail of the result buffer. Only an exact length guarantees that both
    // parts landed where they belong.
    if (h.lout != out_len) {
        trace(Trace::Debug, func, "Error, unexpected result length %d, expected %d\n", h.lout, out_len);
        return -1;
    }
    // A length of 256 passes the format check because it fits the buffer, but the terminator would
    // then go to index 256, one past the end.
    if (h.llog > 255) {
        trace(Trace::Debug, func, "Invalid log message length %d", h.llog);
        return -1;
    }
    // With a log length of 0 this makes the text empty, which is the sign of success tested next.
    log[h.llog] = '\0';
    if (log[0]) {
        trace(Trace::Debug, func, "get error message: %s", log);
        return -2;
    }
    return 0;
}

// Sends one request and waits for its single answer, with the return values of mstpd_answer_check;
// failures in sending, waiting or receiving are -1. The out buffer must hold out_len bytes and log
// 256 bytes. On failure out may already be partly written, so callers use it only after 0.
int krt::send_message_to_mstpd(int fd, int32_t cmd, const void *in, int32_t in_len, void *out, int32_t out_len,
                               char *log) noexcept
{
    const char *func = "send_message_to_mstpd";
    // The 255 is one less than the log buffer, which leaves room for the terminator the answer
    // check writes.
    mstpd_msg_header_t h{cmd, in_len, out_len, 255, 0};
    // An iovec has no const form. sendmsg only reads from the buffer, so the cast does not lead to
    // a write.
    struct iovec iov[2] = {{&h, sizeof h}, {const_cast<void *>(in), static_cast<size_t>(in_len)}};
    struct msghdr m {};
    m.msg_iov = iov;
    // A request without payload, such as the virtual bridge status, sends the header alone and its
    // null pointer is never part of the message.
    m.msg_iovlen = in_len > 0 ? 2 : 1;
    // A vanished peer then gives an error return and not a SIGPIPE that could end the process.
    const ssize_t sent = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (sent < 0) {
        trace(Trace::Debug, func, "Error sending message to server: %s", strerror(errno));
        return -1;
    }
    if (sent != static_cast<ssize_t>(sizeof h) + in_len) {
        trace(Trace::Debug, func, "Error sending message to server: Partial write");
        return -1;
    }
    /* A deadline: an interrupted poll waits only for what is left. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        // After the deadline the timeout is 0 and not negative, since a negative value would make
        // poll wait without end. An answer that is already queued is still picked up. If a signal
        // arrives after 1200 ms, the next round waits for the remaining 3800 ms.
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc == 0) {
            trace(Trace::Debug, func, "Error getting message from server: Timeout");
            return -1;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            trace(Trace::Debug, func, "Error getting message from server: poll error: %s", strerror(errno));
            return -1;
        }
        // poll can also return for an error or hang-up condition alone, when there is nothing to
        // read.
        if (!(p.revents & POLLIN)) {
            trace(Trace::Debug, func, "no input event at socket");
            return -1;
        }
        break;
    }
    mstpd_msg_header_t a{};
    // One datagram is spread over header, result and log in that order, each buffer being filled
    // before the next one starts.
    struct iovec riov[3] = {{&a, sizeof a}, {out, static_cast<size_t>(out_len)}, {log, 256}};
    struct msghdr r {};
    r.msg_iov = riov;
    r.msg_iovlen = 3;
    // Does not block even if the datagram poll announced can no longer be read, so the deadline
    // stays the only wait.
    const ssize_t n = recvmsg(fd, &r, MSG_DONTWAIT);
    if (n < 0) {
        trace(Trace::Debug, func, "Error getting message from server: %s", strerror(errno));
        return -1;
    }
    // MSG_TRUNC means the datagram was longer than the three buffers together. The byte count
    // alone would not show the lost tail.
    return mstpd_answer_check(a, static_cast<long>(n), (r.msg_flags & MSG_TRUNC) != 0, cmd, out_len, log);
}

/* ---- stp_bridge / stp_iface ------------------------------------------------------------------ */

void krt::stp_bridge_status_convert(void *b, const mstpd_cist_bridge_status_t &s, const char *root_port_name) noexcept
{
    // Maps the daemon's protocol version to the record's value by index: 0 becomes 1, 1 becomes 0,
    // and 2 and 3 stay. The bound test in the next statement keeps larger versions from reading
    // past the table and gives them 0.
    static constexpr uint32_t kProtocol[] = {1, 0, 2, 3};
    const uint32_t pv = s.protocol_version;
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, protocol), pv < 4 ? kProtocol[pv] : 0);
    // The bridge is the root when the root's address is its own. Priorities take no part in the
    // comparison.
    const bool root = memcmp(s.root_mac, s.bridge_mac, 6) == 0;
    krt::packed_put<uint8_t>(STP_AT(b, stp_bridge_t, is_root), root ? 1 : 0);
    // Priorities arrive in network byte order: the bytes 80 00 become 32768. The timers and
    // counters below are copied without conversion.
    krt::packed_put<uint16_t>(STP_AT(b, stp_bridge_t, root_id_prio), ntohs(s.root_prio));
    network_mac_address_t m;
    mac7(s.root_mac, &m);
    memcpy(STP_AT(b, stp_bridge_t, root_id), &m, sizeof m);
    // Only a non-root bridge has a root port and values learned from elsewhere. For a root these
    // fields, including its own bridge_id and bridge_id_prio, are not written, so the record must
    // have been initialised before this call or it would keep old contents.
    if (!root) {
        mac7(s.bridge_mac, &m);
        memcpy(STP_AT(b, stp_bridge_t, bridge_id), &m, sizeof m);
        krt::packed_put<uint16_t>(STP_AT(b, stp_bridge_t, bridge_id_prio), ntohs(s.bridge_prio));
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        char name[17];
        krt::str_store(name, sizeof name, root_port_name);
        // An empty name leaves the descriptor empty. After a failed parse the empty value is put
        // back, so nothing the parser may have written reaches the record.
        if (name[0] && KRTconfig_ifname_parse_desc_try(name, &d) != 0)
            d = KRTCONFIG_IFACE_DESC_EMPTY;
        memcpy(STP_AT(b, stp_bridge_t, root_port), &d, sizeof d);
        krt::packed_put<uint8_t>(STP_AT(b, stp_bridge_t, root_port_prio), s.root_port_prio);
        krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, path_cost), s.root_path_cost);
        krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, message_age), s.message_age);
        krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, root_hello_time), s.root_hello_time);
        krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, root_max_age), s.root_max_age);
        krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, root_forward_time), s.root_forward_delay);
    }
    // The bridge's own timers and counters, set for root and non-root alike.
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, hello_time), s.bridge_hello_time);
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, max_age), s.bridge_max_age);
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, forward_time), s.bridge_forward_delay);
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, transmit_hold_count), s.transmit_hold_count);
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, topology_change), s.topology_change);
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, time_since_topology_change), s.time_since_topology_change);
    krt::packed_put<uint32_t>(STP_AT(b, stp_bridge_t, topology_change_count), s.topology_change_count);
}

// Fills a port record from the daemon's answer. The two descriptors are not touched here; the
// ifaces prepare adds them once the query has succeeded.
void krt::stp_port_status_convert(void *i, const mstpd_cist_port_status_t &s) noexcept
{
    const uint32_t st = s.state;
    // States 0 to 4 are shifted to 1 to 5, which keeps 0 free for an unknown state. A daemon value
    // of 4 gives 5, and a value of 9 gives 0.
    krt::packed_put<uint32_t>(STP_AT(i, stp_iface_t, state), st <= 4 ? st + 1 : 0);
    // The first two roles swap places (0 becomes 2, 1 becomes 1) and 2 to 5 move up by one.
    // Anything larger becomes 7.
    static constexpr uint32_t kRole[] = {2, 1, 3, 4, 5, 6};
    const uint32_t ro = s.role;
    krt::packed_put<uint32_t>(STP_AT(i, stp_iface_t, role), ro <= 5 ? kRole[ro] : 7);
    krt::packed_put<uint16_t>(STP_AT(i, stp_iface_t, port_id), ntohs(s.port_id));
    krt::packed_put<uint32_t>(STP_AT(i, stp_iface_t, cost), s.path_cost);
    krt::packed_put<uint32_t>(STP_AT(i, stp_iface_t, designated_path_cost), s.designated_path_cost);
    krt::packed_put<uint16_t>(STP_AT(i, stp_iface_t, bridge_priority), ntohs(s.bridge_prio));
    network_mac_address_t m;
    mac7(s.bridge_mac, &m);
    memcpy(STP_AT(i, stp_iface_t, mac_address), &m, sizeof m);
    krt::packed_put<uint8_t>(STP_AT(i, stp_iface_t, fast), s.fast);
    krt::packed_put<uint32_t>(STP_AT(i, stp_iface_t, bpdu_received), s.bpdu_received);
    krt::packed_put<uint32_t>(STP_AT(i, stp_iface_t, bpdu_sent), s.bpdu_sent);
}

namespace
{

/* One bridge status exchange with the instance of `vrf` (NULL: "1"):
 * the connection and the bridge's index are had inside the VRF. 0, -1,
 * -2 (not running) or kRefused. */
int bridge_query(void *bridge, const char *ifname, const char *vrf, bool virtual_bridge, const char *func)
{
    krt::OwnedFd fd;
    unsigned ifindex = 0;
    {
        // The guard lives only in this block. The descriptor and the index are declared outside it
        // because they are used after the thread has gone back.
        krt::NetnsGuard ns(vrf);
        if (!ns.ok()) {
            krt::trace(krt::Trace::Debug, func, "lh_netns_set error for '%s'", vrf ? vrf : "");
            return -1;
        }
        // A null and an empty VRF name both select instance "1".
        fd.reset(krt::open_connect_to_mstpd(vrf && vrf[0] ? vrf : "1"));
        // The virtual bridge is asked for without an index, so its empty interface name is not
        // looked up.
        if (fd.ok() && !virtual_bridge) {
            // Interface indexes belong to a network namespace, so the lookup must come before the
            // guard leaves the VRF.
            ifindex = if_nametoindex(ifname);
            if (ifindex == 0)
                krt::trace(krt::Trace::Debug, func, "if_nametoindex error for '%s': %s", ifname, strerror(errno));
        }
        // Leaving is done explicitly because it can fail, and the query must not go on if the
        // thread may still be in the VRF.
        if (!ns.leave()) {
            krt::trace(krt::Trace::Debug, func, "lh_netns_set_default failed");
            return -1;
        }
    }
    // Tested before the index, so an absent daemon is reported as -2 and not as a failed lookup,
    // which was skipped in that case.
    if (!fd.ok()) {
        krt::trace(krt::Trace::Debug, func, "open_connect_to_mstpd: mstpd not running");
        return -2;
    }
    if (!virtual_bridge && ifindex == 0)
        return -1;
    mstpd_cist_bridge_status_t s{};
    // Starts empty so that the trace below has a valid string when the exchange failed before an
    // answer came.
    char log[256] = "";
    const uint32_t in = ifindex;
    // Both commands answer with the same structure; they differ in that the ordinary bridge sends
    // its 4-byte index.
    const int rc = virtual_bridge
                       ? krt::send_message_to_mstpd(fd.get(), MSTPD_CMD_VIRTUAL_BRIDGE_STATUS, nullptr, 0, &s,
                                                    sizeof s, log)
                       : krt::send_message_to_mstpd(fd.get(), MSTPD_CMD_BRIDGE_STATUS, &in, sizeof in, &s, sizeof s,
                                                    log);
    if (rc == -1) {
        krt::trace(krt::Trace::Debug, func, "send_message_to_mstpd error '%s'", log);
        return -1;
    }
    // The exchange uses -2 for a refusal, but here -2 already means that the daemon is not
    // running, so the refusal gets its own code.
    if (rc == -2)
        return kRefused;
    // Reached only after a complete answer, so on failure the record is left as it was.
    krt::stp_bridge_status_convert(bridge, s, s.root_port_name);
    return 0;
}

// Asks for one port over a connection the caller owns, so a run over many ports can share it; the
// descriptor is not closed here. Returns 0, -1 on failure or -2 when the daemon refused. The
// record is written only on success.
int port_query(void *iface, int fd, uint32_t bridge_ifindex, uint32_t port_ifindex, int32_t cmd, const char *func)
{
    KRT_ARG_CHECK(func, iface, -1);
    // The order, bridge first and port second, is the request's format for both port commands.
    const uint32_t in[2] = {bridge_ifindex, port_ifindex};
    mstpd_cist_port_status_t s{};
    char log[256] = "";
    const int rc = krt::send_message_to_mstpd(fd, cmd, in, sizeof in, &s, sizeof s, log);
    if (rc == -1) {
        krt::trace(krt::Trace::Debug, func, "send_message_to_mstpd error '%s'", log);
        return -1;
    }
    if (rc == -2)
        return -2;
    krt::stp_port_status_convert(iface, s);
    return 0;
}

} // namespace

// Outside callers get -2 both for a daemon that is not running and for a refused request. The
// bridges prepare calls bridge_query directly because it has to tell the two apart.
KRT_EXPORT int KRTinfo_get_stp_bridge_from_mstpd(void *bridge, const char *ifname, const char *vrf) noexcept
{
    KRT_ARG(bridge, -1);
    KRT_ARG(ifname, -1);
    const int rc = bridge_query(bridge, ifname, vrf, false, __func__);
    return rc == kRefused ? -2 : rc;
}

// Uses the instance "1" in the current namespace setting for a null VRF. The empty name only fills
// the parameter.
KRT_EXPORT int KRTinfo_get_stp_virtual_bridge_from_mstpd(void *bridge) noexcept
{
    KRT_ARG(bridge, -1);
    const int rc = bridge_query(bridge, "", nullptr, true, __func__);
    return rc == kRefused ? -2 : rc;
}

// The caller supplies a connected descriptor and indexes that are valid in the VRF of that daemon
// instance.
KRT_EXPORT int KRTinfo_get_stp_bridge_iface_from_mstpd(void *iface, int fd, uint32_t bridge_ifindex,
                                                       uint32_t port_ifindex) noexcept
{
    return port_query(iface, fd, bridge_ifindex, port_ifindex, MSTPD_CMD_PORT_STATUS, __func__);
}

KRT_EXPORT int KRTinfo_get_stp_virtual_bridge_iface_from_mstpd(void *iface, int fd, uint32_t bridge_ifindex,
                                                               uint32_t port_ifindex) noexcept
{
    return port_query(iface, fd, bridge_ifindex, port_ifindex, MSTPD_CMD_VIRTUAL_PORT_STATUS, __func__);
}

// Returns a static buffer that the next call overwrites, so a caller who keeps the name must copy
// it. The global bridge is stored with an empty descriptor and therefore gets the name
// "global-stp", as does a descriptor that cannot be printed.
KRT_EXPORT char *KRTinfo_stp_bridge_name_get(void *o) noexcept
{
    static char buf[48];
    KRT_ARG(o, nullptr);
    buf[0] = '\0';
    KRTconfig_iface_desc_t d;
    memcpy(&d, STP_AT(o, stp_bridge_t, desc), sizeof d);
    if (!KRTconfig_iface_desc_is_valid(&d) ||
        KRTconfig_iface_stringize_desc(&d, KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0)
        krt::str_store(buf, sizeof buf, "global-stp");
    return buf;
}

// Has its own static buffer, also overwritten by the next call. Unlike a bridge, a port without a
// usable descriptor gets an empty name.
KRT_EXPORT char *KRTinfo_stp_iface_name_get(void *o) noexcept
{
    static char buf[48];
    KRT_ARG(o, nullptr);
    buf[0] = '\0';
    KRTconfig_iface_desc_t d;
    memcpy(&d, STP_AT(o, stp_iface_t, desc), sizeof d);
    if (KRTconfig_iface_desc_is_valid(&d) &&
        KRTconfig_iface_stringize_desc(&d, KRTCONFIG_IFACE_FORM_CONFIG, buf, sizeof buf) != 0)
        buf[0] = '\0';
    return buf;
}

namespace
{
// Swaps the interface descriptors at the given offsets in place and leaves other fields alone. The
// order 1234 means little-endian, for which nothing is done.
int swap_descs(void *o, int order, std::initializer_list<uint64_t> offs)
{
    KRT_ARG_CHECK("convert_byteorder", o, 0);
    if (order == 1234)
        return 0;
    for (uint64_t off : offs) {
        KRTconfig_iface_desc_t d;
        // The descriptor is copied out and back because its place in the packed record may be
        // unaligned.
        memcpy(&d, static_cast<char *>(o) + off, sizeof d);
        KRTconfig_iface_desc_t_bswap(&d);
        memcpy(static_cast<char *>(o) + off, &d, sizeof d);
    }
    return 0;
}
} // namespace

KRT_EXPORT int KRTinfo_stp_bridge_convert_byteorder(void *o, int order) noexcept
{
    return swap_descs(o, order, {offsetof(stp_bridge_t, desc)});
}

KRT_EXPORT int KRTinfo_stp_iface_convert_byteorder(void *o, int order) noexcept
{
    // A port carries two descriptors, its own and its bridge's, and both must be swapped to keep
    // the record consistent.
    return swap_descs(o, order, {offsetof(stp_iface_t, desc), offsetof(stp_iface_t, bridge_desc)});
}

// Built on the first call and shared afterwards. It must be treated as read-only, since a write
// through the pointer would change the defaults later callers see.
KRT_EXPORT void *KRTinfo_stp_bridge_default_get(void) noexcept
{
    static stp_bridge_t rec;
    static bool done = false;
    if (!done) {
        KRTinfo_init_stp_bridge(&rec, nullptr);
        done = true;
    }
    return &rec;
}

KRT_EXPORT void *KRTinfo_stp_iface_default_get(void) noexcept
{
    static stp_iface_t rec;
    static bool done = false;
    if (!done) {
        KRTinfo_init_stp_iface(&rec, nullptr);
        done = true;
    }
    return &rec;
}

namespace
{
// Sets the payload and leaves the header alone. Zero is not assumed to be the empty form of
// descriptors and addresses, so they get theirs after the memset. This also wipes the old values
// when a list slot is reused.
void bridge_defaults(void *o)
{
    memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(stp_bridge_t) - KRTINFO_HDR_SIZE);
    krt::iface_desc_set_empty(STP_AT(o, stp_bridge_t, desc));
    krt::iface_desc_set_empty(STP_AT(o, stp_bridge_t, root_port));
    network_mac_address_t m;
    network_mac_address_init(&m);
    memcpy(STP_AT(o, stp_bridge_t, bridge_id), &m, sizeof m);
    memcpy(STP_AT(o, stp_bridge_t, root_id), &m, sizeof m);
}
// Same scheme for a port: clear behind the header first, then write the empty descriptors and
// addresses. The memset has to come first or it would erase them.
void iface_defaults(void *o)
{
    memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(stp_iface_t) - KRTINFO_HDR_SIZE);
    krt::iface_desc_set_empty(STP_AT(o, stp_iface_t, desc));
    krt::iface_desc_set_empty(STP_AT(o, stp_iface_t, bridge_desc));
    network_mac_address_t m;
    network_mac_address_init(&m);
    memcpy(STP_AT(o, stp_iface_t, mac_address), &m, sizeof m);
    memcpy(STP_AT(o, stp_iface_t, bridge_address), &m, sizeof m);
}

/* Declared in name order (the names that occur twice keep the learned
 * value before the bridge's own), so the table needs no unstable sort. */
constexpr krt::AttrDecl kBridgeAttrs[] = {
    KRT_ATTR(ATTR_MAC_ADDRESS, stp_bridge_t, bridge_id, "bridge-id"),
    KRT_ATTR(ATTR_UINT16, stp_bridge_t, bridge_id_prio, "bridge-id-prio"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, root_forward_time, "forward-time"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, forward_time, "forward-time"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, root_hello_time, "hello-time"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, hello_time, "hello-time"),
    KRT_ATTR(ATTR_BOOL, stp_bridge_t, is_root, "is-root"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, root_max_age, "max-age"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, max_age, "max-age"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, message_age, "message-age"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, path_cost, "path-cost"),
    KRT_ATTR(ATTR_ENUM, stp_bridge_t, protocol, "protocol"),
    KRT_ATTR(ATTR_MAC_ADDRESS, stp_bridge_t, root_id, "root-id"),
    KRT_ATTR(ATTR_UINT16, stp_bridge_t, root_id_prio, "root-id-prio"),
    KRT_ATTR(ATTR_IFACE_DESC, stp_bridge_t, root_port, "root-port"),
    KRT_ATTR(ATTR_UINT8, stp_bridge_t, root_port_prio, "root-port-prio"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, time_since_topology_change, "time-since-topology-change"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, topology_change, "topology-change"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, topology_change_count, "topology-change-count"),
    KRT_ATTR(ATTR_UINT, stp_bridge_t, transmit_hold_count, "transmit-hold-count"),
};
// Also in name order, which in byte order puts bridge-address before bridge_priority, as '-' sorts
// before '_'. The strings are the attribute names exactly as readers see them.
constexpr krt::AttrDecl kIfaceAttrs[] = {
    KRT_ATTR(ATTR_UINT, stp_iface_t, bpdu_received, "bpdu-recieved"),
    KRT_ATTR(ATTR_UINT, stp_iface_t, bpdu_sent, "bpdu-sent"),
    KRT_ATTR(ATTR_MAC_ADDRESS, stp_iface_t, bridge_address, "bridge-address"),
    KRT_ATTR(ATTR_UINT16, stp_iface_t, bridge_priority, "bridge_priority"),
    KRT_ATTR(ATTR_UINT, stp_iface_t, cost, "cost"),
    KRT_ATTR(ATTR_UINT, stp_iface_t, designated_path_cost, "designated-path-cost"),
    KRT_ATTR(ATTR_BOOL, stp_iface_t, fast, "fast"),
    KRT_ATTR(ATTR_MAC_ADDRESS, stp_iface_t, mac_address, "mac-address"),
    KRT_ATTR(ATTR_UINT16, stp_iface_t, port_id, "port-id"),
    KRT_ATTR(ATTR_ENUM, stp_iface_t, role, "role"),
    KRT_ATTR(ATTR_ENUM, stp_iface_t, state, "state"),
};
// keep_attr_order makes the declared order final, so a new attribute has to be inserted at its
// place by name and not appended.
const krt::TypeDecl kBridge{.id = KRTinfo_type__stp_bridge,
                            .tag = "stp_bridge",
                            .kind = OBJECT,
                            .attrs = kBridgeAttrs,
                            .ops = {.convert_byteorder = KRTinfo_stp_bridge_convert_byteorder},
                            .unsupported_trace = krt::Trace::Debug,
                            .short_unsupported_text = true,
                            .payload_init = bridge_defaults,
                            .keep_attr_order = true};
const krt::TypeDecl kIface{.id = KRTinfo_type__stp_iface,
                           .tag = "stp_iface",
                           .kind = OBJECT,
                           .attrs = kIfaceAttrs,
                           .ops = {.convert_byteorder = KRTinfo_stp_iface_convert_byteorder},
                           .unsupported_trace = krt::Trace::Debug,
                           .short_unsupported_text = true,
                           .payload_init = iface_defaults,
                           .keep_attr_order = true};
} // namespace

KRT_DEFINE_TYPE(stp_bridge, kBridge);
KRT_DEFINE_TYPE(stp_iface, kIface);

/* ---- The two lists: slots filled at the count ---------------------------------------------------- */

namespace
{

// Holds what differs between the two lists, so that one set of functions can work on a plain
// object pointer. The limit and malloc_expr strings are only log text.
struct ListSpec {
    size_t slots;
    uint64_t count_off;
    size_t elem_size;
    KRTinfo_init_fn init;
    const char *limit;
    const char *malloc_expr;
};
const ListSpec kBridgesList{kBridgeSlots, krt::kStpBridgesCount, sizeof(stp_bridge_t), KRTinfo_init_stp_bridge,
                            "reached the limit of the number of bridges with STP", "bridges->element[bridges->count]"};
const ListSpec kIfacesList{kIfaceSlots, krt::kStpIfacesCount, sizeof(stp_iface_t), KRTinfo_init_stp_iface,
                           "reached the limit of the number of ifaces at STP", "ifaces->element[ifaces->count]"};

// Reads by byte offset because the count lies behind a packed pointer array.
uint32_t count_of(const void *o, const ListSpec &s)
{
    return krt::packed_get<uint32_t>(static_cast<const char *>(o) + s.count_off);
}
void count_set(void *o, const ListSpec &s, uint32_t v)
{
    krt::packed_put<uint32_t>(static_cast<char *>(o) + s.count_off, v);
}

/* The element at the count (a slot's earlier element is reused); an active
 * element there is never overwritten. */
int list_create(void *o, KRTinfo_err_t *err, const ListSpec &s, const char *func)
{
    // The search starts at the count and steps over active elements. With a count of 3, an active
    // slot 3 and an inactive slot 4, slot 4 is taken and the count becomes 5.
    uint32_t c = count_of(o, s);
    while (c < s.slots && krt::slot_get(o, c) && krt::hdr_active(krt::slot_get(o, c)))
        ++c;
    if (c >= s.slots) {
        krt::err_write_start(err, func, "%s", s.limit);
        return -1;
    }
    void *e = krt::slot_get(o, c);
    if (!e) {
        // Memory is requested only for a slot that has never been filled or was cleared. From then
        // on the list owns it until list_clear frees it.
        e = calloc(1, s.elem_size);
        if (!e) {
            krt::log_ptr_null(func, __LINE__, s.malloc_expr);
            krt::trace(krt::Trace::Debug, func, "can't malloc memory");
            return -1;
        }
        krt::slot_set(o, c, e);
    }
    // Runs for new and reused elements alike, so nothing from an earlier query shows through in
    // fields the next answer does not set.
    s.init(e, o);
    count_set(o, s, c + 1);
    return static_cast<int>(c);
}

/* Drops the element just created: inactive, still allocated, the count
 * back (never below 0). */
void list_drop(void *o, int idx, const ListSpec &s)
{
    if (void *e = krt::slot_get(o, static_cast<size_t>(idx)))
        krt::hdr_set_active(e, false);
    const uint32_t c = count_of(o, s);
    if (c > 0 && static_cast<uint32_t>(idx) == c - 1)
        count_set(o, s, c - 1);
}

// Empties the list without freeing anything. Pointers into it stay valid, but their elements are
// inactive and will be overwritten by the next prepare.
int list_gc(void *o, KRTinfo_err_t *err, const ListSpec &s, const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    const uint32_t c = count_of(o, s);
    // Bounded by the slot number as well as by the count, so a count that is too large cannot lead
    // past the array.
    for (uint32_t i = 0; i < c && i < s.slots; ++i)
        if (void *e = krt::slot_get(o, i))
            krt::hdr_set_active(e, false);
    count_set(o, s, 0);
    return 0;
}

/* Frees one element; the count goes down only when it was the last used
 * slot, so the count and the slots never drift apart. */
int list_clear(void *o, int idx, KRTinfo_err_t *err, const ListSpec &s, const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    if (idx < 0 || static_cast<size_t>(idx) >= s.slots) {
        krt::log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(s.slots) - 1);
        return -1;
    }
    void *e = krt::slot_get(o, static_cast<size_t>(idx));
    // Clearing an empty slot is a success, so the call can be repeated.
    if (!e)
        return 0;
    free(e);
    // The slot must be null after the free, or the next list_create would reuse the released
    // memory.
    krt::slot_set(o, static_cast<size_t>(idx), nullptr);
    // With a count of 5, clearing index 4 gives 4, while clearing index 2 leaves 5 and a null slot
    // in the middle.
    const uint32_t c = count_of(o, s);
    if (c > 0 && static_cast<uint32_t>(idx) == c - 1)
        count_set(o, s, c - 1);
    return 0;
}

/* The bridges text: the list before " vrf" and the VRF name after it.
 * false when "vrf" has nothing before or after it, or the name is not a
 * plain VRF name. */
bool split_vrf(char *text, const char **vrf, const char *func)
{
    *vrf = nullptr;
    // Finds the first occurrence of these letters anywhere in the text, not only as a separate
    // word.
    char *v = strstr(text, "vrf");
    if (!v)
        return true;
    const size_t len = strlen(text);
    const size_t pos = static_cast<size_t>(v - text);
    // For "br1 vrf A" the position is 4 and the length 9, so 8 is within the text and the name
    // starts at index 8. "br1 vrf" has length 7 and is refused, which also keeps v + 4 from
    // pointing past the terminator.
    if (pos == 0 || pos + 4 > len) {
        krt::trace(krt::Trace::Debug, func, "vrf without a list or a name");
        return false;
    }
    // Cuts the text at the character before "vrf", leaving "br1" as the list. The returned name
    // points into the same buffer and lives only as long as it does.
    text[pos - 1] = '\0';
    *vrf = v + 4;
    if (!query_vrf_ok(*vrf)) {
        krt::trace(krt::Trace::Debug, func, "invalid vrf '%.32s'", *vrf);
        return false;
    }
    return true;
}

} // namespace

// Puts its own name into the log lines of the shared code and returns the slot index, or -1 when
// the list is full or memory runs out.
static int KRTinfo_stp_bridges_create_stp_bridge(void *o, KRTinfo_err_t *err) noexcept
{
    KRT_ARG_NAMED(o, "bridges", -1);
    KRT_ARG_NAMED(err, "err", -1);
    return list_create(o, err, kBridgesList, __func__);
}

static int KRTinfo_stp_ifaces_create_stp_iface(void *o, KRTinfo_err_t *err) noexcept
{
    KRT_ARG_NAMED(o, "ifaces", -1);
    KRT_ARG_NAMED(err, "err", -1);
    return list_create(o, err, kIfacesList, __func__);
}

// Adds the bridges named by the text, with a null text meaning "all". "bridge global" asks for the
// virtual bridge; other texts are an interface list with an optional VRF. On -1 the elements read
// before the failure stay in the list.
KRT_EXPORT int KRTinfo_stp_bridges_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    const char *text = str ? str : "all";
    if (strcmp(text, "bridge global") == 0) {
        const int idx = KRTinfo_stp_bridges_create_stp_bridge(o, err);
        if (idx < 0) {
            KRT_DBG("KRTinfo_stp_bridges_create_stp_bridge error");
            return -1;
        }
        // The descriptor is left empty on purpose of the name function, which turns an empty one
        // into "global-stp".
        const int rc = KRTinfo_get_stp_virtual_bridge_from_mstpd(krt::slot_get(o, static_cast<size_t>(idx)));
        if (rc == 0)
            return 0;
        // Dropped for either failure code. After that -2 is a success with no element, because a
        // missing daemon is a normal state.
        list_drop(o, idx, kBridgesList);
        if (rc == -1) {
            KRT_DBG("KRTinfo_get_stp_virtual_bridge_from_mstpd error for '%s'", text);
            return -1;
        }
        return 0;
    }
    // split_vrf writes into the text, so it works on a copy and the caller's string stays whole
    // for the log lines.
    char copy[512];
    krt::str_store(copy, sizeof copy, text);
    const char *vrf = nullptr;
    if (!split_vrf(copy, &vrf, __func__))
        return -1;
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(copy);
    while (!KRTconfig_iface_it_is_end(&it)) {
        const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
        // Ends the walk with success and keeps what has been read so far.
        if (!d) {
            krt::log_ptr_null(__func__, __LINE__, "br_desc");
            return 0;
        }
        char ifname[16] = "";
        if (KRTconfig_iface_desc_to_ifname(d, ifname, sizeof ifname) != 0) {
            KRT_DBG("KRTconfig_iface_desc_to_ifname error");
            return -1;
        }
        // The element is created before the query because the answer is converted straight into
        // it. From here on, each path without a usable answer has to drop it.
        const int idx = KRTinfo_stp_bridges_create_stp_bridge(o, err);
        if (idx < 0) {
            KRT_DBG("KRTinfo_stp_bridges_create_stp_bridge error");
            return -1;
        }
        void *e = krt::slot_get(o, static_cast<size_t>(idx));
        // Opens a connection of its own for each bridge. The previous one must be closed by then,
        // as both would bind the same client name.
        const int rc = bridge_query(e, ifname, vrf, false, "KRTinfo_get_stp_bridge_from_mstpd");
        if (rc == -1) {
            KRT_DBG("KRTinfo_get_stp_bridge_from_mstpd error for '%s' '%s'", text, ifname);
            list_drop(o, idx, kBridgesList);
            return -1;
        }
        if (rc == -2) { /* not running: no later bridge can answer either */
            list_drop(o, idx, kBridgesList);
            return 0;
        }
        if (rc == kRefused) /* this bridge is left out; the next is read */
            list_drop(o, idx, kBridgesList);
        else
            memcpy(STP_AT(e, stp_bridge_t, desc), d, sizeof *d);
        // The descriptor d came from the iterator, so it is copied before the iterator moves on.
        // If moving fails, only an element that was kept is dropped, since a refused one is
        // already gone.
        if (KRTconfig_iface_it_next(&it) != 0) {
            KRT_DBG("KRTconfig_iface_it_next error");
            if (rc == 0)
                list_drop(o, idx, kBridgesList);
            return -1;
        }
    }
    return 0;
}

KRT_EXPORT int KRTinfo_stp_bridges_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return list_gc(o, err, kBridgesList, __func__);
}

// Frees a single slot and invalidates pointers to it, unlike gc.
KRT_EXPORT int KRTinfo_stp_bridges_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return list_clear(o, idx, err, kBridgesList, __func__);
}

// "bridge global" switches the filter off, as that text names no interface to compare with. The
// record is built locally and copied over, because the target may be unaligned.
KRT_EXPORT int KRTinfo_stp_bridges_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    KRTinfo_stp_bridges_filter_t rec{};
    rec.active = strcmp(str, "bridge global") != 0;
    rec.str = str;
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_stp_bridges_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    KRTinfo_stp_bridges_filter_t rec;
    memcpy(&rec, filter, sizeof rec);
    // An inactive filter answers 0 without looking at the object.
    if (!rec.active || !rec.str)
        return 0;
    KRTconfig_iface_desc_t have;
    memcpy(&have, STP_AT(o, stp_bridge_t, desc), sizeof have);
    // Removes the VRF part so that only the interface list is walked: "br1 vrf A" becomes "br1". A
    // text that begins with "vrf" is cut at its first character, since there is nothing before it.
    auto cut_vrf = [](char *copy) {
        if (char *v = strstr(copy, "vrf"))
            *(v == copy ? v : v - 1) = '\0';
    };
    return krt::l2::iface_list_walk(
        __func__, rec.str, "br_desc",
        [&have](const KRTconfig_iface_desc_t *d) { return KRTconfig_iface_desc_cmp(d, &have) == 0 ? 0 : -1; },
        cut_vrf);
}

/* ---- Ports --------------------------------------------------------------------------------------- */

namespace
{

// The flags tell a part that was given from one that is absent. The VRF pointer later used by the
// prepare points into these strings, so the query object has to outlive it.
struct IfacesQuery {
    std::string bridge, vrf, iface;
    bool has_vrf = false, has_iface = false;
};

/* "<bridge|global> [vrf X] [iface NAME|"NAME"]": false for a text that
 * does not parse. */
bool parse_ifaces_query(const char *text, IfacesQuery &q, const char *func)
{
    const char *p = text;
    auto skip = [&p] {
        while (*p == ' ')
            ++p;
    };
    auto word = [&p]() {
        const char *s = p;
        while (*p && *p != ' ')
            ++p;
        return std::string(s, static_cast<size_t>(p - s));
    };
    skip();
    q.bridge = word();
    if (q.bridge.empty())
        return false;
    for (;;) {
        skip();
        // Remembers where the word began, so that an unknown word can be handed back.
        const char *mark = p;
        const std::string w = word();
        // A second "vrf" fails this test and ends the parse like any unknown word.
        if (w == "vrf" && !q.has_vrf) {
            skip();
            q.vrf = word();
            q.has_vrf = true;
            if (!query_vrf_ok(q.vrf.c_str())) {
                krt::trace(krt::Trace::Debug, func, "invalid vrf '%.32s'", q.vrf.c_str());
                return false;
            }
        } else if (w == "iface" && !q.has_iface) {
            skip();
            // Quotes allow blanks in the name. For "ab" in quotes the closing quote is 3
            // characters on, so 3 - 1 = 2 characters are taken.
            if (*p == '"') {
                const char *end = strchr(p + 1, '"');
                if (!end) {
                    krt::trace(krt::Trace::Debug, func, "iface name without end qoute '%s'", text);
                    return false;
                }
                q.iface.assign(p + 1, static_cast<size_t>(end - p - 1));
                p = end + 1;
            } else {
                q.iface = word();
            }
            q.has_iface = true;
            // Catches both an empty pair of quotes and a text that ends after "iface".
            if (q.iface.empty())
                return false;
        } else {
            // The end of the text or an unknown word ends the parse with success, and the rest is
            // ignored. In "br1 iface eth0 up" the word "up" has no effect.
            p = mark;
            return true;
        }
    }
}

// What is learned about a port inside the VRF, kept by value for the exchange that follows outside
// it. A tag of 1 selects the virtual-bridge command.
struct Port {
    KRTconfig_iface_desc_t desc;
    uint32_t bridge_ifindex;
    uint32_t ifindex;
    uint8_t tag;
    char ifname[16];
};

} // namespace

// Works in three steps: gather the port list, from the query or from the bridge itself; resolve
// indexes and connect inside the VRF; then ask the daemon for one port after another over that one
// connection. Ports already stored stay in the list when a later one fails.
KRT_EXPORT int KRTinfo_stp_ifaces_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_ARG_NAMED(str, "filter", -1);
    IfacesQuery q;
    // The parser builds strings and may throw on lack of memory, and an exception leaving this
    // noexcept function would end the process.
    try {
        if (!parse_ifaces_query(str, q, __func__))
            return -1;
    } catch (...) {
        return -1;
    }
    const char *vrf = q.has_vrf ? q.vrf.c_str() : nullptr;
    const char *vrf_text = vrf ? vrf : "1";
    KRTconfig_iface_desc_t bridge_desc = KRTCONFIG_IFACE_DESC_EMPTY;
    // Name and tag for the "global" query. A named bridge replaces the name and sets the tag to 0,
    // and its descriptor is later stored with the ports, while for "global" that descriptor stays
    // empty.
    char kname[16] = "vlan_if";
    uint8_t tag = 1;
    if (q.bridge != "global") {
        if (KRTconfig_iface_parse_desc_try(q.bridge.c_str(), &bridge_desc) != 0 ||
            KRTconfig_iface_desc_to_ifname(&bridge_desc, kname, sizeof kname) != 0) {
            KRT_DBG("KRTconfig_iface_parse_desc_try error for br '%s' vrf '%s'", q.bridge.c_str(), vrf_text);
            return -1;
        }
        tag = 0;
    }
    krt::Malloced<bridge_if_range_t> list{static_cast<bridge_if_range_t *>(calloc(1, sizeof(bridge_if_range_t)))};
    if (!list) {
        krt::log_ptr_null(__func__, __LINE__, "if_range");
        return -1;
    }
    if (q.has_iface) {
        KRTconfig_iface_desc_t d = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_iface_parse_desc_try(q.iface.c_str(), &d) != 0) {
            KRT_DBG("KRTconfig_iface_parse_desc_try error for br '%s' vrf '%s' iface '%s'", q.bridge.c_str(), vrf_text,
                    q.iface.c_str());
            return -1;
        }
        unsigned bidx = 0;
        {
            krt::NetnsGuard ns(vrf);
            if (!ns.ok()) {
                KRT_DBG("lh_netns_set error for '%s'", vrf_text);
                return -1;
            }
            // Looked up in the VRF for the same reason as in bridge_query. The result is checked
            // only after leaving, so the failure path has no namespace to restore.
            bidx = if_nametoindex(kname);
            if (!ns.leave()) {
                KRT_DBG("lh_netns_set_default error");
                return -1;
            }
        }
        if (bidx == 0) {
            KRT_DBG("if_nametoindex error for '%s': %s", kname, strerror(errno));
            return -1;
        }
        list->entries[0].desc = d;
        // This is the index of the bridge, not of the port. The port's own index is found later
        // from its descriptor.
        list->entries[0].ifindex = bidx;
        list->entries[0].tag = tag;
        list->count = 1;
    } else if (KRTinfo_bridges_get_bridge_ifaces(kname, vrf ? vrf : "", list.get(), tag) != 0) {
        KRT_DBG("KRTinfo_bridges_get_bridge_ifaces error for br '%s' vrf '%s'", kname, vrf_text);
        return -1;
    }
    // A bridge without ports is a valid, empty result and needs no connection.
    if (list->count == 0)
        return 0;

    /* Inside the VRF: the connection and the ports' indexes; then back. */
    krt::OwnedFd fd;
    std::vector<Port> ports;
    {
        krt::NetnsGuard ns(vrf);
        if (!ns.ok()) {
            KRT_DBG("lh_netns_set error for '%s'", vrf_text);
            return -1;
        }
        fd.reset(krt::open_connect_to_mstpd(vrf ? vrf : "1"));
        bool failed = false;
        // Without a connection no index is looked up. The slot number bounds the loop in addition
        // to the count.
        for (uint32_t k = 0; fd.ok() && !failed && k < list->count && k < krt::kBridgeIfSlots; ++k) {
            const bridge_if_entry_t &e = list->entries[k];
            const KRTconfig_iface_desc_t d = e.desc;
            // Entries of these three kinds are left out and never reach the daemon.
            if (KRTconfig_iface_desc_is_pw(&d) || KRTconfig_iface_desc_is_dypw(&d) || KRTconfig_iface_desc_is_vlan(&d))
                continue;
            Port p{d, e.ifindex, 0, e.tag, {}};
            if (KRTconfig_iface_desc_to_ifname(&d, p.ifname, sizeof p.ifname) != 0) {
                KRT_DBG("KRTconfig_iface_desc_to_ifname error");
                failed = true;
                break;
            }
            p.ifindex = if_nametoindex(p.ifname);
            // A port without an index in this namespace is skipped and the others are still read,
            // whereas a failed name conversion ends the whole call.
            if (p.ifindex == 0) {
                KRT_DBG("if_nametoindex error for '%s': %s", p.ifname, strerror(errno));
                continue;
            }
            // A failure is only noted here, because returning at once would bypass the checked way
            // out of the VRF below.
            try {
                ports.push_back(p);
            } catch (...) {
                failed = true;
            }
        }
        // Comes before the test of failed, so the thread is back in the default namespace
        // whichever way the loop ended.
        if (!ns.leave()) {
            KRT_DBG("lh_netns_set_default error");
            return -1;
        }
        if (failed)
            return -1;
    }
    // As with the bridges, a daemon that is not running gives success and no elements.
    if (!fd.ok()) {
        KRT_DBG("open_connect_to_mstpd: mstpd not running");
        return 0;
    }
    for (const Port &p : ports) {
        // Called once per port because a single exchange may wait up to 5 seconds, and many ports
        // add up.
        KRTinfo_wd_send_alive(50);
        const int idx = KRTinfo_stp_ifaces_create_stp_iface(o, err);
        if (idx < 0) {
            KRT_DBG("KRTinfo_stp_ifaces_create_stp_iface error");
            return -1;
        }
        void *e = krt::slot_get(o, static_cast<size_t>(idx));
        // Both functions return the same codes; the tag only decides which command is sent.
        const int rc = p.tag == 1 ? KRTinfo_get_stp_virtual_bridge_iface_from_mstpd(e, fd.get(), p.bridge_ifindex, p.ifindex)
                                  : KRTinfo_get_stp_bridge_iface_from_mstpd(e, fd.get(), p.bridge_ifindex, p.ifindex);
        if (rc == -1) {
            KRT_DBG("KRTinfo_get_stp_bridge_iface_from_mstpd error for '%s' '%s' '%s'", kname, p.ifname, vrf_text);
            list_drop(o, idx, kIfacesList);
            return -1;
        }
        // On an open connection -2 can only mean a refusal, so this port is left out and the next
        // one is asked.
        if (rc == -2) {
            list_drop(o, idx, kIfacesList);
            continue;
        }
        // Written after the answer was accepted, so a dropped slot does not carry the name of a
        // port.
        memcpy(STP_AT(e, stp_iface_t, desc), &p.desc, sizeof p.desc);
        memcpy(STP_AT(e, stp_iface_t, bridge_desc), &bridge_desc, sizeof bridge_desc);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_stp_ifaces_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return list_gc(o, err, kIfacesList, __func__);
}

KRT_EXPORT int KRTinfo_stp_ifaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return list_clear(o, idx, err, kIfacesList, __func__);
}

KRT_EXPORT int KRTinfo_stp_ifaces_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    // The first byte is the active flag. It stays 0 because the query text has already narrowed
    // the ports in the prepare.
    static_cast<uint8_t *>(filter)[0] = 0;
    return 0;
}

// Answers 0 for any port, matching the filter that is never switched on.
KRT_EXPORT int KRTinfo_stp_ifaces_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    return 0;
}

namespace
{
// Resets only the count. The slot pointers are not touched, so they must already be null or point
// to elements, because list_create looks at the slot before it allocates.
void stp_counts(void *o)
{
    krt::packed_put<uint32_t>(STP_AT(o, stp_bridges_t, count), 0);
}
void stp_ifaces_counts(void *o)
{
    krt::packed_put<uint32_t>(STP_AT(o, stp_ifaces_t, count), 0);
}
// The capacity is the same constant that bounds the list functions. The element entry supplies the
// name function and the default record along with the size.
const krt::TypeDecl kBridges{
    .id = KRTinfo_type__stp_bridges,
    .tag = "stp_bridges",
    .kind = ANY_LIST,
    .capacity = kBridgeSlots,
    .element = {KRTinfo_stp_bridge_reflection_init, KRTinfo_init_stp_bridge, sizeof(stp_bridge_t),
                KRTinfo_stp_bridge_name_get, nullptr, KRTinfo_stp_bridge_default_get},
    .ops = {.container_gc = KRTinfo_stp_bridges_gc,
            .container_prepare = KRTinfo_stp_bridges_prepare,
            .clear = KRTinfo_stp_bridges_clear,
            .filter_init = KRTinfo_stp_bridges_filter_init,
            .filter_is_filtered_object = KRTinfo_stp_bridges_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = stp_counts};
// Built like the bridges list, with its own prepare and a filter that lets ports through.
const krt::TypeDecl kIfaces{
    .id = KRTinfo_type__stp_ifaces,
    .tag = "stp_ifaces",
    .kind = ANY_LIST,
    .capacity = kIfaceSlots,
    .element = {KRTinfo_stp_iface_reflection_init, KRTinfo_init_stp_iface, sizeof(stp_iface_t),
                KRTinfo_stp_iface_name_get, nullptr, KRTinfo_stp_iface_default_get},
    .ops = {.container_gc = KRTinfo_stp_ifaces_gc,
            .container_prepare = KRTinfo_stp_ifaces_prepare,
            .clear = KRTinfo_stp_ifaces_clear,
            .filter_init = KRTinfo_stp_ifaces_filter_init,
            .filter_is_filtered_object = KRTinfo_stp_ifaces_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = stp_ifaces_counts};
} // namespace

KRT_DEFINE_TYPE(stp_bridges, kBridges);
KRT_DEFINE_TYPE(stp_ifaces, kIfaces);

namespace
{
// Each member names the embedded list's offset and its init function, so the lists are set up in
// place and not allocated separately.
constexpr krt::MemberDecl kStpMembers[] = {
    {"bridges", offsetof(stp_t, bridges), KRTinfo_stp_bridges_reflection_init, KRTinfo_init_stp_bridges,
     KRTinfo_type__stp_bridges},
    {"ifaces", offsetof(stp_t, ifaces), KRTinfo_stp_ifaces_reflection_init, KRTinfo_init_stp_ifaces,
     KRTinfo_type__stp_ifaces},
};
// Has no prepare of its own; the two members do the reading.
const krt::TypeDecl kStp{.id = KRTinfo_type__stp,
                         .tag = "stp",
                         .kind = MAP,
                         .members = kStpMembers,
                         .unsupported_trace = krt::Trace::Debug,
                         .short_unsupported_text = true};
} // namespace

KRT_DEFINE_TYPE(stp, kStp);
