/*
 * KRTinfo_dhcp.h - DHCP server leases and DHCP client leases
 * (library-internal): the packed records and the parsers of the lease
 * files, as functions of (lines in -> records out) that tests and fuzzers
 * call without the system.
 */
#ifndef KRTINFO_SERVICES_DHCP_H
#define KRTINFO_SERVICES_DHCP_H

#include "KRTinfo.h"
#include "KRTinfo_vrf.h"
#include "KRTnetwork.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#pragma pack(push, 1)
/* One server lease. */
typedef struct dhcp_lease_s {
    KRTinfo_object_hdr_t hdr;
    network_ip_address_t address;
    network_mac_address_t mac;
    network_ip_address_t gre;
    uint8_t ends[56]; /* struct tm, local time */
    uint8_t never;
    vrf_t vrf;
    char uid[64];
} dhcp_lease_t;

/* One lease a DHCP client of the device holds. */
typedef struct dhcp_client_lease_s {
    KRTinfo_object_hdr_t hdr;
    char domain_name[32];
    char routers[129];
    char dns[129];
    char if_name[48];
    int32_t lease_time;
    uint32_t message_type;
    network_ip_address_t address;
    network_ip_address_t server;
    uint8_t renew[56]; /* struct tm, local time */
    uint8_t rebind[56];
    uint8_t expire[56];
} dhcp_client_lease_t;

typedef struct KRTinfo_dhcp_leases_filter_s {
    uint8_t active;
    uint8_t zero[55];
    network_ip_address_t address;
} KRTinfo_dhcp_leases_filter_t;

typedef struct KRTinfo_dhcp_client_leases_filter_s {
    uint8_t active;
    char text[48];
} KRTinfo_dhcp_client_leases_filter_t;
#pragma pack(pop)

static_assert(sizeof(struct tm) == 56, "struct tm as ATTR_DATE_TIME lays it out");
static_assert(sizeof(dhcp_lease_t) == 258);
static_assert(offsetof(dhcp_lease_t, mac) == 49);
static_assert(offsetof(dhcp_lease_t, gre) == 56);
static_assert(offsetof(dhcp_lease_t, ends) == 92);
static_assert(offsetof(dhcp_lease_t, never) == 148);
static_assert(offsetof(dhcp_lease_t, vrf) == 149);
static_assert(offsetof(dhcp_lease_t, uid) == 194);
static_assert(sizeof(dhcp_client_lease_t) == 599);
static_assert(offsetof(dhcp_client_lease_t, routers) == 45);
static_assert(offsetof(dhcp_client_lease_t, dns) == 174);
static_assert(offsetof(dhcp_client_lease_t, if_name) == 303);
static_assert(offsetof(dhcp_client_lease_t, lease_time) == 351);
static_assert(offsetof(dhcp_client_lease_t, message_type) == 355);
static_assert(offsetof(dhcp_client_lease_t, address) == 359);
static_assert(offsetof(dhcp_client_lease_t, server) == 395);
static_assert(offsetof(dhcp_client_lease_t, renew) == 431);
static_assert(offsetof(dhcp_client_lease_t, rebind) == 487);
static_assert(offsetof(dhcp_client_lease_t, expire) == 543);
static_assert(sizeof(KRTinfo_dhcp_leases_filter_t) == 92);
static_assert(sizeof(KRTinfo_dhcp_client_leases_filter_t) == 49);

extern "C" {
/* Splits a server-lease query ("ipv4 all", "ipv4 10.0.0.5 red", "ipv6 red"):
 * 0, or -1 for fewer than two words, a VRF over 31 or an address over 45
 * characters. Any output may be NULL; address holds 46 bytes, vrf 32. */
int parse_filter_str(const char *text, uint8_t *is_ipv6, char *address, char *vrf) noexcept;
/* The line filters of the rewrite: 1 keep the line, 0 leave it out, -1 fail. */
typedef int (*dhcp_line_filter_fn)(void *state, const char *line) noexcept;
/* Rewrites the server's lease file of (version, vrf) through `filter`. */
int dhcp_db_parser(uint32_t version, const char *vrf, dhcp_line_filter_fn filter, const char *address) noexcept;
}

