/*
 * The sync manager's status file read into module records (see
 * KRTinfo_sync_mgr.h for the format). Every call reads the file afresh.
 */
#include "KRTinfo_sync_mgr.h"

#include "lh.h"

#include <arpa/inet.h>
#include <cJSON.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Turns the JSON status file into fixed-size module records and hands them out by name, through an
// iterator or from text the caller supplies. Both file-based entry points load the whole file into
// memory and pass it to the same parser as the text entry point, so all of them accept the same
// input. Parsing is all or nothing: one bad module discards the whole list. An iterator owns its
// own vector of records, so a walk sees the file as it was at the start, and it must be released
// with the free call.
struct sync_mgr_iter_s {
    std::vector<sync_mgr_module_t> modules;
    size_t pos = 0;
};

namespace {

// 4u << 20 is 4194304 bytes; a file of exactly that size is still accepted.
constexpr size_t kMaxFile = 4u << 20;

/* A JSON string into a fixed field: a text of exactly the width fills it
 * unterminated; a longer one is cut and terminated. */
void text_into(char *dst, size_t width, const char *src)
{
    const size_t n = strlen(src);
    // Zeroing first supplies the terminator for short and cut texts. With width 4, "abcde" is
    // stored as "abc" plus a zero, while "abcd" fills all four bytes.
    memset(dst, 0, width);
    if (n <= width)
        memcpy(dst, src, n);
    else
        memcpy(dst, src, width - 1);
}

/* An optional member: absent is fine (*ok stays), another type fails. */
const cJSON *member(const cJSON *o, const char *key)
{
    return cJSON_GetObjectItemCaseSensitive(o, key);
}

bool opt_text(const cJSON *o, const char *key, char *dst, size_t width, const char *dflt)
{
    const cJSON *v = member(o, key);
    if (!v) {
        text_into(dst, width, dflt);
        return true;
    }
    // A JSON null is a present member of another type, so it fails instead of taking the default.
    if (!cJSON_IsString(v) || !v->valuestring)
        return false;
    text_into(dst, width, v->valuestring);
    return true;
}

bool opt_number(const cJSON *o, const char *key, double max, double *out)
{
    const cJSON *v = member(o, key);
    *out = 0;
    if (!v)
        return true;
    if (!cJSON_IsNumber(v))
        return false;
    const double d = v->valuedouble;
    // Finite, non-negative, whole and at most max: 2 passes, 1.5 and -1 fail. This keeps the
    // callers' casts to unsigned integers in range.
    if (!std::isfinite(d) || d < 0 || d > max || d != std::floor(d))
        return false;
    *out = d;
    return true;
}

bool read_module(const cJSON *m, sync_mgr_module_t *out)
{
    // Clears the reserved bytes and unused neighbour slots too, since the record is later copied
    // out whole.
    memset(out, 0, sizeof *out);
    if (!cJSON_IsObject(m))
        return false;
    const cJSON *name = member(m, "name");
    if (!cJSON_IsString(name) || !name->valuestring)
        return false;
    text_into(out->name, sizeof out->name, name->valuestring);
    if (!opt_text(m, "vrf", out->vrf, sizeof out->vrf, "1") ||
        !opt_text(m, "reason", out->reason, sizeof out->reason, ""))
        return false;
    double role, state, last;
    // The last_sync limit is the largest double below 2^64; 2^64 itself would overflow the cast to
    // uint64_t. Values above 2^53 may already be rounded, because the number arrives as a double.
    if (!opt_number(m, "role", UINT32_MAX, &role) || !opt_number(m, "state", UINT32_MAX, &state) ||
        !opt_number(m, "last_sync", 18446744073709549568.0, &last))
        return false;
    out->role = static_cast<uint32_t>(role);
    out->state = static_cast<uint32_t>(state);
    out->last_sync = static_cast<uint64_t>(last);
    const cJSON *ns = member(m, "neighbors");
    if (!ns)
        return true;
    if (!cJSON_IsArray(ns))
        return false;
    uint32_t k = 0;
    for (const cJSON *n = ns->child; n; n = n->next, ++k) {
        if (!cJSON_IsObject(n))
            return false;
        const cJSON *ip = member(n, "ip");
        struct in_addr a {};
        if (!cJSON_IsString(ip) || !ip->valuestring || inet_pton(AF_INET, ip->valuestring, &a) != 1)
            return false;
        // Parsed into a local first, so entries beyond the array are still validated and can fail
        // the module.
        char reason[sizeof out->neighbors[0].reason];
        if (!opt_text(n, "reason", reason, sizeof reason, ""))
            return false;
        if (k < KRTINFO_SYNC_MGR_NEIGHBORS) {
            out->neighbors[k].ipv4 = a.s_addr;
            memcpy(out->neighbors[k].reason, reason, sizeof reason);
        }
    }
    // Counts every listed neighbour, not the filled slots: five listed gives 5 with three entries
    // stored, so readers must bound their loop by the array size.
    out->neighbors_count = k;
    return true;
}

bool parse_status(const char *text, size_t len, std::vector<sync_mgr_module_t> &out)
{
    out.clear();
    cJSON *root = cJSON_ParseWithLength(text, len);
    if (!root)
        return false;
    bool ok = cJSON_IsObject(root);
    const cJSON *mods = ok ? member(root, "modules") : nullptr;
    ok = ok && cJSON_IsArray(mods);
    try {
        for (const cJSON *m = ok ? mods->child : nullptr; m && ok; m = m->next) {
            sync_mgr_module_t rec;
            ok = read_module(m, &rec);
            if (ok)
                out.push_back(rec);
        }
    } catch (const std::bad_alloc &) {
        // Caught here so that the JSON tree below is freed on this path as well.
        ok = false;
    }
    cJSON_Delete(root);
    if (!ok)
        out.clear();
    return ok;
}

/* 1 read, 0 no file, -1 failure. */
int read_status(std::vector<sync_mgr_module_t> &out)
{
    char path[PATH_MAX];
    if (!lh_root_path(KRTINFO_SYNC_MGR_STATUS_FILE, path, sizeof path))
        return -1;
    if (!lh_file_is_exist(path))
        return 0;
    FILE *f = lh_fopen_ro(path);
    if (!f)
        return -1;
    std::string text;
    char buf[8192];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (text.size() + n > kMaxFile) {
            ok = false;
            break;
        }
        text.append(buf, n);
    }
    // A short read ends the loop just as end of file does; ferror tells them apart and must be
    // asked before fclose.
    ok = ok && !ferror(f);
    fclose(f);
    if (!ok)
        return -1;
    return parse_status(text.data(), text.size(), out) ? 1 : -1;
}

} // namespace

