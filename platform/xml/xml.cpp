#include "platform/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <mutex>

#include "platform/text.h"

namespace platform::xml {
namespace {

// Even with the parse options below, libxml2 would ask this loader for any external entity or
// DTD it decided to read; refusing here keeps every parse away from files and the network.
xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// NONET: no network; no DTDLOAD, DTDATTR, DTDVALID or NOENT: no DTD is read and entity
// references stay references. IGNORE_ENC: the text is already decoded (we hand over UTF-8),
// whatever its declaration says. NOBLANKS drops the blank text between elements so that the
// printer may indent.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

std::string asText(const xmlChar* utf8) {
  return utf8 == nullptr ? std::string() : utf8ToCp1252(reinterpret_cast<const char*>(utf8));
}

void collectText(const xmlNode* node, std::string& utf8) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (child->content != nullptr) utf8 += reinterpret_cast<const char*>(child->content);
        break;
      case XML_ELEMENT_NODE:
        collectText(child, utf8);
        break;
      default:  // entity references are not expanded: a nested entity must not blow up a name
        break;
    }
  }
}

const xmlNode* firstElementNamed(const xmlNode* first, std::string_view name) {
  for (const xmlNode* node = first; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(node->name)) return node;
  }
  return nullptr;
}

}  // namespace

struct Document::Impl {
  xmlDocPtr doc = nullptr;
  ~Impl() { xmlFreeDoc(doc); }

  std::string save(int options) const {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) return {};
    xmlSaveCtxtPtr context = xmlSaveToBuffer(buffer, "UTF-8", options | XML_SAVE_NO_DECL);
    if (context == nullptr) {
      xmlBufferFree(buffer);
      return {};
    }
    xmlSaveDoc(context, doc);
    xmlSaveClose(context);
    std::string utf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    while (!utf8.empty() && utf8.back() == '\n') utf8.pop_back();
    return utf8ToCp1252(utf8);
  }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;

std::unique_ptr<Document> Document::parse(std::string_view text) {
  static std::once_flag loaderSet;
  std::call_once(loaderSet, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternal);
  });
  const std::string utf8 = cp1252ToUtf8(text);
  auto impl = std::make_unique<Impl>();
  impl->doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", kParseOptions);
  if (impl->doc == nullptr || xmlDocGetRootElement(impl->doc) == nullptr) return nullptr;
  return std::unique_ptr<Document>(new Document(std::move(impl)));
}

std::string Document::rootName() const { return asText(xmlDocGetRootElement(impl_->doc)->name); }

std::string Document::prettyPrint() const { return impl_->save(XML_SAVE_FORMAT); }

std::string Document::serialize() const { return impl_->save(0); }

std::optional<std::string> Document::childText(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const xmlNode* node = nullptr;
  const xmlNode* level = impl_->doc->children;
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t length = slash == std::string_view::npos ? slash : slash - start;
    node = firstElementNamed(level, cp1252ToUtf8(path.substr(start, length)));
    if (node == nullptr) return std::nullopt;
    if (slash == std::string_view::npos) break;
    level = node->children;
    start = slash + 1;
  }
  std::string utf8;
  collectText(node, utf8);
  return utf8ToCp1252(utf8);
}

}  // namespace platform::xml
