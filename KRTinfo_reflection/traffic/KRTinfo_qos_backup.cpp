/*
 * The QoS tree kept across restarts of the host: written to one JSON file,
 * removed when the tree is back to its initial state, read back at start.
 *
 * The file is replaced, never rewritten in place: the text goes to a
 * temporary file in the same directory, flushed to disk, then renamed over
 * the old one, so a failed or short write never loses the last good copy.
 */
#include "KRTinfo_qos.h"

#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "lh.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char *kBackupDir = "/etc/config";
constexpr const char *kBackupFile = "/etc/config/krtinfo_backup.json";

using krt::Trace;

/* The root's "qos" member. */
void *qos_of(void *root)
{
    const char *path[] = {"qos"};
    void *qos = nullptr;
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    if (KRTobject_path_resolve(root, path, 1, root, &qos, &err) != 0 || !qos ||
        krt::hdr_type(qos) != KRTinfo_type__qos)
        return nullptr;
    return qos;
}

/* Whether the tree is its initial state: every byte but the three parent
 * links equal to a fresh tree's. */
bool is_initial(const void *qos, const void *reference)
{
    struct Range {
        size_t from, to;
    };
    constexpr size_t kBase = offsetof(qos_t, qos_base_ifaces), kIfaces = offsetof(qos_t, qos_ifaces);
    constexpr Range kCompared[] = {
        {0, 5}, {13, kBase + 5}, {kBase + 13, kIfaces + 5}, {kIfaces + 13, sizeof(qos_t)}};
    const auto *a = static_cast<const char *>(qos), *b = static_cast<const char *>(reference);
    for (const Range &r : kCompared)
        if (memcmp(a + r.from, b + r.from, r.to - r.from) != 0)
            return false;
    return true;
}

