/*
 * Builds the "More options" panel and copies values between it and a WindowValues. The first row
 * is a size-rule list over a stacked set of pages, one per rule. Below it comes one widget per
 * labelled row of StoredValues(): the other fields two to a line, then the check boxes two to a
 * line. fields_ pairs each table row with its widget so that Push and Pull can walk it and reach
 * the value through the row's member pointer. order_ collects the tab order, which CMainDialog
 * appends after its own controls.
 */
#include "app/more_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>

#include "codecs/format_table.h"

namespace {
// A fixed box for the fit rule; its index in kPresets is also its index in the fit_preset list.
struct Preset {
  int width;
  int height;
};
// std::size(kPresets), here 4, is the index of the "Custom" item that follows these in fit_preset.
constexpr Preset kPresets[] = {{3840, 2160}, {1920, 1080}, {1280, 720}, {800, 600}};
// The side boxes take any number of up to seven digits: a side beyond the largest is
// refused by ValidateJobSettings with the command line's message, not clipped here.
constexpr int kSideBoxMaximum = 9999999;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The lower bound of 1 means a side of zero or less cannot be entered, and a stored value below 1
// is shown as 1.
QSpinBox* SideBox(QWidget* parent, const char* key) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(key));
  box->setRange(1, kSideBoxMaximum);
  box->setSuffix(QStringLiteral(" px"));
  return box;
}

// Reparents each widget into a new margin-free horizontal row; widgets made without a parent
// (fit_preset, the plain labels) get their owner here. The trailing stretch keeps them packed to
// the left.
QWidget* Row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : widgets) {
    w->setParent(row);
    layout->addWidget(w);
  }
  layout->addStretch(1);
  return row;
}
}  // namespace

