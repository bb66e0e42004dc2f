#pragma once
// The service's own exception: what failed and the operating system's error
// code at that moment. Thrown by value, caught by reference; callers treat
// it as the failure of the operation they guard.
#include <cstdint>

class CKZRException {
 public:
  enum Kind : int32_t {
    kSnmpOpenFailed = 0,
    kSnmpCloseFailed = 1,
    kSnmpWrongType = 3,
    kSettingsNotOpened = 5,
    kComInitFailed = 6,
  };

  CKZRException(int32_t kind, uint32_t osError) : m_iKind(kind), m_dwOsError(osError) {}
  CKZRException(const CKZRException&) = default;
  CKZRException& operator=(const CKZRException&) = default;
  virtual ~CKZRException() = default;

  int32_t Kind() const { return m_iKind; }
  uint32_t OsError() const { return m_dwOsError; }

 private:
  int32_t m_iKind;
  uint32_t m_dwOsError;
};
