/*
 * Shows the general settings in a modal dialog built from a GeneralSetupValues and returns the
 * edited values on OK. The constructor creates the controls from the given values and lays them
 * out in three group boxes and a grid of rows. It then wires six check boxes to updateStates,
 * which enables the timeout lists and redraws the status pictures through SetPicture and
 * iconImage. run shows the dialog with runModal and, only when it was accepted, copies values()
 * back into the caller's struct. accept refuses OK while any field holds a character outside
 * Windows-1252.
 */
#include "setup_general_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/ui/window_utils.h"
#include "platform/ui/qt_text.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;

constexpr UiText kTitle{"General Settings", "Allgemeine Einstellungen", "Paramètres généraux"};
constexpr UiText kActivation{"Aktivierung", "Aktivierung", "Aktivierung"};  // German in every resource
constexpr UiText kAutoActivate{"&Automatic activation", "&Automatische Aktivierung", "&Activation automatique"};
constexpr UiText kCharset{"Character Set", "Zeichensatz", "Jeu de caractères"};
constexpr UiText kWindows{"&Windows (ANSI)", "&Windows (ANSI)", "&Windows (ANSI)"};
constexpr UiText kIbm{"IBM-&PC (MS-DOS)", "IBM-&PC (MS-DOS)", "IBM-&PC (MS-DOS)"};
constexpr UiText kDin{"&DIN (DIN 66003)", "&DIN (DIN 66003)", "&DIN (DIN 66003)"};
constexpr UiText kReplace{"Replace &special characters by ~", "&Sonderzeichen durch ~ ersetzen",
                          "Remplacer les caractères &spéciaux par ~"};
constexpr UiText kView{"View", "Anzeige", "Affichage"};
// The English label as the program always spelled it.
constexpr UiText kIncoming{"&Incomming messages", "&Eingehende Meldungen", "Messages &entrants"};
constexpr UiText kSent{"&Sent messages", "&Gesendete Meldungen", "Messages en&voyés"};
constexpr UiText kEnd{"&End of message:", "&Meldungsende:", "&Fin de message :"};
constexpr UiText kMaxLength{"Ma&ximum message length:", "Ma&ximale Meldungslänge:", "Longueur ma&ximale du message :"};
constexpr UiText kCharacters{"Characters", "Zeichen", "caractères"};
constexpr UiText kMaxPacked{"Maximum length of packed messages:", "Maximale Länge gepackter Meldungen:",
                            "Longueur maximale des messages groupés :"};
constexpr UiText kMoreLine{"&Concatenate multiline messages", "Mehrzeilige Meldungen &zusammenfassen",
                           "&Regrouper les messages multilignes"};
constexpr UiText kWithin{"within", "innerhalb von", "en"};
constexpr UiText kSeconds{"Second(s)", "Sekunde(n)", "seconde(s)"};
constexpr UiText kEscapes{"Remove &escape sequences", "&Escape-Sequenzen entfernen",
                          "Supprimer les séquences d’é&chappement"};
constexpr UiText kEscapeNote{"(Escape followed by one character only)", "(nur Escape gefolgt von einem Zeichen)",
                             "(Échap suivi d’un seul caractère)"};
constexpr UiText kLeading{"Remove &leading spaces", "&Führende Leerzeichen entfernen",
                          "Supprimer les espaces en &début"};
constexpr UiText kLineTimeout{"&Handle messages without end of line", "Meldungen &ohne Zeilenende verarbeiten",
                              "&Traiter les messages sans fin de ligne"};
constexpr UiText kAfter{"after", "nach", "après"};
constexpr UiText kMs{"ms", "ms", "ms"};

// The fixed 24×24 size matches the pixmaps iconImage draws.
QLabel* picture(QWidget* parent, int id) {
  auto* result = new QLabel(parent);
  result->setObjectName(objectId(id));
  result->setFixedSize(24, 24);
  return result;
}

// The pictures are drawn: a green tick for a switched-on group, a grey dash for a switched-off
// one, and arrows for the view of only incoming (213) or only sent (212) messages.
QPixmap iconImage(int iconId) {
  // The transparent fill leaves only the strokes visible over the dialog background.
  QPixmap image(24, 24);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  switch (iconId) {
    // Ids 127, 144, 145, 216 and 217 get the tick. Every id not listed falls to the grey dash in
    // the default case.
    case 127: case 144: case 145: case 216: case 217:
      p.setPen(QPen(QColor(0, 150, 0), 3));
      p.drawPolyline(QPolygon({QPoint(5, 12), QPoint(10, 18), QPoint(19, 6)}));
      break;
    case 213: case 212:
      // Both arrows share the shaft from x 4 to 20, and the head is drawn at the end chosen here.
      // For 213 the two head strokes run from (4,12) to (12,6) and (12,18) in blue, pointing left.
      // For 212 they start at (20,12) in red, pointing right.
      p.setPen(QPen(iconId == 213 ? QColor(0, 0, 192) : QColor(192, 0, 0), 2));
      p.drawLine(4, 12, 20, 12);
      p.drawLine(iconId == 213 ? 4 : 20, 12, 12, 6);
      p.drawLine(iconId == 213 ? 4 : 20, 12, 12, 18);
      break;
    default:
      p.setPen(QPen(Qt::gray, 3));
      p.drawLine(6, 12, 18, 12);
      break;
  }
  return image;
}

