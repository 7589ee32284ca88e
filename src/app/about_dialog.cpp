/*
 * Lays out the About box by hand: each control's rectangle is given in dialog units that
 * DialogUnits converts with this dialog's font, so the box grows with the font; OK is the default
 * button and accepts.
 */
#include "app/about_dialog.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/dialog_units.h"

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Velmarin"));
  setWindowIcon(VelmarinIcon());
  const DialogUnits du(font());

  auto* icon = new QLabel(this);
  icon->setPixmap(VelmarinIcon().pixmap(32, 32));
  du.Place(icon, 7, 7, 21, 20);

  auto* text = new QLabel(QStringLiteral("Velmarin Version 2003"), this);
  text->setTextFormat(Qt::PlainText);
  du.Place(text, 40, 7, 119, 8);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  du.Place(line, 7, 34, 152, 1);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  du.Place(ok, 7, 40, 50, 14);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // 166 x 61 units leaves a 7-unit margin right of the line (7 + 152 = 159) and below OK (40 + 14
  // = 54).
  setFixedSize(du.Size(166, 61));
}
