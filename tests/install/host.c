/* A host of the installed library, in C: hands the catalogue over, runs
 * the start-up on a root record of its own and shuts down. */
#include <KRTinfo.h>

#include <stdio.h>
#include <stdlib.h>

/* The object sizes, from the public list of types. */
static const unsigned long long sizes[] = {
#define KRT_TYPE(id, name, size, dflt) [id] = size,
#include <KRTinfo_types.def>
#undef KRT_TYPE
};

int main(void)
{
    if (KRTinfo_callbacks_init() != 0)
        return 1;
    void *root = calloc(1, sizes[KRTinfo_type__root]);
    if (!root)
        return 1;
    int rc = KRTinfo_init(root);
    if (rc == 0)
        rc = KRTinfo_fini(root);
    free(root);
    if (rc != 0)
        return 1;
    puts("catalogue ok");
    return 0;
}
