/*
 * KRTinfo_ip_addresses.h - a VRF's interface address list for other
 * families (library-internal).
 */
#ifndef KRTINFO_INTERFACES_IP_ADDRESSES_H
#define KRTINFO_INTERFACES_IP_ADDRESSES_H

#include "KRTinfo.h"
#include "KRTnetwork.h"
#include <cstddef>
#include <cstdint>

struct ifaddrs;

/* The address list of the namespace `netns` (a VRF name, or a default
 * name), read by a worker thread that enters the namespace, so the calling
 * thread never changes namespace; the caller waits in bounded rounds and
 * feeds the watchdog. 0 with *list to free with nlapi_freeifaddrs, or 1 on
 * any failure (*list NULL). */
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_get_ifaddrs_from_namespace(const char *netns,
                                                               struct ifaddrs **list) noexcept;

/* A running DHCP client: its interface, VRF and family (1 IPv4, 2 IPv6);
 * `seen` is set when an address of that interface and family is listed. */
typedef struct KRTinfo_dhcp_iface_s {
    uint8_t seen;
    char ifname[16];
    char vrf[32];
    uint32_t family;
} KRTinfo_dhcp_iface_t;

/* One address's kernel flags in a namespace: deprecated is 0 or 0x20. */
typedef struct deprecated_info_s {
    char ifname[16];
    uint32_t family; /* AF_INET, AF_INET6 */
    uint32_t deprecated;
    uint8_t addr[16]; /* 4 used for IPv4 */
    struct deprecated_info_s *next;
} deprecated_info_t;

struct sockaddr;

/* The running DHCP clients: the count with *list to free(), or -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_get_dhcp_ifaces(KRTinfo_dhcp_iface_t **list) noexcept;
/* 1 (and the entry marked seen) when a client runs on ifa's interface for
 * ifa's family, else 0. */
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_is_dhcp_iface(KRTinfo_dhcp_iface_t *list, int count,
                                                                  const struct ifaddrs *ifa) noexcept;
/* Appends the addresses of `family` in `netns` ("1" or a default name: the
 * default namespace) with their flags to *head: 0 / -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_get_deprecated_flag(deprecated_info_t **head, const char *netns,
                                                                        int family) noexcept;
/* Both families: 0 / -1. */
extern "C" KRTINFO_EXPORT int KRTinfo_deprecated_prepare(deprecated_info_t **head, const char *netns) noexcept;
/* The flag of the node with sa's family, bytes and `ifname`; 0 when none,
 * -1 for a NULL argument. */
extern "C" KRTINFO_EXPORT int KRTinfo_ip_address_is_deprecated(const struct sockaddr *sa, const char *ifname,
                                                                const deprecated_info_t *head) noexcept;
extern "C" KRTINFO_EXPORT void deprecated_info_free(deprecated_info_t **head) noexcept;
/* The first free slot of the address list `o`, in use and holding `prefix`:
 * its index, or -1 when all are taken ("internal error" in err). */
extern "C" KRTINFO_EXPORT int KRTinfo_ip_addresses_create_ip_address(void *o, const network_ip_prefix_t *prefix,
                                                                      KRTinfo_err_t *err) noexcept;

struct nlmsghdr;

namespace krt {
/* One process's /proc/<pid>/cmdline bytes -> the DHCP client it runs: 1
 * with its interface, VRF and family (1 IPv4, 2 IPv6) set, 0 when it runs
 * none (the reader the prepare uses, for tests and fuzzers). */
int dhcp_cmdline_match(const void *bytes, size_t n, char (&ifname)[16], char (&vrf)[32], uint32_t &family) noexcept;
/* One message of an address dump read for the address flags: true for an
 * RTM_NEWADDR of `family`, with its link index, the address the list
 * reports (IFA_LOCAL on a point-to-point link; NULL when there is none)
 * inside the message, and its flags (IFA_FLAGS over the header's). */
struct AddrFlags {
    uint32_t index = 0;
    const void *own = nullptr;
    uint32_t flags = 0;
};
bool addr_flags_read(const nlmsghdr *h, int family, AddrFlags &out) noexcept;
} // namespace krt

#endif
