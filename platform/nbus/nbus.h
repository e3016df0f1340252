/*
 * nbus.h - the nbus messaging library (our stand-in).
 *
 * Local services are addressed by number; service N listens on the AF_UNIX
 * stream socket NBUS_SOCKET_DIR "/nbus_<N>.sock" (taken under KRTINFO_ROOT
 * through lh_root_path). Each request is one connection:
 *
 *   client -> service: nbus_wire_hdr_t (status 0) | payload (length bytes)
 *   service -> client: nbus_wire_hdr_t            | payload (length bytes)
 *
 * The service answers with one frame whose command is the request's, or
 * closes the connection without answering (a one-way command: the request
 * then succeeds with no reply message). A reply with a non-zero status fails
 * the request with that status as the errno value. A reply longer than
 * NBUS_MAX_PAYLOAD, a short frame, a wrong magic or command, and no reply
 * within the time-out are failures too (EPROTO, EMSGSIZE, ETIMEDOUT).
 */
#ifndef KRT_PLATFORM_NBUS_H
#define KRT_PLATFORM_NBUS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NBUS_SOCKET_DIR "/var/sockets"
#define NBUS_MAGIC 0x5355424eu /* "NBUS" */
#define NBUS_MAX_PAYLOAD (64u * 1024u * 1024u)
/* Time-out of a request whose options leave it 0. */
#define NBUS_DEFAULT_TIMEOUT_MS 1000u

#pragma pack(push, 1)
typedef struct nbus_wire_hdr_s {
    uint32_t magic;  /* NBUS_MAGIC */
    uint32_t cmd;
    uint32_t status; /* 0 in requests; in replies 0 = success, else an errno value */
    uint32_t length; /* payload bytes that follow */
} nbus_wire_hdr_t;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(nbus_wire_hdr_t) == 16, "nbus wire header is 16 bytes");
#endif

/* Result of the calls that succeed or fail: on success `value` (the handle,
 * the reply message or NULL), else `error` (an errno value). */
typedef struct nbus_ret_s {
    bool success;
    union {
        void *value;
        int error;
    };
} nbus_ret_t;

typedef void (*nbus_log_fn)(int priority, const char *fmt, ...);

typedef struct nbus_opts_s {
    uint64_t version; /* what nbus_opts_init was given */
    nbus_log_fn log;  /* NULL: silent */
    uint64_t reserved[4];
} nbus_opts_t;

typedef struct nbus_dst_s {
    uint32_t scope; /* 1: a service on this unit */
    uint32_t service;
} nbus_dst_t;

typedef struct nbus_request_opts_s {
    uint32_t timeout_ms; /* 0: NBUS_DEFAULT_TIMEOUT_MS */
    uint32_t reserved[3];
} nbus_request_opts_t;

typedef struct nbus_s nbus_t;
typedef struct nbus_msg_s nbus_msg_t;

/* Logs through the platform log (syslog and KRTINFO_LOG_FILE). */
void nbus_log_syslog(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void nbus_opts_init(nbus_opts_t *opts, int version);
/* Opens the transport. `role` and `flags` are recorded as given. */
nbus_ret_t nbus_init(int role, int flags, const nbus_opts_t *opts);
nbus_ret_t nbus_deinit(nbus_t *handle);

void nbus_dst_local(nbus_dst_t *dst, uint32_t service);
/* A request around `data` (not copied: it must outlive the message); NULL
 * when dst is NULL, data is NULL with a length, or the length is too big. */
nbus_msg_t *nbus_msg_request_zc(const nbus_dst_t *dst, const void *data, size_t length);
void nbus_msg_set_cmd(nbus_msg_t *msg, uint32_t cmd);
/* Sends and waits for the reply (see above). */
nbus_ret_t nbus_request(nbus_t *handle, nbus_msg_t *msg, const nbus_request_opts_t *opts);
/* The payload of a message and its length (NULL and 0 for none). */
const void *nbus_msg_data(const nbus_msg_t *msg, size_t *length);
void nbus_msg_free(nbus_msg_t *msg);

#ifdef __cplusplus
}
#endif

#endif
