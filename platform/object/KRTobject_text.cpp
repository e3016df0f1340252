/*
 * Values as the output shows them, the host's views of records that carry
 * no attributes, and the JSON text written straight from the records.
 *
 * The text writer is what a host prints: it walks the records once and
 * appends to one buffer, with no tree in between. The cJSON forms
 * (KRTobject_json.cpp) stay for the documents a host stores and parses;
 * both read every value through attr_value, so they show the same text.
 */
#include "KRTobject_engine.h"

#include "KRTobject.h"
#include "KRTobject_internal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace krto {

const unsigned char kEmptyIface[9] = {0xFF, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00};

char *scratch(size_t need)
{
    static thread_local std::vector<char> buf;
    if (buf.size() < need)
        buf.resize(need);
    return buf.data();
}

bool has_attr_named(const KRTobject_reflection_t *ref, const char *name)
{
    for (uint64_t i = 0; ref->attr && i < ref->attr_cnt; ++i) {
        KRTobject_reflection_attr_t a = attr(ref, i);
        if (a.name && strcmp(a.name, name) == 0)
            return true;
    }
    return false;
}

int64_t load_signed(const unsigned char *p, size_t size)
{
    switch (size) {
    case 1: { int8_t v; memcpy(&v, p, 1); return v; }
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
    }
}

uint64_t load_unsigned(const unsigned char *p, size_t size)
{
    switch (size) {
    case 1: return p[0];
    case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: { uint64_t v; memcpy(&v, p, 8); return v; }
    }
}

void value_hex(const unsigned char *p, size_t size, Value &v)
{
    char *buf = scratch(2 * size + 1);
    hex_encode(p, size, buf);
    v.kind = Value::Str;
    v.s = buf;
    v.n = 2 * size;
}

namespace {

void str_value(const char *s, Value &v)
{
    v.kind = Value::Str;
    v.s = s;
    v.n = strlen(s);
}

/* Interface descriptors repeat (every neighbour of one port): the last one
 * stringized is kept. */
struct IfaceMemo {
    unsigned char key[9];
    bool valid = false;
    char text[128];
};

void platform_value(Stringize fn, const unsigned char *p, size_t size, Value &v)
{
    if (fn(p, size, v.buf, sizeof v.buf))
        return str_value(v.buf, v);
    value_hex(p, size, v); // still exact: the parser reads hex back
}

void iface_value(const unsigned char *p, size_t size, Value &v)
{
    if (size == sizeof kEmptyIface && memcmp(p, kEmptyIface, size) == 0)
        return str_value("", v);
    static thread_local IfaceMemo memo;
    if (size == sizeof memo.key && memo.valid && memcmp(memo.key, p, size) == 0)
        return str_value(memo.text, v);
    if (!iface_stringize(p, size, v.buf, sizeof v.buf))
        return value_hex(p, size, v);
    if (size == sizeof memo.key) {
        memcpy(memo.key, p, size);
        memcpy(memo.text, v.buf, sizeof memo.text);
        memo.valid = true;
    }
    str_value(v.buf, v);
}

} // namespace

