/* Inside the library: the RTPS vendor id of a participant that Cyclone discovered. */
#ifndef QUELTDDS_DDS_PEER_VENDOR_H
#define QUELTDDS_DDS_PEER_VENDOR_H

#include <stdbool.h>
#include <stdint.h>

#include <dds/dds.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Cyclone's state of the domain of a participant (an enabled Cyclone participant), for
 * qdds_peer_vendor; valid as long as the participant. Null when it cannot be had. */
const void *qdds_domain_of(dds_entity_t participant);

/* The vendor id that the participant announcement gave (2 bytes) of the remote participant whose
 * GUID is participant_guid (16 bytes as on the wire), in domain. False, vendor untouched, when
 * no such remote participant is known now (one in this process is not remote; one that left is
 * gone). */
bool qdds_peer_vendor(const void *domain, const uint8_t participant_guid[16], uint8_t vendor[2]);

#if defined(__cplusplus)
}
#endif

#endif
