/*
 * The DNS recursor's positive cache, negative cache and forwarders. Nothing
 * is kept between requests: each prepare sends one text command to the
 * recursor's control socket (Unix datagrams), parses the one reply datagram
 * and fills its container.
 */
#include "KRTinfo_dns.h"

#include "KRTconfig.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTinfo_packed.h"
#include "KRTnetwork.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#pragma pack(push, 1)
// One positive cache entry. Packing leaves no padding, so with a 13-byte header domain starts at
// 13 and ip_address at 13 + 256 = 269, an odd offset. The fields after the header may therefore be
// misaligned, and the code copies them bytewise instead of through typed pointers.
typedef struct dns_record_s {
    KRTinfo_object_hdr_t hdr;
    char domain[256];
    network_ip_address_t ip_address;
    int32_t ttl;
} dns_record_t;

// The positive cache's container: the header, then an array of pointers in which NULL marks a free
// slot. With 8-byte pointers it takes 13 + 1024 * 8 = 8205 bytes. The array starts at an odd
// offset too, so slots are reached through krt::slot_get and krt::slot_set, not by indexing
// element.
typedef struct dns_records_s {
    KRTinfo_object_hdr_t hdr;
    dns_record_t *element[1024];
} dns_records_t;

// One negative cache entry, at packed offsets 13 for domain, 269 for field3, 525 for rec_type and
// 529 for ttl, 533 bytes in all. field3 holds the third text field of the reply entry, or an empty
// string where the reply has "-".
typedef struct dns_negative_record_s {
    KRTinfo_object_hdr_t hdr;
    char domain[256];
    char field3[256];
    uint32_t rec_type;
    int32_t ttl;
} dns_negative_record_t;

typedef struct dns_negative_records_s {
    KRTinfo_object_hdr_t hdr;
    dns_negative_record_t *element[1024];
} dns_negative_records_t;

// One forwarder address with the source it came from. source serves as the element name but is not
// unique: a source with three addresses yields three elements with the same text.
typedef struct dns_server_s {
    KRTinfo_object_hdr_t hdr;
    char source[64];
    network_ip_address_t ip_address;
} dns_server_t;

// The forwarders' container, built like the cache containers but with 174 slots. Running out of
// them is an error here, while a full cache only cuts the result short.
typedef struct dns_servers_s {
    KRTinfo_object_hdr_t hdr;
    dns_server_t *element[174];
} dns_servers_t;

/* The framework's filter record of each container; nothing fills or reads
 * it, since the caches filter while they fill. */
typedef struct KRTinfo_dns_filter_s {
    uint8_t active;
    char *str;
} KRTinfo_dns_filter_t;
#pragma pack(pop)

// These checks tie the structs to the sizes and offsets kept in krt. A field that is added,
// resized or moved in one place only stops the build instead of shifting data silently at run
// time.
static_assert(sizeof(dns_record_t) == krt::size_dns_record);
static_assert(offsetof(dns_record_t, domain) == 13);
static_assert(offsetof(dns_record_t, ip_address) == krt::kDnsRecordAddr);
static_assert(offsetof(dns_record_t, ttl) == krt::kDnsRecordTtl);
static_assert(sizeof(dns_records_t) == krt::size_dns_records);
static_assert(sizeof(dns_negative_record_t) == krt::size_dns_negative_record);
static_assert(offsetof(dns_negative_record_t, field3) == krt::kDnsNegField3);
static_assert(offsetof(dns_negative_record_t, rec_type) == krt::kDnsNegType);
static_assert(offsetof(dns_negative_record_t, ttl) == krt::kDnsNegTtl);
static_assert(sizeof(dns_negative_records_t) == krt::size_dns_negative_records);
static_assert(sizeof(dns_server_t) == krt::size_dns_server);
static_assert(offsetof(dns_server_t, source) == 13);
static_assert(offsetof(dns_server_t, ip_address) == krt::kDnsServerAddr);
static_assert(sizeof(dns_servers_t) == krt::size_dns_servers);

namespace
{

// Slot counts of the containers. They must equal the array lengths in the structs above, because
// every loop over slots and every create is bounded by these constants and not by the array type.
constexpr size_t kCacheSlots = 1024;
constexpr size_t kServerSlots = 174;
// Both paths go through lh_root_path before use, so neither is passed to a system call as written
// here. The six X characters at the end of the second are required by mkstemp, which replaces them
// in place.
constexpr const char *kControlSocket = "/var/run/pdns_recursor.controlsocket";
constexpr const char *kLocalTemplate = "/var/run/lsockXXXXXX";

// The registrars take the addresses of these records during static initialisation. The records
// have static storage, so the pointers stay valid for the life of the program and the contents
// start out zeroed.
KRTinfo_dns_filter_t g_records_filter, g_negative_filter, g_servers_filter;
const krt::FilterRegistrar reg_records(KRTinfo_type__dns_records, &g_records_filter);
const krt::FilterRegistrar reg_negative(KRTinfo_type__dns_negative_records, &g_negative_filter);
const krt::FilterRegistrar reg_servers(KRTinfo_type__dns_servers, &g_servers_filter);

// Yields a char pointer to a field from either a void pointer or a typed one. Going through
// offsetof avoids forming a typed pointer to a misaligned packed field; the result is meant for
// memcpy, str_store and packed_put.
#define DNS_AT(e, T, field) (reinterpret_cast<char *>(e) + offsetof(T, field))

/* ---- The recursor exchange ------------------------------------------------------------- */

void close_traced(int fd, const char *func)
{
    // A failed close is only traced, since the callers have nothing left to undo. The func
    // argument, here and in the other helpers, carries the name the trace should show, which for
    // the exchange is the exported function.
    if (close(fd) != 0)
        krt::trace(krt::Trace::Debug, func, "can't close fd %d: %d", fd, errno);
}

// Builds the socket address for a path and refuses one that would not fit with its terminator. If
// sun_path has 108 bytes, as on Linux, a path of 107 characters is accepted and one of 108 is
// refused rather than cut, since a cut path would name another socket.
bool make_unix_address(const char *path, struct sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof a->sun_path)
        return false;
    krt::str_store(a->sun_path, sizeof a->sun_path, path);
    return true;
}

