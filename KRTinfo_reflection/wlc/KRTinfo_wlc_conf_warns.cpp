/*
 * The controller's configuration warnings ("wlc-conf-warns"): the
 * CFD_REPORT reply's "warnings" array, one element per text named by its
 * 1-based position, at most 128 (the last one then says how many there
 * were). The only controller family that filters by itself (name, content).
 */
#include "KRTinfo_wlc_family.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

#pragma pack(push, 1)
// The name is the key that the list searches by, the message the only published attribute. Packed,
// the element takes 13 + 32 + 384 = 429 bytes.
struct wlc_conf_warn_t {
    KRTinfo_object_hdr_t hdr;
    char name[32];
    char message[384];
};
// Selection state kept between filter_init and the per-element check. An empty name or content
// means that this criterion is not applied.
struct conf_warns_filter_t {
    uint8_t parsed;
    char name[32];
    char content[384];
};
#pragma pack(pop)
static_assert(sizeof(wlc_conf_warn_t) == krt::size_wlc_conf_warn);
static_assert(offsetof(wlc_conf_warn_t, message) == 45);
static_assert(sizeof(conf_warns_filter_t) == 417);
// The container is a header followed by one 8-byte slot per possible warning, 13 + 8 * 128 = 1037
// bytes, so raising kMaxWarns changes the object's size.
static_assert(krt::size_wlc_conf_warns == KRTINFO_HDR_SIZE + 8 * 128);

constexpr uint32_t kMaxWarns = 128;

// Static storage starts zeroed, so before any filter string is parsed both criteria are empty and
// nothing is hidden.
conf_warns_filter_t g_filter;
// Registration happens during static initialisation, under the id of the list and not of its
// element.
const krt::FilterRegistrar reg_filter(KRTinfo_type__wlc_conf_warns, &g_filter);

// Tells the shared helpers how to handle this list: elements are matched by the text in name, so
// the seventh warning is found as "7".
const krt::wlc::Family kWarns{
    .capacity = kMaxWarns,
    .elem_size = sizeof(wlc_conf_warn_t),
    .elem_init = KRTinfo_init_wlc_conf_warn,
    .key = krt::wlc::KeyKind::Text,
    .key_offset = offsetof(wlc_conf_warn_t, name),
    .key_size = sizeof(wlc_conf_warn_t::name),
    .limit_text = "reached the limit of the number of configuration warnings\n",
    .clear_expr = "*conf_warn",
    .clear_text = "wlc conf warns element clear: no conf warn\n",
};

// The name is left out because the host gets it through KRTinfo_wlc_conf_warn_name_get.
constexpr krt::AttrDecl kWarnAttrs[] = {
    KRT_ATTR(ATTR_TEXT, wlc_conf_warn_t, message, "message"),
};

void warn_defaults(void *o)
{
    auto *w = static_cast<wlc_conf_warn_t *>(o);
    std::memset(w->name, 0, sizeof w->name);
    std::memset(w->message, 0, sizeof w->message);
}

const krt::TypeDecl kWarn{
    .id = KRTinfo_type__wlc_conf_warn,
    .tag = "wlc_conf_warn",
    .kind = MAP,
    .attrs = kWarnAttrs,
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .init_active = false,
    .payload_init = warn_defaults,
};

} // namespace

KRT_DEFINE_TYPE(wlc_conf_warn, kWarn);

KRT_EXPORT char *KRTinfo_wlc_conf_warn_name_get(void *o) noexcept
{
    KRT_ARG(o, nullptr);
    // Points into the element itself, so the text is valid only as long as the element is.
    return static_cast<wlc_conf_warn_t *>(o)->name;
}

// Returns the index of the element's slot, or a negative value on failure; add_warn relies on
// both.
KRT_EXPORT int KRTinfo_wlc_conf_warns_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept
{
    (void)root;
    return krt::wlc::create(kWarns, __func__, o, name, err);
}

KRT_EXPORT int KRTinfo_wlc_conf_warns_search(void *o, const char *name, void *root) noexcept
{
    (void)root;
    return krt::wlc::search(kWarns, __func__, o, name);
}

KRT_EXPORT int KRTinfo_wlc_conf_warns_clear(void *o, int idx, KRTinfo_err_t *err) noexcept
{
    return krt::wlc::clear(kWarns, __func__, o, idx, err);
}

