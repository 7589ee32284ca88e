// Answers the window's message boxes, folder picker and file-manager launches in tests,
// and records what was asked.
#pragma once

#include <QString>
#include <QStringList>

#include "app/ui_services.h"

class FakeUiServices : public IUiServices {
 public:
  void ShowMessage(QWidget*, const QString& text, const ReportSaver& save_report = {}) override {
    messages << text;
    Offer(save_report);
  }
  Answer AskYesNo(QWidget*, const QString& text, const QString& information, const QString& details,
                  bool warning, const ReportSaver& save_report = {}) override {
    questions << text;
    warnings << warning;
    informations << information;
    this->details << details;
    Offer(save_report);
    return answer;
  }
  QString ChooseFolder(QWidget*) override {
    ++picks;
    return next_folder;
  }
  QString ChooseReportFile(QWidget*, const QString& suggested) override {
    suggested_reports << suggested;
    return report_files.isEmpty() ? QString() : report_files.takeFirst();
  }
  void OpenFolderInExplorer(const QString& path) override { opened << path; }
  void ShowAbout(QWidget*) override { ++abouts; }

  // A box that offers "Save report..." has it pressed once per entry of report_files,
  // each answering the save dialog in turn (an empty entry cancels it).
  void Offer(const ReportSaver& save_report) {
    if (!save_report) return;
    ++report_offers;
    for (qsizetype i = report_files.size(); i > 0; --i) save_report(nullptr);
  }

  QStringList messages;
  QStringList questions;
  QStringList informations;  // what stood under each question
  QStringList details;       // what stood in the box of details of each question
  QList<bool> warnings;      // whether each question showed the warning icon
  QStringList opened;
  QString next_folder;
  Answer answer = Answer::No;
  int picks = 0;
  QStringList report_files;       // the save dialog's answers, taken in order
  QStringList suggested_reports;  // where each save dialog started
  int report_offers = 0;          // boxes that offered "Save report..."
  int abouts = 0;
};
