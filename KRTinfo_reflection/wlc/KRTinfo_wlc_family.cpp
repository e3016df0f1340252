/*
 * The controller families' standard forms: create policies, search, clear,
 * gc, the prepare that asks the controller, the field-row filler.
 */
#include "KRTinfo_wlc_family.h"

#include "KRTinfo_packed.h"
#include "KRTobject.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krt::wlc {

namespace {

// Splits the two storage layouts. A list holds one pointer per slot and its elements are heap
// blocks owned by the container; an Embedded family keeps the elements inside the container's own
// memory, so they must never be freed one by one.
bool is_list(const Family &f)
{
    return f.create != Create::Embedded;
}

/* The parsed key of a create or search name. */
struct Key {
    network_mac_address_t mac{};
    uint32_t number = 0;
    const char *text = nullptr;
};

// Turns the name into the form key_equal and store_key work on. Only Mac and Number keys can fail
// here; a text or keyless family accepts whatever it is given.
bool parse_key(const Family &f, const char *func, const char *name, Key *k)
{
    // Borrowed, not copied: the key is valid only as long as the caller's name.
    k->text = name;
    switch (f.key) {
    case KeyKind::Mac:
        if (network_mac_address_parse(name, &k->mac) != 0) {
            trace(Trace::Debug, func, f.mac_trace, name);
            return false;
        }
        return true;
    case KeyKind::Number: {
        char *end = nullptr;
        // strtoul reports overflow only through errno, so it has to be cleared first or an older
        // error would reject a good number.
        errno = 0;
        unsigned long v = strtoul(name, &end, 10);
        // Refuses an empty name, trailing characters and values beyond 32 bits: "12" gives 12,
        // while "", "12a" and "4294967296" fail.
        if (!*name || *end || errno || v > UINT32_MAX) {
            trace(Trace::Debug, func, "wrong number '%s'", name);
            return false;
        }
        k->number = static_cast<uint32_t>(v);
        return true;
    }
    default:
        return true;
    }
}

bool key_equal(const Family &f, const void *element, const Key &k)
{
    const char *at = static_cast<const char *>(element) + f.key_offset;
    switch (f.key) {
    case KeyKind::Text:
        // The length test refuses names that could not be stored whole. With key_size 5, "abcde"
        // is never equal to a stored "abcd", and a field filled to its end without a terminator
        // cannot match either.
        return strncmp(at, k.text, f.key_size) == 0 && strlen(k.text) < f.key_size;
    case KeyKind::Mac: {
        network_mac_address_t m;
        // Copied out rather than read through a cast pointer, since key offsets in these packed
        // elements need not be aligned.
        std::memcpy(&m, at, sizeof m);
        return network_mac_addresses_cmp(&m, &k.mac) == 0;
    }
    case KeyKind::Number: {
        uint32_t v;
        std::memcpy(&v, at, sizeof v);
        return v == k.number;
    }
    default:
        return false;
    }
}

void store_key(const Family &f, void *element, const Key &k)
{
    char *at = static_cast<char *>(element) + f.key_offset;
    switch (f.key) {
    case KeyKind::Text:
        str_store(at, f.key_size, k.text);
        break;
    case KeyKind::Mac:
        std::memcpy(at, &k.mac, sizeof k.mac);
        break;
    case KeyKind::Number:
        std::memcpy(at, &k.number, sizeof k.number);
        break;
    default:
        break;
    }
}

// Gives create its result when no slot can be taken. The -2 of Full::Soft travels through
// walk_keyed unchanged and reaches the caller of prepare only if the request sets pass_soft.
int container_full(const Family &f, const char *func, KRTinfo_err_t *err)
{
    const char *text = f.limit_text ? f.limit_text : "reached the limit";
    switch (f.full) {
    case Full::Append:
        err_append(err, func, "%s", text);
        return -1;
    case Full::Start:
        err_write_start(err, func, "%s", text);
        return -1;
    case Full::Soft:
        return -2;
    case Full::Own:
        return f.on_full ? f.on_full(err, func) : -1;
    }
    return -1;
}

// Keeps the hint's promise that no slot below low is free. With low at 40, freeing slot 12 moves
// it to 12, while freeing slot 50 leaves it at 40. A hint bound to another container is not
// touched.
void hint_lower(const Family &f, const void *o, uint64_t idx)
{
    if (f.hint && f.hint->o == o && idx < f.hint->low)
        f.hint->low = idx;
}

} // namespace

