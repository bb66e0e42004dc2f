#pragma once
// One XML document at a time, parsed from the text of one section of a
// recorded file: elements are selected by tag name at any depth, and the text
// of one child of one selected element is taken by position. White space that
// stands alone between elements is no child. A parse never reaches the
// network or another file: no DTD is loaded, no entity is substituted, and a
// section that carries a document type declaration is refused (the writer
// never writes one). Parse errors are not printed.
//
// Any thread may use a document, one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Makes the document ready for parsing (dropping any content); true when
  // that succeeded.
  bool Create();
  // Drops the document; LoadXml then fails until Create is called again.
  // Always true.
  bool Release();
  // Parses `text` as the whole document, replacing the former content. False
  // for text that is not well-formed (nothing is printed). Without a created
  // document the failure is reported on standard output.
  bool LoadXml(const std::string& text);
  // The node list becomes every element named `tag`, in document order.
  bool SelectNodes(const std::string& tag);
  int32_t GetCount() const;
  // The text of child j of node i of the list (character data of the child
  // and everything inside it, CDATA included, without white space at either
  // end); "" when there is no such node or child.
  std::string GetText(int32_t i, int32_t j) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
  bool m_bCreated = false;
};
