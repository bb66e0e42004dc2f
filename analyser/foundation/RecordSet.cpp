/*
 * Owns one database record set and turns its error results into plain values for the callers. A
 * walk tests IsEOF, reads fields of the current row and calls MoveNext. Counting, moving and
 * reading fields answer a failure with a fallback value, whereas IsEOF, Close and most paging
 * calls throw the database error, so a caller of those has to be ready to catch it.
 */
#include "analyser/foundation/RecordSet.h"

#include <cstdlib>

#include "analyser/foundation/Utilities.h"

RecordSet::RecordSet(std::unique_ptr<kzr::db::Recordset> recordset) : m_pRecordset(std::move(recordset)) {}

RecordSet& RecordSet::operator=(std::unique_ptr<kzr::db::Recordset> recordset) {
  m_pRecordset = std::move(recordset);
  return *this;
}

// A count that the database refuses also gives -1, so -1 does not say which of the two happened.
int32_t RecordSet::GetRecordCount() {
  int32_t n = -1;
  if (!m_pRecordset || m_pRecordset->RecordCount(n)) return -1;
  return n;
}

// The database call returns an error that tests true on failure, hence the inner negation.
bool RecordSet::MoveNext() { return m_pRecordset && !m_pRecordset->MoveNext(); }

bool RecordSet::Close() {
  if (!m_pRecordset) throw kzr::db::Error::Make(kzr::db::kErrPointer);
  if (!m_pRecordset->IsOpen()) return false;
  if (kzr::db::Error e = m_pRecordset->Close()) throw e;
  return true;
}

// A walk has to start from an object that holds a record set: without one this stays false and
// MoveNext has nothing to move.
bool RecordSet::IsEOF() {
  if (!m_pRecordset) return false;
  bool eof = true;
  if (!m_pRecordset->IsOpen()) return true;
  if (kzr::db::Error e = m_pRecordset->IsEOF(eof)) throw e;
  return eof;
}

// The index counts only when the name is null. On false the text is left untouched, and a database
// null is treated like a failed read.
bool RecordSet::ReadField(const std::string* name, int32_t index, std::string& text) const {
  if (!m_pRecordset) return false;
  std::optional<std::string> value;
  kzr::db::Error e = name != nullptr ? m_pRecordset->GetValue(*name, value) : m_pRecordset->GetValue(index, value);
  if (e || !value) return false;
  text = std::move(*value);
  return true;
}

// A field of blanks only is trimmed to "", so it stays distinct from the " " of a missing value.
std::string RecordSet::GetFieldString(const std::string& fieldName) {
  std::string text;
  if (!ReadField(&fieldName, 0, text)) return " ";
  TrimRight(text);
  return text;
}

std::string RecordSet::GetFieldString(int32_t fieldIndex) {
  std::string text;
  if (!ReadField(nullptr, fieldIndex, text)) return " ";
  TrimRight(text);
  return text;
}

// Reading stops at the first character that is no digit: "12 GB" gives 12 and "abc" gives 0. A
// stored -1 looks the same as a missing value.
int32_t RecordSet::GetFieldInt(const std::string& fieldName) {
  std::string text;
  if (!ReadField(&fieldName, 0, text)) return -1;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

int32_t RecordSet::GetFieldInt(int32_t fieldIndex) {
  std::string text;
  if (!ReadField(nullptr, fieldIndex, text)) return -1;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool RecordSet::SetCacheSize(int32_t n) {
  if (!m_pRecordset) return false;
  if (kzr::db::Error e = m_pRecordset->SetCacheSize(n)) throw e;
  return true;
}

bool RecordSet::SetPageSize(int32_t n) {
  if (!m_pRecordset) return false;
  if (kzr::db::Error e = m_pRecordset->SetPageSize(n)) throw e;
  return true;
}

bool RecordSet::SetAbsolutePage(int32_t n) {
  if (!m_pRecordset) return false;
  static_cast<void>(m_pRecordset->SetAbsolutePage(n));  // a refused page leaves the position as it was
  return true;
}

int32_t RecordSet::GetPageSize() {
  if (!m_pRecordset) return -1;
  int32_t n = -1;
  if (kzr::db::Error e = m_pRecordset->GetPageSize(n)) throw e;
  return n;
}

int32_t RecordSet::GetPageCount() {
  if (!m_pRecordset) return -1;
  int32_t n = -1;
  if (kzr::db::Error e = m_pRecordset->GetPageCount(n)) throw e;
  return n;
}
