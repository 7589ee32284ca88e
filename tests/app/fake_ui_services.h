// Answers the window's message boxes, folder picker and file-manager launches in tests,
// and records what was asked.
#pragma once

#include <QString>
#include <QStringList>

#include "app/ui_services.h"

class FakeUiServices : public IUiServices {
 public:
  void ShowMessage(QWidget*, const QString& text) override { messages << text; }
  Answer AskYesNo(QWidget*, const QString& text, const QString& information, const QString& details,
                  bool warning) override {
    questions << text;
    warnings << warning;
    informations << information;
    this->details << details;
    return answer;
  }
  QString ChooseFolder(QWidget*) override {
    ++picks;
    return next_folder;
  }
  void OpenFolderInExplorer(const QString& path) override { opened << path; }
  void ShowAbout(QWidget*) override { ++abouts; }

  QStringList messages;
  QStringList questions;
  QStringList informations;  // what stood under each question
  QStringList details;       // what stood in the box of details of each question
  QList<bool> warnings;      // whether each question showed the warning icon
  QStringList opened;
  QString next_folder;
  Answer answer = Answer::No;
  int picks = 0;
  int abouts = 0;
};
