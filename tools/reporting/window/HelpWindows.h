#pragma once
// The reporting tool's help window (the five steps of a report) and its
// version window. Neither touches the database.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "tools/common/StringTable.h"
#include "tools/common/qt/WindowParts.h"

namespace kzr::tools::reporting {

class frmHelp : public QWidget {
 public:
  explicit frmHelp(const StringTable& strings, QWidget* parent = nullptr);
  QFrame* Frame1 = nullptr;
  ClickLabel* Image1 = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
         *Label6 = nullptr, *Label7 = nullptr, *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr;
  QPushButton* cmdClose = nullptr;
};

class frmVersionInfo : public QWidget {
 public:
  explicit frmVersionInfo(const StringTable& strings, QWidget* parent = nullptr);
  QLabel *Label1 = nullptr, *Label4 = nullptr;
  ClickLabel* Label6 = nullptr;
};

// A number of the string table (places, sizes); 0 when it is not one.
int TableNumber(const StringTable& strings, int id);
// The font of the table's entry `nameId` at `points`.
QFont TableFont(const StringTable& strings, int nameId, double points, bool bold = false);

}  // namespace kzr::tools::reporting
