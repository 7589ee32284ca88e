// Converts the window templates' dialog units into pixels with the dialog font's
// metrics (a horizontal unit is a quarter of the average character width, a vertical
// unit an eighth of the character height), so the layout keeps its arrangement and
// grows with the font. Window thread only.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    base_x_ = (fm.horizontalAdvance(sample) / 26 + 1) / 2;
    base_y_ = fm.height();
    if (base_x_ < 1) base_x_ = 1;
    if (base_y_ < 1) base_y_ = 1;
  }
  int X(int units) const { return units * base_x_ / 4; }
  int Y(int units) const { return units * base_y_ / 8; }
  QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }
  void Place(QWidget* w, int x, int y, int cx, int cy) const {
    w->setGeometry(QRect(X(x), Y(y), X(cx) < 1 ? 1 : X(cx), Y(cy) < 1 ? 2 : Y(cy)));
  }

 private:
  int base_x_ = 1;
  int base_y_ = 1;
};

// Icon 128: 32 x 32 and 16 x 16, from the resources linked into the window library.
QIcon VelmarinIcon();
