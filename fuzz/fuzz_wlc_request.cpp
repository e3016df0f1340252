// libFuzzer target: the controller request path's readers of outside
// input. The first byte picks one: 0 the reply frames as a controller sends
// them (through a socket pair, the writer closed after the bytes), 1 the
// request builder and the tag extractor over a host text, 2 the typed
// readers and status checks over an arbitrary JSON reply.
#include "KRTinfo_object.h"
#include "wlc/KRTinfo_wlc_request.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes the raw bytes, closes the sender, then lets read_reply parse what is queued, so a
// truncated frame ends in end-of-file instead of a wait for more.
void frames(const uint8_t *d, size_t n)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    // Writer and reader share one thread and nothing drains the socket during the loop, so the
    // input has to fit in the buffers; 1 MiB is asked for on both ends.
    int sz = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
    size_t off = 0;
    while (off < n) {
        ssize_t w = send(sv[0], d + off, n - off, MSG_NOSIGNAL);
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
    close(sv[0]);
    char *body = nullptr;
    size_t len = 0;
    if (krt::wlc::read_reply(sv[1], &body, &len) == 0) {
        // The terminator may come no later than body[len]. A NUL inside the payload makes strlen
        // shorter, which is allowed, so the test is not for equality.
        if (strlen(body) > len)
            abort();
        free(body);
    }
    close(sv[1]);
}

void builder(const std::string &s)
{
    free(make_command_string(s.c_str(), "REPORT", 1000));
    free(make_command_string(s.c_str(), "CFD_REPORT", 0));
    free(create_request_with_command(s.c_str(), "GO"));
    char buf[64];
    int r = extract_json_content_between_tags(s.c_str(), buf, sizeof buf);
    // With 64 bytes, r may be at most 63, leaving room for the NUL; a positive r must equal the
    // text length. For zero or negative r, buf is not looked at.
    if (r >= static_cast<int>(sizeof buf) || (r > 0 && strlen(buf) != static_cast<size_t>(r)))
        abort();
}

void readers(const std::string &s)
{
    cJSON *j = cJSON_Parse(s.c_str());
    KRTinfo_err_t err;
    krt::err_reset(&err);
    cJSON *data = nullptr;
    wlc_check_json_status_universal(j, &err, &data);
    // On unparsable text j is null and the loop is skipped. data belongs to the tree of j, so only
    // j is deleted.
    const cJSON *obj = cJSON_IsObject(data) ? data : j;
    if (obj) {
        // Each named member goes through all the readers whatever its JSON type, so mismatches are
        // covered too. Array elements have no name and are skipped.
        for (const cJSON *m = obj->child; m; m = m->next) {
            if (!m->string)
                continue;
            int32_t i32;
            uint32_t u32;
            int16_t i16;
            int8_t i8;
            uint8_t b;
            uint64_t u64;
            denull(get_param_from_json_str(obj, m->string));
            get_param_from_json_int32(obj, m->string, &i32);
            get_param_from_json_uint32(obj, m->string, &u32);
            get_param_from_json_int16(obj, m->string, &i16);
            get_param_from_json_int8(obj, m->string, &i8);
            get_param_from_json_bool(obj, m->string, &b);
            get_uint64_param_from_json_str(obj, m->string, &u64);
            uint8_t addr[36];
            convert_str_to_ip4(get_param_from_json_str_opt(obj, m->string), addr);
            if (const char *t = get_param_from_json_str_opt(obj, m->string))
                parse_bool(t, &b);
        }
        // Runs after the walk because it takes j as writable, and obj may be j itself.
        if (cJSON_IsObject(j))
            set_pagination_limit(j, "limit", 1000);
    }
    cJSON_Delete(j);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        frames(data + 1, size - 1);
        break;
    case 1:
        builder(text);
        break;
    default:
        readers(text);
        break;
    }
    return 0;
}
