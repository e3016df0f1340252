/*
 * DHCP client leases ("dhcp client-leases"): the current leases of one DHCP
 * client's lease file, read through a private copy; the first stored block
 * per leased address wins.
 */
#include "services/KRTinfo_dhcp.h"

#include "KRTinfo_netns.h"
#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace
{

// Reads a lease file and turns its current leases into records of a list. The prepare step picks
// the file, copies it to a temporary one and feeds that line by line to the parser, which hands
// finished leases to ContainerSink. The sink puts each lease into the next free slot and remembers
// its address, so that the parser can ask whether an address is already stored. The interface name
// is not taken from the lease; it is the argument given to prepare, and the filter later compares
// against it.
constexpr size_t kClientLeases = 1048576;

KRTinfo_dhcp_client_leases_filter_t g_client_filter;
const krt::FilterRegistrar reg_client(KRTinfo_type__dhcp_client_leases, &g_client_filter);

/* An interface name usable in a file name: a plain name of at most 15
 * characters. */
bool ifname_fits(const char *s) noexcept
{
    return krt::vrf_name_fits(s) && strlen(s) <= 15;
}

struct AddrHash {
    size_t operator()(const network_ip_address_t &a) const noexcept { return krt::hash_ip_address(a); }
};
struct AddrEq {
    bool operator()(const network_ip_address_t &a, const network_ip_address_t &b) const noexcept
    {
        // Must agree with AddrHash: addresses that compare equal here need the same hash, or the
        // set would miss a stored address.
        return network_ip_address_cmp(&a, &b) == 0;
    }
};

// Lives for one read of a file. It borrows the container and the interface name, so both must
// outlast it.
class ContainerSink : public krt::ClientLeaseSink
{
  public:
    ContainerSink(void *o, const char *ifname) : o_(o), ifname_(ifname) {}
    // Knows only the addresses stored through this sink; records that were in the container
    // beforehand are not counted.
    bool has(const network_ip_address_t &a) override { return seen_.count(a) != 0; }
    int store(const krt::ClientLease &l) override
    {
        const char *func = "KRTinfo_dhcp_client_leases_create_client_lease";
        // The position is kept between calls, so filling n slots takes one pass over the list and
        // not a new scan per lease. Slots occupied earlier are stepped over.
        while (next_ < kClientLeases && krt::slot_get(o_, next_))
            ++next_;
        if (next_ == kClientLeases) {
            krt::trace(krt::Trace::Debug, func, "reached the limit of the number of client leases");
            krt::trace(krt::Trace::Debug, func, "KRTinfo_dhcp_client_leases_create_client_lease failed");
            return -1;
        }
        auto *e = static_cast<dhcp_client_lease_t *>(calloc(1, sizeof(dhcp_client_lease_t)));
        if (!e) {
            krt::log_ptr_null(func, __LINE__, "new_client_lease");
            krt::trace(krt::Trace::Debug, func, "can't malloc memory");
            krt::trace(krt::Trace::Debug, func, "KRTinfo_dhcp_client_leases_create_client_lease failed");
            return -1;
        }
        // Comes before the copies below, because the defaults would wipe them.
        KRTinfo_init_dhcp_client_lease(e, o_);
        krt::hdr_set_active(e, true);
        // From here the record is reached through the container, so a failure further down must
        // not free it.
        krt::slot_set(o_, next_++, e);
        krt::str_store(e->domain_name, sizeof e->domain_name, l.domain_name);
        krt::str_store(e->routers, sizeof e->routers, l.routers);
        krt::str_store(e->dns, sizeof e->dns, l.dns);
        krt::str_store(e->if_name, sizeof e->if_name, ifname_);
        // The record is packed and its addresses and numbers are unaligned, hence memcpy and not
        // assignment.
        memcpy(&e->address, &l.address, sizeof l.address);
        memcpy(&e->server, &l.server, sizeof l.server);
        memcpy(&e->lease_time, &l.lease_time, sizeof l.lease_time);
        memcpy(&e->message_type, &l.message_type, sizeof l.message_type);
        memcpy(e->renew, &l.renew, sizeof e->renew);
        memcpy(e->rebind, &l.rebind, sizeof e->rebind);
        memcpy(e->expire, &l.expire, sizeof e->expire);
        try {
            // The insertion may throw when memory runs out. The parser's line() is noexcept, so an
            // exception leaving this method would end the process; it becomes -1 instead.
            seen_.insert(l.address);
        } catch (...) {
            return -1;
        }
        return 0;
    }

  private:
    void *o_;
    const char *ifname_;
    std::unordered_set<network_ip_address_t, AddrHash, AddrEq> seen_;
    size_t next_ = 0;
};

} // namespace

