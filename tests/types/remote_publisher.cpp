// A separate process for the type-lookup test: joins the domain given as its argument, offers a
// writer of the Everything test type, and stays until its standard input closes.
#include <cstdlib>
#include <unistd.h>

#include <dds/dds.h>

#include "rnr_test_types.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  dds_entity_t pp = dds_create_participant(static_cast<dds_domainid_t>(std::atoi(argv[1])), nullptr, nullptr);
  dds_entity_t topic = dds_create_topic(pp, &Rnr_Test_Everything_desc, argv[2], nullptr, nullptr);
  dds_entity_t writer = dds_create_writer(pp, topic, nullptr, nullptr);
  if (pp < 0 || topic < 0 || writer < 0) return 1;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  dds_delete(pp);
  return 0;
}
