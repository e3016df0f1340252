/*
 * KRTinfo_wlc_request.h - the controller exchange and JSON helpers
 * (library-internal; the exported calls are declared in KRTinfo.h).
 */
#pragma once

#include "KRTinfo_object.h"
#include "KRTinfo_owned.h"

#include <cjson/cJSON.h>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace krt::wlc {

/* The frame header, on the wire in both directions. */
#pragma pack(push, 1)
struct wlc_frame_header_t {
    uint8_t version; /* always 0 */
    uint8_t type;    /* FrameType */
    uint32_t length; /* big-endian: bytes of text after the header */
};
#pragma pack(pop)
static_assert(sizeof(wlc_frame_header_t) == 6);

enum FrameType : uint8_t { kRequest = 0, kWorking = 1, kReply = 2 };

inline constexpr const char kSocketPath[] = "/var/sockets/wlc-command";
inline constexpr int kSendBuffer = 65536;
inline constexpr int kRecvBuffer = 131072;
inline constexpr int kPollMs = 500;
/* Polls without progress that each step allows. */
inline constexpr int kSendPolls = 2;
inline constexpr int kHeaderPolls = 8;    /* 4 s for the first header */
inline constexpr int kWorkingPolls = 600; /* 300 s after a working header */
inline constexpr int kBodyPolls = 2;      /* 1 s for the body */
/* The largest reply taken on the controller's word (the largest real one is
 * about 40 MB); a longer claim is refused like a failed allocation. */
inline constexpr uint32_t kMaxReply = 256u << 20;

/* Reads the reply frames of one exchange from `fd`: an optional working
 * header, the reply header and the body. On 0, *body is a malloc'd text
 * (terminated; *len bytes before the terminator, fewer than announced when
 * the controller closed early). -1 on any failure, traced. */
int read_reply(int fd, char **body, size_t *len) noexcept;

/* Sends one request frame. 0 or -1 (traced). */
int send_request(int fd, const char *text, size_t len) noexcept;

/* Owned parsed JSON. */
struct JsonDeleter {
    void operator()(cJSON *j) const noexcept { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

/* Owned printed JSON or request text (cJSON_Print* and make_command_string
 * allocate with malloc). */
using Text = std::unique_ptr<char, FreeDeleter>;

/* Optional exact 64-bit reader: 1 written, 0 missing (no trace) or unreadable
 * ("can't parse %s from json" with `func`). */
int get_u64_opt(const cJSON *json, const char *name, uint64_t *out, const char *func) noexcept;

/* The host payload of `str` ("req-to-bridge", then "<#" JSON "#>") added
 * member by member to `request`. 0 when there is none, 1 when added, -1
 * for a keyword without tags ("Invalid string transfer..." traced by
 * `func`), -2 for a payload that is not a JSON object or a member that
 * cannot be copied. */
int add_payload(cJSON *request, const char *str, const char *func) noexcept;

} // namespace krt::wlc
