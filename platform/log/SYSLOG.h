/*
 * SYSLOG.h - the platform log.
 *
 * Every line the library logs (argument checks, traces, the host's log
 * wrappers) goes through KRTlog_write: it is written to syslog(3) and, when
 * the environment variable KRTINFO_LOG_FILE names a file, appended to that
 * file as "<priority> <text>\n" (one write per line).
 *
 * SYSLOG_flag_get(module, mask) is true when KRTINFO_LOG_FLAGS lists the
 * module with a mask that shares a bit with `mask` ("12:1,10:2"), or is
 * "all". Unset or empty: every flag is false.
 */
#ifndef KRT_PLATFORM_SYSLOG_H
#define KRT_PLATFORM_SYSLOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

int SYSLOG_flag_get(int module, int mask);
void SYSLOG_message(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void SYSLOG_vmessage(int level, const char *fmt, va_list ap);

void KRTlog_write(int priority, const char *text);
void KRTlog_printf(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void KRTlog_vprintf(int priority, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
