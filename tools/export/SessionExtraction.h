#pragma once
// The export of one recorded session (or a range of it) from the own
// database to the recorded-session file.
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/export/ExportState.h"

namespace kzr::tools::exporter {

// Progress of the sample loop: shown with 0..maximum, then each sample's
// number, then hidden (maximum -1).
using ProgressReport = std::function<void(int value, int maximum)>;

// Writes the file of state.OutputPath for the session and range that the
// state names (SelServerId, SelCfgTime, RangeStart, RangeEnd, the other
// Sel* values for the header), reading through `db`. A missing
// configuration, static analysis or inventory, or a metrics table that
// cannot be read, is fatal; a range without samples is reported and leaves
// state.MetricsOk false. On completion shows the elapsed time.
void ExtractSession(ExportState& state, kzr::db::Connection& db, const ProgressReport& progress = {});

// "The data extraction process has been completed." and the elapsed time
// (whole seconds, rounded), with the minutes part only from 60 s on.
std::string CompletionMessage(const ExportState& state, double seconds);

}  // namespace kzr::tools::exporter
