#pragma once
// The report run of the OK button over the main window: the window's
// choices handed to the run, its progress bar and pointer as the run's
// view, and the focus the run asks for afterwards.
#include "tools/reporting/ReportRun.h"
#include "tools/reporting/window/frmMain.h"

namespace kzr::tools::reporting {

// The choices of the window at the click of OK.
ReportChoices ChoicesOf(const frmMain& window);

// The progress bar and the pointer of the window.
class WindowRunView : public RunView {
 public:
  explicit WindowRunView(frmMain& window) : m_window(window) {}
  void ShowProgress(int minimum, int maximum) override;
  void SetProgress(int value) override;
  void HideProgress() override;
  void SetBusy(bool busy) override;

 private:
  frmMain& m_window;
  bool m_bBusy = false;
};

// One click of OK: the run on the window's connection and table; the focus
// goes where the run says.
RunResult RunReport(frmMain& window);

}  // namespace kzr::tools::reporting
