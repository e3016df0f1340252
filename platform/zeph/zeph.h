/*
 * zeph.h - the IPC-hub transport library (our stand-in).
 *
 * A client keeps one connected AF_UNIX stream socket to the hub and sends
 * framed messages on it. Wire form, both directions:
 *
 *   zeph_msg_header_t (52 bytes, host byte order) | payload (header.length bytes)
 *
 * Connecting: after connect(2) the hub sends one verdict byte,
 * ZEPH_VERDICT_ACCEPT (0) or ZEPH_VERDICT_LIMIT (1, then it closes). A full
 * listen queue (EAGAIN on the non-blocking connect) counts as the limit too.
 *
 * Requests (kind ZEPH_KIND_REQUEST) get exactly one reply frame of kind
 * ZEPH_KIND_REPLY carrying the request's command and destination; one-way
 * messages (ZEPH_KIND_ONEWAY) get none. A reply is accepted only when its
 * header parses (kind, command, destination match the request) and its
 * length is at most ZEPH_MAX_PAYLOAD; it is then returned as one heap block
 * of exactly 52 + length bytes, which the caller frees. A short read, a
 * time-out, an oversized length or a header that does not match are a
 * failed request: nothing past the block is ever read into it.
 *
 * Bytes still pending on the socket when a request is sent (the rest of a
 * reply that came too late) are discarded first, so a late reply is never
 * taken for the answer to the next request.
 */
#ifndef KRT_PLATFORM_ZEPH_H
#define KRT_PLATFORM_ZEPH_H

#include <stddef.h>
#include <stdint.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct zeph_msg_header_s {
    uint16_t cmd;        /* 0: command code */
    uint8_t kind;        /* 2: ZEPH_KIND_* */
    uint8_t zero3[3];
    uint8_t dst;         /* 6: destination service */
    uint8_t unit;        /* 7 */
    uint32_t magic1;     /* 8: 0x00010101 (0 in peer requests) */
    uint8_t zero12[2];
    uint8_t rcode;       /* 14: result code of a reply, 0 = success */
    uint8_t zero15[5];
    uint32_t length;     /* 20: payload bytes after the header */
    uint8_t zero24[20];
    uint32_t magic2;     /* 44: 0x12345678 or 0 */
    uint8_t zero48[4];
} zeph_msg_header_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(zeph_msg_header_t) == 52, "zeph header is 52 bytes");
static_assert(offsetof(zeph_msg_header_t, kind) == 2, "kind at 2");
static_assert(offsetof(zeph_msg_header_t, dst) == 6, "dst at 6");
static_assert(offsetof(zeph_msg_header_t, unit) == 7, "unit at 7");
static_assert(offsetof(zeph_msg_header_t, magic1) == 8, "magic1 at 8");
static_assert(offsetof(zeph_msg_header_t, rcode) == 14, "rcode at 14");
static_assert(offsetof(zeph_msg_header_t, length) == 20, "length at 20");
static_assert(offsetof(zeph_msg_header_t, magic2) == 44, "magic2 at 44");
#else
_Static_assert(sizeof(zeph_msg_header_t) == 52, "zeph header is 52 bytes");
#endif

#define ZEPH_HEADER_SIZE 52u
#define ZEPH_KIND_REQUEST 0
#define ZEPH_KIND_REPLY 1
#define ZEPH_KIND_ONEWAY 2
/* Largest payload accepted in a reply (a longer length is a failed request). */
#define ZEPH_MAX_PAYLOAD (64u * 1024u * 1024u)

#define ZEPH_VERDICT_ACCEPT 0
#define ZEPH_VERDICT_LIMIT 1

/* Result codes of the calls below (0 = success). */
#define ZEPH_OK 0
#define ZEPH_ERR_IO (-1)        /* send or receive failed, peer closed, bad descriptor */
#define ZEPH_ERR_TIMEOUT (-2)   /* no (complete) reply within the time-out */
#define ZEPH_ERR_LIMIT (-3)     /* socket_connect: the hub's connection limit */
#define ZEPH_ERR_HEADER (-4)    /* reply header does not parse or match */
#define ZEPH_ERR_TOO_LONG (-5)  /* reply length above ZEPH_MAX_PAYLOAD */
#define ZEPH_ERR_NOMEM (-6)
#define ZEPH_ERR_ARG (-7)       /* NULL header or reply, payload/length mismatch */

/* How long socket_connect waits for the verdict, and send_message_to_client
 * for room in the socket buffer. */
#define ZEPH_CONNECT_WAIT_MS 1000
#define ZEPH_ONEWAY_WAIT_MS 1000

typedef int (*zeph_wd_cb_t)(void);

/* A stream socket bound to `local` (a stale socket file at that path is
 * replaced). Returns the descriptor, or -1 with errno set. */
int socket_init(const struct sockaddr_un *local);
/* O_NONBLOCK on the descriptor; 0 or -1. */
int set_socket_nonblocking(int fd);
/* 0 connected; ZEPH_ERR_LIMIT when the hub refuses more clients; -1 on any
 * other failure (errno set). */
int socket_connect(int fd, const struct sockaddr_un *hub);
/* Sends header + payload (header->length bytes, payload may be NULL when the
 * length is 0) and waits up to timeout_ms for the reply; 0 with *reply set,
 * else a ZEPH_ERR_* code and *reply left NULL. */
int send_message_to_server(int fd, const zeph_msg_header_t *header, const void *payload,
                           void **reply, int timeout_ms);
/* The same, calling `cb` (when not NULL) at least once a second while it
 * waits. */
int send_message_to_server_wd(int fd, const zeph_msg_header_t *header, const void *payload,
                              void **reply, int timeout_ms, zeph_wd_cb_t cb);
/* Sends a one-way message; 0 when it was written whole. */
int send_message_to_client(int fd, const zeph_msg_header_t *header, const void *payload);

#ifdef __cplusplus
}
#endif

#endif
