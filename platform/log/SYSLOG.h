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

/* A host's capture of the lines one request logs (one at a time, for the
 * calling process). While a capture is open, every line also goes to
 * `fn`, and the flags `flags` (in the form of KRTINFO_LOG_FLAGS) count as
 * set for it: the lines they enable reach only the capture, not syslog or
 * the log file, unless KRTINFO_LOG_FLAGS sets them too. */
typedef void (*KRTlog_capture_fn)(int priority, const char *text, void *ctx);
void KRTlog_capture_begin(const char *flags, KRTlog_capture_fn fn, void *ctx);
void KRTlog_capture_end(void);

#ifdef __cplusplus
}
#endif

#endif
