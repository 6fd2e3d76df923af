/* Inside the library: the RTPS vendor id of a participant that Cyclone discovered. */
#ifndef QUELTDDS_DDS_PEER_VENDOR_H
#define QUELTDDS_DDS_PEER_VENDOR_H

#include <stdbool.h>
#include <stdint.h>

#include <dds/dds.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct ddsi_sertype;

/* The vendor id that the participant's announcement gave (2 bytes), of the remote participant
 * whose GUID is participant_guid (16 bytes as on the wire), in the Cyclone domain of
 * registered_type (any sertype that Cyclone registered in that domain: that of a sample
 * Cyclone handed out). False, vendor untouched, when no such remote participant is known now
 * (one in this process is not remote; one that left is gone). */
bool qdds_peer_vendor(const struct ddsi_sertype *registered_type, const uint8_t participant_guid[16], uint8_t vendor[2]);

#if defined(__cplusplus)
}
#endif

#endif
