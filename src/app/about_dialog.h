// CAboutDialog: the About box (icon, "Velmarin Version 2003", OK under a line).
// Created on the window's thread and shown modally; OK, Escape and the close box close it.
#pragma once

#include <QDialog>

class CAboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDialog(QWidget* parent = nullptr);
};
