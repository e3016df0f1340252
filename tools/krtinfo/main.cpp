// krtinfo: plays the host of libKRTinfo_reflection.so on a Linux machine.
//
// It owns the root record, runs the host's start-up sequence, serves one
// request through the object framework's engine and shuts down.
#include "KRTinfo.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "SYSLOG.h"
#include "lh.h"
#include "views.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#ifndef KRTINFO_VERSION
#define KRTINFO_VERSION "0"
#endif

namespace {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

/* Whether a fixed system path exists under the file-system root. */
bool sock_exists(const char *path)
{
    char buf[4096];
    struct stat st;
    return lh_root_path(path, buf, sizeof buf) && stat(buf, &st) == 0;
}

const char kUsageText[] =
    "usage: krtinfo [--root DIR] show PATH... [-q TEXT] [-p]\n"
    "       krtinfo [--root DIR] do PATH... WORD\n"
    "       krtinfo [--root DIR] clear PATH... -q TEXT\n"
    "       krtinfo [--root DIR] clear PATH... --element NAME [-q TEXT]\n"
    "       krtinfo [--root DIR] create PATH... NAME [-p]\n"
    "       krtinfo [--root DIR] types\n"
    "       krtinfo -h | --version\n"
    "\n"
    "PATH is one argument per segment: a member name or an element name,\n"
    "e.g.  krtinfo show interfaces \"gigabitethernet 1/0/1\"\n"
    "  -q TEXT     query text (show: what prepare and the filter get, default \"all\";\n"
    "              clear: which elements to clear, or with --element what prepare gets)\n"
    "  --element NAME  clear the one element named NAME (in a fixed array: its idx)\n"
    "  -p          pretty-print the JSON\n"
    "  --root DIR  take every fixed system path under DIR\n"
    "Exit status: 0 success, 1 the request failed, 2 bad usage.\n";

const char *kind_name(uint8_t k)
{
    switch (k) {
    case MAP: return "MAP";
    case OBJECT: return "OBJECT";
    case ARRAY: return "ARRAY";
    case ANY_LIST: return "ANY_LIST";
    case SORTED_LIST: return "SORTED_LIST";
    default: return "?";
    }
}

struct Args {
    std::string cmd;
    std::vector<std::string> pos; // after the command
    const char *query = nullptr;
    const char *root_dir = nullptr;
    const char *element = nullptr;
    bool pretty = false;
    bool help = false;
    bool version = false;
};

/* A text for the terminal: control bytes (an ESC from an argument or a
 * file) are shown escaped as \xNN, never passed through. */
std::string printable(const char *s, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) {
            char e[8];
            snprintf(e, sizeof e, "\\x%02x", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
std::string printable(const char *s)
{
    return printable(s, strlen(s));
}

/* The error record's text as one line: several families end their
 * message with a line feed, which the line we print already has. */
size_t err_text_len(const KRTinfo_err_t &err)
{
    size_t n = strnlen(err.text, sizeof err.text);
    while (n && (err.text[n - 1] == '\n' || err.text[n - 1] == '\r'))
        --n;
    return n;
}

int usage_error(const char *what)
{
    fprintf(stderr, "krtinfo: %s\n%s", printable(what).c_str(), kUsageText);
    return kUsage;
}

/* Options may stand anywhere; "--" ends them (for a segment that starts
 * with "-"). */
int parse_args(int argc, char **argv, Args &a)
{
    bool opts = true;
    for (int i = 1; i < argc; ++i) {
        const char *s = argv[i];
        if (opts && strcmp(s, "--") == 0) {
            opts = false;
        } else if (opts && (strcmp(s, "-h") == 0 || strcmp(s, "--help") == 0)) {
            a.help = true;
        } else if (opts && strcmp(s, "--version") == 0) {
            a.version = true;
        } else if (opts && strcmp(s, "--element") == 0) {
            if (i + 1 >= argc)
                return usage_error("--element needs a name");
            a.element = argv[++i];
        } else if (opts && strcmp(s, "-p") == 0) {
            a.pretty = true;
        } else if (opts && strcmp(s, "-q") == 0) {
            if (i + 1 >= argc)
                return usage_error("-q needs a text");
            if (a.query)
                return usage_error("-q given twice");
            a.query = argv[++i];
        } else if (opts && strcmp(s, "--root") == 0) {
            if (i + 1 >= argc)
                return usage_error("--root needs a directory");
            a.root_dir = argv[++i];
        } else if (opts && s[0] == '-' && s[1] != '\0') {
            return usage_error((std::string("unknown option ") + s).c_str());
        } else if (a.cmd.empty()) {
            a.cmd = s;
        } else {
            a.pos.emplace_back(s);
        }
    }
    if (a.help || a.version)
        return kOk;
    if (a.cmd.empty())
        return usage_error("no command");
    if (a.cmd == "types") {
        if (!a.pos.empty() || a.query || a.pretty)
            return usage_error("types takes no arguments");
    } else if (a.cmd == "show") {
    } else if (a.cmd == "do") {
        if (a.pos.size() < 2 || a.query || a.pretty)
            return usage_error("do needs a path and an action word");
    } else if (a.cmd == "create") {
        if (a.pos.size() < 2 || a.query)
            return usage_error("create needs a container's path and the new element's name");
    } else if (a.cmd == "clear") {
        if (a.pos.empty() || (!a.query && !a.element) || a.pretty)
            return usage_error("clear needs a path and -q TEXT or --element NAME");
    } else {
        return usage_error(("unknown command " + a.cmd).c_str());
    }
    if (a.element && a.cmd != "clear")
        return usage_error("--element goes with clear");
    if (a.root_dir) {
        struct stat st;
        if (a.root_dir[0] == '\0' || stat(a.root_dir, &st) != 0 || !S_ISDIR(st.st_mode))
            return usage_error((std::string("--root: not a directory: ") + a.root_dir).c_str());
    }
    return -1; // go on
}

int32_t g_reboot = 0;

int watchdog()
{
    return 0; // nothing watches a one-shot tool
}

std::string path_text(const std::vector<const char *> &path)
{
    std::string s;
    for (const char *p : path) {
        if (!s.empty())
            s += ' ';
        s += '\'';
        s += printable(p);
        s += '\'';
    }
    return s.empty() ? "root" : s;
}

/* The lines the library logs while a request runs: its argument checks and
 * errors, and its debug traces (switched on for the capture only), which
 * name what a failed request could not read. */
class RequestLog {
public:
    RequestLog() { KRTlog_capture_begin("12:1", add, this); }
    ~RequestLog() { KRTlog_capture_end(); }
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;
    const std::vector<std::string> &lines() const { return lines_; }

private:
    static void add(int priority, const char *text, void *ctx)
    {
        auto *self = static_cast<RequestLog *>(ctx);
        if (priority > LOG_ERR && priority != LOG_DEBUG)
            return; // notices and informational lines say nothing about a failure
        const size_t len = strlen(text);
        if (len && text[len - 1] == '>' && strstr(text, ": <"))
            return; // a trace of a function's name alone
        if (self->lines_.size() >= kMax)
            return;
        std::string s(text);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        if (!s.empty())
            self->lines_.push_back(std::move(s));
    }
    static constexpr size_t kMax = 20;
    std::vector<std::string> lines_;
};

RequestLog *g_log = nullptr;

/* A listing never prints a secret: every "password" member's string value
 * is shown as "********" ("" when empty). The record keeps the value; only
 * the text printed here is masked. Works on the JSON text as written. */
std::string mask_secrets(const char *text, size_t len)
{
    static const char kKey[] = "\"password\":";
    std::string out;
    out.reserve(len);
    size_t i = 0;
    for (;;) {
        const char *hit = static_cast<const char *>(memmem(text + i, len - i, kKey, sizeof kKey - 1));
        if (!hit)
            break;
        size_t j = static_cast<size_t>(hit - text) + sizeof kKey - 1;
        while (j < len && (text[j] == ' ' || text[j] == '\n' || text[j] == '\t'))
            ++j;
        out.append(text + i, j - i);
        i = j;
        if (j >= len || text[j] != '"') // not a string: left as it is
            continue;
        size_t k = j + 1;
        while (k < len && text[k] != '"')
            k += text[k] == '\\' ? 2 : 1;
        if (k >= len)
            break;
        out += k > j + 1 ? "\"********\"" : "\"\"";
        i = k + 1;
    }
    out.append(text + i, len - i);
    return out;
}

int failed(const KRTinfo_err_t &err, const std::vector<const char *> &path, const char *what)
{
    size_t len = err_text_len(err);
    if (len)
        fprintf(stderr, "krtinfo: %s\n", printable(err.text, len).c_str());
    else
        fprintf(stderr, "krtinfo: %s on %s failed\n", what, path_text(path).c_str());
    if (g_log)
        for (const std::string &l : g_log->lines())
            fprintf(stderr, "krtinfo:   %s\n", printable(l.c_str(), l.size()).c_str());
    return kFailed;
}

int cmd_types()
{
    for (uint32_t id = 0; id < KRTobject_clbks.catalogue_len; ++id) {
        const KRTinfo_type_entry_t *e = KRTobject_type_entry_get(id);
        if (!e)
            continue;
        KRTobject_reflection_t *r = e->reflection_init();
        printf("%3u %-48s %10llu %s\n", id, e->name, static_cast<unsigned long long>(e->size),
               r ? kind_name(r->kind) : "?");
    }
    return kOk;
}

int cmd_show(void *root, const Args &a, const std::vector<const char *> &path)
{
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    char *text = nullptr;
    size_t len = 0;
    int rc = KRTobject_request_show_text(root, path.data(), path.size(), root, a.query,
                                         a.pretty ? KRTOBJECT_TEXT_PRETTY : 0, &text, &len, &err);
    if (rc == -1 || !text) {
        free(text);
        return failed(err, path, "show");
    }
    /* Most answers hold no secret: they are written as they came. */
    std::string masked;
    const char *shown = text;
    size_t shown_len = len;
    if (memmem(text, len, "\"password\"", 10)) {
        masked = mask_secrets(text, len);
        shown = masked.data();
        shown_len = masked.size();
    }
    int wr = fwrite(shown, 1, shown_len, stdout) != shown_len || fputc('\n', stdout) == EOF ||
             fflush(stdout) != 0;
    free(text);
    if (wr) {
        fprintf(stderr, "krtinfo: cannot write the output: %s\n", strerror(errno));
        return kFailed;
    }
    if (rc == -2) {
        size_t n = err_text_len(err);
        fprintf(stderr, "krtinfo: incomplete: %s\n",
                n ? printable(err.text, n).c_str() : "the source did not give everything");
    }
    return kOk;
}

int cmd_do(void *root, const Args &a, std::vector<const char *> path)
{
    const char *word = path.back();
    path.pop_back();
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    if (KRTobject_host_do(root, path.data(), path.size(), root, word, &err) != 0)
        return failed(err, path, "do");
    (void)a;
    return kOk;
}

int cmd_clear(void *root, const Args &a, const std::vector<const char *> &path)
{
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    int rc = a.element ? KRTobject_host_element_clear(root, path.data(), path.size(), root, a.query,
                                                      a.element, &err)
                       : KRTobject_host_elements_clear(root, path.data(), path.size(), root, a.query, &err);
    if (rc != 0)
        return failed(err, path, "clear");
    return kOk;
}

/* A fixed directory (under the root) made when it is missing. */
bool ensure_dir(const char *fixed)
{
    char dir[4096];
    if (!lh_root_path(fixed, dir, sizeof dir))
        return false;
    for (char *p = dir + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        const bool ok = mkdir(dir, 0755) == 0 || errno == EEXIST;
        *p = '/';
        if (!ok)
            return false;
    }
    return mkdir(dir, 0755) == 0 || errno == EEXIST;
}

/* Creates an element on the host's behalf and prints it. */
int cmd_create(void *root, const Args &a, std::vector<const char *> path)
{
    const char *name = path.back();
    path.pop_back();
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    char *text = nullptr;
    size_t len = 0;
    if (KRTobject_host_element_create(root, path.data(), path.size(), root, name,
                                      a.pretty ? KRTOBJECT_TEXT_PRETTY : 0, &text, &len, &err) < 0) {
        free(text);
        return failed(err, path, "create");
    }
    const std::string shown = mask_secrets(text, len);
    int wr = fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() || fputc('\n', stdout) == EOF ||
             fflush(stdout) != 0;
    free(text);
    if (wr) {
        fprintf(stderr, "krtinfo: cannot write the output: %s\n", strerror(errno));
        return kFailed;
    }
    /* The QoS tree is the host's configuration: kept for the next run, in
     * the directory the appliance has (made here on a stock machine). */
    if (!path.empty() && strcmp(path[0], "qos") == 0 &&
        (!ensure_dir("/etc/config") || KRTinfo_backup_config(root) != 0)) {
        fprintf(stderr, "krtinfo: the QoS configuration could not be saved\n");
        return kFailed;
    }
    return kOk;
}

} // namespace

/* The root's members, for -h: names of the first PATH segment. */
int print_root_members(void *root)
{
    KRTobject_reflection_t *r = KRTobject_reflection_get(KRTinfo_type__root);
    (void)root;
    if (!r || !r->obj)
        return kFailed;
    fputs("\nMembers of the root (the first PATH segment):\n", stdout);
    size_t col = 0;
    for (uint64_t i = 0; i < r->obj_cnt; ++i) {
        KRTobject_reflection_obj_t c;
        memcpy(&c, &r->obj[i], sizeof c);
        if (!c.name)
            continue;
        const size_t n = strlen(c.name) + 2;
        if (col + n > 78) {
            fputc('\n', stdout);
            col = 0;
        }
        printf("%s%s", col ? " " : "  ", c.name);
        col += n;
    }
    fputc('\n', stdout);
    return kOk;
}

/* The root record, in memory the kernel may back with huge pages: it is
 * large (80 MB) and most requests touch it all at start-up. */
class RootRecord {
public:
    explicit RootRecord(size_t size) : size_(size)
    {
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        madvise(p, size_, MADV_HUGEPAGE); // advice: without it the record still works
        p_ = p;
    }
    ~RootRecord()
    {
        if (p_)
            munmap(p_, size_);
    }
    RootRecord(const RootRecord &) = delete;
    RootRecord &operator=(const RootRecord &) = delete;
    void *get() const { return p_; }

private:
    void *p_ = nullptr;
    size_t size_;
};

/* Builds with the address sanitizer free the tree before they end, so that
 * their leak check reports only what the library really lost. */
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreeAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFreeAtExit = true;
#else
constexpr bool kFreeAtExit = false;
#endif
#else
constexpr bool kFreeAtExit = false;
#endif

int main(int argc, char **argv)
{
    /* The library's working tables are large (a 32,768-entry neighbour or
     * interface table is megabytes) and mostly empty: from fresh mappings
     * only the pages written are ever backed, where blocks recycled from
     * the heap would be cleared whole on every calloc. A fixed threshold
     * keeps the C library from moving them onto the heap after the first
     * free. */
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    Args a;
    int rc = parse_args(argc, argv, a);
    if (a.version && rc == kOk) {
        printf("krtinfo %s\n", KRTINFO_VERSION);
        return kOk;
    }
    if (a.help && rc == kOk)
        fputs(kUsageText, stdout); // then the root's members, from the started library
    else if (rc >= 0)
        return rc;
    if (a.root_dir && setenv("KRTINFO_ROOT", a.root_dir, 1) != 0) {
        fprintf(stderr, "krtinfo: cannot set the root: %s\n", strerror(errno));
        return kFailed;
    }

    /* The host's start-up order. */
    if (KRTinfo_callbacks_init() != 0) {
        fprintf(stderr, "krtinfo: cannot hand the catalogue to the framework\n");
        return kFailed;
    }
    KRTinfo_set_reboot_var(&g_reboot);
    KRTinfo_wd_fn_set(watchdog);
    /* The IPC transports, when their services run here: the hub client
     * retries for seconds when the hub is absent, so ask only when its
     * socket exists. */
    const bool with_nbus = sock_exists("/var/sockets");
    const bool with_hub = sock_exists("/var/sockets/zeph_ipchub.sock");
    if (with_nbus)
        KRTinfo_nbus_init();
    if (with_hub)
        KRTinfo_zeph_init_interface();
    if (krtinfo_views_register() != 0) {
        fprintf(stderr, "krtinfo: cannot register the record views\n");
        return kFailed;
    }
    const KRTinfo_type_entry_t *re = KRTobject_type_entry_get(KRTinfo_type__root);
    RootRecord record(re ? re->size : 0);
    void *root = record.get();
    if (!root) {
        fprintf(stderr, "krtinfo: cannot allocate the root record\n");
        return kFailed;
    }
    if (KRTinfo_init(root) != 0) {
        fprintf(stderr, "krtinfo: the library did not start\n");
        return kFailed;
    }
    /* The saved QoS tree; without it the run goes on with the initial one. */
    if (KRTinfo_restore_config(root) != 0)
        fprintf(stderr, "krtinfo: the saved QoS configuration could not be restored\n");

    std::vector<const char *> path;
    for (const std::string &s : a.pos)
        path.push_back(s.c_str());
    {
        RequestLog log;
        g_log = &log;
        if (a.help)
            rc = print_root_members(root);
        else if (a.cmd == "types")
            rc = cmd_types();
        else if (a.cmd == "show")
            rc = cmd_show(root, a, path);
        else if (a.cmd == "do")
            rc = cmd_do(root, a, path);
        else if (a.cmd == "create")
            rc = cmd_create(root, a, path);
        else
            rc = cmd_clear(root, a, path);
        g_log = nullptr;
    }

    if (g_reboot)
        fprintf(stderr, "krtinfo: the library asked the host to reboot\n");
    /* The process ends here: the kernel takes every page back at once,
     * where the library's fini walks all 3.9 million slots to free the tree
     * piece by piece. Nothing else depends on it (the tree holds memory
     * only; the transports are closed below). */
    if (kFreeAtExit)
        KRTinfo_fini(root);
    if (with_hub)
        KRTinfo_zeph_close_interface();
    if (with_nbus)
        KRTinfo_nbus_deinit();
    return rc;
}
