/*
 * KRTai_api.h - the ARP-attack client: resets the ARP-attack
 * counters of interfaces.
 *
 * A reset goes to the service that counts ARP attacks through its control file
 * $KRTINFO_ROOT/var/run/arp-attacks/clear: each call appends one line
 * per interface, the interface's Linux name alone ("gi1_0_1\n"), in the
 * order given and in one write; the service reads the file.
 */
#ifndef KRT_PLATFORM_AI_API_H
#define KRT_PLATFORM_AI_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The control file, relative to the file-system root. */
#define ARP_ATTACKS_CLEAR_FILE "/var/run/arp-attacks/clear"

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
