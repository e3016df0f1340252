/*
 * JSON through cJSON: objects by their attribute tables, and back.
 *
 * Every value is read from and written to the packed record within the
 * size its attribute declares (and within the object's size). 64-bit
 * integers are written as raw number text, so no value is rounded through
 * a double on the way out.
 */
#include "KRTobject_engine.h"

#include "KRTobject.h"
#include "KRTobject_internal.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace krto {

namespace {

/* Set while KRTobject_json_fill_full builds a document that will be printed
 * and read back with cJSON_Parse, which turns every number into a double:
 * integers beyond 2^53 then go as decimal strings (the parser reads those
 * exactly), where show writes them as raw number text. */
thread_local bool g_for_parse = false;

// A double holds each integer exactly up to 2^53; 9007199254740993 (2^53 + 1) would come back as
// 9007199254740992. The tests against this limit use a strict comparison, so 2^53 itself still
// goes out as number text.
constexpr uint64_t kExactDouble = 1ULL << 53;

/* The mark of an inactive list element in a document to be read back. */
constexpr const char *kInactiveKey = "inactive";

// Values in the 32-bit range become ordinary cJSON numbers, wider ones become decimal text. With
// g_for_parse set, a magnitude above 2^53 is a quoted string, which item_signed reads back digit
// for digit.
cJSON *signed_item(int64_t v)
{
    if (v >= INT32_MIN && v <= INT32_MAX)
        return cJSON_CreateNumber(static_cast<double>(v));
    char t[32];
    snprintf(t, sizeof t, "%" PRId64, v);
    // Negating in unsigned arithmetic keeps INT64_MIN defined: 0 - 2^63 wraps to 2^63, whereas -v
    // would overflow the signed type.
    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (g_for_parse && mag > kExactDouble)
        return cJSON_CreateString(t);
    // A raw item is printed as it stands, without quotes, so the reader of the printed text sees a
    // number with all its digits.
    return cJSON_CreateRaw(t);
}

cJSON *unsigned_item(uint64_t v)
{
    if (v <= UINT32_MAX)
        return cJSON_CreateNumber(static_cast<double>(v));
    char t[32];
    snprintf(t, sizeof t, "%" PRIu64, v);
    if (g_for_parse && v > kExactDouble)
        return cJSON_CreateString(t);
    return cJSON_CreateRaw(t);
}

cJSON *hex_item(const unsigned char *p, size_t size)
{
    Value v;
    // value_hex leaves v.s in the thread's scratch buffer, which the next call reuses.
    // cJSON_CreateString copies the text, so the item does not depend on that buffer.
    value_hex(p, size, v);
    return cJSON_CreateString(v.s);
}

/* A string item of valid UTF-8 (see utf8_valid). */
cJSON *text_item(const char *s, size_t n)
{
    // The temporary string lives until the end of this statement, long enough for cJSON to take
    // its own copy.
    return cJSON_CreateString(utf8_valid(s, n).c_str());
}

// Turns one packed value into a new cJSON item that the caller owns; a null pointer means the
// allocation failed, while a value without a JSON form is a JSON null item. The kind set by
// attr_value picks the item, so a new Value kind needs a case here or it falls through to the text
// path.
cJSON *attr_item(const unsigned char *p, const KRTobject_reflection_attr_t &a)
{
    Value v;
    attr_value(p, a.type, a.size, a.stringize, v);
    switch (v.kind) {
    case Value::Null: return cJSON_CreateNull();
    case Value::Bool: return cJSON_CreateBool(v.b);
    case Value::Int: return signed_item(v.i);
    case Value::Uint: return unsigned_item(v.u);
    case Value::Double: return cJSON_CreateNumber(v.d);
    case Value::Str: break;
    }
    // A text that fills its field has no terminator in the record: n bytes.
    return text_item(v.s, v.n);
}

} // namespace

/* Adds the attributes, members and (for a type with neither) the raw
 * payload of `o` to the object `out`. */
bool fill_object(const void *o, const KRTobject_reflection_t *ref, uint64_t size, cJSON *out);

