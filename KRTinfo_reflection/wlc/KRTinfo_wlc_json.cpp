/*
 * The controller's request builder and the typed readers every reply
 * callback takes its values with.
 *
 * Numbers are read through cJSON's integer view (`valueint`: the value cut
 * toward zero and held to the signed 32-bit range); member names are looked
 * up without regard to case. 64-bit counters are read exactly instead.
 */
#include "KRTinfo_wlc_request.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace krt;

namespace {

// Marks the caller's own JSON inside the argument string: the payload is what stands between "<#"
// and "#>" somewhere after this key. Both request builders below search for it through
// extract_json_after_prefix.
constexpr const char kPayloadKey[] = "req-to-bridge";

/* The text of a number or string member for the 64-bit readers: 1 read, 0
 * unreadable. */
int read_u64(const cJSON *it, uint64_t *out) noexcept
{
    // A JSON number counts only if it is whole and lies in 0..2^53: 12.5 and -1 give 0. The test
    // is written as !(d >= 0.0) so that a NaN fails it too.
    if (cJSON_IsNumber(it)) {
        const double d = it->valuedouble;
        /* Whole and exactly representable: no counter comes near 2^53. */
        if (!(d >= 0.0) || d > 9007199254740992.0 || std::floor(d) != d)
            return 0;
        *out = static_cast<uint64_t>(d);
        return 1;
    }
    if (cJSON_IsString(it) && it->valuestring) {
        const char *s = it->valuestring;
        // strtoull would skip leading blanks, accept a sign and turn "-1" into a huge value, and
        // it would read an empty text as 0. Demanding a digit first, and digits to the end, rules
        // all of these out.
        if (!isdigit(static_cast<unsigned char>(s[0])))
            return 0;
        for (const char *p = s; *p; ++p)
            if (!isdigit(static_cast<unsigned char>(*p)))
                return 0;
        // strtoull does not reset errno on success, so a stale ERANGE would reject a good value.
        // "18446744073709551615" is still read; one more overflows and gives 0.
        errno = 0;
        unsigned long long v = strtoull(s, nullptr, 10);
        if (errno == ERANGE)
            return 0;
        *out = v;
        return 1;
    }
    return 0;
}

} // namespace

namespace krt::wlc {

// Returns 0 both for an absent member and for an unreadable one, but traces only the second. *out
// keeps its old value in both cases, so a caller can preset a default. func is the caller's name,
// which makes the trace point there.
int get_u64_opt(const cJSON *json, const char *name, uint64_t *out, const char *func) noexcept
{
    KRT_ARG_CHECK(func, json, 0);
    KRT_ARG_CHECK(func, name, 0);
    KRT_ARG_CHECK(func, out, 0);
    const cJSON *it = cJSON_GetObjectItem(json, name);
    if (!it)
        return 0;
    if (read_u64(it, out))
        return 1;
    trace(Trace::Debug, func, "can't parse %s from json", name);
    return 0;
}

// Merges the caller's payload members into request. Returns 1 when merged, 0 when str holds no
// payload key, -1 for broken tags, and -2 when memory, parsing or copying fails. After -2 request
// may already hold some of the members, so the caller has to drop it, as make_command_string does.
int add_payload(cJSON *request, const char *str, const char *func) noexcept
{
    // The payload is a part of str, so a buffer of the whole length plus the terminator is large
    // enough for it.
    const size_t n = strlen(str) + 1;
    char *buf = new (std::nothrow) char[n];
    if (!buf)
        return -2;
    std::unique_ptr<char[]> own(buf);
    int r = extract_json_after_prefix(str, kPayloadKey, buf, n);
    if (r == 0)
        return 0;
    if (r < 0) {
        trace(Trace::Debug, func, "Invalid string transfer with json from ru-rov");
        return -1;
    }
    Json payload(cJSON_Parse(buf));
    if (!payload || !cJSON_IsObject(payload.get()))
        return -2;
    // Members are deep-copied because the parsed payload keeps its own and frees them on return.
    // Until AddItemToObject succeeds the copy belongs to this loop, hence the delete on both
    // failure paths; cJSON_Delete accepts NULL.
    for (const cJSON *m = payload->child; m; m = m->next) {
        cJSON *dup = cJSON_Duplicate(m, 1);
        if (!dup || !m->string)
            return cJSON_Delete(dup), -2;
        if (!cJSON_AddItemToObject(request, m->string, dup))
            return cJSON_Delete(dup), -2;
    }
    return 1;
}

} // namespace krt::wlc

/* ---- Readers ----------------------------------------------------------------- */