/* A unique path in /var/run for the local end, the file mkstemp made
 * removed again so that bind can take the name. */
bool generate_local_temporary(char *path, size_t size, const char *func)
{
    if (!lh_root_path(kLocalTemplate, path, size)) {
        krt::trace(krt::Trace::Debug, func, "mkstemp failed");
        return false;
    }
    // mkstemp both picks the unique name and creates a regular file under it. Only the name is
    // wanted, so the descriptor is closed at once.
    const int fd = mkstemp(path);
    if (fd < 0) {
        krt::trace(krt::Trace::Debug, func, "mkstemp failed");
        return false;
    }
    close_traced(fd, func);
    // bind fails with EADDRINUSE when the path already exists, so the file has to go first. ENOENT
    // is accepted because the name is then free anyway.
    if (unlink(path) != 0 && errno != ENOENT) {
        krt::trace(krt::Trace::Debug, func, "remove local controlsocket failed");
        return false;
    }
    return true;
}

// Sets the recursor's control socket as the peer of the datagram socket, so that send and recv
// afterwards need no address. The retries give a recursor that is just starting time to create its
// socket.
bool connect_to_pdns(int fd, const char *func)
{
    char path[PATH_MAX];
    struct sockaddr_un a;
    if (!lh_root_path(kControlSocket, path, sizeof path) || !make_unix_address(path, &a)) {
        krt::trace(krt::Trace::Debug, func, "connection failed");
        return false;
    }
    // Each failed attempt is followed by a one-second sleep, the fifth included, so giving up
    // takes about five seconds. The alive call in every round keeps the watchdog informed during
    // that time.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0)
            return true;
        krt::trace(krt::Trace::Debug, func, "connection attempt %d failed: %d", attempt, errno);
        sleep(1);
        KRTinfo_wd_send_alive(50);
    }
    krt::trace(krt::Trace::Debug, func, "connection failed");
    return false;
}

/* The reply datagram, waited for at most kPdnsReplyWaitSeconds (a
 * recursor that takes the command and never answers must not hold the
 * request thread), into size + 1 zeroed bytes. A zero-length datagram is
 * an empty reply. */
char *read_all_data(int fd, const char *func)
{
    bool ready = false;
    // The wait is cut into polls of 1000 ms so that the watchdog hears from this thread about once
    // a second rather than only at the end. A poll interrupted by a signal uses up one round and
    // is not an error.
    for (int s = 0; s < krt::kPdnsReplyWaitSeconds && !ready; ++s) {
        struct pollfd p = {fd, POLLIN, 0};
        const int rc = poll(&p, 1, 1000);
        KRTinfo_wd_send_alive(50);
        if (rc < 0 && errno != EINTR) {
            krt::trace(krt::Trace::Debug, func, "get data size failed %d", errno);
            return nullptr;
        }
        ready = rc > 0;
    }
    if (!ready) {
        krt::trace(krt::Trace::Debug, func, "get data size failed %d", ETIMEDOUT);
        return nullptr;
    }
    // With MSG_PEEK and MSG_TRUNC, recv reports the full length of the waiting datagram without
    // taking it from the queue, even though the buffer length is 0. The buffer can then be sized
    // exactly; a datagram read into one that is too small would lose its tail.
    const ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
        krt::trace(krt::Trace::Debug, func, "get data size failed %d", errno);
        return nullptr;
    }
    // The extra zeroed byte terminates the text, because the datagram need not end in a NUL and
    // the parsers use string functions. For a size of 0 this gives a one-byte empty string, not a
    // NULL that would look like a failure.
    char *buff = static_cast<char *>(calloc(1, static_cast<size_t>(size) + 1));
    if (!buff) {
        krt::log_ptr_null(func, __LINE__, "buff");
        return nullptr;
    }
    // This second recv takes the datagram off the queue. Any count other than the peeked size is a
    // failure; the trace then shows errno, or 0 when the call itself succeeded with a different
    // length.
    const ssize_t got = recv(fd, buff, static_cast<size_t>(size), MSG_DONTWAIT);
    if (got != size) {
        krt::trace(krt::Trace::Debug, func, "get data failed %d", got < 0 ? errno : 0);
        free(buff);
        return nullptr;
    }
    return buff;
}

