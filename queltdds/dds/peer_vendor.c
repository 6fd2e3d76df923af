/* The vendor id of a discovered participant. Cyclone keeps it in its proxy participant, from
 * the participant announcement, and publishes it nowhere in its API; the entity index reaches it.
 * C, not C++: the headers of Cyclone's domain state do not compile as C++. */
#include "peer_vendor.h"

#include <string.h>

#include <dds/ddsi/ddsi_domaingv.h>
#include <dds/ddsi/ddsi_entity_index.h>
#include <dds/ddsi/ddsi_proxy_participant.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/q_bswap.h>
#include <dds/ddsi/q_thread.h>

bool qdds_peer_vendor(const struct ddsi_sertype *registered_type, const uint8_t participant_guid[16], uint8_t vendor[2]) {
  if (registered_type == NULL) return false;
  struct ddsi_domaingv *gv = ddsrt_atomic_ldvoidp(&registered_type->gv);
  if (gv == NULL) return false;
  ddsi_guid_t guid;
  memcpy(&guid, participant_guid, sizeof guid);
  guid = nn_ntoh_guid(guid);
  /* Awake, the proxy participant cannot be freed under us (Cyclone frees entities only once
   * every thread that may see them has slept). */
  struct thread_state *thrst = lookup_thread_state();
  thread_state_awake(thrst, gv);
  const struct ddsi_proxy_participant *proxypp = entidx_lookup_proxy_participant_guid(gv->entity_index, &guid);
  const bool found = proxypp != NULL;
  if (found) memcpy(vendor, proxypp->vendor.id, 2);
  thread_state_asleep(thrst);
  return found;
}
