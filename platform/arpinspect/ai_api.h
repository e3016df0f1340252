/*
 * ai_api.h - the ARP-inspection client library (our stand-in).
 *
 * Resetting an interface's ARP-attack counter is a request to the kernel's
 * ARP inspection. Here the request is written to a control file under the
 * file-system root, $KRTINFO_ROOT/var/run/arp-inspection/clear: each call
 * appends one line per interface, the interface's Linux name alone
 * ("gi1_0_1\n"), in the order given. A test or a daemon reads the file.
 */
#ifndef KRT_PLATFORM_AI_API_H
#define KRT_PLATFORM_AI_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The control file, relative to the file-system root. */
#define AI_API_CLEAR_FILE "/var/run/arp-inspection/clear"

/* Resets the counters of `count` interfaces: `names` holds count Linux
 * names of 16 bytes each (terminated within the 16 bytes). 0 on success;
 * -1 for a NULL array, a count of 0, a name that is empty, unterminated or
 * holds a blank, or a control file that cannot be written (nothing is
 * written then). */
int ai_api_clear_arp_attack_counter(const char (*names)[16], size_t count);

#ifdef __cplusplus
}
#endif

#endif