// The trailing stretch keeps the widgets packed at the left of their grid cell.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
  auto* layout = new QHBoxLayout;
  for (QWidget* widget : widgets) layout->addWidget(widget);
  layout->addStretch();
  return layout;
}

}  // namespace

// The id is stored in the label's dynamic property "icon" alongside the drawn pixmap.
void SetPicture(QLabel* picture, int iconId) {
  picture->setProperty("icon", iconId);
  picture->setPixmap(iconImage(iconId));
}

// A Charset value outside 0–2 leaves all three radio buttons unchecked, and values() then reads it
// back as 0.
CSetupGeneralDlg::CSetupGeneralDlg(QWidget* parent, const setup::GeneralSetupValues& v) : QDialog(parent) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  autoActivate_ = checkBox(this, 1007, kAutoActivate, v.AutoActivate);
  charsets_[0] = radioButton(this, 1004, kWindows, v.Charset == 0);
  charsets_[1] = radioButton(this, 1005, kIbm, v.Charset == 1);
  charsets_[2] = radioButton(this, 1006, kDin, v.Charset == 2);
  replaceControl_ = checkBox(this, 1054, kReplace, v.ReplaceControlChars);
  showIn_ = checkBox(this, 1038, kIncoming, v.ShowInMessages);
  showSent_ = checkBox(this, 1040, kSent, v.ShowSentMessages);
  endOfMessage_ = comboBox(this, 1051, {}, true);
  // The list is filled before selectOrType, so a stored text that is among the items is selected
  // rather than typed into the edit field.
  foundation::FillListBoxFromResource(endOfMessage_, setup::kStringEndOfMessageItems);
  selectOrType(endOfMessage_, v.EndOfMessage);
  // The lengths stay text, here and in values(). Nothing in this dialog checks that they are
  // numbers.
  maxLength_ = lineEdit(this, 1052, v.MaxMessageLength);
  maxPacked_ = lineEdit(this, 1053, v.MaxPackedLength);
  moreLine_ = checkBox(this, 1018, kMoreLine, v.MoreLineMessages);
  multilineTimeout_ = comboBox(this, 1046, setup::MultilineTimeoutItems(), true);
  selectOrType(multilineTimeout_, v.MultilineTimeout);
  filterEscapes_ = checkBox(this, 1020, kEscapes, v.FilterEscapes);
  removeLeading_ = checkBox(this, 1023, kLeading, v.RemoveLeadingSpaces);
  useLineTimeout_ = checkBox(this, 1024, kLineTimeout, v.UseLineTimeout);
  lineTimeout_ = comboBox(this, 1047, setup::LineTimeoutItems(), true);
  selectOrType(lineTimeout_, v.LineTimeout);
  multilinePicture_ = picture(this, 1019);
  escapePicture_ = picture(this, 1021);
  viewPicture_ = picture(this, 1039);
  leadingPicture_ = picture(this, 1048);
  lineTimeoutPicture_ = picture(this, 1049);
  for (QLineEdit* edit : {maxLength_, maxPacked_}) edit->setMaximumWidth(80);
  // A minimum contents length of 6 keeps the two timeout lists wide enough for six characters,
  // even when their items are shorter.
  for (QComboBox* box : {multilineTimeout_, lineTimeout_}) box->setMinimumContentsLength(6);

  auto* activation = new QGroupBox(uiText(kActivation), this);
  (new QVBoxLayout(activation))->addWidget(autoActivate_);
  auto* charset = new QGroupBox(uiText(kCharset), this);
  auto* charsetRows = new QVBoxLayout(charset);
  // The radio buttons share one parent, so Qt's auto-exclusivity keeps at most one checked.
  for (QRadioButton* radio : charsets_) charsetRows->addWidget(radio);
  charsetRows->addWidget(replaceControl_);
  auto* view = new QGroupBox(uiText(kView), this);
  auto* viewRows = new QGridLayout(view);
  // The view picture spans both rows, beside the incoming and sent check boxes together.
  viewRows->addWidget(viewPicture_, 0, 0, 2, 1);
  viewRows->addWidget(showIn_, 0, 1);
  viewRows->addWidget(showSent_, 1, 1);

  // Column 0 holds the pictures, column 1 the check boxes and labels, and column 2 the values with
  // their unit labels.
  auto* lines = new QGridLayout;
  lines->addWidget(label(this, kEnd, endOfMessage_), 0, 1);
  lines->addLayout(row({endOfMessage_}), 0, 2);
  lines->addWidget(label(this, kMaxLength, maxLength_), 1, 1);
  lines->addLayout(row({maxLength_, label(this, kCharacters)}), 1, 2);
  lines->addWidget(label(this, kMaxPacked, maxPacked_), 2, 1);
  lines->addLayout(row({maxPacked_, label(this, kCharacters)}), 2, 2);
  lines->addWidget(multilinePicture_, 3, 0);
  lines->addWidget(moreLine_, 3, 1);
  lines->addLayout(row({label(this, kWithin, multilineTimeout_), multilineTimeout_, label(this, kSeconds)}), 3, 2);
  lines->addWidget(escapePicture_, 4, 0);
  lines->addWidget(filterEscapes_, 4, 1);
  lines->addWidget(label(this, kEscapeNote), 4, 2);
  lines->addWidget(leadingPicture_, 5, 0);
  lines->addWidget(removeLeading_, 5, 1);
  lines->addWidget(lineTimeoutPicture_, 6, 0);
  lines->addWidget(useLineTimeout_, 6, 1);
  lines->addLayout(row({label(this, kAfter, lineTimeout_), lineTimeout_, label(this, kMs)}), 6, 2);

  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(activation);
  left->addWidget(charset);
  top->addLayout(left);
  top->addWidget(view, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(lines);
  layout->addWidget(okCancel(this));

  // Only these six boxes change a picture or an enabled state. Automatic activation and the
  // charset controls have none.
  for (QCheckBox* box : {moreLine_, filterEscapes_, showIn_, showSent_, removeLeading_, useLineTimeout_}) {
    connect(box, &QCheckBox::toggled, this, &CSetupGeneralDlg::updateStates);
  }
  // This call draws the pictures and sets the enabled states for the loaded values. Without it the
  // pictures stay empty and both timeout lists stay enabled until the first toggle.
  updateStates();
}

