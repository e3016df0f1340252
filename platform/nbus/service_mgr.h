/*
 * service_mgr.h - the service manager's client call (our stand-in), over
 * nbus: service SERVICE_MGR_SERVICE, command SERVICE_MGR_CMD_GET_STATE, the
 * service's name with its terminator as payload; the reply payload is the
 * state record (byte 0: the state, 0 = not running).
 */
#ifndef KRT_PLATFORM_SERVICE_MGR_H
#define KRT_PLATFORM_SERVICE_MGR_H

#include "nbus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERVICE_MGR_SERVICE 2u
#define SERVICE_MGR_CMD_GET_STATE 0x0101u
#define SERVICE_MGR_NAME_MAX 64u

/* Writes up to `size` bytes of the state record of service `name` into
 * `buffer` (the rest zeroed). timeout_ms 0: NBUS_DEFAULT_TIMEOUT_MS.
 * Returns 0, or -1 when the state could not be read (no reply, an empty
 * one, a failed request, bad arguments). */
int service_mgr_get_state(nbus_t *handle, const char *name, void *buffer, size_t size,
                          unsigned timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
