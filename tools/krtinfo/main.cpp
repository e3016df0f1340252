// krtinfo: plays the host of libKRTinfo_reflection.so on a Linux machine.
//
// It owns the root record, runs the host's start-up sequence, serves one
// request through the object framework's engine and shuts down.
#include "KRTinfo.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "lh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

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
    "       krtinfo [--root DIR] types\n"
    "       krtinfo -h\n"
    "\n"
    "PATH is one argument per segment: a member name or an element name,\n"
    "e.g.  krtinfo show interfaces \"gigabitethernet 1/0/1\"\n"
    "  -q TEXT     query text (show: what prepare and the filter get, default \"all\";\n"
    "              clear: which elements to clear)\n"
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
    bool pretty = false;
    bool help = false;
};

int usage_error(const char *what)
{
    fprintf(stderr, "krtinfo: %s\n%s", what, kUsageText);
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
    if (a.help)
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
    } else if (a.cmd == "clear") {
        if (a.pos.empty() || !a.query || a.pretty)
            return usage_error("clear needs a path and -q TEXT");
    } else {
        return usage_error(("unknown command " + a.cmd).c_str());
    }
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
        s += p;
        s += '\'';
    }
    return s.empty() ? "root" : s;
}

int failed(const KRTinfo_err_t &err, const std::vector<const char *> &path, const char *what)
{
    size_t len = strnlen(err.text, sizeof err.text);
    if (len)
        fprintf(stderr, "krtinfo: %.*s\n", static_cast<int>(len), err.text);
    else
        fprintf(stderr, "krtinfo: %s on %s failed\n", what, path_text(path).c_str());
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
    cJSON *out = nullptr;
    int rc = KRTobject_request_show(root, path.data(), path.size(), root, a.query, &out, &err);
    if (rc == -1 || !out)
        return failed(err, path, "show");
    char *text = a.pretty ? cJSON_Print(out) : cJSON_PrintUnformatted(out);
    cJSON_Delete(out);
    if (!text) {
        fprintf(stderr, "krtinfo: out of memory printing %s\n", path_text(path).c_str());
        return kFailed;
    }
    int wr = fputs(text, stdout) < 0 || fputc('\n', stdout) == EOF || fflush(stdout) != 0;
    cJSON_free(text);
    if (wr) {
        fprintf(stderr, "krtinfo: cannot write the output: %s\n", strerror(errno));
        return kFailed;
    }
    if (rc == -2) {
        size_t len = strnlen(err.text, sizeof err.text);
        fprintf(stderr, "krtinfo: incomplete: %.*s\n", static_cast<int>(len),
                len ? err.text : "the source did not give everything");
    }
    return kOk;
}

int cmd_do(void *root, const Args &a, std::vector<const char *> path)
{
    const char *word = path.back();
    path.pop_back();
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    if (KRTobject_request_do(root, path.data(), path.size(), root, word, &err) != 0)
        return failed(err, path, "do");
    (void)a;
    return kOk;
}

int cmd_clear(void *root, const Args &a, const std::vector<const char *> &path)
{
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    if (KRTobject_request_elements_clear(root, path.data(), path.size(), root, a.query, &err) != 0)
        return failed(err, path, "clear");
    return kOk;
}

} // namespace

int main(int argc, char **argv)
{
    Args a;
    int rc = parse_args(argc, argv, a);
    if (a.help && rc == kOk) {
        fputs(kUsageText, stdout);
        return kOk;
    }
    if (rc >= 0)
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
    const KRTinfo_type_entry_t *re = KRTobject_type_entry_get(KRTinfo_type__root);
    void *root = re ? calloc(1, re->size) : nullptr;
    if (!root) {
        fprintf(stderr, "krtinfo: cannot allocate the root record\n");
        return kFailed;
    }
    if (KRTinfo_init(root) != 0) {
        fprintf(stderr, "krtinfo: the library did not start\n");
        free(root);
        return kFailed;
    }

    std::vector<const char *> path;
    for (const std::string &s : a.pos)
        path.push_back(s.c_str());
    if (a.cmd == "types")
        rc = cmd_types();
    else if (a.cmd == "show")
        rc = cmd_show(root, a, path);
    else if (a.cmd == "do")
        rc = cmd_do(root, a, path);
    else
        rc = cmd_clear(root, a, path);

    if (g_reboot)
        fprintf(stderr, "krtinfo: the library asked the host to reboot\n");
    KRTinfo_fini(root);
    free(root);
    if (with_hub)
        KRTinfo_zeph_close_interface();
    if (with_nbus)
        KRTinfo_nbus_deinit();
    return rc;
}