// Runs one exchange: create a socket, bind it to a temporary name, connect, send the command, read
// the reply. On success the caller owns *reply and must free it. On failure *reply is left as it
// was, so a caller that started with NULL still has NULL.
bool pdns_do_command(const char *command, char **reply, const char *func)
{
    if (!reply) {
        krt::log_ptr_null(func, __LINE__, "buff_out_ptr");
        return false;
    }
    // A non-NULL *reply is refused because it would be overwritten, and a buffer it still owned
    // would leak. Callers must set the pointer to NULL first.
    if (*reply) {
        krt::log_ptr_not_null(func, __LINE__, "*buff_out_ptr");
        return false;
    }
    krt::OwnedFd s{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!s.ok()) {
        krt::trace(krt::Trace::Debug, func, "get socket fd failed");
        return false;
    }
    char local[PATH_MAX];
    if (!generate_local_temporary(local, sizeof local, func)) {
        krt::trace(krt::Trace::Debug, func, "generate local temporary failed");
        return false;
    }
    struct sockaddr_un a;
    // The socket is bound although it is the sending side: a Unix datagram socket without a name
    // gives the peer no address to send the reply to.
    if (!make_unix_address(local, &a) ||
        bind(s.get(), reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        krt::trace(krt::Trace::Debug, func, "bind to local temporary file failed");
        return false;
    }
    /* The bound name goes with the exchange, whatever its outcome. */
    struct Unlink {
        // The guard is created only after bind has succeeded, so the earlier returns do not run
        // it. From here on every return removes the socket file, which closing the descriptor
        // alone would leave on disk.
        const char *p;
        ~Unlink() { unlink(p); }
    } unlink_local{local};

    if (!connect_to_pdns(s.get(), func)) {
        krt::trace(krt::Trace::Debug, func, "connection to pdns failed");
        return false;
    }
    // The terminating NUL is sent as part of the datagram. For "get-dns-records\n", which has 16
    // characters, 17 bytes go out, and any other count returned by send is a failure.
    const size_t len = strlen(command) + 1;
    if (send(s.get(), command, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) {
        krt::trace(krt::Trace::Debug, func, "send message over control channel failed");
        return false;
    }
    char *buff = read_all_data(s.get(), func);
    if (!buff) {
        krt::trace(krt::Trace::Debug, func, "recv message over control channel failed");
        return false;
    }
    // Closing by hand lets a failing close be traced. The descriptor is released from its owner
    // first so that it is not closed a second time on return.
    close_traced(s.release(), func);
    *reply = buff;
    return true;
}

/* ---- Entry fields ------------------------------------------------------------------------- */

/* One "!"-separated field of at least one character into buf (at most
 * size - 1 characters), as "%[^!]!" reads it. -1: longer than the buffer;
 * 0: the field is missing; 1: read, no "!" after it; 2: read and the "!"
 * taken (*p moves past both). */
int take_field(const char **p, char *buf, size_t size)
{
    // The result 0 covers both the end of the text and an empty field: in "a!!60" the second field
    // counts as missing. That is why the recursor's "-" matters, since it keeps an absent value
    // from looking like a missing field.
    const char *s = *p;
    const size_t n = strcspn(s, "!");
    if (n == 0)
        return 0;
    if (n >= size)
        return -1;
    memcpy(buf, s, n);
    buf[n] = '\0';
    // The text is already in buf here, but *p has not moved. A caller that gets 1 knows the entry
    // ended with this field and that nothing follows it.
    if (s[n] != '!')
        return 1;
    *p = s + n + 1;
    return 2;
}

/* A signed 32-bit number as "%d" reads it (leading blanks, a sign, digits;
 * what follows is not read). */
bool take_int(const char *s, int32_t *out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long v = strtol(s, &end, 10);
    // Where long has 64 bits the explicit bounds catch values outside int32_t; where it has 32
    // bits ERANGE does. end == s means no digits were found. "60x" gives 60, because the rest of
    // the text is not examined.
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

/* Reads `n` text fields and a TTL from an entry. Returns the number of
 * items read (n + 1 for a whole entry), or -1 when a field is longer than
 * its width (traced under its name). */
struct FieldSpec {
    // buf must have room for size bytes including the terminator, so the longest accepted field
    // has size - 1 characters. name is the expression shown in the trace when a field is longer.
    char *buf;
    size_t size;
    const char *name;
};
int scan_entry(const char *entry, const FieldSpec *fields, int n, int32_t *ttl, const char *func)
{
    const char *p = entry;
    for (int i = 0; i < n; ++i) {
        const char *start = p;
        const int r = take_field(&p, fields[i].buf, fields[i].size);
        if (r < 0) {
            krt::log_is_le(func, __LINE__, fields[i].name, strcspn(start, "!"), fields[i].size - 1);
            return -1;
        }
        // i fields were complete before this one and r adds 1 if this one was read but ended the
        // entry. With two fields, "a!b" stops at i = 1 with r = 1 and gives 2, "a!!60" stops at i
        // = 1 with r = 0 and gives 1, and "a!b!60" leaves the loop and gives 3.
        if (r < 2)
            return i + r;
    }
    return take_int(p, ttl) ? n + 1 : n;
}

/* ---- Filters of the two caches ------------------------------------------------------------ */

/* Whether an entry passes the query text: "all", "domain!PREFIX" or (where
 * `with_ip`) "ip!ADDRESS"; an address that does not parse selects nothing
 * out. */
bool filter_passed(const char *str, const char *domain, const network_ip_address_t *addr, bool with_ip,
                   const char *func)
{
    // Only the exact word takes this path. "all!x" is split below into type "all" and data "x" and
    // ends as an unknown type, which lets nothing through.
    if (strcmp(str, "all") == 0)
        return true;
    // strtok_r writes into the text it splits, and the same query text is applied to every entry
    // of the reply, so the split works on a copy.
    krt::Malloced<char> copy{strdup(str)};
    if (!copy) {
        krt::log_ptr_null(func, __LINE__, "filter_str_copy");
        return false;
    }
    char *save = nullptr;
    const char *type = strtok_r(copy.get(), "!", &save);
    if (!type) {
        krt::log_ptr_null(func, __LINE__, "filter_type");
        return false;
    }
    // strtok_r skips empty pieces, so "domain!" has no data and lets no entry pass. A false result
    // drops the entry without an error: a malformed query leads to an empty container, not to a
    // failed prepare.
    const char *data = strtok_r(nullptr, "!", &save);
    if (!data) {
        krt::log_ptr_null(func, __LINE__, "filter_data");
        return false;
    }
    // A case-sensitive prefix match: "domain!exa" selects "example" but not "Example" or
    // "an.example". Text after a further "!" is not looked at.
    if (strcmp(type, "domain") == 0)
        return strncmp(domain, data, strlen(data)) == 0;
    // addr is read only in this branch. The negative cache passes NULL for it together with
    // with_ip false, so an "ip" query falls through to the unknown type there.
    if (with_ip && strcmp(type, "ip") == 0) {
        network_ip_address_t want;
        network_ip_address_init(&want);
        if (network_ip_parse_address(data, &want) != 0) {
            krt::trace(krt::Trace::Debug, func, "parse ip address %s failed", data);
            return true;
        }
        return network_ip_address_eq(addr, &want) != 0;
    }
    krt::trace(krt::Trace::Debug, func, "unknown filter type %s", type);
    return false;
}

/* ---- Creates ------------------------------------------------------------------------------ */

struct CreateSpec {
    // What first_free_create needs for one container. capacity must match the container's pointer
    // array and elem_size the element struct, because the slots and the allocation are handled
    // untyped.
    size_t capacity;
    size_t elem_size;
    KRTinfo_init_fn init;
    const char *malloc_expr;
    const char *limit_text; /* NULL: a full cache stops with -2 and writes nothing */
};

// Allocates an element, puts it into the lowest free slot and returns its index. The search starts
// at slot 0 each time, so filling an empty cache of 1024 slots passes over 1024 * 1023 / 2 =
// 523776 occupied slots in total.
int first_free_create(const CreateSpec &s, void *o, KRTinfo_err_t *err, const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    size_t idx = 0;
    while (idx < s.capacity && krt::slot_get(o, idx))
        ++idx;
    // The two kinds of full container part here. The caches have no limit text and return -2,
    // which their parsers treat as a normal stop; the forwarders write an error for the user and
    // return -1.
    if (idx == s.capacity) {
        if (!s.limit_text)
            return -2;
        krt::err_write_start(err, func, "%s", s.limit_text);
        return -1;
    }
    void *e = calloc(1, s.elem_size);
    if (!e) {
        krt::log_ptr_null(func, __LINE__, s.malloc_expr);
        krt::trace(krt::Trace::Debug, func, "KRTinfo_obj_dynamic_create failed");
        return -1;
    }
    // The element is initialised and marked active before it is linked into its slot, so the
    // container does not hold a half-built element. The mark is set here because the element types
    // are declared with init_active false.
    s.init(e, o);
    krt::hdr_set_active(e, true);
    krt::slot_set(o, idx, e);
    return static_cast<int>(idx);
}

/* The element for a new entry, or the create's result (-2: full). */
template <class T> int create_element(int (*create)(void *, const char *, void *, KRTinfo_err_t *), void *o,
                                      KRTinfo_err_t *err, T **out)
{
    // The container is passed as root as well and the name is NULL; the three creates ignore both.
    // *out is written only when a slot was obtained, so callers must test the index before using
    // the pointer.
    const int idx = create(o, nullptr, o, err);
    if (idx >= 0)
        *out = static_cast<T *>(krt::slot_get(o, static_cast<size_t>(idx)));
    return idx;
}

/* ---- Element operations shared by the three element types ------------------------------------- */

int name_set_none(void *o, const char *name, const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    // A non-empty name is accepted but not stored. The name of an element comes from the
    // recursor's reply and is written by the parsers.
    if (name[0] == '\0') {
        krt::log_is_le(func, __LINE__, "strlen(name)", 0, 0);
        return -1;
    }
    return 0;
}

/* Every non-NULL slot through the family's clear. */
int clear_all(void *o, size_t capacity, int (*clear)(void *, int, KRTinfo_err_t *), KRTinfo_err_t *err,
              bool stop_on_failure, const char *func)
{
    // Works on slots, not on a count, so gaps left by single clears do not end the loop early.
    // With stop_on_failure false a failed clear is passed over and the result is still 0.
    for (size_t i = 0; i < capacity; ++i) {
        if (!krt::slot_get(o, i))
            continue;
        if (clear(o, static_cast<int>(i), err) != 0 && stop_on_failure) {
            krt::trace(krt::Trace::Debug, func, "cannot clear object %d", static_cast<int>(i));
            return -1;
        }
    }
    return 0;
}

} // namespace

/* ---- The exchange ----------------------------------------------------------------------------- */

KRT_EXPORT bool KRTinfo_pdns_get_dns_records(char **reply) noexcept
{
    // The command ends in a newline, which is part of the text sent. The name passed down makes
    // the traces of the whole exchange appear under this function.
    return pdns_do_command("get-dns-records\n", reply, __func__);
}

KRT_EXPORT bool KRTinfo_pdns_get_dns_negative_records(char **reply) noexcept
{
    return pdns_do_command("get-dns-negative-records\n", reply, __func__);
}

KRT_EXPORT bool KRTinfo_pdns_get_forward_zones_recurse(char **reply) noexcept
{
    return pdns_do_command("get-forward-zones-recurse\n", reply, __func__);
}

KRT_EXPORT bool KRTinfo_pdns_no_data(const char *text) noexcept
{
    // Used both for a whole reply and for the third field of a negative entry. The match is exact,
    // so "-" followed by anything else counts as data.
    return !text || text[0] == '\0' || strcmp(text, "-") == 0;
}

/* ---- Element types ------------------------------------------------------------------------------ */

KRT_EXPORT char *KRTinfo_dns_record_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    // The pointer leads into the element itself and is no copy, so it must not be freed or used
    // after the element has been cleared.
    return DNS_AT(o, dns_record_t, domain);
}

KRT_EXPORT char *KRTinfo_dns_negative_record_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return DNS_AT(o, dns_negative_record_t, domain);
}