// The text sits in a static buffer that the next call overwrites.
KRT_EXPORT char *KRTinfo_dhcp_client_lease_name_get(void *o) noexcept
{
    static char buf[NETWORK_IP_ADDRESS_STRLEN];
    KRT_ARG(o, nullptr);
    network_ip_address_t a;
    // The stringizer needs an aligned address, which the packed record does not offer.
    memcpy(&a, &static_cast<dhcp_client_lease_t *>(o)->address, sizeof a);
    if (!network_ip_stringize_address(&a, buf, sizeof buf)) {
        KRT_DBG("network_ip_stringize_address failed");
        return nullptr;
    }
    return buf;
}

namespace
{

void client_lease_defaults(void *o)
{
    auto *e = static_cast<dhcp_client_lease_t *>(o);
    e->domain_name[0] = e->routers[0] = e->dns[0] = e->if_name[0] = '\0';
    network_ip_address_t a;
    network_ip_address_init(&a);
    memcpy(&e->address, &a, sizeof a);
    memcpy(&e->server, &a, sizeof a);
    // One call clears two neighbours, lease_time at 351 and message_type at 355, 4 bytes each.
    memset(&e->lease_time, 0, 8);
    // Covers renew, rebind and expire, which lie next to each other from 431 to 599. A field
    // placed between them would need this length changed.
    memset(e->renew, 0, 3 * 56);
}

/* Declared as listed: two names occur twice ("expire" and "renew", each an
 * address and a time). */
constexpr krt::AttrDecl kClientLeaseAttrs[] = {
    KRT_ATTR(ATTR_TEXT, dhcp_client_lease_t, domain_name, "domain-name"),
    KRT_ATTR(ATTR_TEXT, dhcp_client_lease_t, routers, "routers"),
    KRT_ATTR(ATTR_TEXT, dhcp_client_lease_t, dns, "dns"),
    KRT_ATTR(ATTR_TEXT, dhcp_client_lease_t, if_name, "if_name"),
    KRT_ATTR(ATTR_INT, dhcp_client_lease_t, lease_time, "lease-time"),
    KRT_ATTR(ATTR_INT, dhcp_client_lease_t, message_type, "message-type"),
    KRT_ATTR(ATTR_IP_ADDRESS, dhcp_client_lease_t, address, "expire"),
    KRT_ATTR(ATTR_IP_ADDRESS, dhcp_client_lease_t, server, "renew"),
    KRT_ATTR(ATTR_DATE_TIME, dhcp_client_lease_t, renew, "renew"),
    KRT_ATTR(ATTR_DATE_TIME, dhcp_client_lease_t, rebind, "rebind"),
    KRT_ATTR(ATTR_DATE_TIME, dhcp_client_lease_t, expire, "expire"),
};

// Records start inactive; the sink activates those it stores.
const krt::TypeDecl kClientLease{.id = KRTinfo_type__dhcp_client_lease,
                                 .tag = "dhcp_client_lease",
                                 .kind = OBJECT,
                                 .attrs = kClientLeaseAttrs,
                                 .init_active = false,
                                 .payload_init = client_lease_defaults};

} // namespace

KRT_DEFINE_TYPE(dhcp_client_lease, kClientLease);

namespace
{

const krt::ContainerSpec kClientSpec{.capacity = kClientLeases,
                                     .elem_size = sizeof(dhcp_client_lease_t),
                                     .elem_init = KRTinfo_init_dhcp_client_lease,
                                     .name_get = KRTinfo_dhcp_client_lease_name_get,
                                     .elem_text = "*client_lease_ptr",
                                     .clear_trace = true};

} // namespace