namespace {

// Builds the array for the container's elements and hands it to the caller, or returns null after
// freeing what was built. The filter reaches only this container's direct elements: nested
// containers are written through fill_object or json_of with no filter.
cJSON *container_array(const void *o, const KRTobject_reflection_t *ref, void *filter,
                       KRTobject_filter_is_filtered_fn test)
{
    cJSON *arr = cJSON_CreateArray();
    if (!arr)
        return nullptr;
    if (!ref->obj)
        return arr;
    // Child record 0 serves as the template for all elements: its ref is the fallback descriptor
    // and its name_get supplies the names.
    KRTobject_reflection_obj_t first = child(ref, 0);
    /* Elements mostly share one descriptor: look at its table once. */
    const KRTobject_reflection_t *last = nullptr;
    uint32_t last_type = 0;
    uint64_t size = 0;
    bool own_name = false, own_idx = false;
    /* A document to be read back keeps the inactive elements of a list too
     * (they hold their key and are reused before empty slots), marked. */
    const bool keep_inactive = g_for_parse && ref->kind != ARRAY;
    for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
        void *e = element_at(const_cast<void *>(o), ref, i);
        if (!e || (!active(e) && !keep_inactive))
            continue;
        // Only a result of exactly 1 leaves the element out; any other result keeps it.
        if (test && test(filter, e) == 1)
            continue;
        // The cached descriptor, size and name flags belong to last_type, so they must be
        // refreshed together when an element of another type turns up. Otherwise its bytes would
        // be read through the wrong attribute table.
        if (!last || type_of(e) != last_type) {
            last_type = type_of(e);
            last = descriptor_for(e, first.ref);
            size = KRTobject_type_size_get(last_type);
            own_name = last && has_attr_named(last, "name");
            own_idx = last && has_attr_named(last, "idx");
        }
        cJSON *el = cJSON_CreateObject();
        // The new element is not attached to the array yet, so it needs its own delete;
        // cJSON_Delete accepts a null pointer.
        if (!el || !last) {
            cJSON_Delete(el);
            cJSON_Delete(arr);
            return nullptr;
        }
        // Attaching before filling passes ownership to the array, so a later failure needs to
        // delete only the array.
        cJSON_AddItemToArray(arr, el);
        /* An attribute of that name wins: no key twice in one object. */
        if (!own_name) {
            const char *n = first.name_get ? first.name_get(e) : nullptr;
            cJSON_AddItemToObject(el, "name", text_item(n ? n : "", n ? strlen(n) : 0));
        }
        // Skipped inactive elements shift the positions in the output. With slots 0 and 3 in use,
        // slot 3 is the second entry, and only its idx of 3 lets parse_container put it back in
        // place.
        if (ref->kind == ARRAY && !own_idx)
            cJSON_AddItemToObject(el, "idx", cJSON_CreateNumber(static_cast<double>(i)));
        // An inactive element gets this far only in a list written for reading back. If the type
        // has an attribute called "inactive", that attribute keeps the key and no mark is written.
        if (!active(e) && !has_attr_named(last, kInactiveKey))
            cJSON_AddItemToObject(el, kInactiveKey, cJSON_CreateTrue());
        if (!fill_object(e, last, size, el)) {
            cJSON_Delete(arr);
            return nullptr;
        }
    }
    return arr;
}

} // namespace

// Returns false on the first item that cannot be built and leaves the keys added so far in `out`,
// which stays the caller's to delete. A size of 0 switches the bounds check on attributes off and
// suppresses the raw payload.
bool fill_object(const void *o, const KRTobject_reflection_t *ref, uint64_t size, cJSON *out)
{
    const unsigned char *base = static_cast<const unsigned char *>(o);
    if (is_container(ref->kind)) {
        cJSON *arr = container_array(o, ref, nullptr, nullptr);
        if (!arr)
            return false;
        // Here the container has to fit inside an object, so its array goes under "elements";
        // json_of returns the bare array instead. parse_into accepts both forms.
        cJSON_AddItemToObject(out, "elements", arr);
        return true;
    }
    for (uint64_t i = 0; ref->attr && i < ref->attr_cnt; ++i) {
        KRTobject_reflection_attr_t a = attr(ref, i);
        if (!a.name)
            continue;
        cJSON *item;
        // An attribute must lie wholly between the header and the end of the record. In a 40-byte
        // record, offset 36 with size 8 ends at 44 and is shown as null.
        if (a.size == 0 || (size && (a.offset < KRTINFO_HDR_SIZE || a.offset + a.size > size)))
            item = cJSON_CreateNull(); // a declaration outside the record: never read
        else
            item = attr_item(base + a.offset, a);
        if (!item)
            return false;
        cJSON_AddItemToObject(out, a.name, item);
    }
    if (ref->kind == MAP && ref->obj) {
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            KRTobject_reflection_obj_t c = child(ref, i);
            if (!c.name || !c.ref)
                continue;
            // Map members are embedded in the record at their offset, not pointed to. A member
            // that is a container appears as a bare array under its name.
            cJSON *m = json_of(base + c.offset, c.ref, nullptr, nullptr);
            if (!m)
                return false;
            cJSON_AddItemToObject(out, c.name, m);
        }
    }
    // A type that declares nothing to show still gets its payload out as hex, two digits per byte
    // after the header: four payload bytes give eight digits. parse_into repeats this condition,
    // so the two must change together.
    if (ref->attr_cnt == 0 && (ref->kind == OBJECT || ref->obj_cnt == 0) && size > KRTINFO_HDR_SIZE) {
        cJSON *raw = hex_item(base + KRTINFO_HDR_SIZE, size - KRTINFO_HDR_SIZE);
        if (!raw)
            return false;
        cJSON_AddItemToObject(out, "raw", raw);
    }
    return true;
}

