/*
 * KRTconfig.h - the configuration library (our stand-in).
 */
#ifndef KRT_PLATFORM_KRTCONFIG_H
#define KRT_PLATFORM_KRTCONFIG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bounded formatter over a buffer [base, base + size): writes at `at` what
 * fits, always terminated, and returns the position of the terminator.
 * Returns NULL, writing nothing, when `base` or `at` is NULL or `at` lies
 * outside the buffer (a NULL `end` makes every later append a no-op), and
 * NULL when the text had to be cut (what fitted stays written). */
char *KRTconfig_snprintf(char *base, size_t size, char *at, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
char *KRTconfig_vsnprintf(char *base, size_t size, char *at, const char *fmt, va_list ap);

/* Length of the interface-type word at the start of `str` ("gigabitethernet",
 * "gi", "port-channel", ...), 0 when it starts with none; the type code goes
 * to *type when `type` is not NULL. */
size_t KRTconfig_iface_desc_str_parse_type(const char *str, unsigned char *type);

#ifdef __cplusplus
}
#endif

#endif