KRT_EXPORT char *KRTinfo_dns_server_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    return DNS_AT(o, dns_server_t, source);
}

KRT_EXPORT int KRTinfo_dns_record_name_set(void *o, const char *name) noexcept
{
    return name_set_none(o, name, __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_record_name_set(void *o, const char *name) noexcept
{
    return name_set_none(o, name, __func__);
}

KRT_EXPORT int KRTinfo_dns_server_name_set(void *o, const char *name) noexcept
{
    return name_set_none(o, name, __func__);
}

namespace
{

/* Records 0 (and 1) stand for the element name and the text field, which
 * are no attributes: they stay zero. */
constexpr krt::AttrDecl kDnsRecordAttrs[] = {
    {},
    KRT_ATTR(ATTR_IP_ADDRESS, dns_record_t, ip_address, "ip-address"),
    KRT_ATTR(ATTR_INT, dns_record_t, ttl, "ttl"),
};
constexpr krt::AttrDecl kDnsNegativeRecordAttrs[] = {
    {},
    {},
    KRT_ATTR(ATTR_INT, dns_negative_record_t, rec_type, "rec-type"),
    KRT_ATTR(ATTR_INT, dns_negative_record_t, ttl, "ttl"),
};
// There is no placeholder here, unlike in the two tables above: ip_address is record 0, and source
// appears only as the element name.
constexpr krt::AttrDecl kDnsServerAttrs[] = {
    KRT_ATTR(ATTR_IP_ADDRESS, dns_server_t, ip_address, "ip-address"),
};

const krt::TypeDecl kDnsRecord{.id = KRTinfo_type__dns_record,
                               .tag = "dns_record",
                               .kind = OBJECT,
                               .attrs = kDnsRecordAttrs,
                               .unsupported_trace = krt::Trace::Debug,
                               .init_active = false,
                               .keep_attr_order = true};
const krt::TypeDecl kDnsNegativeRecord{.id = KRTinfo_type__dns_negative_record,
                                       .tag = "dns_negative_record",
                                       .kind = OBJECT,
                                       .attrs = kDnsNegativeRecordAttrs,
                                       .unsupported_trace = krt::Trace::Debug,
                                       .init_active = false,
                               .keep_attr_order = true};
const krt::TypeDecl kDnsServer{.id = KRTinfo_type__dns_server,
                               .tag = "dns_server",
                               .kind = OBJECT,
                               .attrs = kDnsServerAttrs,
                               .init_active = false,
                               .keep_attr_order = true};

} // namespace

KRT_DEFINE_TYPE(dns_record, kDnsRecord);
KRT_DEFINE_TYPE(dns_negative_record, kDnsNegativeRecord);
KRT_DEFINE_TYPE(dns_server, kDnsServer);

KRT_EXPORT int KRTinfo_dns_record_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__dns_record, KRTinfo_init_dns_record, o, root, err, __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_record_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__dns_negative_record, KRTinfo_init_dns_negative_record, o, root,
                                 err, __func__);
}