// The object's own header type picks the descriptor first and `fallback` serves when that gives
// none; with neither, the result is null. The filter and test matter only when `o` itself is a
// container.
cJSON *json_of(const void *o, KRTobject_reflection_t *fallback, void *filter,
               KRTobject_filter_is_filtered_fn test)
{
    KRTobject_reflection_t *ref = descriptor_for(o, fallback);
    if (!ref)
        return nullptr;
    if (is_container(ref->kind))
        return container_array(o, ref, filter, test);
    cJSON *obj = cJSON_CreateObject();
    if (obj && !fill_object(o, ref, KRTobject_type_size_get(type_of(o)), obj)) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

/* ---- Parse ------------------------------------------------------------------ */

namespace {

// Reads an integer from a number, a raw item or a decimal string; anything else, a null item
// included, gives false and leaves v alone.
bool item_signed(const cJSON *it, int64_t &v)
{
    const char *text = nullptr;
    if (cJSON_IsRaw(it) || cJSON_IsString(it)) {
        text = it->valuestring;
    } else if (cJSON_IsNumber(it)) {
        double d = it->valuedouble;
        // Fractions and NaN fail the floor comparison. The upper bound is exclusive because 2^63
        // is a valid double but one more than the largest int64_t, and casting it would be
        // undefined.
        if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return false;
        v = static_cast<int64_t>(d);
        return true;
    }
    if (!text || !*text)
        return false;
    // strtoll sets errno only on failure, so it is cleared first. Overflow is then caught by errno
    // and trailing characters, as in "12x", by *end.
    errno = 0;
    char *end;
    long long r = strtoll(text, &end, 10);
    if (errno || *end)
        return false;
    v = r;
    return true;
}

bool item_unsigned(const cJSON *it, uint64_t &v)
{
    const char *text = nullptr;
    if (cJSON_IsRaw(it) || cJSON_IsString(it)) {
        text = it->valuestring;
    } else if (cJSON_IsNumber(it)) {
        double d = it->valuedouble;
        if (d != std::floor(d) || d < 0 || d >= 18446744073709551616.0)
            return false;
        v = static_cast<uint64_t>(d);
        return true;
    }
    // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, so text
    // that starts with one is refused beforehand.
    if (!text || !*text || *text == '-')
        return false;
    errno = 0;
    char *end;
    unsigned long long r = strtoull(text, &end, 10);
    if (errno || *end)
        return false;
    v = r;
    return true;
}

// Stores v in the declared width, or returns false with the field untouched when it does not fit:
// 200 is refused for one byte, whose limit is 127. memcpy is used because packed fields may be
// unaligned.
bool store_signed(unsigned char *p, size_t size, int64_t v)
{
    switch (size) {
    case 1: if (v < INT8_MIN || v > INT8_MAX) return false; { int8_t x = static_cast<int8_t>(v); memcpy(p, &x, 1); } return true;
    case 2: if (v < INT16_MIN || v > INT16_MAX) return false; { int16_t x = static_cast<int16_t>(v); memcpy(p, &x, 2); } return true;
    case 4: if (v < INT32_MIN || v > INT32_MAX) return false; { int32_t x = static_cast<int32_t>(v); memcpy(p, &x, 4); } return true;
    case 8: memcpy(p, &v, 8); return true;
    default: return false;
    }
}

bool store_unsigned(unsigned char *p, size_t size, uint64_t v)
{
    // The bits above the field must be zero: for one byte, 256 >> 8 is 1 and is refused, while 255
    // >> 8 is 0 and passes. Eight bytes skip the test because shifting a 64-bit value by 64 is
    // undefined.
    if (size < 8 && v >> (8 * size))
        return false;
    switch (size) {
    case 1: p[0] = static_cast<unsigned char>(v); return true;
    case 2: { uint16_t x = static_cast<uint16_t>(v); memcpy(p, &x, 2); } return true;
    case 4: { uint32_t x = static_cast<uint32_t>(v); memcpy(p, &x, 4); } return true;
    case 8: memcpy(p, &v, 8); return true;
    default: return false;
    }
}

const char *item_text(const cJSON *it)
{
    return cJSON_IsString(it) ? it->valuestring : nullptr;
}

using Parse = bool (*)(const char *, void *, size_t);

// Tries the type's own notation first and then plain hex of exactly the field's size, so a value
// given as its bytes is accepted too.
bool platform_parse(Parse fn, const cJSON *it, unsigned char *p, size_t size)
{
    const char *s = item_text(it);
    if (!s)
        return false;
    return fn(s, p, size) || hex_decode(s, p, size);
}

// Writes one JSON value into the packed field, the counterpart of attr_item. A false result makes
// parse_into give up on the whole document.
bool parse_attr(unsigned char *p, const KRTobject_reflection_attr_t &a, const cJSON *it)
{
    const size_t size = a.size;
    // The attribute's own parser takes precedence but sees only strings, and reports success as 0.
    // Other JSON kinds go on to the handling by type below.
    if (a.parse && cJSON_IsString(it))
        return a.parse(it->valuestring, p, size) == 0;
    switch (a.type) {
    case ATTR_STRING:
    case ATTR_TEXT: {
        uint64_t code;
        if (size == 1 && cJSON_IsNumber(it)) // a one-byte code goes out as its number
            return item_unsigned(it, code) && store_unsigned(p, 1, code);
        const char *s = item_text(it);
        if (!s)
            return false;
        /* Up to the whole field, as it was shown: a text that filled its
         * field without a terminator comes back the same. */
        size_t len = strnlen(s, size);
        // Clearing the whole field first removes what the old text left behind: "abc" in an 8-byte
        // field is followed by five zero bytes.
        memset(p, 0, size);
        memcpy(p, s, len);
        return true;
    }
    case ATTR_INT:
    case ATTR_INT64:
    case ATTR_ENUM: {
        // A width that no integer type has is carried as hex of the whole field instead of a
        // number.
        if (!int_size(size))
            return hex_decode(item_text(it), p, size);
        int64_t v;
        return item_signed(it, v) && store_signed(p, size, v);
    }
    case ATTR_UINT64:
    case ATTR_UINT:
    case ATTR_UINT16:
    case ATTR_UINT8:
    case ATTR_PORT:
    case ATTR_NTP_TIME: {
        if (!int_size(size))
            return hex_decode(item_text(it), p, size);
        uint64_t v;
        return item_unsigned(it, v) && store_unsigned(p, size, v);
    }
    case ATTR_BOOL:
        // Only JSON true and false are accepted; the numbers 0 and 1 are refused.
        if (!cJSON_IsBool(it) || size == 0)
            return false;
        memset(p, 0, size);
        p[0] = cJSON_IsTrue(it) ? 1 : 0; // host order: the low byte first
        return true;
    case ATTR_DOUBLE:
        // JSON has no NaN and cJSON prints one as null, so null is read back as NaN in the width
        // of the field.
        if (cJSON_IsNull(it)) {
            double n = NAN;
            if (size == 8) { memcpy(p, &n, 8); return true; }
            if (size == 4) { float f = NAN; memcpy(p, &f, 4); return true; }
            return false;
        }
        if (!cJSON_IsNumber(it))
            return hex_decode(item_text(it), p, size);
        if (size == 8) { double d = it->valuedouble; memcpy(p, &d, 8); return true; }
        if (size == 4) { float f = static_cast<float>(it->valuedouble); memcpy(p, &f, 4); return true; }
        return false;
    case ATTR_IFACE_DESC: {
        const char *s = item_text(it);
        // An empty string is stored as the fixed kEmptyIface bytes without calling iface_parse,
        // and only when the field has exactly that size.
        if (s && !*s && size == sizeof kEmptyIface) {
            memcpy(p, kEmptyIface, size);
            return true;
        }
        return platform_parse(iface_parse, it, p, size);
    }
    case ATTR_IP_ADDRESS:
        return platform_parse(ip_parse, it, p, size);
    case ATTR_IP_PREFIX:
        return platform_parse(prefix_parse, it, p, size);
    case ATTR_MAC_ADDRESS:
        return platform_parse(mac_parse, it, p, size);
    case ATTR_DATE_TIME: {
        const char *s = item_text(it);
        if (!s)
            return false;
        if (size == sizeof(struct tm)) {
            // Starts zeroed because strptime sets only the fields its format names; the rest would
            // otherwise be copied into the record undefined.
            struct tm t{};
            const char *end = strptime(s, "%Y-%m-%d %H:%M:%S", &t);
            // The text must be used up completely, so a date followed by other characters is not
            // taken as a date and is tried as hex.
            if (end && !*end) {
                memcpy(p, &t, sizeof t);
                return true;
            }
        }
        return hex_decode(s, p, size);
    }
    default:
        return hex_decode(item_text(it), p, size);
    }
}

// Declared ahead because parse_container and parse_into call each other, down through nested
// containers and members. `root` is handed along unchanged for KRTobject_element_create.
int parse_into(void *o, const KRTobject_reflection_t *ref, const cJSON *json, void *root);

// Adds or updates the elements named in the array; elements it does not mention are not removed.
// It stops with -1 at the first bad element, and those handled before it stay as they are. A
// missing array (null) also gives -1.
int parse_container(void *o, const KRTobject_reflection_t *ref, const cJSON *arr, void *root)
{
    if (!cJSON_IsArray(arr))
        return -1;
    // Without slots, only an empty array can be satisfied.
    if (!ref->obj || ref->obj_cnt == 0)
        return cJSON_GetArraySize(arr) == 0 ? 0 : -1;
    KRTobject_reflection_obj_t first = child(ref, 0);
    std::vector<void *> inactive;
    const cJSON *el;
    cJSON_ArrayForEach(el, arr)
    {
        if (!cJSON_IsObject(el))
            return -1;
        void *e = nullptr;
        const char *name = item_text(cJSON_GetObjectItemCaseSensitive(el, "name"));
        /* An array whose container creates its elements (keyed records, like
         * numbered queues) is rebuilt through its create, by name: what the
         * create stores is no attribute. */
        if (ref->kind == ARRAY && ref->create && name) {
            KRTinfo_err_t err;
            KRTobject_err_init(&err);
            int idx = KRTobject_element_create(o, name, root, &err);
            if (idx < 0)
                return -1;
            e = element_at(o, ref, static_cast<uint64_t>(idx));
        } else if (ref->kind == ARRAY) {
            uint64_t idx;
            // Without a create, the slot number is the only link to the element, so a missing,
            // negative, fractional or too large idx is an error. With obj_cnt 8, the valid values
            // are 0 to 7.
            if (!item_unsigned(cJSON_GetObjectItemCaseSensitive(el, "idx"), idx) || idx >= ref->obj_cnt)
                return -1;
            e = element_at(o, ref, idx);
            static_cast<uint8_t *>(e)[4] |= KRTINFO_FLAG_ACTIVE; // it was shown: it was in use
        } else {
            // List elements are found by name alone. The slot is whatever index the create
            // returns, so it may differ from the one the element had when it was written.
            if (!name)
                return -1;
            KRTinfo_err_t err;
            KRTobject_err_init(&err);
            int idx = KRTobject_element_create(o, name, root, &err);
            if (idx < 0)
                return -1;
            e = element_at(o, ref, static_cast<uint64_t>(idx));
        }
        KRTobject_reflection_t *er = descriptor_for(e, first.ref);
        if (!e || !er || parse_into(e, er, el, root) != 0)
            return -1;
        // Elements are only collected here and stay active while the rest are created. The key
        // counts as the mark only if the type has no attribute of that name, matching the test in
        // container_array.
        if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(el, kInactiveKey)) && !has_attr_named(er, kInactiveKey))
            inactive.push_back(e);
    }
    /* Only now: a create reuses an inactive element before an empty slot. */
    for (void *e : inactive)
        static_cast<uint8_t *>(e)[4] &= static_cast<uint8_t>(~KRTINFO_FLAG_ACTIVE);
    return 0;
}

