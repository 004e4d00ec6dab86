// XML in trace texts: a bag holds one parsed document and its name, FormatXmlText prints it
// indented, and FormatXmlSpan finds the XML inside a trace text and formats it in place.
// Parsing never reaches a file or the network and substitutes no entity (platform/xml).
// A bag is used by one thread at a time; copies share the document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xml {
class Document;
}

class CXmlMessageBag {
 public:
  CXmlMessageBag() = default;
  explicit CXmlMessageBag(std::string name) : name_(std::move(name)) {}

  // Parses text; on success the name becomes the root element's local name and the result is
  // true when that name is not empty. A text that does not parse leaves the bag as it was.
  bool LoadXml(std::string_view text);
  // The document as text (empty without one), with a blank put between a closing quote and a
  // directly following "/>".
  std::string GetXml() const;
  const std::string& GetName() const { return name_; }
  const platform::xml::Document* document() const { return document_.get(); }

 private:
  std::string name_;
  std::shared_ptr<const platform::xml::Document> document_;
};

// The bag's document indented, one element per line; with keepDeclaration an XML declaration
// leads. Empty without a document.
std::string FormatXmlText(const CXmlMessageBag& bag, bool keepDeclaration);

// A trace text split around its XML: the text before the first '<' that does not start a
// declaration, comment or processing instruction ("<?", "<!"), the XML from there to the last
// '>' formatted, and the text after it. nullopt (the text is shown as it is) when there is no
// such span, the span is 11 characters or shorter, or it is not one well-formed document.
struct XmlSpanParts {
  std::string before;
  std::string xml;
  std::string after;
};
std::optional<XmlSpanParts> FormatXmlSpan(std::string_view text);
