/*
 * Fills the process-wide string table with Kivo's own texts in English, German and French, each
 * converted from UTF-8 to Windows-1252, and then picks the language from the locale environment.
 * Strings are looked up later by id through platform::strings().
 */
#include "kivo_texts.h"

#include <cstdlib>
#include <string_view>

#include "platform/string_table.h"
#include "platform/text.h"

namespace kivo {
namespace {

// Pairs a string-table id with its text in the three languages.
struct StringEntry {
  uint32_t id;
  UiText text;
};

// "Trace %d" stays the same in every language: the merge of user-trace names at start-up
// recognises a default name by its "Trace " beginning.
const StringEntry kStrings[] = {
    {kStringLogFilter,
     {"Text Log Files (*.txt)|*.txt|All Files (*.*)|*.*||", "Text-Protokolldateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*||",
      "Fichiers journaux texte (*.txt)|*.txt|Tous les fichiers (*.*)|*.*||"}},
    {kStringTraceName, {"Trace %d", "Trace %d", "Trace %d"}},
    {kStringCloseLogging,
     {"The logging to file is currently active!\nIf you terminate the application, logging is aborted.\n"
      "Do you really want to terminate?",
      "Die Protokollierung in eine Datei ist gerade aktiv!\nWenn Sie das Programm beenden, wird die "
      "Protokollierung abgebrochen.\nWollen Sie das Programm wirklich beenden?",
      "L’enregistrement dans un fichier est actif !\nSi vous quittez l’application, l’enregistrement est "
      "interrompu.\nVoulez-vous vraiment quitter ?"}},
    {kStringReady, {"Ready", "Bereit", "Prêt"}},
    {kStringServicesNotRegistered,
     {"The services server is not registered (or its registered module is gone): the about box is not "
      "available.\nRegister it as the user that runs Kivo:\n%s --register",
      "Der Dienste-Server ist nicht registriert (oder sein registriertes Modul fehlt): Die Info über Kivo ist "
      "nicht verfügbar.\nRegistrieren Sie ihn als der Benutzer, unter dem Kivo läuft:\n%s --register",
      "Le serveur de services n’est pas enregistré (ou son module enregistré a disparu) : la boîte « À propos "
      "de Kivo » n’est pas disponible.\nEnregistrez-le sous l’utilisateur qui exécute Kivo :\n%s --register"}},
    // Status-bar indicators: the text sizes the pane.
    {59143, {" ", " ", " "}},
    {59137, {"CAP", "UF", "MAJ"}},
    {59138, {"NUM", "NUM", "NUM"}},
    {59139, {"SCRL", "RF", "DEF"}},
};

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides, and only its first two
// letters are checked. For example, with LC_ALL unset and LANG="de_DE.UTF-8" the result is German,
// and "C" or "en_US" gives English. A set variable for another language ends the search, so
// LC_MESSAGES=en with LANG=fr gives English.
platform::StringTable::LanguageId userLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view language(value);
    if (language.substr(0, 2) == "de") return platform::StringTable::kGerman;
    if (language.substr(0, 2) == "fr") return platform::StringTable::kFrench;
    return platform::StringTable::kEnglish;
  }
  return platform::StringTable::kEnglish;
}

}  // namespace

void loadKivoStrings() {
  platform::StringTable& table = platform::strings();
  for (const StringEntry& entry : kStrings) {
    // Every id is added in all three languages, so switching language never leaves an id without
    // text.
    table.add(platform::StringTable::kEnglish, entry.id, platform::utf8ToCp1252(entry.text.en));
    table.add(platform::StringTable::kGerman, entry.id, platform::utf8ToCp1252(entry.text.de));
    table.add(platform::StringTable::kFrench, entry.id, platform::utf8ToCp1252(entry.text.fr));
  }
  // The language is chosen after all entries are added; for a language that is not German or
  // French, English is used.
  table.setLanguage(userLanguage());
}

}  // namespace kivo