// Fills an existing object in place from its JSON. It returns -1 at the first value that does not
// fit, without undoing the values already written, so a failed call can leave the object partly
// updated.
int parse_into(void *o, const KRTobject_reflection_t *ref, const cJSON *json, void *root)
{
    if (is_container(ref->kind)) {
        const cJSON *arr = cJSON_IsArray(json) ? json : cJSON_GetObjectItemCaseSensitive(json, "elements");
        return parse_container(o, ref, arr, root);
    }
    if (!cJSON_IsObject(json))
        return -1;
    unsigned char *base = static_cast<unsigned char *>(o);
    const uint64_t size = KRTobject_type_size_get(type_of(o));
    for (uint64_t i = 0; ref->attr && i < ref->attr_cnt; ++i) {
        KRTobject_reflection_attr_t a = attr(ref, i);
        if (!a.name)
            continue;
        const cJSON *it = cJSON_GetObjectItemCaseSensitive(json, a.name);
        if (!it)
            continue; // an absent key leaves the value as the init made it
        // These are the attributes that fill_object writes as null; skipping them keeps its output
        // readable and avoids a write outside the record.
        if (a.size == 0 || (size && (a.offset < KRTINFO_HDR_SIZE || a.offset + a.size > size)))
            continue;
        if (!parse_attr(base + a.offset, a, it))
            return -1;
    }
    if (ref->kind == MAP && ref->obj) {
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            KRTobject_reflection_obj_t c = child(ref, i);
            if (!c.name || !c.ref)
                continue;
            // Members live inside this record, so nothing is created for them: a present key is
            // parsed in place and an absent one leaves the member as it was.
            const cJSON *m = cJSON_GetObjectItemCaseSensitive(json, c.name);
            if (!m)
                continue;
            KRTobject_reflection_t *mr = descriptor_for(base + c.offset, c.ref);
            if (parse_into(base + c.offset, mr, m, root) != 0)
                return -1;
        }
    }
    const cJSON *raw = cJSON_GetObjectItemCaseSensitive(json, "raw");
    // Accepted under the condition fill_object uses to write it, and ignored otherwise. The hex
    // must cover the payload exactly, so a shorter or longer string fails.
    if (raw && ref->attr_cnt == 0 && (ref->kind == OBJECT || ref->obj_cnt == 0) && size > KRTINFO_HDR_SIZE) {
        if (!hex_decode(item_text(raw), base + KRTINFO_HDR_SIZE, size - KRTINFO_HDR_SIZE))
            return -1;
    }
    return 0;
}

} // namespace

} // namespace krto