CMoreOptions::CMoreOptions(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);

  // The size rule: the list, then the numbers of the rule chosen.
  size_mode = new QComboBox(this);
  size_mode->setObjectName(QStringLiteral("sizemode"));
  // Each item's data is the mode's stored name, which Pull reads and Push looks up. ShowSizeMode
  // uses the list index as the page index, so the pages below must be added in the order
  // SizeModes() lists its modes.
  for (const auto& [name, label] : SizeModes()) size_mode->addItem(Q(label), Q(name));
  size_pages_ = new QStackedWidget(this);
  auto* percent_note = new QLabel(QStringLiteral("the \"Resize By %\" field above"));
  percent_note->setEnabled(false);
  fit_preset = new QComboBox;
  fit_preset->setObjectName(QStringLiteral("fitpreset"));
  for (const Preset& p : kPresets) fit_preset->addItem(QStringLiteral("%1 \u00d7 %2").arg(p.width).arg(p.height));
  fit_preset->addItem(QStringLiteral("Custom"));
  fit_width_box = SideBox(this, "fitwidth");
  fit_height_box = SideBox(this, "fitheight");
  long_edge_box = SideBox(this, "longedge");
  width_box = SideBox(this, "width");
  height_box = SideBox(this, "height");
  // Pages in turn: the percentage note, the fit box with its preset, long edge, width, height,
  // then several sizes with their naming pattern.
  size_pages_->addWidget(Row(size_pages_, {percent_note}));
  size_pages_->addWidget(Row(size_pages_, {fit_preset, fit_width_box, new QLabel(QStringLiteral("\u00d7")), fit_height_box}));
  size_pages_->addWidget(Row(size_pages_, {long_edge_box}));
  size_pages_->addWidget(Row(size_pages_, {width_box}));
  size_pages_->addWidget(Row(size_pages_, {height_box}));
  sizes_edit = new QLineEdit(this);
  sizes_edit->setObjectName(QStringLiteral("sizes"));
  sizes_edit->setToolTip(QStringLiteral(
      "One copy per size from one decode: a number is a long edge, WxH a box (--sizes)"));
  size_suffix_edit = new QLineEdit(this);
  size_suffix_edit->setObjectName(QStringLiteral("sizesuffix"));
  size_suffix_edit->setPlaceholderText(QStringLiteral("a folder per size"));
  size_suffix_edit->setToolTip(QStringLiteral(
      "Empty: each size's copies go into a sub-folder named after it; a pattern such as -{size}: into the output "
      "folder, {size} replaced, before the extension (--size-suffix)"));
  size_pages_->addWidget(Row(size_pages_, {sizes_edit, new QLabel(QStringLiteral("names")), size_suffix_edit}));
  size_mode->setToolTip(QStringLiteral(
      "The copy's size: by the percentage, or with one side exact and the aspect kept (--fit, --long-edge, "
      "--width, --height)"));
  auto* size_label = new QLabel(QStringLiteral("&Size"), this);
  size_label->setBuddy(size_mode);
  grid->addWidget(size_label, 0, 0);
  grid->addWidget(size_mode, 0, 1);
  grid->addWidget(size_pages_, 0, 2, 1, 3);
  connect(size_mode, &QComboBox::currentIndexChanged, this, &CMoreOptions::ShowSizeMode);
  connect(fit_preset, &QComboBox::currentIndexChanged, this, &CMoreOptions::ChoosePreset);
  // The size controls come first in the tab order; table fields, then check boxes, are appended
  // below in the order they are placed in the grid.
  order_ = {size_mode,     fit_preset, fit_width_box, fit_height_box, long_edge_box,
            width_box,     height_box, sizes_edit,    size_suffix_edit};

  // One field per labelled row of the store's table: fields two to a line, then the
  // check boxes two to a line.
  int line = 1, column = 0;
  std::vector<Field> flags;
  for (const StoredValue& row : StoredValues()) {
    // A row without a label gets no widget, so Push and Pull leave its value untouched.
    if (row.label == nullptr) continue;
    const QString name = QString::fromLatin1(row.key);
    QWidget* widget = nullptr;
    if (row.kind == StoredKind::kFlag) {
      auto* check = new QCheckBox(QString::fromUtf8(row.label), this);
      flags.push_back({&row, check});
      widget = check;
    } else {
      // Choice and format rows show the label text and keep the stored name as item data.
      if (row.kind == StoredKind::kChoice || row.kind == StoredKind::kFormat) {
        auto* list = new QComboBox(this);
        for (const auto& [stored, shown] : row.choices()) list->addItem(Q(shown), Q(stored));
        widget = list;
      } else if (row.kind == StoredKind::kNumber) {
        auto* box = new QSpinBox(this);
        box->setRange(row.low, row.high);
        widget = box;
      } else {
        auto* edit = new QLineEdit(this);
        if (std::string_view(row.key) == "suffix") {
          // A suffix is part of one file's name: no folder separator.
          edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^/]*")), edit));
        }
        widget = edit;
      }
      auto* label = new QLabel(QString::fromUtf8(row.label), this);
      label->setBuddy(widget);
      grid->addWidget(label, line, column);
      grid->addWidget(widget, line, column + 1);
      column = column == 0 ? 2 : 0;
      if (column == 0) ++line;
      fields_.push_back({&row, widget});
      order_.push_back(widget);
    }
    widget->setObjectName(name);
    if (row.tip != nullptr) widget->setToolTip(QString::fromUtf8(row.tip));
  }
  // When the last field line is half full, the check boxes start on a fresh line.
  if (column != 0) ++line;
  column = 0;
  for (const Field& flag : flags) {
    // Each check box spans two columns, the room a label and its widget take.
    grid->addWidget(flag.widget, line, column, 1, 2);
    column = column == 0 ? 2 : 0;
    if (column == 0) ++line;
    fields_.push_back(flag);
    order_.push_back(flag.widget);
  }
  // Only the last column stretches, so the pairs keep their natural widths on the left.
  grid->setColumnStretch(4, 1);
}

// An index of -1, as the list gives when it is cleared, shows the first page.
void CMoreOptions::ShowSizeMode(int index) { size_pages_->setCurrentIndex(index < 0 ? 0 : index); }

void CMoreOptions::ChoosePreset(int index) {
  // Index -1 or one past the last preset is "Custom": the side boxes become editable and keep
  // their values. A preset disables them and fills them in; for example, index 1 sets 1920 and
  // 1080.
  const bool custom = index < 0 || index >= static_cast<int>(std::size(kPresets));
  fit_width_box->setEnabled(custom);
  fit_height_box->setEnabled(custom);
  if (custom) return;
  fit_width_box->setValue(kPresets[index].width);
  fit_height_box->setValue(kPresets[index].height);
}

void CMoreOptions::SetFast(bool fast) {
  // Only a labelled table row keyed "filter" has a widget with this name; without one, this does
  // nothing.
  if (QWidget* filter = findChild<QWidget*>(QStringLiteral("filter"))) filter->setEnabled(!fast);
}

// Returns a copy, so the caller may append to it freely.
std::vector<QWidget*> CMoreOptions::TabOrder() const { return order_; }