KRT_EXPORT int KRTinfo_dns_server_default(void *o, void *root, KRTinfo_err_t *err) noexcept
{
    return krt::standard_default(KRTinfo_type__dns_server, KRTinfo_init_dns_server, o, root, err, __func__);
}

/* ---- Containers --------------------------------------------------------------------------------- */

namespace
{

// The container specs serve the clear functions, while the create specs below serve the creates.
// Capacity and element size appear in both and have to agree, or clear and create would work on
// different slot ranges.
const krt::ContainerSpec kRecordsSpec{.capacity = kCacheSlots,
                                      .elem_size = sizeof(dns_record_t),
                                      .elem_init = KRTinfo_init_dns_record,
                                      .name_get = KRTinfo_dns_record_name_get,
                                      .elem_text = "*dns_record_ptr"};
const krt::ContainerSpec kNegativeSpec{.capacity = kCacheSlots,
                                       .elem_size = sizeof(dns_negative_record_t),
                                       .elem_init = KRTinfo_init_dns_negative_record,
                                       .name_get = KRTinfo_dns_negative_record_name_get,
                                       .elem_text = "*dns_negative_record_ptr"};
const krt::ContainerSpec kServersSpec{.capacity = kServerSlots,
                                      .elem_size = sizeof(dns_server_t),
                                      .elem_init = KRTinfo_init_dns_server,
                                      .name_get = KRTinfo_dns_server_name_get,
                                      .elem_text = "*dns_server_ptr"};

// nullptr as the last member selects the quiet -2 on a full cache. Only the forwarders give a
// text, which turns the 175th address into an error.
const CreateSpec kRecordsCreate{kCacheSlots, sizeof(dns_record_t), KRTinfo_init_dns_record,
                                "dns_records->element[idx]", nullptr};
const CreateSpec kNegativeCreate{kCacheSlots, sizeof(dns_negative_record_t), KRTinfo_init_dns_negative_record,
                                 "dns_negative_records->element[idx]", nullptr};
const CreateSpec kServersCreate{kServerSlots, sizeof(dns_server_t), KRTinfo_init_dns_server,
                                "dns_servers->element[idx]", "reached the limit of dns servers"};

} // namespace

KRT_EXPORT int KRTinfo_dns_records_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    (void)name;
    (void)root;
    return first_free_create(kRecordsCreate, o, err, __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_records_create(void *o, const char *name, void *root,
                                                   KRTinfo_err_t *err) noexcept
{
    (void)name;
    (void)root;
    return first_free_create(kNegativeCreate, o, err, __func__);
}

KRT_EXPORT int KRTinfo_dns_servers_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    (void)name;
    (void)root;
    return first_free_create(kServersCreate, o, err, __func__);
}

KRT_EXPORT int KRTinfo_dns_records_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kRecordsSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_dns_negative_records_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kNegativeSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_dns_servers_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kServersSpec, __func__, o, idx, err);
}

namespace
{
// Empties a container and reports -1 at the first element that cannot be cleared, leaving the
// later ones in place. str must not be NULL but is not otherwise used.
int dns_gc(void *o, KRTinfo_err_t *err, char *str, size_t capacity, int (*clear)(void *, int, KRTinfo_err_t *),
           const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    KRT_ARG_CHECK(func, str, -1);
    return clear_all(o, capacity, clear, err, true, func);
}

// Unlike dns_gc this goes on past an element that cannot be cleared, so -1 comes only from a NULL
// argument. The order of str and err is also swapped between the two exported families.
int dns_elements_clear(void *o, char *str, KRTinfo_err_t *err, size_t capacity,
                       int (*clear)(void *, int, KRTinfo_err_t *), const char *func)
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, str, -1);
    KRT_ARG_CHECK(func, err, -1);
    return clear_all(o, capacity, clear, err, false, func);
}
} // namespace

KRT_EXPORT int KRTinfo_dns_records_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    return dns_gc(o, err, str, kCacheSlots, KRTinfo_dns_records_clear, __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_records_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    return dns_gc(o, err, str, kCacheSlots, KRTinfo_dns_negative_records_clear, __func__);
}

KRT_EXPORT int KRTinfo_dns_servers_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    return dns_gc(o, err, str, kServerSlots, KRTinfo_dns_servers_clear, __func__);
}

KRT_EXPORT int KRTinfo_dns_records_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    return dns_elements_clear(o, str, err, kCacheSlots, KRTinfo_dns_records_clear, __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_records_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    return dns_elements_clear(o, str, err, kCacheSlots, KRTinfo_dns_negative_records_clear, __func__);
}

KRT_EXPORT int KRTinfo_dns_servers_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept
{
    return dns_elements_clear(o, str, err, kServerSlots, KRTinfo_dns_servers_clear, __func__);
}

/* ---- Positive cache ----------------------------------------------------------------------------- */

