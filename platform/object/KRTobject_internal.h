/*
 * KRTobject_internal.h - helpers the framework's sources share.
 *
 * Descriptor records and object headers are packed: every read goes
 * through memcpy into a local copy.
 */
#ifndef KRT_PLATFORM_KRTOBJECT_INTERNAL_H
#define KRT_PLATFORM_KRTOBJECT_INTERNAL_H

#include "KRTinfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

namespace krto {

inline uint32_t type_of(const void *o)
{
    uint32_t t;
    std::memcpy(&t, o, sizeof t);
    return t;
}

inline bool active(const void *o)
{
    return (static_cast<const uint8_t *>(o)[4] & KRTINFO_FLAG_ACTIVE) != 0;
}

inline void *ptr_at(const void *base, uint64_t off)
{
    void *p;
    std::memcpy(&p, static_cast<const char *>(base) + off, sizeof p);
    return p;
}

inline void ptr_put(void *base, uint64_t off, void *p)
{
    std::memcpy(static_cast<char *>(base) + off, &p, sizeof p);
}

inline void parent_put(void *o, void *parent)
{
    ptr_put(o, 5, parent);
}

inline KRTobject_reflection_obj_t child(const KRTobject_reflection_t *ref, uint64_t i)
{
    KRTobject_reflection_obj_t c;
    std::memcpy(&c, &ref->obj[i], sizeof c);
    return c;
}

inline KRTobject_reflection_attr_t attr(const KRTobject_reflection_t *ref, uint64_t i)
{
    KRTobject_reflection_attr_t a;
    std::memcpy(&a, &ref->attr[i], sizeof a);
    return a;
}

inline bool is_list(uint8_t kind)
{
    return kind == ANY_LIST || kind == SORTED_LIST;
}

inline bool is_container(uint8_t kind)
{
    return kind == ARRAY || is_list(kind);
}

/* Child i of a container: the embedded element of an ARRAY, the pointed-to
 * element of a list (NULL for an empty slot). */
inline void *element_at(void *o, const KRTobject_reflection_t *ref, uint64_t i)
{
    KRTobject_reflection_obj_t c = child(ref, i);
    char *base = static_cast<char *>(o);
    return ref->kind == ARRAY ? base + c.offset : ptr_at(base, c.offset);
}

/* ---- The walk (KRTobject_walk.cpp) ---------------------------------------- */

/* The descriptor of an object: its header type's, else the one its parent's
 * slot record names. */
KRTobject_reflection_t *descriptor_for(const void *o, KRTobject_reflection_t *fallback);

/* A name as a member table holds it: the member with that name, by binary
 * search over the sorted child table; -1 when none. */
long member_find(const KRTobject_reflection_t *ref, const char *name);

/* Value types through the platform libraries (KRTobject_values.cpp). Each
 * works on a value inside a packed record (copied in and out, never
 * dereferenced in place) of the size the attribute declares; false when
 * the size is not the value's own or the conversion fails. */
bool iface_stringize(const void *v, size_t size, char *buf, size_t n);
bool iface_parse(const char *s, void *v, size_t size);
bool iface_bswap(void *v, size_t size);
bool ip_stringize(const void *v, size_t size, char *buf, size_t n);
bool ip_parse(const char *s, void *v, size_t size);
bool ip_bswap(void *v, size_t size);
bool prefix_stringize(const void *v, size_t size, char *buf, size_t n);
bool prefix_parse(const char *s, void *v, size_t size);
bool prefix_bswap(void *v, size_t size);
bool mac_stringize(const void *v, size_t size, char *buf, size_t n);
bool mac_parse(const char *s, void *v, size_t size);

/* Lower-case hex of `size` bytes into buf (2*size+1 bytes). */
void hex_encode(const void *v, size_t size, char *buf);
/* Exactly 2*size hex digits into v; false otherwise (v untouched). */
bool hex_decode(const char *s, void *v, size_t size);

void reverse_bytes(void *p, size_t width);

/* ---- Values as the output shows them (KRTobject_text.cpp) ---------------- */

extern const unsigned char kEmptyIface[9];

inline bool int_size(size_t size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}
int64_t load_signed(const unsigned char *p, size_t size);
uint64_t load_unsigned(const unsigned char *p, size_t size);

/* A thread's buffer of at least `need` bytes (reused by the next call). */
char *scratch(size_t need);

bool has_attr_named(const KRTobject_reflection_t *ref, const char *name);

/* One value read from a record: what the JSON forms write. Str points into
 * the record, into `buf` or into the thread's scratch buffer, and holds `n`
 * bytes (not always terminated in the record: a text that fills its field). */
struct Value {
    enum Kind { Null, Bool, Int, Uint, Double, Str } kind = Null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const char *s = nullptr;
    size_t n = 0;
    char buf[128];
};

using Stringize = bool (*)(const void *, size_t, char *, size_t);

/* The value of `size` bytes at `p` of value type `type`, through the
 * attribute's own stringize when it has one. A one-byte text is a code
 * (a state letter or number): it is shown as its number. */
void attr_value(const unsigned char *p, uint8_t type, size_t size, KRTobject_attr_stringize_fn own, Value &v);
/* The length (1 to 4) of the well-formed UTF-8 sequence at p (n bytes
 * left), 0 when the bytes there are none (a stray continuation byte, an
 * overlong form, a surrogate, beyond U+10FFFF, cut short). */
size_t utf8_seq_len(const unsigned char *p, size_t n);
/* The n bytes at s with every byte that is not part of a well-formed UTF-8
 * sequence replaced by U+FFFD, so a JSON string made of it is valid text. */
std::string utf8_valid(const char *s, size_t n);

/* Hex text of the bytes (in the scratch buffer). */
void value_hex(const unsigned char *p, size_t size, Value &v);

/* ---- Serialisation with a container's filter ------------------------------ */

/* The JSON of `o` (KRTobject_json.cpp); `filter` and `test` select a
 * container's elements. NULL on failure. */
cJSON *json_of(const void *o, KRTobject_reflection_t *fallback, void *filter,
               KRTobject_filter_is_filtered_fn test);
/* The JSON text of `o` written directly (KRTobject_text.cpp) into *text (a
 * terminated malloc'd block, free() it; *len its length); false on failure. */
bool text_show(const void *o, KRTobject_reflection_t *fallback, void *filter, KRTobject_filter_is_filtered_fn test,
               bool pretty, char **text, size_t *len);

} // namespace krto

#endif
