// Loopback-only settings for the Fast DDS test peers.
#include "loopback.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/log/StdoutErrConsumer.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

namespace rnr::fastdds_peer {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;

std::string LoopbackOnlyProblem() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "cannot list the network interfaces";
  std::string problem;
  for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
    if ((a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0) {
      problem = std::string("network interface ") + a->ifa_name + " is up";
      break;
    }
  }
  freeifaddrs(list);
  return problem;
}

void IgnoreOutsideSettings() {
  setenv("SKIP_DEFAULT_XML_FILE", "1", 1);
  // A profile file named here would be loaded whatever SKIP_DEFAULT_XML_FILE says; an
  // environment file can carry a discovery-server list; a discovery server list turns the
  // participant into a client that talks to the addresses it names.
  unsetenv("FASTRTPS_DEFAULT_PROFILES_FILE");
  unsetenv("FASTDDS_ENVIRONMENT_FILE");
  unsetenv("ROS_DISCOVERY_SERVER");
  unsetenv("ROS_SUPER_CLIENT");
}

dds::DomainParticipantQos LoopbackParticipantQos(const std::string &name) {
  dds::DomainParticipantQos qos;
  qos.name(name);

  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList = {"127.0.0.1"};
  // Unicast discovery reaches only the participant ids it tries: as many as the Cyclone
  // configuration of the tests hands out, and some.
  udp->maxInitialPeersRange = 32;
  qos.transport().use_builtin_transports = false;
  qos.transport().user_transports = {udp};

  // Port 0: Fast DDS fills in the well-known port of the domain and participant id.
  Locator_t loopback;
  loopback.kind = LOCATOR_KIND_UDPv4;
  IPLocator::setIPv4(loopback, 127, 0, 0, 1);
  loopback.port = 0;
  auto &builtin = qos.wire_protocol().builtin;
  builtin.initialPeersList.clear();
  builtin.initialPeersList.push_back(loopback);
  // A unicast metatraffic locator and no multicast one: Fast DDS adds its default multicast
  // locator only when both lists are empty.
  builtin.metatrafficUnicastLocatorList.clear();
  builtin.metatrafficUnicastLocatorList.push_back(loopback);
  builtin.metatrafficMulticastLocatorList.clear();
  builtin.avoid_builtin_multicast = true;
  qos.wire_protocol().default_unicast_locator_list.clear();
  qos.wire_protocol().default_unicast_locator_list.push_back(loopback);
  qos.wire_protocol().default_multicast_locator_list.clear();
  return qos;
}

dds::DomainParticipant *CreateLoopbackParticipant(const char *program, int domain) {
  const std::string problem = LoopbackOnlyProblem();
  if (!problem.empty()) {
    std::fprintf(stderr,
                 "%s: refusing to start: %s; run it inside a network namespace that holds only loopback "
                 "(tests/support/in_loopback_netns.sh)\n",
                 program, problem.c_str());
    return nullptr;
  }
  IgnoreOutsideSettings();
  // Fast DDS logs to stdout by default, where the peers' line protocol goes.
  auto to_stderr = std::make_unique<dds::StdoutErrConsumer>();
  to_stderr->stderr_threshold(dds::Log::Kind::Info);
  dds::Log::ClearConsumers();
  dds::Log::RegisterConsumer(std::move(to_stderr));
  dds::DomainParticipant *participant = dds::DomainParticipantFactory::get_instance()->create_participant(
      static_cast<dds::DomainId_t>(domain), LoopbackParticipantQos(program));
  if (participant == nullptr) std::fprintf(stderr, "%s: cannot create the participant\n", program);
  return participant;
}

}  // namespace rnr::fastdds_peer
