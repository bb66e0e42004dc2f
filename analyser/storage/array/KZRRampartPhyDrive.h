#pragma once
// A physical drive of a Rampart array controller: an array drive with its
// controller, its tree label and its configuration page. The controller
// owns it; its bus and array only refer to it.
#include <string>
#include <vector>

#include "analyser/storage/base/ArrayPhysicalDrive.h"

class KZRRampartCntlr;

class KZRRampartPhyDrive : public ArrayPhysicalDrive {
 public:
  KZRRampartPhyDrive();
  ~KZRRampartPhyDrive() override;

  // "ID n: name" and the drive's role in brackets.
  std::string GetTreeLabel() override;
  std::vector<std::string> GetConfigDetails() override;

  // The bus location lines and the array membership line.
  void AppendLocation(std::vector<std::string>& lines);

  KZRRampartCntlr* GetController() const { return m_pController; }
  void SetController(KZRRampartCntlr* controller) { m_pController = controller; }

 private:
  KZRRampartCntlr* m_pController = nullptr;  // not owned
};
