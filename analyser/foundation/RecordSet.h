#pragma once
// One result set as the callers read it: count, walk, fields by name (or
// position) as text or integer, and pages for the list pages. It never logs;
// failures come back through the results, and the operations that let a
// database failure pass throw kzr::db::Error (see each).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/Db.h"

class RecordSet {
 public:
  RecordSet() = default;
  explicit RecordSet(std::unique_ptr<kzr::db::Recordset> recordset);
  ~RecordSet() = default;
  RecordSet(const RecordSet&) = delete;
  RecordSet& operator=(const RecordSet&) = delete;
  RecordSet(RecordSet&&) = default;
  RecordSet& operator=(RecordSet&&) = default;

  // Takes the record set (what KZRDatabase::ExeGetRecordSet returns); the
  // one held before is released.
  RecordSet& operator=(std::unique_ptr<kzr::db::Recordset> recordset);

  // True when a record set is held (open or not).
  bool HasRecordSet() const { return m_pRecordset != nullptr; }
  // True when the record set is held and open.
  bool IsOpen() const { return m_pRecordset != nullptr && m_pRecordset->IsOpen(); }

  // Number of rows; -1 without an open record set.
  int32_t GetRecordCount();
  // True when the move succeeded; false without an open record set or past
  // the last row.
  bool MoveNext();
  // Closes the record set. Throws kzr::db::Error (kErrPointer) when no record
  // set is held; false when it is not open.
  bool Close();
  // True past the last row. False when no record set is held; true for a
  // record set that is not open (a failed query has no rows to read).
  bool IsEOF();

  // The named field (case ignored) of the current row as text, trailing white
  // space removed; " " (one blank) for a database null, an unknown field, no
  // current row or no open record set.
  std::string GetFieldString(const std::string& fieldName);
  std::string GetFieldString(int32_t fieldIndex);
  // The untrimmed text read as atoi reads it (0 without digits); -1 where
  // GetFieldString gives " ".
  int32_t GetFieldInt(const std::string& fieldName);
  int32_t GetFieldInt(int32_t fieldIndex);

  // Paging. Set/GetPageSize, SetCacheSize and GetPageCount return false / -1
  // without a record set and throw kzr::db::Error when the record set refuses.
  bool SetCacheSize(int32_t n);
  bool SetPageSize(int32_t n);
  // Moves to the first row of the page; a refused page is ignored (still true).
  bool SetAbsolutePage(int32_t n);
  int32_t GetPageSize();
  int32_t GetPageCount();

 private:
  // The field's text (untrimmed); false where the readers give their fallback.
  bool ReadField(const std::string* name, int32_t index, std::string& text) const;

  std::unique_ptr<kzr::db::Recordset> m_pRecordset;
};