// Null means an empty list slot, an index past the capacity or no container. An embedded element
// always has an address, active or not, so callers must check its active flag themselves. With
// 100-byte elements, index 2 lies 200 bytes after the container's header.
void *element_at(const Family &f, void *o, uint64_t idx) noexcept
{
    if (!o || idx >= f.capacity)
        return nullptr;
    if (!is_list(f))
        return static_cast<char *>(o) + KRTINFO_HDR_SIZE + idx * f.elem_size;
    return slot_get(o, idx);
}

// Picks a slot by the family's policy, allocates the element if the slot is empty, resets it,
// stores key and slot number, then marks it active. Returns the slot index, or a negative value
// with the container's elements unchanged.
int create(const Family &f, const char *func, void *o, const char *name, KRTinfo_err_t *err) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    if (f.key != KeyKind::None)
        KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, err, -1);
    Key k;
    if (f.key != KeyKind::None && !parse_key(f, func, name, &k))
        return -1;

    long pick = -1, first_inactive = -1, first_empty = -1;
    // Only these two policies look for an element with the same key. Under the others, creating
    // the same name twice gives two elements.
    const bool keyed = f.key != KeyKind::None &&
                       (f.create == Create::ReadyIndex || f.create == Create::Embedded);
    uint64_t start = 0;
    if (f.create == Create::FirstEmpty && f.hint) {
        // The hint serves one container at a time; for a different one the search has to begin
        // again at slot 0.
        if (f.hint->o != o)
            *f.hint = Hint{o, 0};
        start = f.hint->low;
    }
    // Without an early pick the scan covers the full capacity, because a key match further on
    // beats a free slot seen earlier. Example for ReadyIndex: slot 0 inactive "a", slot 1 empty,
    // slot 2 active "b". Creating "b" gives 2, creating "c" gives 0.
    for (uint64_t i = start; i < f.capacity && pick < 0; ++i) {
        void *e = element_at(f, o, i);
        if (!e) {
            if (first_empty < 0)
                first_empty = static_cast<long>(i);
            if (f.create == Create::FirstEmpty || f.create == Create::EmptyOrInactive)
                pick = static_cast<long>(i);
            continue;
        }
        if (keyed && key_equal(f, e, k)) {
            pick = static_cast<long>(i); // taken as it is, active or not
            break;
        }
        if (!hdr_active(e)) {
            if (first_inactive < 0)
                first_inactive = static_cast<long>(i);
            if (f.create == Create::EmptyOrInactive)
                pick = static_cast<long>(i);
        }
    }
    // The two excluded policies have already picked inside the loop if they could. FirstEmpty in
    // particular must not fall back to an inactive element.
    if (pick < 0 && f.create != Create::FirstEmpty && f.create != Create::EmptyOrInactive)
        pick = first_inactive >= 0 ? first_inactive : first_empty;
    if (pick < 0) {
        // Remembers that the list is full, so further creates fail without a scan until a release
        // lowers the hint.
        if (f.hint && f.create == Create::FirstEmpty)
            f.hint->low = f.capacity;
        return container_full(f, func, err);
    }
    const uint64_t idx = static_cast<uint64_t>(pick);
    void *e = element_at(f, o, idx);
    if (!e) {
        e = calloc(1, f.elem_size);
        if (!e) {
            if (f.alloc_expr)
                log_ptr_null("get_ready_idx", __LINE__, f.alloc_expr);
            trace(Trace::Debug, func, "%s", f.alloc_trace);
            err_append(err, func, "%s", f.alloc_text);
            return -1;
        }
        slot_set(o, idx, e);
    }
    /* Taken afresh: nothing of a reused element's old contents survives. */
    std::memset(static_cast<char *>(e) + KRTINFO_HDR_SIZE, 0, f.elem_size - KRTINFO_HDR_SIZE);
    // Runs after the wipe and before the key and number are stored, so defaults it sets cannot
    // overwrite either of them.
    if (f.elem_init)
        f.elem_init(e, o);
    if (f.key != KeyKind::None)
        store_key(f, e, k);
    if (f.number_offset) {
        const uint32_t n = static_cast<uint32_t>(idx);
        std::memcpy(static_cast<char *>(e) + f.number_offset, &n, sizeof n);
    }
    hdr_set_active(e, true);
    // Every slot from the old low up to idx was found occupied or has just been filled, so the
    // next search may start behind it.
    if (f.hint && f.create == Create::FirstEmpty)
        f.hint->low = idx + 1;
    return pick;
}

