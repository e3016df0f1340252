/*
 * KRTinfo_dns.h - the DNS recursor's positive cache, negative cache and
 * forwarders (library-internal declarations of the exported calls, for the
 * tests and fuzz targets that drive the parsers without a recursor).
 */
#ifndef KRTINFO_SERVICES_DNS_H
#define KRTINFO_SERVICES_DNS_H

#include "KRTinfo.h"

#include <cstdint>

extern "C" {
/* One command to the recursor's control socket, one reply datagram back:
 * true with a heap copy of the reply (NUL-terminated) in *reply. */
bool KRTinfo_pdns_get_dns_records(char **reply) noexcept;
bool KRTinfo_pdns_get_dns_negative_records(char **reply) noexcept;
bool KRTinfo_pdns_get_forward_zones_recurse(char **reply) noexcept;
/* True when the text is NULL, empty or exactly "-". */
bool KRTinfo_pdns_no_data(const char *text) noexcept;

/* The entry loops of the prepares: the reply text (changed in place) into
 * the container; false on the first entry that fails. *full is set when a
 * cache stopped at its capacity. */
bool KRTinfo_dns_records_parse_records_data(char *reply, void *o, char *str, KRTinfo_err_t *err,
                                            bool *full) noexcept;
bool KRTinfo_dns_negative_records_parse_negative_records_data(char *reply, void *o, char *str,
                                                              KRTinfo_err_t *err, bool *full) noexcept;
bool KRTinfo_dns_servers_parse_servers_data(char *reply, void *o, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_negative_record_type_parse(const char *text, uint32_t *type) noexcept;

int KRTinfo_dns_records_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dns_records_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_records_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_records_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dns_records_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_negative_records_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dns_negative_records_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_negative_records_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_negative_records_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dns_negative_records_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_servers_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dns_servers_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_servers_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_servers_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_dns_servers_elements_clear(void *o, char *str, KRTinfo_err_t *err) noexcept;

char *KRTinfo_dns_record_name_get(void *o) noexcept;
char *KRTinfo_dns_negative_record_name_get(void *o) noexcept;
char *KRTinfo_dns_server_name_get(void *o) noexcept;
int KRTinfo_dns_record_name_set(void *o, const char *name) noexcept;
int KRTinfo_dns_negative_record_name_set(void *o, const char *name) noexcept;
int KRTinfo_dns_server_name_set(void *o, const char *name) noexcept;
int KRTinfo_dns_record_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_negative_record_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
int KRTinfo_dns_server_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
}

namespace krt {
/* Field offsets the tests read. */
inline constexpr uint64_t kDnsRecordAddr = 269, kDnsRecordTtl = 305;
inline constexpr uint64_t kDnsNegField3 = 269, kDnsNegType = 525, kDnsNegTtl = 529;
inline constexpr uint64_t kDnsServerAddr = 77;
/* How long the exchange waits for the reply datagram. */
inline constexpr int kPdnsReplyWaitSeconds = 5;
} // namespace krt

#endif