using namespace krto;

// The caller owns the returned tree and frees it with cJSON_Delete. A container gives an array,
// any other type an object; null means no object, no descriptor or a failed build.
extern "C" cJSON *KRTobject_json_create(const void *o)
{
    return o ? json_of(o, nullptr, nullptr, nullptr) : nullptr;
}

// Adds to an object the caller already owns, and on failure may leave some keys in it. Only level
// 0 and flags 0 are accepted, and `reference` is used just to check that the types match; its
// values play no part.
extern "C" int KRTobject_json_fill_full(const void *o, const void *reference, int level, cJSON *json,
                                        int flags)
{
    if (!o || !cJSON_IsObject(json) || level != 0 || flags != 0)
        return -1;
    if (reference && type_of(reference) != type_of(o))
        return -1;
    KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
    if (!ref)
        return -1;
    // The destructor clears the flag on return, after fill_object has run. A flag left set would
    // make later output on this thread include inactive list elements and quote large integers.
    struct ForParse {
        ForParse() { g_for_parse = true; }
        ~ForParse() { g_for_parse = false; }
    } for_parse;
    return fill_object(o, ref, KRTobject_type_size_get(type_of(o)), json) ? 0 : -1;
}

// The descriptor must come from the object's own header type, as there is no fallback here, so `o`
// has to be initialised beforehand. Returns 0 on success and -1 otherwise.
extern "C" int KRTobject_json_parse(void *o, const cJSON *json, void *root)
{
    if (!o || !json)
        return -1;
    KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
    if (!ref)
        return -1;
    return parse_into(o, ref, json, root);
}
