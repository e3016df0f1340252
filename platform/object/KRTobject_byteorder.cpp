/*
 * Copies of objects and their conversion for a peer of another byte order.
 * The live tree is never converted: the host converts a deep copy.
 */
#include "KRTobject_engine.h"

#include "KRTobject.h"
#include "KRTobject_internal.h"

#include <cstdlib>
#include <ctime>

namespace krto {
namespace {

/* Points the parent links of everything below `copy` into the copy and
 * replaces each list element by a copy of its own. False when a copy
 * could not be made (the slots not yet copied are set to NULL, so the
 * copy can be freed). */
bool deepen(void *copy, const KRTobject_reflection_t *ref)
{
    if (!ref || !ref->obj)
        return true;
    char *base = static_cast<char *>(copy);
    bool ok = true;
    for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
        KRTobject_reflection_obj_t c = child(ref, i);
        if (ref->kind == MAP || ref->kind == ARRAY) {
            void *m = base + c.offset;
            parent_put(m, copy);
            if (!deepen(m, descriptor_for(m, c.ref)))
                ok = false;
        } else if (is_list(ref->kind)) {
            void *e = ptr_at(base, c.offset);
            if (!e)
                continue;
            void *dup = ok ? KRTobject_copy(e) : nullptr;
            ptr_put(base, c.offset, dup);
            if (!dup) {
                ok = false;
                continue;
            }
            parent_put(dup, copy);
        }
    }
    return ok;
}

void swap_attr(unsigned char *p, const KRTobject_reflection_attr_t &a)
{
    const size_t size = a.size;
    switch (a.type) {
    case ATTR_INT:
    case ATTR_INT64:
    case ATTR_ENUM:
    case ATTR_UINT64:
    case ATTR_UINT:
    case ATTR_UINT16:
    case ATTR_PORT:
    case ATTR_DOUBLE:
    case ATTR_NTP_TIME:
    case ATTR_BOOL:
        if (size == 2 || size == 4 || size == 8)
            reverse_bytes(p, size);
        break;
    case ATTR_IFACE_DESC:
        iface_bswap(p, size);
        break;
    case ATTR_IP_ADDRESS:
        ip_bswap(p, size);
        break;
    case ATTR_IP_PREFIX:
        prefix_bswap(p, size);
        break;
    case ATTR_DATE_TIME:
        /* struct tm: nine ints and the zone offset; the zone name pointer
         * means nothing to a peer and is left alone. */
        if (size == sizeof(struct tm)) {
            for (size_t i = 0; i < 9; ++i)
                reverse_bytes(p + 4 * i, 4);
            reverse_bytes(p + offsetof(struct tm, tm_gmtoff), sizeof(long));
        }
        break;
    case ATTR_COMMUNITIES:
        /* A count byte and 32-bit communities. */
        for (size_t off = 1; off + 4 <= size; off += 4)
            reverse_bytes(p + off, 4);
        break;
    case ATTR_ARITHMETIC:
        for (size_t off = 0; off + 4 <= size; off += 4)
            reverse_bytes(p + off, 4);
        break;
    default:
        /* Texts, bytes, MAC addresses, bit sets and extended communities
         * (byte strings on the wire) have no byte order. */
        break;
    }
}

int convert(void *o, const KRTobject_reflection_t *ref, int order)
{
    if (!ref)
        return -1;
    unsigned char *base = static_cast<unsigned char *>(o);
    const uint64_t size = KRTobject_type_size_get(type_of(o));
    for (uint64_t i = 0; ref->attr && i < ref->attr_cnt; ++i) {
        KRTobject_reflection_attr_t a = attr(ref, i);
        if (a.offset < KRTINFO_HDR_SIZE || (size && a.offset + a.size > size))
            continue; // never the header, never past the record
        swap_attr(base + a.offset, a);
    }
    if (ref->convert_byteorder)
        ref->convert_byteorder(o, order);
    if (!ref->obj)
        return 0;
    int rc = 0;
    for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
        KRTobject_reflection_obj_t c = child(ref, i);
        void *m = ref->kind == MAP || ref->kind == ARRAY ? base + c.offset : ptr_at(base, c.offset);
        if (!m)
            continue;
        if (convert(m, descriptor_for(m, c.ref), order) != 0)
            rc = -1;
    }
    return rc;
}

} // namespace
} // namespace krto

using namespace krto;

extern "C" void *KRTobject_copy(const void *o)
{
    if (!o)
        return nullptr;
    uint64_t size = KRTobject_type_size_get(type_of(o));
    if (size < KRTINFO_HDR_SIZE)
        return nullptr;
    void *copy = malloc(size);
    if (!copy)
        return nullptr;
    memcpy(copy, o, size);
    if (!deepen(copy, descriptor_for(copy, nullptr))) {
        KRTobject_copy_free(copy);
        return nullptr;
    }
    return copy;
}

extern "C" void KRTobject_copy_free(void *copy)
{
    if (!copy)
        return;
    KRTobject_clear(copy);
    free(copy);
}

extern "C" int KRTobject_convert_byteorder(void *o, int order)
{
    if (!o)
        return -1;
    if (order == KRTINFO_BYTEORDER_NATIVE)
        return 0;
    return convert(o, descriptor_for(o, nullptr), order);
}

extern "C" void *KRTobject_byteorder_copy(const void *o, int order)
{
    void *copy = KRTobject_copy(o);
    if (copy && KRTobject_convert_byteorder(copy, order) != 0) {
        KRTobject_copy_free(copy);
        return nullptr;
    }
    return copy;
}