namespace
{

/* One "domain!address!ttl" entry: 0 (created or filtered out), -2 (the
 * cache is full) or -1. */
int parse_record_data(const char *entry, void *o, const char *str, KRTinfo_err_t *err)
{
    const char *func = "parse_record_data";
    // 48 bytes hold any IPv6 address in text form, which needs at most 45 characters and the
    // terminator.
    char domain[256], addr_text[48];
    int32_t ttl = 0;
    const FieldSpec fields[] = {{domain, sizeof domain, "strlen(domain)"},
                                {addr_text, sizeof addr_text, "strlen(address)"}};
    const int items = scan_entry(entry, fields, 2, &ttl, func);
    if (items < 0)
        return -1;
    // All three items are required. For "a!b" scan_entry gives 2 and for "a!b!x" it gives 2 as
    // well, since the TTL is no number; both fail the entry and, through parse_cache, the whole
    // reply.
    if (items != 3) {
        krt::log_is_ne_s(func, __LINE__, "items_scanned", items, 3);
        return -1;
    }
    network_ip_address_t addr;
    network_ip_address_init(&addr);
    // The address is parsed before the filter because an "ip" query compares binary addresses, not
    // text. As a result a bad address fails the reply even when the query would have dropped that
    // entry.
    if (network_ip_parse_address(addr_text, &addr) != 0) {
        krt::trace(krt::Trace::Debug, func, "parse ip address %s failed", addr_text);
        return -1;
    }
    // Filtering comes before the create, so dropped entries take no slot. A narrow query can
    // therefore reach entries far beyond the first 1024 of the reply.
    if (!filter_passed(str, domain, &addr, true, "filter_passed"))
        return 0;
    dns_record_t *e = nullptr;
    const int idx = create_element(KRTinfo_dns_records_create, o, err, &e);
    if (idx == -2)
        return -2;
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, func, "can't create dns record");
        return -1;
    }
    krt::str_store(DNS_AT(e, dns_record_t, domain), 256, domain);
    // ip_address and ttl lie at unaligned offsets in the packed element, hence the bytewise copy
    // here and packed_put below.
    memcpy(DNS_AT(e, dns_record_t, ip_address), &addr, sizeof addr);
    krt::packed_put<int32_t>(DNS_AT(e, dns_record_t, ttl), ttl);
    return 0;
}

/* ---- Negative cache ------------------------------------------------------------------------------ */

int fill_negative_record_attrs(dns_negative_record_t *e, const char *domain, const char *type_text,
                               const char *field3, int32_t ttl)
{
    const char *func = "fill_negative_record_attrs";
    uint32_t type = 0;
    // The type is parsed before anything is written. If it is unknown, the element created by the
    // caller stays in its slot without these values, and the -1 makes the prepare fail.
    if (KRTinfo_dns_negative_record_type_parse(type_text, &type) != 0) {
        krt::trace(krt::Trace::Debug, func, "can't parse type");
        krt::trace(krt::Trace::Debug, func, "can't fill attrs");
        return -1;
    }
    krt::packed_put<uint32_t>(DNS_AT(e, dns_negative_record_t, rec_type), type);
    // A "-" is stored as an empty string, so readers of field3 do not need to know the recursor's
    // marker.
    krt::str_store(DNS_AT(e, dns_negative_record_t, field3), 256, KRTinfo_pdns_no_data(field3) ? "" : field3);
    krt::str_store(DNS_AT(e, dns_negative_record_t, domain), 256, domain);
    krt::packed_put<int32_t>(DNS_AT(e, dns_negative_record_t, ttl), ttl);
    return 0;
}

int parse_negative_record_data(const char *entry, void *o, const char *str, KRTinfo_err_t *err)
{
    const char *func = "parse_negative_record_data";
    // type_text takes up to 7 characters. A longer word is rejected by scan_entry for its length,
    // before KRTinfo_dns_negative_record_type_parse sees it.
    char domain[256], type_text[8], field3[256];
    int32_t ttl = 0;
    const FieldSpec fields[] = {{domain, sizeof domain, "strlen(domain)"},
                                {type_text, sizeof type_text, "strlen(type)"},
                                {field3, sizeof field3, "strlen(field3)"}};
    const int items = scan_entry(entry, fields, 3, &ttl, func);
    if (items < 0)
        return -1;
    // Three text fields and the TTL make four items, in the order domain, type, field3, ttl. An
    // empty third field would stop the scan at 2, so the entry must carry "-" when it has no value
    // there.
    if (items != 4) {
        krt::log_is_ne_s(func, __LINE__, "items_scanned", items, 4);
        return -1;
    }
    if (!filter_passed(str, domain, nullptr, false, "filter_passed"))
        return 0;
    dns_negative_record_t *e = nullptr;
    const int idx = create_element(KRTinfo_dns_negative_records_create, o, err, &e);
    if (idx == -2)
        return -2;
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, func, "can't create dns negative_record");
        return -1;
    }
    return fill_negative_record_attrs(e, domain, type_text, field3, ttl);
}

/* The cache entry loop: entries separated by ",", empty pieces skipped. */
bool parse_cache(char *reply, void *o, const char *str, KRTinfo_err_t *err, bool *full,
                 int (*entry_fn)(const char *, void *, const char *, KRTinfo_err_t *), const char *fail_trace,
                 const char *func)
{
    // Reset before the argument checks, so the flag is defined for the caller even when a check
    // fails.
    if (full)
        *full = false;
    KRT_ARG_CHECK(func, reply, false);
    KRT_ARG_CHECK(func, o, false);
    KRT_ARG_CHECK(func, str, false);
    char *save = nullptr;
    // strtok_r writes terminators into reply, so the text cannot be parsed a second time. "x,,y"
    // yields the two entries x and y.
    for (char *entry = strtok_r(reply, ",", &save); entry; entry = strtok_r(nullptr, ",", &save)) {
        KRTinfo_wd_send_alive(50);
        const int rc = entry_fn(entry, o, str, err);
        // A full cache is a success that ends early: the entries stored so far stay and the rest
        // of the reply is not read. A caller that passes no full pointer cannot tell this from a
        // complete parse.
        if (rc == -2) {
            if (full)
                *full = true;
            return true;
        }
        if (rc < 0) {
            krt::trace(krt::Trace::Debug, func, "%s", fail_trace);
            return false;
        }
    }
    return true;
}

