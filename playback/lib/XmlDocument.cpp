/*
 * Wraps a libxml2 tree behind a reader that works by position. Create must come before LoadXml,
 * which builds the tree; SelectNodes then fills a list of pointers into that tree, and GetCount
 * and GetText work from the list. The list owns nothing, so whatever drops the tree clears the
 * list first, and a new selection replaces the old one.
 */
#include "playback/lib/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/text/AsciiText.h"

namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Only a plain text node can be blank; a CDATA section of spaces still counts as a child. Null
// content counts as blank.
bool IsBlankText(const xmlNode* node) {
  if (node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = node->content; p != nullptr && *p != 0; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

// An element is stored before its descendants are visited, which gives document order. Siblings
// are looped over and only depth recurses.
void Collect(xmlNode* node, const xmlChar* name, std::vector<xmlNode*>& out) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) {
      if (xmlStrEqual(n->name, name)) out.push_back(n);
      Collect(n->children, name, out);
    }
  }
}

// A parse failure that is not about the text itself, reported as the
// program always has.
void ReportParserFailure(const char* message) {
  std::printf("Message = %s\n", message);
  std::printf("Source = %s\n", "");
  std::printf("Description = %s\n", "");
  std::printf("Error in Parsing the XML File\n");
  std::fflush(stdout);
}

}  // namespace

struct XmlDocument::Impl {
  std::unique_ptr<xmlDoc, DocFree> doc;
  std::vector<xmlNode*> nodes;
};

XmlDocument::XmlDocument() : m_pImpl(std::make_unique<Impl>()) {}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::Create() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  m_pImpl->nodes.clear();
  m_pImpl->doc.reset();
  m_bCreated = true;
  return true;
}

bool XmlDocument::Release() {
  m_pImpl->nodes.clear();
  m_pImpl->doc.reset();
  m_bCreated = false;
  return true;
}

bool XmlDocument::LoadXml(const std::string& text) {
  if (!m_bCreated) {
    ReportParserFailure("No XML document has been created");
    return false;
  }
  m_pImpl->nodes.clear();
  m_pImpl->doc.reset();
  // The size test keeps the cast to int for xmlReadMemory in range. The former tree is already
  // gone here, so a failed load leaves an empty document.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return false;
  // No network, no DTD load, no entity substitution, no messages.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
  if (!doc) return false;
  // A section never carries a document type: one that does could only be
  // trying to declare entities.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) return false;
  m_pImpl->doc = std::move(doc);
  return true;
}

bool XmlDocument::SelectNodes(const std::string& tag) {
  m_pImpl->nodes.clear();
  if (m_pImpl->doc) {
    Collect(xmlDocGetRootElement(m_pImpl->doc.get()), reinterpret_cast<const xmlChar*>(tag.c_str()), m_pImpl->nodes);
  }
  return true;
}

int32_t XmlDocument::GetCount() const { return static_cast<int32_t>(m_pImpl->nodes.size()); }

std::string XmlDocument::GetText(int32_t i, int32_t j) const {
  if (i < 0 || j < 0 || static_cast<size_t>(i) >= m_pImpl->nodes.size()) return std::string();
  int32_t index = 0;
  for (xmlNode* child = m_pImpl->nodes[static_cast<size_t>(i)]->children; child != nullptr; child = child->next) {
    if (IsBlankText(child)) continue;
    // With the children blank, b, blank, c, j = 1 takes c: blanks do not advance the index.
    if (index++ != j) continue;
    // libxml2 allocates this string, so it is copied into text before xmlFree.
    xmlChar* content = xmlNodeGetContent(child);
    if (content == nullptr) return std::string();
    std::string text(kzr::text::Trimmed(reinterpret_cast<const char*>(content)));
    xmlFree(content);
    return text;
  }
  return std::string();
}
