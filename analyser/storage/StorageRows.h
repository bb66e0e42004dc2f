#pragma once
// Widths of the text columns that the storage families write (see
// data/sql/kzr_schema.sql); every text goes through QuoteSqlColumn with its
// column's width.
#include <cstddef>

namespace storage_rows {

inline constexpr size_t kServerIdChars = 64;
inline constexpr size_t kModelNameChars = 255;
inline constexpr size_t kDescriptionChars = 255;

}  // namespace storage_rows