/* The prepare of a cache: ask, parse, free the reply. */
int cache_prepare(void *o, char *str, KRTinfo_err_t *err, bool (*ask)(char **), const char *ask_trace,
                  const char *missing_expr,
                  bool (*parse)(char *, void *, char *, KRTinfo_err_t *, bool *), const char *func)
{
    // err is not checked here; the creates check it when the first entry needs a slot.
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, str, -1);
    char *reply = nullptr;
    if (!ask(&reply)) {
        krt::trace(krt::Trace::Debug, func, "%s", ask_trace);
        return -1;
    }
    if (!reply) {
        krt::log_ptr_null(func, __LINE__, missing_expr);
        return -1;
    }
    // Ownership is taken before the first return that follows, so the reply is freed whether it is
    // empty, fails to parse or is parsed in full.
    krt::Malloced<char> own{reply};
    // An empty cache is a success with no elements. Without this test a reply of "-" would go to
    // the parser as an entry with too few fields and fail.
    if (KRTinfo_pdns_no_data(reply))
        return 0;
    bool full = false;
    if (!parse(reply, o, str, err, &full)) {
        krt::trace(krt::Trace::Debug, func, "can't parse dns records");
        return -1;
    }
    // -2 tells the caller that the container is filled but the recursor had more matching entries
    // than it has slots.
    return full ? -2 : 0;
}

} // namespace

KRT_EXPORT bool KRTinfo_dns_records_parse_records_data(char *reply, void *o, char *str, KRTinfo_err_t *err,
                                                       bool *full) noexcept
{
    return parse_cache(reply, o, str, err, full, parse_record_data, "can't parse domain and addresses",
                       __func__);
}

KRT_EXPORT bool KRTinfo_dns_negative_records_parse_negative_records_data(char *reply, void *o, char *str,
                                                                         KRTinfo_err_t *err, bool *full) noexcept
{
    return parse_cache(reply, o, str, err, full, parse_negative_record_data, "can't parse negative recod",
                       __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_record_type_parse(const char *text, uint32_t *type) noexcept
{
    KRT_ARG_CHECK(__func__, text, -1);
    KRT_ARG_CHECK(__func__, type, -1);
    static const struct {
        const char *word;
        uint32_t value;
    } kTypes[] = {{"-", 0}, {"A", 1}, {"AAAA", 2}};
    // Exact, case-sensitive match against three words. The values are codes of this table and not
    // DNS type numbers: AAAA is 2 here but 28 in the DNS protocol.
    for (const auto &t : kTypes)
        if (strcmp(text, t.word) == 0) {
            *type = t.value;
            return 0;
        }
    KRT_DBG("unknown type '%s'", text);
    return -1;
}

KRT_EXPORT int KRTinfo_dns_records_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    return cache_prepare(o, str, err, KRTinfo_pdns_get_dns_records, "get dns records failed", "records_data",
                         KRTinfo_dns_records_parse_records_data, __func__);
}

KRT_EXPORT int KRTinfo_dns_negative_records_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    return cache_prepare(o, str, err, KRTinfo_pdns_get_dns_negative_records, "get dns negative records failed",
                         "negative_records_data", KRTinfo_dns_negative_records_parse_negative_records_data,
                         __func__);
}

/* ---- Forwarders -------------------------------------------------------------------------------- */

namespace
{

/* The element name of a forwarder's source file: "recursor.conf" is
 * "static", "<x>dhcp_<linux name>.<ext>" is "dhcp <interface>", "a_b.conf"
 * is "a b". */
bool convert_source_file_to_source(const char *file, char *out, size_t size)
{
    const char *func = "convert_source_file_to_source";
    // Tested before the general rule, which would cut the name at the dot and give "recursor".
    if (strcmp(file, "recursor.conf") == 0) {
        krt::str_store(out, size, "static");
        return true;
    }
    // The name is cut at its first dot; without a dot all of it is used. A name that starts with a
    // dot has nothing left and is refused.
    const size_t n = strcspn(file, ".");
    if (n == 0) {
        krt::trace(krt::Trace::Debug, func, "invalid sourse file name");
        return false;
    }
    char part[64];
    if (n >= sizeof part) {
        krt::log_is_le(func, __LINE__, "strlen(source_file)", n, sizeof part - 1);
        return false;
    }
    memcpy(part, file, n);
    part[n] = '\0';
    // "dhcp_" may stand anywhere in the name, and the 5 is its length. For "x_dhcp_eth0.conf" part
    // is "x_dhcp_eth0" and the text handed to the interface parser is "eth0".
    if (const char *d = strstr(part, "dhcp_")) {
        KRTconfig_iface_desc_t desc = KRTCONFIG_IFACE_DESC_EMPTY;
        if (KRTconfig_ifname_parse_desc_try(d + 5, &desc) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_ifname_parse_desc_try failed");
            return false;
        }
        char name[48];
        if (KRTconfig_iface_stringize_desc(&desc, KRTCONFIG_IFACE_FORM_SHORT, name, sizeof name) != 0) {
            krt::trace(krt::Trace::Debug, func, "KRTconfig_iface_stringize_desc failed");
            return false;
        }
        // The result fits the caller's 64 bytes: "dhcp " has 5 characters, name at most 47, and
        // the terminator makes 53.
        snprintf(out, size, "dhcp %s", name);
        return true;
    }
    // Only the first underscore becomes a blank, so "a_b_c.conf" gives "a b_c". A name without one
    // is stored as it is.
    if (char *u = strchr(part, '_'))
        *u = ' ';
    krt::str_store(out, size, part);
    return true;
}

bool parse_addresses(char *list, const char *source, void *o, KRTinfo_err_t *err)
{
    const char *func = "parse_addresses";
    // This loop runs inside the ";" loop of KRTinfo_dns_servers_parse_servers_data. Each has its
    // own save pointer; plain strtok keeps a single position, and the outer loop would lose its
    // place.
    char *save = nullptr;
    for (char *a = strtok_r(list, ",", &save); a; a = strtok_r(nullptr, ",", &save)) {
        dns_server_t *e = nullptr;
        // Any negative result ends the parse, a full container included. Forwarders are not cut
        // short like the caches: the whole prepare fails, with the limit text in err.
        if (create_element(KRTinfo_dns_servers_create, o, err, &e) < 0) {
            krt::trace(krt::Trace::Debug, func, "can't create dns server");
            krt::trace(krt::Trace::Debug, func, "can't parse address");
            return false;
        }
        krt::str_store(DNS_AT(e, dns_server_t, source), 64, source);
        network_ip_address_t addr;
        network_ip_address_init(&addr);
        // The result is kept aside so that the address is stored in either case, as
        // network_ip_address_init or the parser left it. A failure then ends the parse, with the
        // elements made so far still in their slots.
        const bool ok = network_ip_parse_address(a, &addr) == 0;
        memcpy(DNS_AT(e, dns_server_t, ip_address), &addr, sizeof addr);
        if (!ok) {
            krt::trace(krt::Trace::Debug, func, "network_ip_parse_address failed");
            krt::trace(krt::Trace::Debug, func, "can't parse address");
            return false;
        }
    }
    return true;
}

/* "file:addr,addr[:ignored]": the source file before the first ":", the
 * addresses up to the next one. */
bool parse_source_file_and_addresses(char *entry, void *o, KRTinfo_err_t *err)
{
    const char *func = "parse_source_file_and_addresses";
    char *colon = strchr(entry, ':');
    // strchr gives NULL when there is no colon, which cannot equal entry, so this test catches
    // only an empty file name. The missing colon is handled by the next one.
    if (colon == entry) {
        krt::log_ptr_null(func, __LINE__, "source_file");
        return false;
    }
    if (!colon || colon[1] == '\0' || colon[1] == ':') {
        krt::log_ptr_null(func, __LINE__, "addresses");
        return false;
    }
    *colon = '\0';
    char *addresses = colon + 1;
    // Both cuts are made in the reply text itself. "a_b.conf:x,y:z" becomes the file name
    // "a_b.conf" and the list "x,y", and z is dropped.
    addresses[strcspn(addresses, ":")] = '\0';
    char source[64];
    if (!convert_source_file_to_source(entry, source, sizeof source)) {
        krt::trace(krt::Trace::Debug, func, "can't convert file name %s to source", entry);
        return false;
    }
    return parse_addresses(addresses, source, o, err);
}

} // namespace

