// The control's own texts in English, German and French; the user's language picks one.
#pragma once

#include <string>

namespace quandel {

enum QuandelTextId {
  kAboutCaption,
  kAboutText,
  kPageCaption,        // string 100
  kActiveServices,
  kAllServices,
  kRowUndefined,
  kRowSpeech,
  kRowData,
  kRowFax,
};

// The text in the user's language (English when it is neither German nor French),
// Windows-1252.
std::string quandelText(QuandelTextId id);

}  // namespace quandel