void attr_value(const unsigned char *p, uint8_t type, size_t size, KRTobject_attr_stringize_fn own, Value &v)
{
    if (own) {
        size_t n = 4 * size + 256;
        char *buf = scratch(n);
        if (own(p, size, buf, n)) {
            buf[n - 1] = '\0';
            return str_value(buf, v);
        }
    }
    switch (type) {
    case ATTR_STRING:
    case ATTR_TEXT:
        if (size == 1) {
            v.kind = Value::Uint;
            v.u = p[0];
            return;
        }
        v.kind = Value::Str;
        v.s = reinterpret_cast<const char *>(p);
        v.n = strnlen(v.s, size);
        return;
    case ATTR_INT:
    case ATTR_INT64:
    case ATTR_ENUM:
        if (!int_size(size))
            return value_hex(p, size, v);
        v.kind = Value::Int;
        v.i = load_signed(p, size);
        return;
    case ATTR_UINT64:
    case ATTR_UINT:
    case ATTR_UINT16:
    case ATTR_UINT8:
    case ATTR_PORT:
    case ATTR_NTP_TIME:
        if (!int_size(size))
            return value_hex(p, size, v);
        v.kind = Value::Uint;
        v.u = load_unsigned(p, size);
        return;
    case ATTR_BOOL:
        v.kind = Value::Bool;
        for (size_t i = 0; i < size; ++i)
            v.b = v.b || p[i];
        return;
    case ATTR_DOUBLE:
        if (size == 8) {
            memcpy(&v.d, p, 8);
        } else if (size == 4) {
            float f;
            memcpy(&f, p, 4);
            v.d = f;
        } else {
            return value_hex(p, size, v);
        }
        v.kind = std::isfinite(v.d) ? Value::Double : Value::Null;
        return;
    case ATTR_IFACE_DESC:
        return iface_value(p, size, v);
    case ATTR_IP_ADDRESS:
        return platform_value(ip_stringize, p, size, v);
    case ATTR_IP_PREFIX:
        return platform_value(prefix_stringize, p, size, v);
    case ATTR_MAC_ADDRESS:
        return platform_value(mac_stringize, p, size, v);
    case ATTR_DATE_TIME:
        if (size == sizeof(struct tm)) {
            struct tm t;
            memcpy(&t, p, sizeof t);
            t.tm_zone = nullptr; // a pointer of another process: never followed
            if (strftime(v.buf, sizeof v.buf, "%Y-%m-%d %H:%M:%S", &t) > 0)
                return str_value(v.buf, v);
        }
        return value_hex(p, size, v);
    default:
        return value_hex(p, size, v);
    }
}

/* ---- Views ------------------------------------------------------------------ */

namespace {

struct View {
    const KRTobject_view_field_t *fields;
    size_t n;
};

std::unordered_map<uint32_t, View> &views()
{
    static std::unordered_map<uint32_t, View> v;
    return v;
}

} // namespace

} // namespace krto

using namespace krto;

extern "C" int KRTobject_view_register(uint32_t type, const KRTobject_view_field_t *fields, size_t n)
{
    if (!fields || n == 0)
        return -1;
    for (size_t i = 0; i < n; ++i)
        if (!fields[i].name || (fields[i].count > 1 && fields[i].stride == 0 && !fields[i].sub))
            return -1;
    views()[type] = View{fields, n};
    return 0;
}

extern "C" void KRTobject_view_unregister(uint32_t type)
{
    views().erase(type);
}

/* ---- The text writer ------------------------------------------------------------ */

namespace krto {

namespace {

/* The output text: one malloc'd block grown with realloc (a large block is
 * moved by remapping its pages, not copied) and handed to the caller as it
 * is. After a failed allocation it keeps what it has and reports failed(). */
class Out {
public:
    Out()
    {
        p_ = static_cast<char *>(malloc(kFirst));
        cap_ = p_ ? kFirst : 0;
        failed_ = !p_;
    }
    ~Out() { free(p_); }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    Out &operator+=(char c)
    {
        if (n_ + 1 < cap_ || room(1))
            p_[n_++] = c;
        return *this;
    }
    Out &operator+=(const char *s) { return append(s, strlen(s)); }
    Out &append(const char *s, size_t k)
    {
        if (n_ + k < cap_ || room(k)) {
            memcpy(p_ + n_, s, k);
            n_ += k;
        }
        return *this;
    }
    Out &append(size_t k, char c)
    {
        if (n_ + k < cap_ || room(k)) {
            memset(p_ + n_, c, k);
            n_ += k;
        }
        return *this;
    }
    bool failed() const { return failed_; }
    const char *data() const { return p_ ? p_ : ""; }
    size_t size() const { return n_; }
    /* The terminated text, now the caller's to free(); NULL after a failure. */
    char *release(size_t *len)
    {
        if (failed_ || !p_)
            return nullptr;
        p_[n_] = '\0'; // room for it is always kept
        char *t = p_;
        if (len)
            *len = n_;
        p_ = nullptr;
        cap_ = n_ = 0;
        return t;
    }

private:
    static constexpr size_t kFirst = 1 << 16;
    bool room(size_t k)
    {
        if (failed_)
            return false;
        size_t cap = cap_;
        while (n_ + k >= cap) {
            if (cap > SIZE_MAX / 2) {
                failed_ = true;
                return false;
            }
            cap *= 2;
        }
        char *q = static_cast<char *>(realloc(p_, cap));
        if (!q) {
            failed_ = true;
            return false;
        }
        p_ = q;
        cap_ = cap;
        return true;
    }
    char *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
    bool failed_ = false;
};

/* Whether none of eight bytes needs an escape in a JSON string: none below
 * 0x20, none from 0x80 up (checked as UTF-8), no quote, no backslash. */
inline bool plain8(const char *s)
{
    constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
    uint64_t w;
    memcpy(&w, s, sizeof w);
    const uint64_t quote = w ^ (k01 * '"'), bslash = w ^ (k01 * '\\');
    const uint64_t low = (w - k01 * 0x20) & ~w;
    return ((low | ((quote - k01) & ~quote) | ((bslash - k01) & ~bslash) | w) & k80) == 0;
}

class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    Out &text() { return out_; }

