#pragma once
// The export tool's help window (the five steps of an export) and its
// version window.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "tools/common/StringTable.h"
#include "tools/common/qt/WindowParts.h"

namespace kzr::tools::exporter {

class MainHelp : public QWidget {
 public:
  explicit MainHelp(const StringTable& strings, QWidget* parent = nullptr);
  QPushButton* cmdClose = nullptr;
  ClickLabel* Image2 = nullptr;
};

class VersionInfo : public QWidget {
 public:
  explicit VersionInfo(const StringTable& strings, QWidget* parent = nullptr);
  ClickLabel* LblGoToVDXSite = nullptr;
};

}  // namespace kzr::tools::exporter
