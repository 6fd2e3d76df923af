// One row of a record file's topics table, as the browser reads it.
#ifndef RNR_GUI_TOPIC_H
#define RNR_GUI_TOPIC_H

#include <string>
#include <utility>

// Carries one topic's id and three strings as plain values; the string getters return references
// into the object, so a caller that outlives the Topic, or needs the text from before a later
// setter call, must take a copy.
class Topic {
 public:
  int GetId() const { return m_id; }
  void SetId(int id) { m_id = id; }
  const std::string &GetName() const { return m_name; }
  void SetName(const std::string &name) { m_name = name; }
  void SetName(std::string &&name) { m_name = std::move(name); }
  const std::string &GetTypeName() const { return m_typeName; }
  void SetTypeName(const std::string &typeName) { m_typeName = typeName; }
  void SetTypeName(std::string &&typeName) { m_typeName = std::move(typeName); }
  const std::string &GetMetaString() const { return m_metaString; }
  void SetMetaString(const std::string &metaString) { m_metaString = metaString; }
  void SetMetaString(std::string &&metaString) { m_metaString = std::move(metaString); }

 private:
  // Stays 0 until SetId is called, so a default-made Topic has a defined id.
  int m_id = 0;
  std::string m_name;
  std::string m_typeName;
  std::string m_metaString;
};

#endif
