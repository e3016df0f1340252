/*
 * KRTinfo_ip_addresses.h - a VRF's interface address list for other
 * families (library-internal).
 */
#ifndef KRTINFO_INTERFACES_IP_ADDRESSES_H
#define KRTINFO_INTERFACES_IP_ADDRESSES_H

#include "KRTinfo.h"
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

namespace krt {
/* One process's /proc/<pid>/cmdline bytes -> the DHCP client it runs: 1
 * with its interface, VRF and family (1 IPv4, 2 IPv6) set, 0 when it runs
 * none (the reader the prepare uses, for tests and fuzzers). */
int dhcp_cmdline_match(const void *bytes, size_t n, char (&ifname)[16], char (&vrf)[32], uint32_t &family) noexcept;
} // namespace krt

#endif
