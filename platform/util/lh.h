/*
 * lh.h - the platform's utility library (our stand-in).
 *
 * File-system root: every fixed absolute path that the library and the
 * platform stand-ins open, list, connect to or bind goes through
 * lh_root_path(). When the environment variable KRTINFO_ROOT names a
 * directory, the path is taken under it ("/proc/net/snmp" ->
 * "$KRTINFO_ROOT/proc/net/snmp"); unset or empty, paths are used as given.
 */
#ifndef KRT_PLATFORM_LH_H
#define KRT_PLATFORM_LH_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the resolved form of the absolute `path` into buf and returns buf;
 * NULL when `path` is NULL or not absolute, or the result does not fit. */
char *lh_root_path(const char *path, char *buf, size_t size);
/* The current root prefix ("" when none). */
const char *lh_root_get(void);

const char *lh_process_self_name_get(void);
unsigned long lh_process_self_pid_get(void);
/* The unit number of this device in a stack (1 on a stand-alone unit;
 * KRTINFO_UNIT_ID overrides). */
int lh_unit_id_get(void);

/* BSD string helpers (glibc 2.36 has none): copy at most size-1 bytes,
 * always terminate when size > 0; return strlen(src) (strlcat: the length
 * it tried to create). */
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);

#ifdef __cplusplus
}
#endif

#endif
