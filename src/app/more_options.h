// CMoreOptions: the panel "More options" opens under the main window's buttons. It
// shows the size rule (percent as in "Resize By %", fit inside W x H with presets, long
// edge, width, height, several sizes with their name pattern) and one field per row of StoredValues() that has a label there:
// a check box for a flag, a list for a choice or a format, a text field, a number
// field. Push and Pull exchange its fields with the window's values; a field's object
// name is its stored key. Window thread only.
#pragma once

#include <QWidget>
#include <vector>

#include "app/settings_store.h"

class QComboBox;
class QLineEdit;
class QSpinBox;
class QStackedWidget;

class CMoreOptions : public QWidget {
  Q_OBJECT
 public:
  explicit CMoreOptions(QWidget* parent = nullptr);

  void Push(const WindowValues& values);
  void Pull(WindowValues& values) const;
  // "Do It Fast" scales by nearest neighbour whatever the filter: the filter list is
  // greyed while it is checked.
  void SetFast(bool fast);
  // The fields in tab order.
  std::vector<QWidget*> TabOrder() const;

  QComboBox* size_mode = nullptr;   // "sizemode"
  QComboBox* fit_preset = nullptr;  // "fitpreset": the presets, then "Custom"
  QSpinBox* fit_width_box = nullptr;    // "fitwidth"
  QSpinBox* fit_height_box = nullptr;   // "fitheight"
  QSpinBox* long_edge_box = nullptr;    // "longedge"
  QSpinBox* width_box = nullptr;        // "width"
  QSpinBox* height_box = nullptr;       // "height"
  QLineEdit* sizes_edit = nullptr;      // "sizes": "2048,1024,400x400"
  QLineEdit* size_suffix_edit = nullptr;  // "sizesuffix": empty, or a pattern holding {size}

 private:
  struct Field {
    const StoredValue* row;
    QWidget* widget;
  };
  void ShowSizeMode(int index);
  void ChoosePreset(int index);

  QStackedWidget* size_pages_ = nullptr;
  std::vector<Field> fields_;
  std::vector<QWidget*> order_;
};
