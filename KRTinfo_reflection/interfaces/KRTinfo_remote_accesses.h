/*
 * KRTinfo_remote_accesses.h - the remote-access family's readers
 * (library-internal).
 */
#ifndef KRTINFO_INTERFACES_REMOTE_ACCESSES_H
#define KRTINFO_INTERFACES_REMOTE_ACCESSES_H

#include "KRTinfo.h"

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

namespace krt {
/* `records` client records of an OpenVPN server's status file, read from
 * `f`, into the elements of the container `ra` (the reader the prepare
 * uses, for tests and fuzzers); false when the file could not be read
 * through. */
bool remote_accesses_parse_openvpn_status(void *ra, KRTinfo_err_t *err, FILE *f, size_t records,
                                          const char *server) noexcept;
/* The pid of an OpenVPN pid file's text: a whole number above 1 between
 * blanks, else 0 (a stale or foreign file). */
pid_t openvpn_pid_from_text(const char *text) noexcept;
} // namespace krt

#endif
