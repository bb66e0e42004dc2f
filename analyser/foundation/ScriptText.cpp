#include "analyser/foundation/ScriptText.h"

#include "analyser/foundation/GenericObject.h"

// Tree records and answer values are read by the same page reader, so they
// share one escaping.
std::string ScriptText(const std::string& text) { return EscapeTreeField(text); }
