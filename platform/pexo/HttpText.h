#pragma once
// The layer's rules for the texts it reads (header values, tokens, setting
// values, URL paths and page markers) are the text layer's: letters compared
// as ASCII (what HTTP's names and tokens are), never as the process's locale
// would, and a byte of 0x80 and above is itself in any case.
#include "platform/text/AsciiText.h"

namespace kzr::pexo {

using kzr::text::IsLetterOrDigit;
using kzr::text::LowerCase;
using kzr::text::SameNoCase;
using kzr::text::StartsNoCase;
using kzr::text::Trimmed;

}  // namespace kzr::pexo