void CSetupGeneralDlg::updateStates() {
  // Each timeout list is usable only while its check box is on.
  multilineTimeout_->setEnabled(moreLine_->isChecked());
  lineTimeout_->setEnabled(useLineTimeout_->isChecked());
  SetPicture(multilinePicture_, setup::MultilinePicture(moreLine_->isChecked()));
  SetPicture(escapePicture_, setup::EscapePicture(filterEscapes_->isChecked()));
  // The view picture depends on both check boxes together.
  SetPicture(viewPicture_, setup::ViewPicture(showIn_->isChecked(), showSent_->isChecked()));
  SetPicture(leadingPicture_, setup::LeadingSpacesPicture(removeLeading_->isChecked()));
  SetPicture(lineTimeoutPicture_, setup::LineTimeoutPicture(useLineTimeout_->isChecked()));
}

setup::GeneralSetupValues CSetupGeneralDlg::values() const {
  setup::GeneralSetupValues v;
  v.AutoActivate = autoActivate_->isChecked();
  // The radios are read from 2 down to 1, and 0 is taken when neither is checked.
  v.Charset = charsets_[2]->isChecked() ? 2 : charsets_[1]->isChecked() ? 1 : 0;
  v.ReplaceControlChars = replaceControl_->isChecked();
  v.ShowInMessages = showIn_->isChecked();
  v.ShowSentMessages = showSent_->isChecked();
  v.EndOfMessage = textOf(endOfMessage_);
  v.MaxMessageLength = textOf(maxLength_);
  v.MaxPackedLength = textOf(maxPacked_);
  v.MoreLineMessages = moreLine_->isChecked();
  // A disabled timeout list is still read, so its text is returned even while its check box is
  // off.
  v.MultilineTimeout = textOf(multilineTimeout_);
  v.FilterEscapes = filterEscapes_->isChecked();
  v.RemoveLeadingSpaces = removeLeading_->isChecked();
  v.UseLineTimeout = useLineTimeout_->isChecked();
  v.LineTimeout = textOf(lineTimeout_);
  return v;
}

void CSetupGeneralDlg::accept() {
  // A refusal returns without accepting, so the dialog stays open at the shown character.
  if (refusedOutsideCharset(*this)) return;
  QDialog::accept();
}

// The values are in and out: on Cancel they stay untouched and the result is false.
bool CSetupGeneralDlg::run(QWidget* parent, setup::GeneralSetupValues& values) {
  CSetupGeneralDlg dialog(parent, values);
  if (runModal(dialog) != QDialog::Accepted) return false;
  values = dialog.values();
  return true;
}

}  // namespace kestrova
