/*
 * libvici.h - declarations of the strongSwan vici client library calls the
 * library uses, as libvici 5.9.8 exports them (char * parameters are not
 * const there). Debian ships the library (/usr/lib/ipsec/libvici.so, in
 * strongswan-swanctl) but no header.
 *
 * What the callers rely on:
 * - vici_init() once per process before anything else;
 * - a handler registered with vici_register() runs on the library's reader
 *   thread; every event a command streams has been handled when its
 *   vici_submit() returns;
 * - vici_submit() frees the request; it returns NULL (errno set) when no
 *   response came, and has no time-out of its own;
 * - values handed to the parse callbacks are (value, len) and not
 *   terminated;
 * - vici_parse_cb() calls `section` for each subsection of the level it
 *   was called on (the callback may walk it with a nested vici_parse_cb()),
 *   `kv` for its key-values and `li` for the items of its lists; a non-zero
 *   callback result ends the walk and is returned.
 */
#ifndef KRT_DEPS_LIBVICI_H
#define KRT_DEPS_LIBVICI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vici_conn_t vici_conn_t;
typedef struct vici_req_t vici_req_t;
typedef struct vici_res_t vici_res_t;

typedef void (*vici_event_cb_t)(void *user, char *name, vici_res_t *ev);
typedef int (*vici_parse_section_cb_t)(void *user, vici_res_t *res, char *name);
typedef int (*vici_parse_value_cb_t)(void *user, vici_res_t *res, char *name, void *value, int len);

void vici_init(void);
vici_conn_t *vici_connect(char *uri);
void vici_disconnect(vici_conn_t *conn);
int vici_register(vici_conn_t *conn, char *name, vici_event_cb_t cb, void *user);
vici_req_t *vici_begin(char *name);
void vici_add_key_valuef(vici_req_t *req, char *key, char *fmt, ...);
vici_res_t *vici_submit(vici_req_t *req, vici_conn_t *conn);
void vici_free_res(vici_res_t *res);
int vici_parse_cb(vici_res_t *res, vici_parse_section_cb_t section, vici_parse_value_cb_t kv,
                  vici_parse_value_cb_t li, void *user);
char *vici_find_str(vici_res_t *res, char *def, char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