// Finds active elements only, whereas create also matches inactive ones: a name can be missing
// here and still get its old slot back from create. A keyless family never matches.
int search(const Family &f, const char *func, void *o, const char *name) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    Key k;
    if (!parse_key(f, func, name, &k))
        return -1;
    for (uint64_t i = 0; i < f.capacity; ++i) {
        void *e = element_at(f, o, i);
        if (e && hdr_active(e) && key_equal(f, e, k))
            return static_cast<int>(i);
    }
    return -1;
}

// Harmless on an empty slot or a bad index, which lets gc call it for each slot. An embedded
// element only loses its active flag; its contents stay until create reuses it.
void release(const Family &f, void *o, uint64_t idx) noexcept
{
    if (!o || idx >= f.capacity)
        return;
    if (!is_list(f)) {
        hdr_set_active(element_at(f, o, idx), false);
        return;
    }
    void *e = slot_get(o, idx);
    if (!e)
        return;
    // Must come before free, as it works on the element's memory.
    KRTobject_clear(e);
    free(e);
    slot_set(o, idx, nullptr);
    hint_lower(f, o, idx);
}

// Strict counterpart of release: a bad index or a missing element is logged and gives -1.
int clear(const Family &f, const char *func, void *o, int idx, KRTinfo_err_t *err) noexcept
{
    trace(Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    if (idx < 0 || static_cast<uint64_t>(idx) >= f.capacity) {
        log_out_of_range_s(func, __LINE__, "idx", 0, idx, static_cast<long>(f.capacity) - 1);
        return -1;
    }
    void *e = element_at(f, o, static_cast<uint64_t>(idx));
    // An inactive element in a list slot still occupies heap memory and may be cleared; an
    // inactive embedded element counts as absent.
    if (!e || (!is_list(f) && !hdr_active(e))) {
        log_ptr_null(func, __LINE__, f.clear_expr);
        if (f.clear_text)
            err_append(err, func, "%s", f.clear_text);
        return -1;
    }
    release(f, o, static_cast<uint64_t>(idx));
    return 0;
}

int gc(const Family &f, const char *func, void *o, KRTinfo_err_t *err) noexcept
{
    trace(Trace::Debug, func, "%s", "");
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    for (uint64_t i = 0; i < f.capacity; ++i)
        release(f, o, i);
    if (f.hint && f.hint->o == o)
        f.hint->low = 0;
    return 0;
}

// Returns the caller's buf, so a second call with the same buffer overwrites the first text. fmt
// must take exactly one unsigned value; text that does not fit is cut.
char *name_number(const Family &f, const char *func, void *element, const char *fmt, char *buf,
                  size_t size) noexcept
{
    KRT_ARG_CHECK(func, element, nullptr);
    uint32_t n;
    std::memcpy(&n, static_cast<const char *>(element) + f.number_offset, sizeof n);
    snprintf(buf, size, fmt, n);
    return buf;
}

int filter_init_none(const char *func, void *filter, char *str) noexcept
{
    KRT_ARG_CHECK(func, filter, -1);
    KRT_ARG_CHECK(func, str, -1);
    trace(Trace::Debug, func, "filter string = '%s'", str);
    return 0;
}

int filter_none(void *, void *) noexcept
{
    return 0;
}

int prepare(const Request &rq, const char *func, void *o, KRTinfo_err_t *err, const char *str,
            wlc_reply_fn callback) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, err, -1);
    // Owns a built command string and must live until the exchange below is done, since request
    // only points into it.
    Text owned;
    // A constant request wins over command, and str is then neither checked nor used.
    const char *request = rq.constant;
    if (!request) {
        KRT_ARG_CHECK(func, str, -1);
        if (rq.trace_command)
            trace(Trace::Debug, func, "command string '%s'", str);
        owned.reset(make_command_string(str, rq.command, rq.limit));
        if (!owned) {
            trace(Trace::Debug, func, "parse command string failed: '%s'", str);
            return -1;
        }
        request = owned.get();
    } else {
        trace(Trace::Debug, func, "%s", "");
    }
    const int r = wlc_request_response(request, callback, o, err);
    // With pass_soft the rows already placed in o count as a usable but incomplete answer;
    // otherwise -2 is reported like any other failure.
    if (r == -2 && rq.pass_soft)
        return -2;
    if (r < 0) {
        trace(Trace::Debug, func, "Fail to connect to WLC");
        return -1;
    }
    return 0;
}

