#pragma once
// Tables of the storage families that record into the session as their
// families are added: a database made before them has none, and the
// reports read such a missing table as one without rows.
#include <string>

#include "platform/db/Db.h"

namespace kzr::tools::reporting {

// True for a table of the array, SCSI and Fibre Channel families.
bool IsStorageFamilyTable(const std::string& table);
// True when a statement failed because its table does not exist.
bool IsMissingTable(const kzr::db::Error& e);

}  // namespace kzr::tools::reporting