    void open(char c)
    {
        out_ += c;
        ++depth_;
        first_ = true;
    }
    void close(char c)
    {
        --depth_;
        if (!first_)
            newline();
        out_ += c;
        first_ = false;
    }
    /* Before a value in an array, or before a key. */
    void item()
    {
        if (!first_)
            out_ += ',';
        newline();
        first_ = false;
    }
    void key(const char *k)
    {
        item();
        string(k, strlen(k));
        out_ += pretty_ ? ": " : ":";
    }
    void string(const char *s, size_t n)
    {
        out_ += '"';
        size_t run = 0; // bytes that need no escape are copied in runs
        size_t i = 0;
        while (i < n) {
            if (n - i >= 8 && plain8(s + i)) {
                i += 8;
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                /* Text from outside (a user name) need not be UTF-8: a byte
                 * outside a well-formed sequence becomes U+FFFD. */
                const size_t k = utf8_seq_len(reinterpret_cast<const unsigned char *>(s) + i, n - i);
                if (k > 0) {
                    i += k;
                    continue;
                }
                out_.append(s + run, i - run);
                run = ++i;
                out_ += "\\ufffd";
                continue;
            }
            if (c >= 0x20 && c != '"' && c != '\\') {
                ++i;
                continue;
            }
            out_.append(s + run, i - run);
            run = ++i;
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\t': out_ += "\\t"; break;
            case '\r': out_ += "\\r"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            default: {
                char u[8];
                snprintf(u, sizeof u, "\\u%04x", c);
                out_ += u;
            }
            }
        }
        out_.append(s + run, n - run);
        out_ += '"';
    }
    template <typename T> void number(T v)
    {
        char b[32];
        auto r = std::to_chars(b, b + sizeof b, v);
        out_.append(b, static_cast<size_t>(r.ptr - b));
    }
    void value(const Value &v)
    {
        switch (v.kind) {
        case Value::Null: out_ += "null"; break;
        case Value::Bool: out_ += v.b ? "true" : "false"; break;
        case Value::Int: number(v.i); break;
        case Value::Uint: number(v.u); break;
        case Value::Double: number(v.d); break;
        case Value::Str: string(v.s, v.n); break;
        }
    }
    void raw(const char *s) { out_ += s; }

private:
    void newline()
    {
        if (!pretty_)
            return;
        out_ += '\n';
        out_.append(2 * static_cast<size_t>(depth_), ' ');
    }

    Out out_;
    bool pretty_;
    int depth_ = 0;
    bool first_ = true;
};

bool in_record(uint64_t off, uint64_t width, uint64_t size)
{
    return width && off >= KRTINFO_HDR_SIZE && (size == 0 || off + width <= size);
}