KRT_EXPORT int KRTinfo_dhcp_client_leases_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    const char *ifname = str ? str : "";
    char raw[256];
    if (ifname[0] == '\0') {
        snprintf(raw, sizeof raw, "%s/dhclient.leases", "/var/db");
    } else {
        // The name becomes part of a path, so it is checked before the path is built. With em0 the
        // file is /var/db/dhclient_em0.leases.
        if (!ifname_fits(ifname)) {
            KRT_DBG("invalid interface name '%.48s'", ifname);
            return -1;
        }
        snprintf(raw, sizeof raw, "%s/dhclient_%s.leases", "/var/db", ifname);
    }
    char source[PATH_MAX], copy[PATH_MAX];
    if (!lh_root_path(raw, source, sizeof source) || !lh_root_path("/tmp/dhclient.leases.XXXXXX", copy, sizeof copy)) {
        KRT_DBG("fopen %s failed", raw);
        return -1;
    }
    // mkstemp replaces the X characters in `copy` with a unique name and creates the file. The
    // descriptor is closed at once, as the copy works by path.
    const int fd = mkstemp(copy);
    if (fd < 0) {
        KRT_DBG("fopen %s failed", copy);
        return -1;
    }
    close(fd);
    // Deletes the temporary file on every return below. It is declared before `f`, and locals are
    // destroyed in reverse order, so the stream goes first.
    struct Remove {
        const char *p;
        ~Remove() { fsa_file_remove(p); }
    } remove{copy};
    // A failed copy leaves `f` null and takes the same error path as a failed open.
    krt::File f(fsa_file_cp(source, copy) == 0 ? fopen(copy, "re") : nullptr);
    if (!f) {
        KRT_DBG("fopen %s failed", copy);
        return -1;
    }
    // The function is noexcept, so a failed allocation has to be caught here and turned into -1.
    try {
        ContainerSink sink(o, ifname);
        // The time is read once, so all blocks are judged against the same moment however long the
        // file is.
        krt::ClientLeaseParser parser(time(nullptr), sink, __func__);
        char *line = nullptr;
        size_t cap = 0;
        int rc = 0;
        // getline reuses and enlarges one buffer, so the view given to the parser is valid only
        // until the next read; it includes the newline. The first failing line ends the loop, and
        // leases stored before it stay in the container.
        for (ssize_t n; (n = getline(&line, &cap, f.get())) >= 0;)
            if (parser.line(std::string_view(line, static_cast<size_t>(n))) != 0) {
                rc = -1;
                break;
            }
        free(line);
        return rc;
    } catch (...) {
        KRT_DBG("can't malloc memory");
        return -1;
    }
}

KRT_EXPORT int KRTinfo_dhcp_client_leases_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::std_ptr_gc(kClientSpec, __func__, o, err);
}

KRT_EXPORT int KRTinfo_dhcp_client_leases_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::std_ptr_clear(kClientSpec, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_dhcp_client_leases_filter_init(void *filter, char *str) noexcept
{
    KRT_DBG("filter string '%s'", str ? str : "(null)");
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRTinfo_dhcp_client_leases_filter_t rec{};
    // Writes an all-zero record first, so nothing of an earlier filter remains.
    memcpy(filter, &rec, sizeof rec);
    rec.active = 1;
    strncpy(rec.text, str, sizeof rec.text); /* 48 bytes, compared with strncmp over 48 */
    memcpy(filter, &rec, sizeof rec);
    return 0;
}

KRT_EXPORT int KRTinfo_dhcp_client_leases_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const auto *f = static_cast<const KRTinfo_dhcp_client_leases_filter_t *>(filter);
    // The terminator takes part in the comparison, so em1 does not match em10. The bound of 48 is
    // needed because a text that fills the field has no terminator.
    return strncmp(static_cast<const dhcp_client_lease_t *>(o)->if_name, f->text, 48) != 0 ? 1 : 0;
}

namespace
{
// Declares no search or create operation: leases enter this list through the prepare step.
const krt::TypeDecl kClientLeasesDecl{
    .id = KRTinfo_type__dhcp_client_leases,
    .tag = "dhcp_client_leases",
    .kind = ANY_LIST,
    .capacity = kClientLeases,
    .element = {KRTinfo_dhcp_client_lease_reflection_init, KRTinfo_init_dhcp_client_lease,
                sizeof(dhcp_client_lease_t), KRTinfo_dhcp_client_lease_name_get},
    .ops = {.container_gc = KRTinfo_dhcp_client_leases_gc,
            .container_prepare = KRTinfo_dhcp_client_leases_prepare,
            .clear = KRTinfo_dhcp_client_leases_clear,
            .filter_init = KRTinfo_dhcp_client_leases_filter_init,
            .filter_is_filtered_object = KRTinfo_dhcp_client_leases_filter_is_filtered_object}};
} // namespace

KRT_DEFINE_TYPE(dhcp_client_leases, kClientLeasesDecl);
