/*
 * The standard forms of the interface-keyed families: the name getter on an
 * element's descriptor, the key parser and test of the keyed alloc, the
 * interface-descriptor filter test and the interface-list test.
 */
#include "KRTinfo_object.h"

#include "KRTconfig.h"

#include <cstdlib>

namespace krt {

static_assert(sizeof(KRTconfig_iface_desc_t) == sizeof kEmptyIfaceDesc);

char *std_iface_name_get(const char *func, const void *element, uint64_t desc_offset, char *buf,
                         size_t size) noexcept
{
    const void *o = element;
    KRT_ARG_CHECK(func, o, nullptr);
    const auto *desc =
        reinterpret_cast<const KRTconfig_iface_desc_t *>(static_cast<const char *>(o) + desc_offset);
    if (KRTconfig_iface_stringize_desc(desc, KRTCONFIG_IFACE_FORM_CONFIG, buf, size) != 0) {
        trace(Trace::Debug, func, "KRTconfig_iface_stringize_desc failed for type = '%d'",
              static_cast<int>(desc->b[0]));
        return nullptr;
    }
    return buf;
}

bool iface_key_parse(const char *name, void *key, const char *func) noexcept
{
    KRTconfig_iface_desc_t d;
    KRTconfig_iface_desc_init(&d);
    if (KRTconfig_ifname_parse_desc_try(name, &d) != 0) {
        trace(Trace::Debug, func, "parse desc failed on dev '%s'", name);
        return false;
    }
    std::memcpy(key, &d, sizeof d);
    return true;
}

bool iface_desc_equal(const void *a, const void *b) noexcept
{
    return KRTconfig_iface_desc_cmp(static_cast<const KRTconfig_iface_desc_t *>(a),
                                    static_cast<const KRTconfig_iface_desc_t *>(b)) == 0;
}

int std_iface_filter_test(const char *func, void *filter, void *element, uint64_t desc_offset) noexcept
{
    KRT_ARG_CHECK(func, filter, 0);
    void *o = element;
    KRT_ARG_CHECK(func, o, 0);
    KRTinfo_iface_filter_t rec;
    std::memcpy(&rec, filter, sizeof rec);
    return KRTconfig_iface_is_filtered_object(
        reinterpret_cast<const KRTconfig_iface_desc_t *>(static_cast<const char *>(o) + desc_offset), rec.str);
}

int iface_list_test(const char *func, const char *list, const void *desc, size_t copy_size) noexcept
{
    if (!list || copy_size == 0)
        return 1;
    char stack_buf[512];
    char *copy = copy_size <= sizeof stack_buf ? stack_buf : static_cast<char *>(malloc(copy_size));
    if (!copy) {
        trace(Trace::Debug, func, "can't malloc memory");
        return 1;
    }
    const size_t len = strlen(list);
    str_store(copy, copy_size, list);
    if (len >= copy_size) {
        /* A cut name could name another interface: keep whole items only. */
        char *comma = strrchr(copy, ',');
        if (comma)
            *comma = '\0';
        else
            copy[0] = '\0';
        trace(Trace::Debug, func, "filter string cut to '%s'", copy);
    }
    const auto *want = static_cast<const KRTconfig_iface_desc_t *>(desc);
    int result = 1;
    KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(copy);
    while (!KRTconfig_iface_it_is_end(&it)) {
        KRTinfo_wd_send_alive(50); // a range can name thousands of interfaces
        const KRTconfig_iface_desc_t *if_desc = KRTconfig_iface_it_get(&it);
        if (!if_desc) {
            log_ptr_null(func, __LINE__, "if_desc");
            break;
        }
        if (KRTconfig_iface_desc_cmp(if_desc, want) == 0) {
            result = 0;
            break;
        }
        if (KRTconfig_iface_it_next(&it) != 0) {
            trace(Trace::Debug, func, "KRTconfig_iface_it_next failed");
            break;
        }
    }
    if (copy != stack_buf)
        free(copy);
    return result;
}

} // namespace krt