#define WLC_READER_ARGS(ret)                                                                    \
    KRT_ARG(json, ret);                                                                         \
    KRT_ARG(param_name, ret);                                                                   \
    KRT_ARG(out_value, ret)

// The returned text belongs to the json tree and dies with it, so a caller that needs it longer
// must copy it. NULL stands for both a missing member and one of another type; only the latter is
// traced.
KRT_EXPORT const char *get_param_from_json_str_opt(const cJSON *json, const char *param_name) noexcept
{
    KRT_ARG(json, nullptr);
    KRT_ARG(param_name, nullptr);
    const cJSON *it = cJSON_GetObjectItem(json, param_name);
    if (!it)
        return nullptr;
    if (!cJSON_IsString(it) || !it->valuestring) {
        KRT_DBG("param %s is not a string", param_name);
        return nullptr;
    }
    return it->valuestring;
}

KRT_EXPORT const char *get_param_from_json_str(const cJSON *json, const char *param_name) noexcept
{
    KRT_ARG(json, nullptr);
    KRT_ARG(param_name, nullptr);
    // A member of the wrong type leaves two traces, one from the optional reader and one from
    // here; a missing member leaves just the second.
    const char *s = get_param_from_json_str_opt(json, param_name);
    if (!s)
        KRT_DBG("can't parse %s from json", param_name);
    return s;
}

namespace {

/* The number member `name`, or NULL (traced with `func` when the member is
 * there but no number). */
const cJSON *number_member(const cJSON *json, const char *name, const char *func) noexcept
{
    const cJSON *it = cJSON_GetObjectItem(json, name);
    if (it && !cJSON_IsNumber(it)) {
        trace(Trace::Debug, func, "param %s is not a number", name);
        return nullptr;
    }
    return it;
}

/* A number member within lo..hi (integer view); the range text names the
 * width. */
const cJSON *ranged_member(const cJSON *json, const char *name, int lo, int hi, const char *what,
                           const char *func) noexcept
{
    const cJSON *it = cJSON_GetObjectItem(json, name);
    if (!it)
        return nullptr;
    // The test sees the value after the cut toward zero: for -128..127, 127.9 passes as 127 while
    // 128 is refused. Refusing here keeps the narrowing cast in store_int from wrapping.
    if (!cJSON_IsNumber(it) || it->valueint < lo || it->valueint > hi) {
        trace(Trace::Debug, func, "param %s is not a %s number", name, what);
        return nullptr;
    }
    return it;
}

/* Stores the integer view of a member the reader found; 0 when it found none. */
template <typename T> int store_int(const cJSON *it, T *out_value) noexcept
{
    // NULL carries "missing" and "wrong type" alike from the lookup helpers, so *out_value stays
    // untouched in both cases.
    if (!it)
        return 0;
    *out_value = static_cast<T>(it->valueint);
    return 1;
}

} // namespace

KRT_EXPORT int get_param_from_json_int32_opt(const cJSON *json, const char *param_name, int32_t *out_value) noexcept
{
    WLC_READER_ARGS(0);
    return store_int(number_member(json, param_name, __func__), out_value);
}

KRT_EXPORT int get_param_from_json_uint32_opt(const cJSON *json, const char *param_name,
                                              uint32_t *out_value) noexcept
{
    WLC_READER_ARGS(0);
    // The integer view is signed, so a number above 2147483647 arrives as 2147483647: 3000000000
    // is stored as that value. Counters that can grow beyond it belong to the 64-bit readers.
    return store_int(number_member(json, param_name, __func__), out_value);
}

KRT_EXPORT int get_param_from_json_int16_opt(const cJSON *json, const char *param_name, int16_t *out_value) noexcept
{
    WLC_READER_ARGS(0);
    return store_int(ranged_member(json, param_name, -32768, 32767, "16-bit", __func__), out_value);
}

KRT_EXPORT int get_param_from_json_int8_opt(const cJSON *json, const char *param_name, int8_t *out_value) noexcept
{
    WLC_READER_ARGS(0);
    return store_int(ranged_member(json, param_name, -128, 127, "8-bit", __func__), out_value);
}

KRT_EXPORT int get_param_from_json_bool_opt(const cJSON *json, const char *param_name, uint8_t *out_value) noexcept
{
    WLC_READER_ARGS(0);
    const cJSON *it = cJSON_GetObjectItem(json, param_name);
    if (!it)
        return 0;
    // Only the JSON literals true and false are taken. The number 1 and the string "true" are
    // traced and refused; parse_bool handles the text form.
    if (!cJSON_IsBool(it)) {
        KRT_DBG("param %s is not a bool", param_name);
        return 0;
    }
    *out_value = cJSON_IsTrue(it) ? 1 : 0;
    return 1;
}