struct CJsonFree {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
struct CharFree {
    void operator()(char *p) const { cJSON_free(p); }
};

/* Writes `text` to `path` through a temporary file and a rename. 0, or -1
 * (traced) with the old file in place. */
int write_replace(const char *func, const char *dir, const char *path, const char *text)
{
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s/.krtinfo_backup.json.XXXXXX", dir) >= static_cast<int>(sizeof tmp)) {
        krt::log_ptr_null(func, __LINE__, "f");
        return -1;
    }
    krt::OwnedFd f(mkostemp(tmp, O_CLOEXEC));
    if (!f.ok()) {
        krt::log_ptr_null(func, __LINE__, "f");
        return -1;
    }
    /* As a file written with fopen "w" would be: the tree is no secret. */
    if (fchmod(f.get(), 0644) != 0) {
        krt::log_ptr_null(func, __LINE__, "f");
        unlink(tmp);
        return -1;
    }
    const size_t len = strlen(text);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(f.get(), text + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done != len || fsync(f.get()) != 0) {
        const int e = errno;
        krt::trace(Trace::Process, func, "can't write json representation to '%s', %d (%s). %ld != %ld", path, e,
                   strerror(e), static_cast<long>(len), static_cast<long>(done));
        unlink(tmp);
        return -1;
    }
    if (close(f.release()) != 0) {
        krt::trace(Trace::Process, func, "can't write json representation to '%s', %d (%s). %ld != %ld", path,
                   errno, strerror(errno), static_cast<long>(len), static_cast<long>(done));
        unlink(tmp);
        return -1;
    }
    if (rename(tmp, path) != 0) {
        krt::trace(Trace::Process, func, "can't rename '%s' to '%s' (%s)", tmp, path, strerror(errno));
        unlink(tmp);
        return -1;
    }
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_backup_config(void *root) noexcept
{
    KRT_ARG(root, -1);
    krt::trace(Trace::Process, __func__, "%s", "");
    if (krt::trace_on(Trace::Memory)) {
        krt::trace_plain(Trace::Memory, "RU-ROV root = %.3f Kbytes", static_cast<double>(krt::size_root) / 1024.0);
        KRTobject_print_size_objects(0, root);
    }
    void *qos = qos_of(root);
    KRT_ARG(qos, -1);
    char path[PATH_MAX], dir[PATH_MAX];
    if (!lh_root_path(kBackupFile, path, sizeof path) || !lh_root_path(kBackupDir, dir, sizeof dir))
        return -1;

    /* 518,247 bytes: on the heap, not on the host's stack. */
    krt::Malloced<char> reference(static_cast<char *>(calloc(1, sizeof(qos_t))));
    KRT_ARG_NAMED(reference.get(), "reference", -1);
    KRTinfo_init_qos(reference.get(), nullptr);
    const bool initial = is_initial(qos, reference.get());
    if (initial) {
        if (lh_file_is_exist(path) && lh_file_rm(path) != 0) {
            krt::trace(Trace::Process, __func__, "can't delete file '%s'", path);
            return -1;
        }
        return 0;
    }

    std::unique_ptr<cJSON, CJsonFree> doc(cJSON_CreateObject());
    KRT_ARG_NAMED(doc.get(), "qos_json", -1);
    if (KRTobject_json_fill_full(qos, reference.get(), 0, doc.get(), 0) == -1) {
        krt::trace(Trace::Process, __func__, "can't serialize qos");
        return -1;
    }
    std::unique_ptr<char, CharFree> text(cJSON_Print(doc.get()));
    KRT_ARG_NAMED(text.get(), "text", -1);
    return write_replace(__func__, dir, path, text.get());
}

KRT_EXPORT int KRTinfo_restore_config(void *root) noexcept
{
    KRT_ARG(root, -1);
    krt::trace(Trace::Process, __func__, "%s", "");
    char path[PATH_MAX];
    if (!lh_root_path(kBackupFile, path, sizeof path))
        return -1;
    if (!lh_file_is_exist(path))
        return 0; // the tree stays as KRTinfo_init left it
    void *qos = qos_of(root);
    KRT_ARG(qos, -1);

    krt::File file(lh_fopen_ro(path));
    FILE *f = file.get();
    KRT_ARG(f, -1);
    if (fseek(f, 0, SEEK_END) != 0) {
        krt::trace(Trace::Process, __func__, "fseek failed (%s)", strerror(errno));
        return -1;
    }
    const long size = ftell(f);
    if (size < 0) {
        krt::trace(Trace::Process, __func__, "ftell failed (%s)", strerror(errno));
        return -1;
    }
    if (size == 0)
        return 0;
    /* A backup this library wrote stays far below this; a larger file is
     * not read into memory. */
    constexpr long kBackupMax = 64L << 20;
    if (size > kBackupMax) {
        krt::trace(Trace::Process, __func__, "file %s is too big (%ld bytes)", path, size);
        return -1;
    }
    if (fseek(f, 0, SEEK_SET) != 0) {
        krt::trace(Trace::Process, __func__, "fseek failed (%s)", strerror(errno));
        return -1;
    }
    krt::Malloced<char> text(static_cast<char *>(malloc(static_cast<size_t>(size) + 1)));
    KRT_ARG_NAMED(text.get(), "text", -1);
    const size_t got = fread(text.get(), 1, static_cast<size_t>(size), f);
    if (got != static_cast<size_t>(size)) {
        krt::trace(Trace::Process, __func__, "fread failed %ld != %ld (%s)", static_cast<long>(got), size,
                   strerror(errno));
        return -1;
    }
    file.reset();
    text.get()[size] = '\0';

    std::unique_ptr<cJSON, CJsonFree> doc(cJSON_Parse(text.get()));
    KRT_ARG_NAMED(doc.get(), "qos_json", -1);
    if (KRTobject_json_parse(qos, doc.get(), root) < 0) {
        krt::trace(Trace::Process, __func__, "can't patse json");
        /* No half tree: what was rebuilt goes, and the tree starts again. */
        KRTobject_clear(qos);
        KRTinfo_init_qos(qos, root);
        return -1;
    }
    return 0;
}