KRT_EXPORT int KRTinfo_wlc_conf_warns_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    return krt::wlc::gc(kWarns, __func__, o, err);
}

namespace {

/* One warning at `pos` (1-based): the element named "%d" of it. */
int add_warn(void *o, int pos, const char *text, int total, KRTinfo_err_t *err)
{
    // Carries the caller's name, so traces from this helper read as part of fill_conf_warns.
    static constexpr const char *kFn = "fill_conf_warns";
    char name[32];
    // snprintf returns the length it needed, so a result of 32 or more would mean a cut name, and
    // a cut name could collide with another key. Positions stop at 128, which needs three
    // characters.
    int n = snprintf(name, sizeof name, "%d", pos);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof name) {
        krt::trace(krt::Trace::Debug, kFn, "unexpected error while parsing WLC response: can`t form name");
        return krt::wlc::kMalformed;
    }
    // Creation yields only an index; the element is then fetched from that slot, and the list
    // stays its owner.
    int idx = KRTinfo_wlc_conf_warns_create(o, name, nullptr, err);
    if (idx < 0) {
        krt::trace(krt::Trace::Debug, kFn, "failed to add conf-warn %s", name);
        return -1;
    }
    auto *w = static_cast<wlc_conf_warn_t *>(krt::slot_get(o, static_cast<size_t>(idx)));
    // The last slot gives up its own warning only when there is an overflow. With 200 warnings,
    // element "128" reads "127 warnings have been printed out of 200 total"; with exactly 128 it
    // keeps its own text.
    if (pos == static_cast<int>(kMaxWarns) && total > static_cast<int>(kMaxWarns)) {
        int m = snprintf(w->message, sizeof w->message, "%d warnings have been printed out of %d total",
                         static_cast<int>(kMaxWarns) - 1, total);
        if (m <= 0 || static_cast<size_t>(m) >= sizeof w->message) {
            krt::trace(krt::Trace::Debug, kFn, "unexpected error while parsing WLC response: can`t form message");
            return krt::wlc::kMalformed;
        }
    } else {
        krt::str_store(w->message, sizeof w->message, text);
    }
    return 0;
}

} // namespace

/* The controller's reply read into the object (outside so fuzzers call it). */
namespace krt::wlc {
int fill_conf_warns(const char *body, KRTinfo_err_t *err, void *o);
}

// Returns 0 when everything was stored, -2 when the list was filled but cut short, and another
// nonzero value when an entry was bad or could not be added. Elements added before a bad entry are
// not removed here.
int krt::wlc::fill_conf_warns(const char *body, KRTinfo_err_t *err, void *o)
{
    static constexpr krt::wlc::ReplyForm kForm{
        .func = "fill_conf_warns", .malformed = "fill conf warns: malformed answer\n", .status = false};
    return krt::wlc::reply(kForm, body, err, [&](const cJSON *reply) {
        const cJSON *warnings = cJSON_GetObjectItem(reply, "warnings");
        // cJSON_IsArray is also false for a null pointer, so a missing member and one of another
        // type both end as an empty, successful list.
        if (!cJSON_IsArray(warnings))
            return 0; // nothing to report
        // Counted before the loop because add_warn must already know at position 128 whether more
        // entries follow.
        const int total = cJSON_GetArraySize(warnings);
        int pos = 1;
        // Stepping through the next links avoids cJSON_GetArrayItem, which walks from the start
        // for each index. The position bound keeps a 129th element from being created.
        for (const cJSON *it = warnings->child; it && pos <= static_cast<int>(kMaxWarns); it = it->next, ++pos) {
            if (!cJSON_IsString(it) || !it->valuestring) {
                krt::trace(krt::Trace::Debug, kForm.func, "incorrect response from WLC: not a string");
                return krt::wlc::kMalformed;
            }
            int r = add_warn(o, pos, it->valuestring, total, err);
            if (r != 0)
                return r;
        }
        /* More warnings than the list holds: the last element says how many
         * there were, and the answer is incomplete. */
        return total > static_cast<int>(kMaxWarns) ? -2 : 0;
    });
}

