/*
 * Host hooks (reboot flag, watchdog), the host's log wrappers, and two
 * helpers the families share: the interface-filter tokenizer and the
 * growing name buffer.
 */
#include "KRTinfo_object.h"

#include "KRTconfig.h"
#include "SYSLOG.h"
#include "lh.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <syslog.h>

/* The host hooks' state: exported data of the library. */
extern "C" {
KRTINFO_EXPORT int32_t *is_reboot = nullptr;
KRTINFO_EXPORT KRTinfo_wd_fn_t wd_fn = nullptr;
/* One call counter for every caller; unsigned, so it wraps instead of
 * overflowing. */
KRTINFO_EXPORT uint32_t wd_count = 0;
}

KRT_EXPORT void KRTinfo_set_reboot_var(int32_t *flag) noexcept
{
    is_reboot = flag;
}

KRT_EXPORT void KRTinfo_set_reboot(void) noexcept
{
    if (!is_reboot) {
        krt::log_ptr_null(__func__, __LINE__, "is_reboot");
        return;
    }
    *is_reboot = 1;
}

KRT_EXPORT void KRTinfo_wd_fn_set(KRTinfo_wd_fn_t fn) noexcept
{
    wd_fn = fn;
}

KRT_EXPORT int KRTinfo_wd_fn_call(void) noexcept
{
    return wd_fn ? wd_fn() : 0;
}

KRT_EXPORT int KRTinfo_wd_fn_call_nbus(void) noexcept
{
    if (wd_fn)
        wd_fn();
    return 1;
}

KRT_EXPORT void KRTinfo_wd_send_alive(uint32_t period) noexcept
{
    uint32_t c = wd_count;
    if (c != 0 && period != 0 && c % period == 0) {
        KRTinfo_wd_fn_call();
        wd_count = 0;
    }
    ++wd_count;
}

#define KRTINFO_LOG_WRAPPER(fn)                                                                   \
    KRT_EXPORT void fn(int priority, const char *fmt, ...) noexcept                                \
    {                                                                                              \
        if (!fmt)                                                                                  \
            return;                                                                                \
        tzset();                                                                                   \
        va_list ap;                                                                                \
        va_start(ap, fmt);                                                                         \
        KRTlog_vprintf(priority, fmt, ap);                                                         \
        va_end(ap);                                                                                \
    }
KRTINFO_LOG_WRAPPER(KRTinfo_log_dbg)
KRTINFO_LOG_WRAPPER(KRTinfo_log_inf)
KRTINFO_LOG_WRAPPER(KRTinfo_log_err)

KRT_EXPORT int KRTinfo_strtok_iface_to_filter(char *token, char **save_ptr, char *dst, size_t n) noexcept
{
    if (!token || !save_ptr || !dst || n == 0)
        return 1;
    size_t tlen = strlen(token);
    size_t wlen = KRTconfig_iface_desc_str_parse_type(token, nullptr);
    if (wlen == 0 || wlen > tlen)
        return 1;
    for (const char *p = token + wlen; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            return strlcpy(dst, token, n) >= n ? 1 : 0;
    }
    char *num = strtok_r(nullptr, " ", save_ptr);
    if (!num)
        return 1;
    int w = snprintf(dst, n, "%s %s", token, num);
    return (w <= 0 || static_cast<size_t>(w) >= n) ? 1 : 0;
}

KRT_EXPORT int KRTinfo_buffer_add(char **buf, size_t *size, size_t *used, const char *s) noexcept
{
    if (!buf) {
        krt::log_ptr_null(__func__, __LINE__, "buff_str");
        return -1;
    }
    if (!size) {
        krt::log_ptr_null(__func__, __LINE__, "buff_size");
        return -1;
    }
    if (!used) {
        krt::log_ptr_null(__func__, __LINE__, "buff_curr_size");
        return -1;
    }
    if (!s) {
        krt::log_ptr_null(__func__, __LINE__, "adding_string");
        return -1;
    }
    size_t len = strlen(s) + 1;
    if (*size < *used + len) {
        char *tmp = static_cast<char *>(realloc(*buf, *used + len));
        if (!tmp) {
            krt::log_ptr_null(__func__, __LINE__, "tmp");
            free(*buf);
            *buf = nullptr;
            *size = 0; // the buffer is gone: nothing is held or used any more
            *used = 0;
            return -1;
        }
        *buf = tmp;
        *size = *used + len;
    }
    memcpy(*buf + *used, s, len);
    *used += len;
    (*buf)[*used - 1] = ' ';
    return 0;
}
