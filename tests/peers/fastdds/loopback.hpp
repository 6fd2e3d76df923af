// What keeps a Fast DDS test peer on loopback. Fast DDS ignores CYCLONEDDS_URI, loads XML
// profiles from the working directory and the environment, and by default sends multicast
// discovery on every interface; these functions take each of those away before a participant
// exists.
#ifndef RNR_TESTS_PEERS_FASTDDS_LOOPBACK_HPP
#define RNR_TESTS_PEERS_FASTDDS_LOOPBACK_HPP

#include <string>

#include <fastdds/dds/domain/DomainParticipant.hpp>

namespace rnr::fastdds_peer {

// Empty when no network interface but loopback is up in this process's network namespace (as
// in a namespace made by tests/support/in_loopback_netns.sh); otherwise says which one is up.
std::string LoopbackOnlyProblem();

// Keeps Fast DDS from reading settings outside this program: sets SKIP_DEFAULT_XML_FILE=1 (no
// DEFAULT_FASTRTPS_PROFILES.xml from the working directory) and removes the variables that
// name a profile file, an environment file or a discovery server. Call before any Fast DDS call.
void IgnoreOutsideSettings();

// A participant QoS built in code, not from any profile: the UDPv4 transport alone (builtin
// transports, shared memory included, off) restricted to 127.0.0.1; discovery by unicast only,
// to initial peers on 127.0.0.1 over a range of 32 participant ids; no multicast locator.
eprosima::fastdds::dds::DomainParticipantQos LoopbackParticipantQos(const std::string &name);

// Does all of the above: refuses (null, the reason on stderr prefixed with `program`) when an
// interface other than loopback is up, else creates the participant on `domain`. Fast DDS's own
// log goes to stderr from then on.
eprosima::fastdds::dds::DomainParticipant *CreateLoopbackParticipant(const char *program, int domain);

}  // namespace rnr::fastdds_peer

#endif
