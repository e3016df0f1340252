/*
 * KRTinfo_wlc_family.h - the pattern every controller container family
 * follows, written once (library-internal).
 *
 * A family is a table (`Family`) plus its reply walk:
 *
 *   constexpr krt::wlc::Family kAps{
 *       .capacity = 1000, .elem_size = 1586, .elem_init = KRTinfo_init_wlc_connected_ap,
 *       .key = KeyKind::Mac, .key_offset = 17,
 *       .limit_text = "reached the limit of the number of connected APs",
 *       .clear_expr = "*connected_ap", .clear_text = "wlc connected aps element clear: no connected ap",
 *       .number_offset = 13};
 *
 * and its exported operations forward to the functions below with their own
 * routine name (the names in the traces are the family's, never the
 * template's):
 *
 *   create(f, "KRTinfo_x_create", o, name, err)   get-ready-index and the other create policies
 *   search / clear / gc / release / name_number   the standard forms
 *   prepare(req, func, o, err, str, callback)     constant request or make_command_string
 *   reply(form, body, err, walk)                  parse, status check, walk, release
 *   walk_keyed(f, entry, o, data, err, fill)      per entry: key, create, fill, reject
 *   fill_fields(item, element, rows, func)        one row per reply member (Field)
 *
 * Create policies (Create): ReadyIndex (key match, active or not, else the
 * first inactive element, else the first empty slot), InactiveElseEmpty
 * (no key search), FirstEmpty (optionally with the lowest-possibly-free
 * hint, for the large lists), EmptyOrInactive (the first slot that is
 * either), Embedded (array elements in place: key match else first
 * inactive). A full container (Full): Append the limit text and -1 (the
 * controller families' default), Start (the text at the start, -1), Soft
 * (-2, no text), or the family's own `on_full`.
 */
#pragma once

#include "KRTinfo_wlc_request.h"
#include "KRTnetwork.h"

#include <initializer_list>
#include <span>

