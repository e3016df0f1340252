/*
 * KRTinfo_wlc_wavemix.h - the rules the wavemix families share
 * (library-internal): the request ("command" then the family's values as
 * escaped JSON strings, printed into 512 bytes), the reply (parse,
 * wlc_check_json_status, "data", every other failure "wlc prepare:
 * malformed answer\n"), the member traces, and the embedded creates of the
 * band level (krt::wlc::Embedded in KRTinfo_wlc_family.h).
 */
#pragma once

#include "KRTinfo_wlc_family.h"

namespace krt::wlc {

inline constexpr size_t kWavemixRequestSize = 512;
inline constexpr const char kWavemixMalformed[] = "wlc prepare: malformed answer\n";

/* The request into `buffer` (512 bytes); a request that does not fit traces
 * "can't create request", appends `internal_error` and gives -1. */
int wavemix_request(const char *func, const char *command, std::initializer_list<Member> members, char *buffer,
                    const char *internal_error, KRTinfo_err_t *err) noexcept;

/* Sends it: a negative result traces `fail_trace` ("Fail to connect to WLC"
 * for a prepare, "Fail to process request" for an action) and gives -1. */
int wavemix_send(const char *func, const char *request, wlc_reply_fn callback, void *ctx, KRTinfo_err_t *err,
                 const char *fail_trace) noexcept;

/* A required string member: false with "Process answer error: can't find
 * NAME" or "... NAME is not a string". */
bool wavemix_string(const char *func, const cJSON *json, const char *name, const char **out) noexcept;

/* The reply rule: walk(const cJSON *data) -> int, kMalformed (or any other
 * failure of the walk) appending "wlc prepare: malformed answer\n". */
template <class Walk> int wavemix_reply(const char *func, const char *body, KRTinfo_err_t *err, Walk &&walk) noexcept
{
    Json j(cJSON_Parse(body ? body : ""));
    if (!j) {
        trace(Trace::Debug, func, "Process answer error: not a json");
        err_append(err, func, "%s", kWavemixMalformed);
        return -1;
    }
    if (wlc_check_json_status(j.get(), err) != 0) {
        trace(Trace::Debug, func, "wlc_check_json_status failed");
        return -1;
    }
    const cJSON *data = cJSON_GetObjectItem(j.get(), "data");
    if (!data) {
        trace(Trace::Debug, func, "can't find data");
        err_append(err, func, "%s", kWavemixMalformed);
        return -1;
    }
    if (walk(data) != 0) {
        err_append(err, func, "%s", kWavemixMalformed);
        return -1;
    }
    return 0;
}

} // namespace krt::wlc