bool all_zero(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

void view_fields(Writer &w, const unsigned char *base, uint64_t size, const KRTobject_view_field_t *f, size_t n,
                 uint64_t at);

/* One field at `at` + its offset: a value, a group of fields shown in
 * line, an array of values, or an array of entries (all-zero entries left
 * out, each with its "index"). */
void view_field(Writer &w, const unsigned char *base, uint64_t size, const KRTobject_view_field_t &f, uint64_t at)
{
    const uint64_t off = at + f.offset;
    if (f.sub && f.count == 0)
        return view_fields(w, base, size, f.sub, f.sub_n, off);
    w.key(f.name);
    if (!f.sub && f.count <= 1) {
        if (!in_record(off, f.width, size))
            return w.raw("null");
        Value v;
        attr_value(base + off, f.type, f.width, nullptr, v);
        return w.value(v);
    }
    const uint64_t stride = f.stride ? f.stride : f.width;
    w.open('[');
    for (uint32_t i = 0; i < f.count; ++i) {
        const uint64_t e = off + i * stride;
        if (!f.sub) {
            w.item();
            Value v;
            if (in_record(e, f.width, size)) {
                attr_value(base + e, f.type, f.width, nullptr, v);
                w.value(v);
            } else {
                w.raw("null");
            }
            continue;
        }
        bool zero = true;
        for (size_t k = 0; zero && k < f.sub_n; ++k) {
            const uint64_t so = e + f.sub[k].offset;
            const uint64_t sw = f.sub[k].width * (f.sub[k].count > 1 ? f.sub[k].count : 1);
            zero = !in_record(so, sw, size) || all_zero(base + so, sw);
        }
        if (zero)
            continue;
        w.item();
        w.open('{');
        w.key("index");
        w.number(i);
        view_fields(w, base, size, f.sub, f.sub_n, e);
        w.close('}');
    }
    w.close(']');
}

void view_fields(Writer &w, const unsigned char *base, uint64_t size, const KRTobject_view_field_t *f, size_t n,
                 uint64_t at)
{
    for (size_t i = 0; i < n; ++i)
        view_field(w, base, size, f[i], at);
}

struct Filter {
    void *record;
    KRTobject_filter_is_filtered_fn test;
};

void text_of(Writer &w, const void *o, const KRTobject_reflection_t *fallback, const Filter &flt);
void text_container(Writer &w, const void *o, const KRTobject_reflection_t *ref, const Filter &flt);

void text_fields(Writer &w, const void *o, const KRTobject_reflection_t *ref, uint64_t size)
{
    const unsigned char *base = static_cast<const unsigned char *>(o);
    if (is_container(ref->kind)) {
        w.key("elements");
        return text_container(w, o, ref, Filter{nullptr, nullptr});
    }
    bool named_attrs = false; // a descriptor may hold empty attribute records
    for (uint64_t i = 0; ref->attr && i < ref->attr_cnt; ++i) {
        KRTobject_reflection_attr_t a = attr(ref, i);
        if (!a.name)
            continue;
        named_attrs = true;
        w.key(a.name);
        if (a.size == 0 || (size && (a.offset < KRTINFO_HDR_SIZE || a.offset + a.size > size))) {
            w.raw("null"); // a declaration outside the record: never read
            continue;
        }
        Value v;
        attr_value(base + a.offset, a.type, a.size, a.stringize, v);
        w.value(v);
    }
    if (ref->kind == MAP && ref->obj) {
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            KRTobject_reflection_obj_t c = child(ref, i);
            if (!c.name || !c.ref)
                continue;
            w.key(c.name);
            text_of(w, base + c.offset, c.ref, Filter{nullptr, nullptr});
        }
    }
    /* A view names the own fields of a record beside its attributes and
     * members (the counters beside a handle, a bridge's location beside
     * its communities), or all of them in place of "raw". */
    const auto it = size <= KRTINFO_HDR_SIZE ? views().end() : views().find(type_of(o));
    if (it != views().end()) {
        view_fields(w, base, size, it->second.fields, it->second.n, 0);
    } else if (!named_attrs && (ref->kind == OBJECT || ref->obj_cnt == 0) && size > KRTINFO_HDR_SIZE) {
        w.key("raw");
        Value v;
        value_hex(base + KRTINFO_HDR_SIZE, size - KRTINFO_HDR_SIZE, v);
        w.value(v);
    }
}

