/*
 * Keeps a parsed XML document together with its root name and gives it back serialized or
 * pretty-printed. FormatXmlSpan finds an XML fragment inside a longer text and returns it
 * formatted, with the text before and after it kept apart.
 */
#include "traceview/xml_message_bag.h"

#include "platform/xml.h"

bool CXmlMessageBag::LoadXml(std::string_view text) {
  std::shared_ptr<const platform::xml::Document> document = platform::xml::Document::parse(text);
  if (!document) return false;
  // The stored document is replaced only when parsing succeeds; a document with an empty root name
  // is still kept, though false is returned.
  document_ = std::move(document);
  name_ = document_->rootName();
  return !name_.empty();
}

std::string CXmlMessageBag::GetXml() const {
  if (!document_) return {};
  std::string xml = document_->serialize();
  // A space goes before "/>" after a quote, e.g. <a b="1"/> becomes <a b="1" />; at++ moves past
  // the inserted space so the search resumes beyond this "/>".
  for (size_t at = xml.find("/>"); at != std::string::npos; at = xml.find("/>", at + 2)) {
    if (at > 0 && (xml[at - 1] == '"' || xml[at - 1] == '\'')) xml.insert(at++, 1, ' ');
  }
  return xml;
}

std::string FormatXmlText(const CXmlMessageBag& bag, bool keepDeclaration) {
  if (bag.document() == nullptr) return {};
  std::string text = bag.document()->prettyPrint();
  if (keepDeclaration) text = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\n" + text;
  return text;
}

std::optional<XmlSpanParts> FormatXmlSpan(std::string_view text) {
  size_t start = text.find('<');
  // Tags opening with "<!" or "<?" are skipped, so the span starts at the first element tag.
  while (start != std::string_view::npos && start + 1 < text.size() && (text[start + 1] == '!' || text[start + 1] == '?')) {
    start = text.find('<', start + 1);
  }
  const size_t end = text.rfind('>');
  if (start == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  // An end before the start (text like "a> <b") is no span at all.
  if (end < start || end - start <= 10) return std::nullopt;
  CXmlMessageBag bag;
  if (!bag.LoadXml(text.substr(start, end - start + 1))) return std::nullopt;
  return XmlSpanParts{std::string(text.substr(0, start)), FormatXmlText(bag, false), std::string(text.substr(end + 1))};
}
