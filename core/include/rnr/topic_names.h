// Topic names as users type them and as DDS carries them: the names that come closest to one
// that matched nothing, and the ROS 2 names behind the DDS names of ROS 2 programs.
#ifndef RNR_CORE_TOPIC_NAMES_H
#define RNR_CORE_TOPIC_NAMES_H

#include <string>
#include <vector>

namespace rnr::core {

// Up to `limit` of `known` that come closest to `asked`, best first: the same name but for
// case, a leading slash or a ROS 2 prefix (rt/, rq/, rr/) first, then names a few edits away
// (at most a third of the name's length). None when nothing is close.
std::vector<std::string> ClosestTopicNames(const std::string &asked, const std::vector<std::string> &known,
                                           std::size_t limit = 3);

// The ROS 2 name of a DDS topic or type name, empty when it is none: "rt/chatter" is topic
// "/chatter", "rq/add_twoRequest" the request of service "/add_two", "rr/add_twoReply" its reply;
// "std_msgs::msg::dds_::String_" is type "std_msgs/msg/String".
std::string RosTopicName(const std::string &dds_topic_name);
std::string RosTypeName(const std::string &dds_type_name);

}  // namespace rnr::core

#endif