KRT_EXPORT bool KRTinfo_dns_servers_parse_servers_data(char *reply, void *o, KRTinfo_err_t *err) noexcept
{
    KRT_ARG(reply, false);
    KRT_ARG(o, false);
    char *save = nullptr;
    // Entries are separated by ";" because the comma already separates the addresses within one.
    // The first bad entry ends the parse, and forwarders of earlier entries stay in the container.
    for (char *entry = strtok_r(reply, ";", &save); entry; entry = strtok_r(nullptr, ";", &save)) {
        KRTinfo_wd_send_alive(50);
        if (!parse_source_file_and_addresses(entry, o, err)) {
            KRT_DBG("can't parse source file and addresses");
            return false;
        }
    }
    return true;
}

KRT_EXPORT int KRTinfo_dns_servers_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    char *reply = nullptr;
    // The same course as cache_prepare with two differences: the query text is ignored, so all
    // forwarders are listed, and there is no -2, because too many forwarders are an error.
    if (!KRTinfo_pdns_get_forward_zones_recurse(&reply)) {
        KRT_DBG("get servers info failed");
        return -1;
    }
    if (!reply) {
        krt::log_ptr_null(__func__, __LINE__, "servers_data");
        return -1;
    }
    krt::Malloced<char> own{reply};
    if (KRTinfo_pdns_no_data(reply))
        return 0;
    if (!KRTinfo_dns_servers_parse_servers_data(reply, o, err)) {
        KRT_DBG("can't parse servers data");
        return -1;
    }
    return 0;
}

/* ---- The container types ---------------------------------------------------------------- */

namespace
{

// Connects the container with its functions: container_prepare fills it from the recursor, clear
// releases one slot and container_gc releases them all. The element group must describe the same
// struct that KRTinfo_dns_records_create allocates.
const krt::TypeDecl kDnsRecords{
    .id = KRTinfo_type__dns_records,
    .tag = "dns_records",
    .kind = ANY_LIST,
    .capacity = kCacheSlots,
    .element = {KRTinfo_dns_record_reflection_init, KRTinfo_init_dns_record, sizeof(dns_record_t),
                KRTinfo_dns_record_name_get},
    .ops = {.container_gc = KRTinfo_dns_records_gc,
            .container_prepare = KRTinfo_dns_records_prepare,
            .clear = KRTinfo_dns_records_clear}};
const krt::TypeDecl kDnsNegativeRecords{
    .id = KRTinfo_type__dns_negative_records,
    .tag = "dns_negative_records",
    .kind = ANY_LIST,
    .capacity = kCacheSlots,
    .element = {KRTinfo_dns_negative_record_reflection_init, KRTinfo_init_dns_negative_record,
                sizeof(dns_negative_record_t), KRTinfo_dns_negative_record_name_get},
    .ops = {.container_gc = KRTinfo_dns_negative_records_gc,
            .container_prepare = KRTinfo_dns_negative_records_prepare,
            .clear = KRTinfo_dns_negative_records_clear}};
// The capacity here has to stay equal to the one in kServersSpec and kServersCreate; all three
// take it from kServerSlots.
const krt::TypeDecl kDnsServers{
    .id = KRTinfo_type__dns_servers,
    .tag = "dns_servers",
    .kind = ANY_LIST,
    .capacity = kServerSlots,
    .element = {KRTinfo_dns_server_reflection_init, KRTinfo_init_dns_server, sizeof(dns_server_t),
                KRTinfo_dns_server_name_get},
    .ops = {.container_gc = KRTinfo_dns_servers_gc,
            .container_prepare = KRTinfo_dns_servers_prepare,
            .clear = KRTinfo_dns_servers_clear}};

} // namespace

KRT_DEFINE_TYPE(dns_records, kDnsRecords);
KRT_DEFINE_TYPE(dns_negative_records, kDnsNegativeRecords);
KRT_DEFINE_TYPE(dns_servers, kDnsServers);