/* ---- Field rows ---------------------------------------------------------------- */

namespace {

// The type of v decides how many bytes are written, so it must have exactly the width of the
// field; a wider type would spill into the next packed member.
template <class T> void put(void *element, uint64_t offset, T v)
{
    packed_put<T>(static_cast<char *>(element) + offset, v);
}

/* One of the typed JSON readers into the row's field: the optional
 * or the required form by the row's flags; `store` turns the value read
 * into what the field holds. */
template <class T, class Store = T (*)(T)>
bool read_number(const cJSON *item, const Field &r, void *el, int (*opt)(const cJSON *, const char *, T *) noexcept,
                 int (*req)(const cJSON *, const char *, T *) noexcept, Store store = [](T v) { return v; })
{
    T v;
    // On failure nothing is stored and the field keeps the value it had, for a new element the one
    // left by its init function.
    if (!((r.flags & kOpt) ? opt(item, r.member, &v) : req(item, r.member, &v)))
        return false;
    put(el, r.offset, store(v));
    return true;
}

const char *text_of(const cJSON *item, const Field &r)
{
    return (r.flags & kOpt) ? get_param_from_json_str_opt(item, r.member) : get_param_from_json_str(item, r.member);
}

/* One row: true when it read, or when its failure does not fail the entry. */
bool fill_row(const cJSON *item, void *el, const Field &r, const char *func)
{
    const bool opt = r.flags & kOpt;
    bool ok = true;
    const char *shown = nullptr; // the text traced on failure
    switch (r.read) {
    // Never fails the entry, even with kFail.
    case Read::Text:
        str_store(static_cast<char *>(el) + r.offset, r.size, denull(text_of(item, r)));
        return true;
    case Read::I32:
        ok = read_number<int32_t>(item, r, el, get_param_from_json_int32_opt, get_param_from_json_int32);
        break;
    case Read::U32:
        ok = read_number<uint32_t>(item, r, el, get_param_from_json_uint32_opt, get_param_from_json_uint32);
        break;
    case Read::I16:
        ok = read_number<int16_t>(item, r, el, get_param_from_json_int16_opt, get_param_from_json_int16);
        break;
    case Read::I8:
        ok = read_number<int8_t>(item, r, el, get_param_from_json_int8_opt, get_param_from_json_int8);
        break;
    case Read::U8: /* the low 8 bits of the integer view */
        // The lambda's uint8_t result makes put write a single byte. 300 is stored as 44 and -1 as
        // 255.
        ok = read_number<int32_t>(item, r, el, get_param_from_json_int32_opt, get_param_from_json_int32,
                                  [](int32_t v) { return static_cast<uint8_t>(v & 0xff); });
        break;
    case Read::Bool:
        ok = read_number<uint8_t>(item, r, el, get_param_from_json_bool_opt, get_param_from_json_bool);
        break;
    case Read::U64: {
        uint64_t v;
        ok = opt ? get_u64_opt(item, r.member, &v, func) : get_uint64_param_from_json_str(item, r.member, &v);
        if (ok)
            put(el, r.offset, v);
        break;
    }
    case Read::Mac: {
        shown = text_of(item, r);
        network_mac_address_t m;
        ok = shown && network_mac_address_parse(shown, &m) == 0;
        if (ok)
            put(el, r.offset, m);
        break;
    }
    // Unlike the other address rows this one writes the field on failure too, replacing what the
    // init function set.
    case Read::Ip4: {
        shown = text_of(item, r);
        network_ip_address_t a{};
        ok = convert_str_to_ip4(shown, &a) == 1;
        put(el, r.offset, a);
        break;
    }
    case Read::Ip: {
        shown = text_of(item, r);
        network_ip_address_t a{};
        ok = shown && network_ip_parse_address(shown, &a) == 0;
        if (ok)
            put(el, r.offset, a);
        break;
    }
    // Never fails the entry: the plain function also gets a null text and has to map it. Without a
    // function the field becomes 0.
    case Read::Enum:
        put(el, r.offset, r.plain ? r.plain(text_of(item, r)) : 0u);
        return true;
    case Read::Verdict: {
        // Uses the optional reader whatever the flags say, so a missing member passes even with
        // kFail. A text the verdict refuses fails the entry even without kFail.
        shown = get_param_from_json_str_opt(item, r.member);
        if (!shown)
            return true; // a missing member keeps the field
        uint32_t v = 0;
        ok = r.verdict && r.verdict(shown, &v);
        if (ok)
            put(el, r.offset, v);
        break;
    }
    case Read::Up:
    case Read::Enable: {
        const char *t = text_of(item, r);
        put(el, r.offset, static_cast<uint8_t>(t && strcmp(t, r.read == Read::Up ? "Up" : "Enable") == 0));
        return true;
    }
    }
    if (ok)
        return true;
    /* A failing row traces its text; an optional one only when the member
     * was there. */
    if (r.trace && (r.flags & kFail || r.read == Read::Verdict || shown))
        trace(Trace::Debug, func, r.trace, shown ? shown : "NULL");
    // Example: an optional Mac row without kFail that reads "zz" is traced, leaves its field alone
    // and lets the entry go on; with kFail the same text rejects the entry.
    return !(r.flags & kFail) && r.read != Read::Verdict;
}

} // namespace