/* The required forms: the optional reader, then the trace for a member that
 * is missing or unreadable. */
#define WLC_REQUIRED(name, T)                                                                   \
    KRT_EXPORT int get_param_from_json_##name(const cJSON *json, const char *param_name,        \
                                              T *out_value) noexcept                            \
    {                                                                                           \
        WLC_READER_ARGS(0);                                                                     \
        if (get_param_from_json_##name##_opt(json, param_name, out_value))                      \
            return 1;                                                                           \
        KRT_DBG("can't parse %s from json", param_name);                                        \
        return 0;                                                                               \
    }
// The macro pastes the name into both the new function and the _opt reader it calls, so that
// reader must be defined above and take the same T. On 0 the output is left as the caller set it.
WLC_REQUIRED(int32, int32_t)
WLC_REQUIRED(uint32, uint32_t)
WLC_REQUIRED(int16, int16_t)
WLC_REQUIRED(int8, int8_t)
WLC_REQUIRED(bool, uint8_t)
#undef WLC_REQUIRED

KRT_EXPORT int get_uint64_param_from_json_str(const cJSON *json, const char *param_name,
                                              uint64_t *out_value) noexcept
{
    WLC_READER_ARGS(0);
    const cJSON *it = cJSON_GetObjectItem(json, param_name);
    // Takes a JSON number as well as a string of digits, since read_u64 handles both. A missing
    // member and an unreadable one share the trace below.
    if (it && read_u64(it, out_value))
        return 1;
    KRT_DBG("can't parse %s from json", param_name);
    return 0;
}

// Lets a possibly NULL text go to a "%s" argument, as the radio name lookups do. The result is
// never NULL and must not be freed.
KRT_EXPORT const char *denull(const char *str) noexcept
{
    return str ? str : "";
}

// The match is exact and case-sensitive: "True", "1" and "true " return 0 and leave *out_value
// alone.
KRT_EXPORT int parse_bool(const char *str, uint8_t *out_value) noexcept
{
    KRT_ARG(str, 0);
    KRT_ARG(out_value, 0);
    if (strcmp(str, "true") == 0) {
        *out_value = 1;
        return 1;
    }
    if (strcmp(str, "false") == 0) {
        *out_value = 0;
        return 1;
    }
    return 0;
}

KRT_EXPORT int convert_str_to_ip4(const char *str, void *address) noexcept
{
    KRT_ARG(address, 0);
    const uint32_t v4 = 1;
    std::memcpy(address, &v4, sizeof v4);
    struct in_addr a;
    // The leading word is already written here, so a NULL or unparsable text returns 0 with that
    // word set and bytes 4..7 unchanged.
    if (!str || inet_pton(AF_INET, str, &a) != 1)
        return 0;
    std::memcpy(static_cast<char *>(address) + 4, &a.s_addr, 4);
    return 1;
}

/* ---- Request builder ------------------------------------------------------------ */

KRT_EXPORT int extract_json_content_between_tags(const char *str, char *buffer, size_t size) noexcept
{
    KRT_ARG(str, -1);
    KRT_ARG(buffer, -1);
    // Takes the first "<#" and the first "#>" after it, and drops blanks only at the front. From
    // `<# {"a":1}#>` it copies `{"a":1}` and returns 7. With nothing but blanks between the tags,
    // start meets close and the result is -1.
    const char *open = strstr(str, "<#");
    if (!open)
        return -1;
    const char *start = open + 2;
    while (*start && isspace(static_cast<unsigned char>(*start)))
        ++start;
    const char *close = strstr(start, "#>");
    if (!close)
        return -1;
    const size_t len = static_cast<size_t>(close - start);
    // len must stay below size to leave a byte for the terminator, and within INT32_MAX because it
    // is returned as an int. An over-long content is refused, not cut.
    if (len == 0 || len >= size || len > INT32_MAX)
        return -1;
    std::memcpy(buffer, start, len);
    buffer[len] = '\0';
    return static_cast<int>(len);
}

KRT_EXPORT int extract_json_after_prefix(const char *str, const char *prefix, char *buffer, size_t size) noexcept
{
    KRT_ARG(str, -1);
    KRT_ARG(prefix, -1);
    KRT_ARG(buffer, -1);
    const char *at = strstr(str, prefix);
    // 0 means that no payload was given, -1 that it was given but its tags are broken or empty.
    // The builders rely on the difference: make_command_string goes on without a payload,
    // create_request_with_command gives up on either.
    if (!at)
        return 0;
    return extract_json_content_between_tags(at + strlen(prefix), buffer, size);
}

// Makes sure command.pagination holds the member param with a value of at most max. With max 9000,
// an absent value becomes 9000, 500 stays, and 20000 becomes 9000. Returns 0 on success and -1 on
// failure; command stays with the caller.
KRT_EXPORT int set_pagination_limit(cJSON *command, const char *param, uint32_t max) noexcept
{
    if (!command) {
        log_ptr_null(__func__, __LINE__, "out_command_json");
        return -1;
    }
    if (!param) {
        log_ptr_null(__func__, __LINE__, "param_name");
        return -1;
    }
    cJSON *pg = cJSON_GetObjectItem(command, "pagination");
    if (!pg) {
        pg = cJSON_AddObjectToObject(command, "pagination");
        if (!pg)
            return -1;
    } else if (!cJSON_IsObject(pg)) {
        /* A limit added to a non-object would be dropped without a word. */
        KRT_DBG("validate %s failed: must be an object", "pagination");
        return -1;
    }
    cJSON *v = cJSON_GetObjectItem(pg, param);
    if (!v) {
        if (!cJSON_AddNumberToObject(pg, param, max))
            return -1;
        KRT_DBG("pagination was not provided, using default maximum value %u", max);
        return 0;
    }
    // A quoted number such as "500" is refused instead of converted, so the whole request fails
    // and the caller's limit is not silently replaced.
    if (!cJSON_IsNumber(v)) {
        KRT_DBG("validate %s failed: must be a number", param);
        return -1;
    }
    // The cast makes a negative limit very large, so one comparison covers both ends: -1 becomes
    // 4294967295 and is brought down to max.
    if (static_cast<uint32_t>(v->valueint) > max) {
        KRT_DBG("%s %d exceeds maximum %d, using maximum value", param, v->valueint, static_cast<int>(max));
        cJSON_SetNumberValue(v, max);
    }
    return 0;
}

// Builds the request in a fixed order: command, payload members, limit. With the payload
// {"pagination":{"offset":5}}, command "X" and limit 9000, the result is
// {"command":"X","pagination":{"offset":5,"limit":9000}}. The text is allocated by cJSON and the
// caller must free it; NULL reports a failure.
KRT_EXPORT char *make_command_string(const char *str, const char *command, uint32_t limit) noexcept
{
    KRT_ARG(str, nullptr);
    KRT_ARG(command, nullptr);
    wlc::Json cmd_json(cJSON_CreateObject());
    if (!cmd_json) {
        log_ptr_null(__func__, __LINE__, "cmd_json");
        return nullptr;
    }
    if (!cJSON_AddStringToObject(cmd_json.get(), "command", command))
        return nullptr;
    // Only negative results stop the request; 0 just means the command goes out without a payload.
    if (wlc::add_payload(cmd_json.get(), str, __func__) < 0)
        return nullptr;
    // Runs after the merge so that it sees, and can lower, a limit that came with the payload. A
    // limit of 0 leaves pagination as it is.
    if (limit && set_pagination_limit(cmd_json.get(), "limit", limit) != 0) {
        KRT_DBG("set pagination limit failed");
        return nullptr;
    }
    return cJSON_PrintUnformatted(cmd_json.get());
}

// Unlike make_command_string, this needs a payload, and it adds the command to the parsed payload
// itself: {"a":1} with "X" becomes {"a":1,"command":"X"}. No limit is applied. The caller frees
// the returned text.
KRT_EXPORT char *create_request_with_command(const char *str, const char *command) noexcept
{
    if (!str) {
        log_ptr_null(__func__, __LINE__, "req_to_bridge");
        return nullptr;
    }
    KRT_ARG(command, nullptr);
    const size_t n = strlen(str) + 1;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[n]);
    if (!buf)
        return nullptr;
    int r = extract_json_after_prefix(str, kPayloadKey, buf.get(), n);
    if (r < 0) {
        KRT_DBG("Invalid string transfer with json from ru-rov");
        return nullptr;
    }
    // A string without the payload key gives NULL with no trace, while broken tags are traced
    // above.
    if (r == 0)
        return nullptr;
    wlc::Json payload(cJSON_Parse(buf.get()));
    if (!payload || !cJSON_IsObject(payload.get())) {
        KRT_DBG("failed to parse json payload");
        return nullptr;
    }
    if (!cJSON_AddStringToObject(payload.get(), "command", command))
        return nullptr;
    return cJSON_PrintUnformatted(payload.get());
}
