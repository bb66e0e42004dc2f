/*
 * Connects the main window to a report run. RunReport takes a snapshot of the window's fields
 * through ChoicesOf, lets ReportRun work on the window's connection and strings, and then moves
 * the focus to the field the result names. While the run is going it reports back through
 * WindowRunView, which drives the progress bar and the wait cursor.
 */
#include "tools/reporting/window/WindowRun.h"

#include <QApplication>

namespace kzr::tools::reporting {
namespace {

// A null QDate gives 0 for its parts and a null QTime gives -1, and both are passed on as they
// are.
DateTimeValue Value(const QDate& date, const QTime& time) {
  DateTimeValue v;
  v.year = date.year();
  v.month = date.month();
  v.day = date.day();
  v.hour = time.hour();
  v.minute = time.minute();
  v.second = time.second();
  return v;
}

}  // namespace

ReportChoices ChoicesOf(const frmMain& w) {
  ReportChoices c;
  const SessionRecord* session = w.ChosenSession();
  c.SessionSelected = session != nullptr;
  c.ServerName = S(w.cbServerName->currentText());
  c.ServerId = w.ChosenServerId();
  if (session != nullptr) c.CfgTime = session->cfgTime;
  c.SessionStartDate = w.SessionStartDate;
  c.SessionStartTime = w.SessionStartTime;
  c.SessionEnd = Value(w.SessionEndDate, w.SessionEndTime);
  c.Start = Value(w.dtStartDate->date(), w.dtStartTime->time());
  c.End = Value(w.dtEndDate->date(), w.dtEndTime->time());
  c.Html = w.opHTM->isChecked();
  c.Csv = w.opCSV->isChecked();
  c.HtmlFileName = S(w.txtFileNameHTM->text());
  c.CsvFileName = S(w.txtFileNameCSV->text());
  return c;
}

void WindowRunView::ShowProgress(int minimum, int maximum) {
  // The range comes first because QProgressBar ignores a value outside its current range.
  m_window.ProgressBar1->setRange(minimum, maximum);
  m_window.ProgressBar1->setValue(minimum);
  m_window.ProgressBar1->show();
}

void WindowRunView::SetProgress(int value) {
  // User input is held back here, not lost: Qt delivers it once events are processed without this
  // flag.
  m_window.ProgressBar1->setValue(value);
  // The run holds the window's thread: only painting goes on meanwhile.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WindowRunView::HideProgress() { m_window.ProgressBar1->hide(); }

void WindowRunView::SetBusy(bool busy) {
  // Qt keeps override cursors on a stack, so a repeated call must not push or pop a second time.
  if (busy == m_bBusy) return;
  m_bBusy = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

RunResult RunReport(frmMain& window) {
  WindowRunView view(window);
  ReportRun run(window.Db(), window.Strings(), view);
  const RunResult result = run.Run(ChoicesOf(window));
  // Takes the wait cursor off if the run left it on; otherwise this does nothing.
  view.SetBusy(false);
  QWidget* focus = nullptr;
  switch (result.Focus) {
    case RunFocus::kUnchanged: break;
    case RunFocus::kServerName: focus = window.cbServerName; break;
    case RunFocus::kStartDate: focus = window.dtStartDate; break;
    case RunFocus::kEndTime: focus = window.dtEndTime; break;
    case RunFocus::kHtmlChoice: focus = window.opHTM; break;
    case RunFocus::kHtmlFileName: focus = window.txtFileNameHTM; break;
    case RunFocus::kCsvFileName: focus = window.txtFileNameCSV; break;
  }
  if (focus != nullptr) focus->setFocus();
  return result;
}

}  // namespace kzr::tools::reporting
