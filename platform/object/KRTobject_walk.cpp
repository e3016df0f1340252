/*
 * The walk helpers the request engine and the serialisers share: an
 * object's descriptor, a member by name, a fresh error record and the
 * creation of an element on the host's behalf.
 */
#include "KRTobject.h"
#include "KRTobject_engine.h"
#include "KRTobject_internal.h"

#include <cstring>
#include <string>

namespace krto {

KRTobject_reflection_t *descriptor_for(const void *o, KRTobject_reflection_t *fallback)
{
    KRTobject_reflection_t *r = KRTobject_reflection_get(type_of(o));
    return r ? r : fallback;
}

long member_find(const KRTobject_reflection_t *ref, const char *name)
{
    if (!ref || !ref->obj || !name)
        return -1;
    /* The build sorts a MAP's child table by name; search it as such. */
    long lo = 0, hi = static_cast<long>(ref->obj_cnt) - 1;
    while (lo <= hi) {
        long mid = lo + (hi - lo) / 2;
        KRTobject_reflection_obj_t c = child(ref, static_cast<uint64_t>(mid));
        int d = c.name ? strcmp(c.name, name) : -1;
        if (d == 0)
            return mid;
        if (d < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

} // namespace krto

namespace krto {

size_t utf8_seq_len(const unsigned char *p, size_t n)
{
    if (n == 0)
        return 0;
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; /* the second byte's range */
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; /* overlong */
        else if (c == 0xED)
            hi = 0x9F; /* surrogates */
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; /* beyond U+10FFFF */
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return len;
}

std::string utf8_valid(const char *s, size_t n)
{
    std::string out;
    out.reserve(n);
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        const size_t k = utf8_seq_len(p + i, n - i);
        if (k == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s + i, k);
            i += k;
        }
    }
    return out;
}

} // namespace krto

using namespace krto;

extern "C" void KRTobject_err_init(KRTinfo_err_t *err)
{
    if (!err)
        return;
    memset(err, 0, sizeof *err);
    err->end = err->text;
}

extern "C" int KRTobject_element_create(void *container, const char *name, void *root,
                                        KRTinfo_err_t *err)
{
    if (!container || !name)
        return -1;
    KRTobject_reflection_t *ref = descriptor_for(container, nullptr);
    if (!ref || !is_container(ref->kind) || !ref->create || !ref->obj)
        return -1;
    int idx = ref->create(container, name, root, err);
    if (idx < 0 || static_cast<uint64_t>(idx) >= ref->obj_cnt)
        return -1;
    void *e = element_at(container, ref, static_cast<uint64_t>(idx));
    if (!e)
        return -1;
    if (ref->private_) {
        if (ref->private_(container, name, idx, root) != 0)
            return -1;
    } else {
        KRTobject_name_set_fn nset = child(ref, static_cast<uint64_t>(idx)).name_set;
        if (nset && nset(e, name) != 0)
            return -1;
    }
    return idx;
}
