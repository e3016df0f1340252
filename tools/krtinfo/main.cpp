// krtinfo: plays the host of libKRTinfo_reflection.so on a Linux machine.
#include "KRTinfo.h"
#include "KRTobject.h"

#include <cstdio>
#include <cstring>

namespace {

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
    return 0;
}

void usage(FILE *f)
{
    fprintf(f, "usage: krtinfo types\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (KRTinfo_callbacks_init() != 0) {
        fprintf(stderr, "krtinfo: cannot hand the catalogue to the framework\n");
        return 1;
    }
    if (strcmp(argv[1], "types") == 0)
        return cmd_types();
    usage(stderr);
    return 2;
}