extern "C" int KRTinfo_sync_mgr_parse(const char *text, size_t len, sync_mgr_module_t *out, size_t max,
                                      size_t *total)
{
    if (!text)
        return -1;
    std::vector<sync_mgr_module_t> mods;
    if (!parse_status(text, len, mods))
        return -1;
    if (total)
        *total = mods.size();
    // With a null out nothing is copied and the result is 0, which still lets a caller learn the
    // total.
    const size_t n = out ? std::min(max, mods.size()) : 0;
    if (n)
        memcpy(out, mods.data(), n * sizeof *out);
    return static_cast<int>(std::min<size_t>(n, INT_MAX));
}

extern "C" int KRTinfo_sync_mgr_get_module(const char *name, sync_mgr_module_t *out)
{
    if (!name || !out)
        return -1;
    std::vector<sync_mgr_module_t> mods;
    const int rc = read_status(mods);
    if (rc <= 0)
        return rc;
    // The stored name may lack a terminator, so the compare is bounded by the field. The strnlen
    // test then rejects a longer argument that merely shares the first 128 characters. With
    // duplicate names the first in file order wins.
    for (const sync_mgr_module_t &m : mods)
        if (strncmp(m.name, name, sizeof m.name) == 0 && strnlen(name, sizeof m.name + 1) <= sizeof m.name) {
            memcpy(out, &m, sizeof m);
            return 1;
        }
    return 0;
}

extern "C" sync_mgr_iter_t *KRTinfo_sync_mgr_module_iter_start(void)
{
    sync_mgr_iter_t *it = new (std::nothrow) sync_mgr_iter_t;
    if (!it)
        return nullptr;
    try {
        // A missing file (0) and a failure (-1) both give NULL, whereas an empty module list gives
        // an iterator that is already at its end.
        if (read_status(it->modules) != 1) {
            delete it;
            return nullptr;
        }
    } catch (const std::bad_alloc &) {
        delete it;
        return nullptr;
    }
    return it;
}

extern "C" int KRTinfo_sync_mgr_iter_end(const sync_mgr_iter_t *it)
{
    return !it || it->pos >= it->modules.size();
}

extern "C" const sync_mgr_module_t *KRTinfo_sync_mgr_iter_get(const sync_mgr_iter_t *it)
{
    return KRTinfo_sync_mgr_iter_end(it) ? nullptr : &it->modules[it->pos];
}

extern "C" void KRTinfo_sync_mgr_iter_next(sync_mgr_iter_t *it)
{
    // The position stops at the size, so extra calls past the end do nothing.
    if (it && it->pos < it->modules.size())
        ++it->pos;
}

extern "C" void KRTinfo_sync_mgr_free_iter(sync_mgr_iter_t **it)
{
    if (!it)
        return;
    delete *it;
    *it = nullptr;
}
