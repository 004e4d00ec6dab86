/*
 * Returns a text by id from a table of English, German and French strings, chosen by the default
 * locale's language and turned from UTF-8 into Windows-1252.
 */
#include "quandel_texts.h"

#include <QLocale>

#include "platform/text.h"

namespace quandel {

std::string quandelText(QuandelTextId id) {
  struct Texts {
    const char* english;
    const char* german;
    const char* french;
  };
  // The rows must stay in the order of QuandelTextId, since the id indexes the table directly.
  static const Texts texts[] = {
      {"About Quandel", "Info über Quandel", "À propos de Quandel"},
      {"Quandel ISDN Control\nVersion 1.0\n\nReports incoming ISDN calls through CAPI 2.0.",
       "Quandel ISDN-Steuerelement\nVersion 1.0\n\nMeldet ankommende ISDN-Anrufe über CAPI 2.0.",
       "Contrôle RNIS Quandel\nVersion 1.0\n\nSignale les appels RNIS entrants par CAPI 2.0."},
      {"Services", "Dienste", "Services"},
      {"Active &Services:", "Aktive &Dienste:", "&Services actifs :"},
      {"&All Services", "&Alle Dienste", "&Tous les services"},
      {"Undefined Calls  (not supported by CAPI)", "Undefinierte Anrufe  (von CAPI nicht unterstützt)",
       "Appels non définis  (non pris en charge par CAPI)"},
      {"Speech (telephone)", "Sprache (Telefon)", "Voix (téléphone)"},
      {"Data", "Daten", "Données"},
      {"Fax", "Fax", "Télécopie"},
  };
  const Texts& t = texts[id];
  // The sources are UTF-8; the system's text is Windows-1252.
  switch (QLocale().language()) {
    case QLocale::German:
      return platform::utf8ToCp1252(t.german);
    case QLocale::French:
      return platform::utf8ToCp1252(t.french);
    default:
      return platform::utf8ToCp1252(t.english);
  }
}

}  // namespace quandel
