// Whether a type description fits the samples of a topic: a description of another type than
// the one the topic was recorded with decodes its samples into nonsense, without a failure.
#ifndef RNR_CORE_DESCRIBED_TYPE_H
#define RNR_CORE_DESCRIBED_TYPE_H

#include <string>

namespace rnr::core {

// Why `metastring` does not describe the type `type_name` that a topic was recorded with: empty
// when the type it describes (its @topic type) has that fully qualified name (a leading "::"
// aside), and when it cannot be parsed at all (which parsing it says); else one sentence.
std::string DescriptionMismatch(const std::string &metastring, const std::string &type_name);

}  // namespace rnr::core

#endif