// Rows before the failing one stay written, so after false the element is partly filled. In
// walk_keyed, release_rejected then decides whether it is freed or kept.
bool fill_fields(const cJSON *item, void *element, std::span<const Field> rows, const char *func) noexcept
{
    for (const Field &r : rows)
        if (!fill_row(item, element, r, func))
            return false;
    return true;
}

/* ---- Embedded element creates ------------------------------------------------------ */

int embedded_create(const Embedded &e, const char *func, void *o, const char *name, KRTinfo_err_t *err) noexcept
{
    KRT_ARG_CHECK(func, o, -1);
    KRT_ARG_CHECK(func, name, -1);
    KRT_ARG_CHECK(func, err, -1);
    // Names are not compared, so the same name given twice takes two elements, unlike create with
    // the Embedded policy.
    for (uint64_t i = 0; i < e.count; ++i) {
        char *el = static_cast<char *>(embedded_at(e, o, i));
        if (hdr_active(el))
            continue;
        // There is no wipe here as in create: what remains of a reused element's old contents
        // depends on elem_init. It has to run before the name is stored.
        e.elem_init(el, o);
        if (e.name_size)
            str_store(el + KRTINFO_HDR_SIZE, e.name_size, name);
        hdr_set_active(el, true);
        return static_cast<int>(i);
    }
    // The count is passed as an int, so a full_fmt that prints it needs "%d".
    if (e.full_fmt)
        err_append(err, func, e.full_fmt, static_cast<int>(e.count));
    return -1;
}

/* ---- Actions ----------------------------------------------------------------------- */

int ok_response(const char *body, KRTinfo_err_t *err, void *) noexcept
{
    static constexpr const char *kFn = "process_wlc_ok_response";
    trace(Trace::Debug, kFn, "Got response from WLC: '%s'", body ? body : "");
    Json reply(cJSON_Parse(body ? body : ""));
    if (wlc_check_json_status(reply.get(), err) != 0) {
        trace(Trace::Debug, kFn, "wlc_check_json_status failed");
        return -1;
    }
    return 0;
}