KRT_EXPORT int KRTinfo_wlc_conf_warns_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    // The command is a fixed JSON text without a limit, so the cap of 128 is kept while reading
    // the reply.
    static constexpr krt::wlc::Request kReq{.constant = R"({"command":"CFD_REPORT"})", .pass_soft = true};
    return krt::wlc::prepare(kReq, __func__, o, err, str, krt::wlc::fill_conf_warns);
}

// Reads a string such as "name 3 content radius" into the filter, starting from a cleared one so
// that no criterion survives from the last call. Unknown words are skipped. A keyword with no
// value after it returns 0 early, before parsed is set, and keeps any criterion already stored.
KRT_EXPORT int KRTinfo_wlc_conf_warns_filter_init(void *filter, char *str) noexcept
{
    KRT_ARG(filter, -1);
    KRT_ARG(str, -1);
    KRT_DBG("filter string = '%s'", str);
    auto *f = static_cast<conf_warns_filter_t *>(filter);
    std::memset(f, 0, sizeof *f);
    const size_t n = strlen(str) + 1;
    // strtok_r writes terminators into its input, so it works on a copy. The non-throwing new
    // matters because an exception leaving a noexcept function would end the process.
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
    if (!copy)
        return 0;
    std::memcpy(copy.get(), str, n);
    char *save = nullptr;
    // Only spaces separate words, so a value is always a single word: "content radius server"
    // stores "radius" and then skips "server" as unknown.
    for (char *tok = strtok_r(copy.get(), " ", &save); tok; tok = strtok_r(nullptr, " ", &save)) {
        // Drops criteria read earlier in the string and ignores whatever follows.
        if (strcmp(tok, "all") == 0) {
            f->name[0] = '\0';
            f->content[0] = '\0';
            break;
        }
        char *field = strcmp(tok, "name") == 0      ? f->name
                      : strcmp(tok, "content") == 0 ? f->content
                                                    : nullptr;
        if (!field)
            continue;
        // The two buffers differ in size (32 and 384), and field is a plain pointer by now, so the
        // bound has to be chosen again here.
        const size_t size = field == f->name ? sizeof f->name : sizeof f->content;
        // The next word is taken as the value whatever it says, so "name all" looks for an element
        // called "all" and does not reset the filter.
        char *token = strtok_r(nullptr, " ", &save);
        KRT_ARG(token, 0);
        krt::str_store(field, size, token);
    }
    f->parsed = 1;
    return 0;
}

// Returns 1 to hide an element and 0 to show it; a null filter or object shows it. When both
// criteria are set, an element must meet both.
KRT_EXPORT int KRTinfo_wlc_conf_warns_filter_is_filtered_object(void *filter, void *o) noexcept
{
    KRT_ARG(filter, 0);
    KRT_ARG(o, 0);
    const auto *f = static_cast<const conf_warns_filter_t *>(filter);
    const auto *w = static_cast<const wlc_conf_warn_t *>(o);
    // The whole name has to match, so "3" does not select "13". The content test below is a
    // case-sensitive substring search.
    if (f->name[0] && strncmp(f->name, w->name, sizeof w->name) != 0)
        return 1;
    if (f->content[0] && !strstr(w->message, f->content))
        return 1;
    return 0;
}

namespace {

// Capacity, element size and element init repeat what kWarns gives the helpers, and the two must
// stay equal because both describe the same slots.
const krt::TypeDecl kWarnsDecl{
    .id = KRTinfo_type__wlc_conf_warns,
    .tag = "wlc_conf_warns",
    .kind = ANY_LIST,
    .capacity = kMaxWarns,
    .element = {KRTinfo_wlc_conf_warn_reflection_init, KRTinfo_init_wlc_conf_warn, sizeof(wlc_conf_warn_t),
                KRTinfo_wlc_conf_warn_name_get},
    .ops = {.search = KRTinfo_wlc_conf_warns_search,
            .create = KRTinfo_wlc_conf_warns_create,
            .container_gc = KRTinfo_wlc_conf_warns_gc,
            .container_prepare = KRTinfo_wlc_conf_warns_prepare,
            .clear = KRTinfo_wlc_conf_warns_clear,
            .filter_init = KRTinfo_wlc_conf_warns_filter_init,
            .filter_is_filtered_object = KRTinfo_wlc_conf_warns_filter_is_filtered_object},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
};

} // namespace

KRT_DEFINE_TYPE(wlc_conf_warns, kWarnsDecl);