namespace krt
{

/* UTC date fields of a lease file into local time, as timegm and
 * localtime_r give them, without a call into the zone code per lease: the
 * zone's offset is kept per quarter hour of UTC once localtime_r gave the
 * same offset, summer-time flag and name at both ends of that quarter and
 * plain calendar arithmetic reproduced both. A quarter that holds a
 * transition, or a zone with leap seconds, goes through localtime_r for
 * every time. One clock serves one read of a file: a zone set meanwhile is
 * not seen. */
class LeaseClock
{
  public:
    LeaseClock() noexcept;
    ~LeaseClock();
    LeaseClock(const LeaseClock &) = delete;
    LeaseClock &operator=(const LeaseClock &) = delete;
    /* false when the fields are no time; `when` gets the UTC time. */
    bool local(int year, int mon, int mday, int hour, int min, int sec, struct tm &out, time_t &when) noexcept;

  private:
    struct Quarter;
    bool to_local(time_t when, struct tm &out) noexcept;
    Quarter *quarters_; /* NULL when it could not be allocated: localtime_r for each */
    bool utc_plain_;    /* timegm is plain arithmetic (no leap seconds) */
};

/* ---- Server lease database ---------------------------------------------------- */

/* The pending lease of the block parser. */
struct ServerLease {
    network_ip_address_t address;
    network_mac_address_t mac;
    network_ip_address_t gre;
    struct tm ends;
    bool never;
    char uid[64];
};

/* Where the block parser's results go. */
struct ServerLeaseSink {
    virtual ~ServerLeaseSink() = default;
    /* The newest block of an address: stored or overwritten. -1 fails. */
    virtual int store(const ServerLease &lease) = 0;
    /* An address whose newest block is free, abandoned or expired. */
    virtual void remove(const network_ip_address_t &address) = 0;
};

/* The block parser of the server's database (IPv4 "lease A {" or IPv6
 * "  iaaddr A {" blocks), one whole line at a time. `now` is the UTC time
 * the ends are compared with. */
class ServerLeaseParser
{
  public:
    ServerLeaseParser(bool ipv6, time_t now, ServerLeaseSink &sink, const char *func) noexcept;
    /* 0, or -1 (traced) when the line fails the parse. */
    int line(std::string_view l) noexcept;

  private:
    void reset() noexcept;
    bool ipv6_;
    time_t now_;
    ServerLeaseSink &sink_;
    const char *func_;
    LeaseClock clock_;
    ServerLease p_{};
    int state_ = 3;
    bool in_block_ = false;
    bool discard_ = true;
};

/* Hash of an address (the standard integer hash of an IPv4 word; for IPv6
 * the four words combined; 0 otherwise). */
size_t hash_ip_address(const network_ip_address_t &a) noexcept;

/* The line filters' state. */
struct DbFilterState {
    bool ipv6 = false;
    const char *address = nullptr; /* the lease to drop ("all" for every one) */
    bool dropping = false;
};
int drop_one_lease(void *state, const char *line) noexcept;
int drop_all_leases(void *state, const char *line) noexcept;

/* Called by the rewrite after the new file is written and before it
 * replaces the source (tests change the source there). */
extern void (*dhcp_rewrite_hook)(const char *source);

/* ---- Client lease files ------------------------------------------------------------ */

struct ClientLease {
    char domain_name[32];
    char routers[129];
    char dns[129];
    int32_t lease_time;
    uint32_t message_type;
    network_ip_address_t address;
    network_ip_address_t server;
    struct tm renew, rebind, expire;
};

struct ClientLeaseSink {
    virtual ~ClientLeaseSink() = default;
    /* true when a lease for the address is stored already. */
    virtual bool has(const network_ip_address_t &address) = 0;
    /* -1 fails. */
    virtual int store(const ClientLease &lease) = 0;
};

class ClientLeaseParser
{
  public:
    ClientLeaseParser(time_t now, ClientLeaseSink &sink, const char *func) noexcept;
    int line(std::string_view l) noexcept;

  private:
    void reset() noexcept;
    time_t now_;
    ClientLeaseSink &sink_;
    const char *func_;
    LeaseClock clock_;
    ClientLease p_{};
    bool in_block_ = false;
    bool discard_ = true;
};

} // namespace krt

#endif