bool is_mac(const char *word) noexcept
{
    network_mac_address_t m;
    return word && network_mac_address_parse(word, &m) == 0;
}

// text is itself the format string, so it must be a fixed text with at most one "%s". The result
// is always -1, so callers can return it directly.
int wrong_arg(const char *func, KRTinfo_err_t *err, const char *text, const char *word) noexcept
{
    trace(Trace::Debug, func, "Wrong argument '%s' given", word);
    err_append(err, func, text, word);
    return -1;
}

bool print_into(const cJSON *req, char *buffer, size_t size) noexcept
{
    Text text(cJSON_PrintUnformatted(req));
    if (!text)
        return false;
    const size_t n = strlen(text.get());
    // Leaves room for the terminator: a 16-byte buffer takes at most 15 characters. On failure the
    // buffer is not written.
    if (n >= size)
        return false;
    std::memcpy(buffer, text.get(), n + 1);
    return true;
}

// Members are added in the order given, after "command". For a command "x" and a number member
// "id" of 5 the buffer holds {"command":"x","id":5}.
int fixed_request(const char *func, const char *command, std::initializer_list<Member> members, char *buffer,
                  size_t size, KRTinfo_err_t *err) noexcept
{
    Json req(cJSON_CreateObject());
    bool ok = req && cJSON_AddStringToObject(req.get(), "command", command);
    for (const Member &m : members) {
        if (!ok)
            break;
        // A set number pointer takes precedence, and text is then ignored.
        ok = m.number ? cJSON_AddNumberToObject(req.get(), m.name, *m.number) != nullptr
                      : cJSON_AddStringToObject(req.get(), m.name, m.text) != nullptr;
    }
    if (!ok || !print_into(req.get(), buffer, size)) {
        err_append(err, func, "internal error");
        return -1;
    }
    return 0;
}

} // namespace krt::wlc

/* ---- wavemix rules ------------------------------------------------------------------ */

#include "KRTinfo_wlc_wavemix.h"

namespace krt::wlc {

// Variant of fixed_request for string members only: a member's number is not looked at. No size is
// passed, so buffer must have at least kWavemixRequestSize bytes.
int wavemix_request(const char *func, const char *command, std::initializer_list<Member> members, char *buffer,
                    const char *internal_error, KRTinfo_err_t *err) noexcept
{
    Json req(cJSON_CreateObject());
    bool ok = req && cJSON_AddStringToObject(req.get(), "command", command);
    for (const Member &m : members)
        ok = ok && cJSON_AddStringToObject(req.get(), m.name, m.text) != nullptr;
    if (!ok || !print_into(req.get(), buffer, kWavemixRequestSize)) {
        trace(Trace::Debug, func, "can't create request");
        err_append(err, func, "%s", internal_error);
        return -1;
    }
    return 0;
}

int wavemix_send(const char *func, const char *request, wlc_reply_fn callback, void *ctx, KRTinfo_err_t *err,
                 const char *fail_trace) noexcept
{
    // Any negative result becomes -1, including the -2 that prepare can pass on.
    if (wlc_request_response(request, callback, ctx, err) < 0) {
        trace(Trace::Debug, func, "%s", fail_trace);
        return -1;
    }
    return 0;
}

// The string given back belongs to the parsed reply and is valid only while that tree exists; copy
// it to keep it longer. On false, out is left as it was.
bool wavemix_string(const char *func, const cJSON *json, const char *name, const char **out) noexcept
{
    const cJSON *it = cJSON_GetObjectItem(json, name);
    if (!it) {
        trace(Trace::Debug, func, "Process answer error: can't find %s", name);
        return false;
    }
    if (!cJSON_IsString(it) || !it->valuestring) {
        trace(Trace::Debug, func, "Process answer error: %s is not a string", name);
        return false;
    }
    *out = it->valuestring;
    return true;
}

} // namespace krt::wlc
