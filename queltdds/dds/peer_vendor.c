/* The vendor id of a discovered participant. Cyclone keeps it in its proxy participant, from
 * the participant announcement, and publishes it nowhere in its API; its entity index reaches
 * it. C, not C++: the headers of Cyclone's domain state do not compile as C++. */
#include "peer_vendor.h"

#include <string.h>

#include <dds/ddsi/ddsi_domaingv.h>
#include <dds/ddsi/ddsi_entity_index.h>
#include <dds/ddsi/ddsi_proxy_participant.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/q_bswap.h>
#include <dds/ddsi/q_thread.h>

#include "raw_type.h"

const void *qdds_domain_of(dds_entity_t participant) {
  /* A sertype learns its domain when a topic registers it. No topic is announced (Cyclone
   * announces topics only with its topic discovery endpoints, off unless configured), and this
   * one goes at once. */
  struct ddsi_sertype *st = qdds_raw_sertype_new("qdds::DomainProbe", false, NULL);
  if (st == NULL) return NULL;
  const dds_entity_t topic = dds_create_topic_sertype(participant, "qdds_domain_probe", &st, NULL, NULL, NULL);
  if (topic < 0) {
    ddsi_sertype_unref(st);
    return NULL;
  }
  const void *gv = ddsrt_atomic_ldvoidp(&st->gv);
  dds_delete(topic);
  return gv;
}

/* Cyclone frees a proxy participant only after every thread that was awake when it was removed
 * has slept, a protocol of atomics in a library that ThreadSanitizer does not see: the reads
 * here are left out of its view. */
__attribute__((no_sanitize_thread))
bool qdds_peer_vendor(const void *domain, const uint8_t participant_guid[16], uint8_t vendor[2]) {
  struct ddsi_domaingv *gv = (struct ddsi_domaingv *)domain;
  if (gv == NULL) return false;
  ddsi_guid_t guid;
  memcpy(&guid, participant_guid, sizeof guid);
  guid = nn_ntoh_guid(guid);
  /* Awake, the proxy participant cannot be freed under us. */
  struct thread_state *thrst = lookup_thread_state();
  thread_state_awake(thrst, gv);
  const struct ddsi_proxy_participant *proxypp = entidx_lookup_proxy_participant_guid(gv->entity_index, &guid);
  const bool found = proxypp != NULL;
  if (found) {
    vendor[0] = proxypp->vendor.id[0];
    vendor[1] = proxypp->vendor.id[1];
  }
  thread_state_asleep(thrst);
  return found;
}
