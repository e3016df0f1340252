#include "SYSLOG.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Longest line kept; longer texts are cut (a log line, not data).
constexpr size_t kLineMax = 4096;

bool flags_allow(const char *spec, int module, int mask)
{
    if (!spec || !*spec)
        return false;
    if (strcmp(spec, "all") == 0)
        return true;
    const char *p = spec;
    while (*p) {
        char *endp = nullptr;
        errno = 0;
        long m = strtol(p, &endp, 10);
        if (endp == p || *endp != ':')
            return false;
        p = endp + 1;
        long bits = strtol(p, &endp, 0);
        if (endp == p)
            return false;
        if (m == module && (bits & mask) != 0)
            return true;
        p = endp;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return false;
}

void append_file(int priority, const char *text)
{
    const char *path = getenv("KRTINFO_LOG_FILE");
    if (!path || !*path)
        return;
    char line[kLineMax + 16];
    int n = snprintf(line, sizeof line, "%d %s", priority, text);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    // A text may end in its own newline ("ASSERT ...\n"); the file gets one.
    while (len > 0 && line[len - 1] == '\n')
        --len;
    line[len++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, len);
    (void)w;
    close(fd);
}

struct Capture {
    const char *flags = nullptr;
    KRTlog_capture_fn fn = nullptr;
    void *ctx = nullptr;
};
Capture g_capture;
/* Set when the last flag asked for was on only for the capture: the line
 * the caller logs next goes to the capture alone. */
thread_local bool t_capture_only = false;

} // namespace

extern "C" int SYSLOG_flag_get(int module, int mask)
{
    t_capture_only = false;
    if (flags_allow(getenv("KRTINFO_LOG_FLAGS"), module, mask))
        return 1;
    if (g_capture.fn && flags_allow(g_capture.flags, module, mask)) {
        t_capture_only = true;
        return 1;
    }
    return 0;
}

extern "C" void KRTlog_write(int priority, const char *text)
{
    if (!text)
        text = "(null)";
    const bool only = t_capture_only;
    t_capture_only = false;
    if (g_capture.fn)
        g_capture.fn(priority, text, g_capture.ctx);
    if (only)
        return;
    syslog(priority, "%s", text);
    append_file(priority, text);
}

extern "C" void KRTlog_capture_begin(const char *flags, KRTlog_capture_fn fn, void *ctx)
{
    g_capture = Capture{flags, fn, ctx};
}

extern "C" void KRTlog_capture_end(void)
{
    g_capture = Capture{};
    t_capture_only = false;
}

extern "C" void KRTlog_vprintf(int priority, const char *fmt, va_list ap)
{
    char buf[kLineMax];
    vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    KRTlog_write(priority, buf);
}

extern "C" void KRTlog_printf(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    KRTlog_vprintf(priority, fmt, ap);
    va_end(ap);
}

extern "C" void SYSLOG_vmessage(int level, const char *fmt, va_list ap)
{
    KRTlog_vprintf(level, fmt, ap);
}

extern "C" void SYSLOG_message(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    KRTlog_vprintf(level, fmt, ap);
    va_end(ap);
}