namespace krt::wlc {

enum class KeyKind : uint8_t { None, Text, Mac, Number };
enum class Create : uint8_t { ReadyIndex, InactiveElseEmpty, FirstEmpty, EmptyOrInactive, Embedded };
enum class Full : uint8_t { Append, Start, Soft, Own };

/* The lowest slot that may be free, for FirstEmpty creates over large
 * lists: every slot below it is known to be taken. Kept per container
 * object; clear and release lower it, gc resets it. */
struct Hint {
    const void *o = nullptr;
    uint64_t low = 0;
};

struct Family {
    uint64_t capacity = 0;
    uint64_t elem_size = 0;
    KRTinfo_init_fn elem_init = nullptr;
    KeyKind key = KeyKind::Text;
    uint64_t key_offset = KRTINFO_HDR_SIZE; /* text: char[key_size]; MAC: 7 bytes; number: u32 */
    uint64_t key_size = 0;
    Create create = Create::ReadyIndex;
    Full full = Full::Append;
    const char *limit_text = nullptr;
    int (*on_full)(KRTinfo_err_t *err, const char *func) = nullptr; /* Full::Own */
    const char *clear_expr = "*element";  /* the check form's text for an empty slot */
    const char *clear_text = nullptr;     /* appended for an empty slot */
    const char *mac_trace = "parse mac failed for AP '%s'";
    /* An element that cannot be allocated: the check form's text (none when
     * NULL), the trace and the text appended. */
    const char *alloc_expr = nullptr;
    const char *alloc_trace = "can't malloc memory";
    const char *alloc_text = "get_ready_idx: system error\n";
    uint64_t number_offset = 0;            /* u32 slot index written by create (0: none) */
    Hint *hint = nullptr;                  /* FirstEmpty only */
    /* The walk: a rejected entry's element is freed (its slot set to NULL),
     * or kept active and partly filled as several families do. */
    bool release_rejected = true;
    /* The walk ends with 0 right after an element placed in the last slot. */
    bool stop_after_last = false;
};

/* ---- Container operations ----------------------------------------------- */

int create(const Family &f, const char *func, void *o, const char *name, KRTinfo_err_t *err) noexcept;
int search(const Family &f, const char *func, void *o, const char *name) noexcept;
int clear(const Family &f, const char *func, void *o, int idx, KRTinfo_err_t *err) noexcept;
int gc(const Family &f, const char *func, void *o, KRTinfo_err_t *err) noexcept;
/* Frees the element in slot idx (if any) and empties the slot. */
void release(const Family &f, void *o, uint64_t idx) noexcept;
/* The element in slot idx (list slot or embedded element). */
void *element_at(const Family &f, void *o, uint64_t idx) noexcept;
/* "fmt" of the u32 at the family's number offset, in one static buffer per
 * caller (each call overwrites it). */
char *name_number(const Family &f, const char *func, void *element, const char *fmt, char *buf,
                  size_t size) noexcept;
/* The filters of the families that leave selection to the controller. */
int filter_init_none(const char *func, void *filter, char *str) noexcept;
int filter_none(void *filter, void *element) noexcept;

/* ---- Prepare ---------------------------------------------------------------- */

struct Request {
    const char *constant = nullptr; /* a fixed request text, sent as it is */
    const char *command = nullptr;  /* else make_command_string(str, command, limit) */
    uint32_t limit = 0;             /* 0: no paging */
    bool trace_command = true;      /* "command string '%s'" (else the function name) */
    /* The reply callback's -2 (a list cut at its capacity) is the prepare's
     * result too, so the host says the answer is incomplete. */
    bool pass_soft = false;
};

/* Builds and sends the request with `callback` bound to `o`: 0, or -1
 * ("Fail to connect to WLC") when the exchange gives less than 0 (-2 stays
 * -2 with `pass_soft`). */
int prepare(const Request &rq, const char *func, void *o, KRTinfo_err_t *err, const char *str,
            wlc_reply_fn callback) noexcept;

/* ---- Reply callback ------------------------------------------------------------ */

struct ReplyForm {
    const char *func = nullptr;      /* the callback's name, in its traces */
    const char *malformed = nullptr; /* "fill conf warns: malformed answer\n" */
    bool status = true;              /* check the status and walk "data" */
    bool status_malformed = false;   /* a failed status check also appends `malformed` */
};

/* A walk's result that asks for the malformed-answer text and -1. */
inline constexpr int kMalformed = -1000;

/* Parses the body, checks its status (form.status) and runs
 * walk(const cJSON *data_or_reply) -> int; kMalformed appends the family's
 * text and gives -1. The parsed reply is released on every path. */
template <class Walk> int reply(const ReplyForm &form, const char *body, KRTinfo_err_t *err, Walk &&walk) noexcept
{
    Json j(cJSON_Parse(body ? body : ""));
    if (!j) {
        trace(Trace::Debug, form.func, "incorrect response from WLC: not a json");
        err_append(err, form.func, "%s", form.malformed);
        return -1;
    }
    const cJSON *data = j.get();
    if (form.status) {
        cJSON *d = nullptr;
        if (wlc_check_json_status_universal(j.get(), err, &d) != 0) {
            trace(Trace::Debug, form.func, "wlc_check_json_status failed");
            if (form.status_malformed)
                err_append(err, form.func, "%s", form.malformed);
            return -1;
        }
        data = d;
    }
    int r = walk(data);
    if (r == kMalformed) {
        err_append(err, form.func, "%s", form.malformed);
        return -1;
    }
    return r;
}

/* ---- Keyed walk ------------------------------------------------------------------ */

struct EntryForm {
    const char *func = nullptr;          /* the callback's name */
    const char *key_member = nullptr;    /* "mac" */
    const char *no_key_trace = nullptr;  /* "incorrect response from WLC: no ap mac" */
    const char *add_fail_trace = nullptr; /* "failed to add connected-ap %s" */
    const char *reject_trace = nullptr;  /* "can't init obj connected_ap" */
};

/* Walks the array `data`: per item the key member (missing or, for MAC
 * keys, unparsable: malformed), create (failure: the create's text and its
 * result), fill(item, element, idx) -> bool (false: the reject trace, the
 * element released or kept as the family says, malformed). */
template <class Fill>
int walk_keyed(const Family &f, const EntryForm &e, void *o, const cJSON *data, KRTinfo_err_t *err,
               Fill &&fill) noexcept
{
    if (!cJSON_IsArray(data))
        return kMalformed;
    for (const cJSON *item = data->child; item; item = item->next) {
        const char *key = get_param_from_json_str(item, e.key_member);
        if (!key) {
            trace(Trace::Debug, e.func, "%s", e.no_key_trace);
            return kMalformed;
        }
        if (f.key == KeyKind::Mac) {
            network_mac_address_t m;
            if (network_mac_address_parse(key, &m) != 0) {
                trace(Trace::Debug, e.func, f.mac_trace, key);
                return kMalformed;
            }
        }
        int idx = create(f, e.func, o, key, err);
        if (idx < 0) {
            trace(Trace::Debug, e.func, e.add_fail_trace, key);
            return idx;
        }
        void *el = element_at(f, o, static_cast<uint64_t>(idx));
        if (!fill(item, el, idx)) {
            trace(Trace::Debug, e.func, "%s", e.reject_trace);
            if (f.release_rejected)
                release(f, o, static_cast<uint64_t>(idx));
            return kMalformed;
        }
        if (f.stop_after_last && static_cast<uint64_t>(idx) + 1 == f.capacity)
            break;
    }
    return 0;
}

/* ---- Field rows -------------------------------------------------------------------- */

enum class Read : uint8_t {
    Text,   /* char[size] through denull, cut to size - 1 */
    I32,    /* int32 */
    U32,    /* uint32 (integer view) */
    I16,    /* 16 bits, -32768..32767 */
    I8,     /* 8 bits */
    U8,     /* one byte: the low 8 bits of the integer view */
    Bool,   /* one byte */
    U64,    /* exact 64-bit */
    Mac,    /* 7-byte MAC (network_mac_address_parse) */
    Ip4,    /* network_ip_address_t through convert_str_to_ip4 */
    Ip,     /* network_ip_address_t, either version */
    Enum,   /* u32 = plain(text or NULL) */
    Verdict, /* present: verdict(text, &u32) or the entry fails; missing: field kept */
    Up,     /* u8: 1 for "Up", else 0 */
    Enable, /* u8: 1 for "Enable", else 0 */
};

enum FieldFlags : uint8_t {
    kOpt = 1,  /* the optional reader: no trace for a missing member */
    kFail = 2, /* a member that cannot be read fails the entry */
};

struct Field {
    const char *member = nullptr;
    Read read = Read::Text;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint8_t flags = 0;
    /* Traced when the row fails the entry; a "%s" gets the member's text
     * ("NULL" when missing). */
    const char *trace = nullptr;
    uint32_t (*plain)(const char *text) = nullptr;
    bool (*verdict)(const char *text, uint32_t *out) = nullptr;
};

/* Fills the rows in order; false at the first row that fails the entry
 * (traced by `func`). */
bool fill_fields(const cJSON *item, void *element, std::span<const Field> rows, const char *func) noexcept;

/* ---- Embedded element creates (the wavemix trees) ----------------------------- */

/* An ARRAY container whose elements sit at 13 + i * elem_size: the first
 * element with flag bit 0 clear is re-initialised (parent: the container),
 * its name copied (name_size - 1 characters at most, at offset 13 unless
 * name_size is 0), its flag bit 0 set, its index returned. All active:
 * `full_fmt` (with the count) appended, or no text when it is NULL; -1.
 * The band level of the wavemix families is this with three elements and a
 * five-byte band name ("2g", "5g", "6g"). */
struct Embedded {
    uint64_t count = 0;
    uint64_t elem_size = 0;
    KRTinfo_init_fn elem_init = nullptr;
    uint64_t name_size = 0;
    const char *full_fmt = nullptr;
};
int embedded_create(const Embedded &e, const char *func, void *o, const char *name, KRTinfo_err_t *err) noexcept;
inline void *embedded_at(const Embedded &e, void *o, uint64_t idx) noexcept
{
    return static_cast<char *>(o) + KRTINFO_HDR_SIZE + idx * e.elem_size;
}

/* ---- Actions ----------------------------------------------------------------------- */

/* The reply callback of every action: the controller's verdict only. */
int ok_response(const char *body, KRTinfo_err_t *err, void *ctx) noexcept;

/* One member of a fixed-form action request: a string (escaped when
 * printed) or a number. */
struct Member {
    const char *name;
    const char *text;
    const int *number = nullptr;
};

/* {"command":COMMAND, members...} printed unformatted into `buffer` of
 * `size` bytes. A request that does not fit (or no memory) appends
 * "internal error" and gives -1: nothing is sent. */
int fixed_request(const char *func, const char *command, std::initializer_list<Member> members, char *buffer,
                  size_t size, KRTinfo_err_t *err) noexcept;

/* Whether an action word is a MAC the network library parses. */
bool is_mac(const char *word) noexcept;
/* An action argument that is wrong: "Wrong argument '%s' given" traced,
 * `text` (with the word for its "%s") appended; -1. */
int wrong_arg(const char *func, KRTinfo_err_t *err, const char *text, const char *word) noexcept;

/* `req` printed unformatted into `buffer`: false when it does not fit. */
bool print_into(const cJSON *req, char *buffer, size_t size) noexcept;

} // namespace krt::wlc
