// libFuzzer target: the QoS backup file read back. The input is the file's
// content; each run restores it into the tree of one root record, then the
// tree starts again from its initial state.
#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "fuzz_util.h"

#include <cstdlib>

namespace {

void *g_root = nullptr;
void *g_qos = nullptr;

void fini()
{
    KRTinfo_fini(g_root);
    free(g_root);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    krt_fuzz::root();
    KRTinfo_callbacks_init();
    g_root = calloc(1, krt::size_root);
    if (!g_root || KRTinfo_init(g_root) != 0)
        abort();
    const char *path[] = {"qos"};
    KRTinfo_err_t err;
    KRTobject_err_init(&err);
    if (KRTobject_path_resolve(g_root, path, 1, g_root, &g_qos, &err) != 0)
        abort();
    KRTobject_clear(g_qos); // the framework's own statics first, so they outlive fini
    atexit(fini);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    krt_fuzz::write("/etc/config/krtinfo_backup.json",
                    std::string_view(reinterpret_cast<const char *>(data), size));
    KRTinfo_restore_config(g_root);
    KRTobject_clear(g_qos);
    KRTinfo_init_qos(g_qos, g_root);
    return 0;
}