/* One element of a container: its "name" and "idx" where the element has
 * no attribute of that name, then its fields. */
void text_element(Writer &w, const KRTobject_reflection_obj_t &slot, void *e, uint64_t idx,
                  const KRTobject_reflection_t *ref, uint64_t size, bool with_name, bool with_idx)
{
    w.open('{');
    if (with_name) {
        const char *n = slot.name_get ? slot.name_get(e) : nullptr;
        w.key("name");
        w.string(n ? n : "", n ? strlen(n) : 0);
    }
    if (with_idx) {
        w.key("idx");
        w.number(idx);
    }
    text_fields(w, e, ref, size);
    w.close('}');
}

void text_container(Writer &w, const void *o, const KRTobject_reflection_t *ref, const Filter &flt)
{
    w.open('[');
    if (ref->obj) {
        KRTobject_reflection_obj_t first = child(ref, 0);
        const KRTobject_reflection_t *last = nullptr;
        uint32_t last_type = 0;
        uint64_t size = 0;
        bool own_name = false, own_idx = false;
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            void *e = element_at(const_cast<void *>(o), ref, i);
            if (!e || !active(e))
                continue;
            if (flt.test && flt.test(flt.record, e) == 1)
                continue;
            if (!last || type_of(e) != last_type) {
                last_type = type_of(e);
                last = descriptor_for(e, first.ref);
                size = KRTobject_type_size_get(last_type);
                own_name = last && has_attr_named(last, "name");
                own_idx = last && has_attr_named(last, "idx");
            }
            if (!last)
                continue;
            w.item();
            text_element(w, first, e, i, last, size, !own_name, ref->kind == ARRAY && !own_idx);
        }
    }
    w.close(']');
}

void text_of(Writer &w, const void *o, const KRTobject_reflection_t *fallback, const Filter &flt)
{
    const KRTobject_reflection_t *ref = descriptor_for(o, const_cast<KRTobject_reflection_t *>(fallback));
    if (!ref)
        return w.raw("null");
    if (is_container(ref->kind))
        return text_container(w, o, ref, flt);
    w.open('{');
    text_fields(w, o, ref, KRTobject_type_size_get(type_of(o)));
    w.close('}');
}

} // namespace

/* For the engine: element `idx` of `container` as show prints it, with its
 * slot index in a list too. */
bool text_element_show(const void *container, uint64_t idx, bool pretty, std::string &out)
{
    const KRTobject_reflection_t *ref = descriptor_for(container, nullptr);
    if (!ref || !is_container(ref->kind) || !ref->obj || idx >= ref->obj_cnt)
        return false;
    KRTobject_reflection_obj_t slot = child(ref, idx);
    void *e = element_at(const_cast<void *>(container), ref, idx);
    const KRTobject_reflection_t *er = e ? descriptor_for(e, slot.ref) : nullptr;
    if (!er)
        return false;
    Writer w(pretty);
    text_element(w, slot, e, idx, er, KRTobject_type_size_get(type_of(e)), !has_attr_named(er, "name"),
                 !has_attr_named(er, "idx"));
    if (w.text().failed())
        return false;
    out.assign(w.text().data(), w.text().size());
    return true;
}

/* For the engine: the text of `o` (its container's filter applied). */
bool text_show(const void *o, KRTobject_reflection_t *fallback, void *filter, KRTobject_filter_is_filtered_fn test,
               bool pretty, char **text, size_t *len)
{
    Writer w(pretty);
    text_of(w, o, fallback, Filter{filter, test});
    *text = w.text().release(len);
    return *text != nullptr;
}

} // namespace krto
