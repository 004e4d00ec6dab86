// XML documents for the trace viewer, through libxml2. Trace texts come from any client, so a
// parse never reaches the network or the file system, loads no DTD and substitutes no entity:
// an entity reference stays a reference and is printed as one.
//
// Text in and out is Windows-1252, as everywhere inside the system; a declared encoding is
// ignored because the bytes have already been decoded by whoever sent them. Characters that
// Windows-1252 cannot hold come out as that conversion writes them. Any thread; a Document is
// used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xml {

class Document {
 public:
  // The document of text, or null when text is not exactly one well-formed document.
  static std::unique_ptr<Document> parse(std::string_view text);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The local name of the root element (without a namespace prefix).
  std::string rootName() const;
  // The whole document indented, one element per line, lines separated by "\n" with no line
  // end after the last; without an XML declaration. Blank text between elements is dropped.
  std::string prettyPrint() const;
  // The whole document on as few lines as it came, without an XML declaration.
  std::string serialize() const;
  // The text of the element that an absolute path of element names ("/KIVO/TraceUser1") finds
  // (the first at each step): its text and CDATA content, entity references left out. nullopt
  // when no element has that path.
  std::optional<std::string> childText(std::string_view path) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::xml