void CMoreOptions::Push(const WindowValues& v) {
  // A mode name not in the list gives -1 from findData, and the panel then falls back to the first
  // mode.
  size_mode->setCurrentIndex(std::max(0, size_mode->findData(Q(v.sizeMode))));
  ShowSizeMode(size_mode->currentIndex());
  // The preset starts at "Custom" and only an exact width and height match selects a preset. The
  // explicit ChoosePreset call sets the boxes' enabled state even when setCurrentIndex leaves the
  // index unchanged and so sends no signal.
  int preset = static_cast<int>(std::size(kPresets));
  for (int i = 0; i < static_cast<int>(std::size(kPresets)); ++i) {
    if (kPresets[i].width == v.fitWidth && kPresets[i].height == v.fitHeight) preset = i;
  }
  fit_width_box->setValue(v.fitWidth);
  fit_height_box->setValue(v.fitHeight);
  fit_preset->setCurrentIndex(preset);
  ChoosePreset(preset);
  long_edge_box->setValue(v.longEdge);
  width_box->setValue(v.targetWidth);
  height_box->setValue(v.targetHeight);
  sizes_edit->setText(Q(v.sizesText));
  size_suffix_edit->setText(Q(v.sizeSuffix));
  for (const Field& field : fields_) {
    const StoredMember& member = field.row->member;
    if (auto* check = qobject_cast<QCheckBox*>(field.widget)) {
      // A flag member may be a bool or an int32_t; any nonzero int32_t shows as checked.
      if (const auto* flag = std::get_if<bool WindowValues::*>(&member)) check->setChecked(v.*(*flag));
      else check->setChecked(v.*std::get<int32_t WindowValues::*>(member) != 0);
    } else if (auto* list = qobject_cast<QComboBox*>(field.widget)) {
      QString stored;
      if (const auto* text = std::get_if<std::string WindowValues::*>(&member)) {
        stored = Q(v.*(*text));
      } else {
        // A format code below zero is looked up as empty item data. When no item carries that
        // data, the first item is chosen.
        const int32_t code = v.*std::get<int32_t WindowValues::*>(member);
        stored = code < 0 ? QString() : QString::fromLatin1(FormatName(code));
      }
      list->setCurrentIndex(std::max(0, list->findData(stored)));
    } else if (auto* box = qobject_cast<QSpinBox*>(field.widget)) {
      box->setValue(v.*std::get<int32_t WindowValues::*>(member));
    } else if (auto* edit = qobject_cast<QLineEdit*>(field.widget)) {
      edit->setText(Q(v.*std::get<std::string WindowValues::*>(member)));
    }
  }
}

void CMoreOptions::Pull(WindowValues& v) const {
  // Writes straight into `v`; UpdateData passes a copy that replaces the window's values only
  // after every number field parsed.
  v.sizeMode = size_mode->currentData().toString().toStdString();
  v.fitWidth = fit_width_box->value();
  v.fitHeight = fit_height_box->value();
  v.longEdge = long_edge_box->value();
  v.targetWidth = width_box->value();
  v.targetHeight = height_box->value();
  v.sizesText = sizes_edit->text().toStdString();
  v.sizeSuffix = size_suffix_edit->text().toStdString();
  for (const Field& field : fields_) {
    const StoredMember& member = field.row->member;
    if (auto* check = qobject_cast<QCheckBox*>(field.widget)) {
      if (const auto* flag = std::get_if<bool WindowValues::*>(&member)) v.*(*flag) = check->isChecked();
      else v.*std::get<int32_t WindowValues::*>(member) = check->isChecked() ? 1 : 0;
    } else if (auto* list = qobject_cast<QComboBox*>(field.widget)) {
      const std::string stored = list->currentData().toString().toStdString();
      if (const auto* text = std::get_if<std::string WindowValues::*>(&member)) {
        v.*(*text) = stored;
      } else {
        // The inverse of Push: empty item data is stored as -1, any other name goes through
        // FormatFromName.
        v.*std::get<int32_t WindowValues::*>(member) = stored.empty() ? -1 : FormatFromName(stored);
      }
    } else if (auto* box = qobject_cast<QSpinBox*>(field.widget)) {
      v.*std::get<int32_t WindowValues::*>(member) = box->value();
    } else if (auto* edit = qobject_cast<QLineEdit*>(field.widget)) {
      v.*std::get<std::string WindowValues::*>(member) = edit->text().toStdString();
    }
  }
}
