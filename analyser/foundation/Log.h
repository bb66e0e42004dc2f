#pragma once
// The diagnostic log: "VDXLog.txt" in the installation folder. A line lands
// only when the file already exists, so an administrator switches logging on
// and off by creating or removing the file. One process-wide lock orders all
// calls. The file is kept open while it exists (each call asks with stat,
// which takes no descriptor, whether it still does and is the same file), so
// that a line lands even when the process has no descriptor to spare; a file
// removed and made anew is opened anew at the next line.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/text/LogText.h"

class Lock;

// Always true: whether a line lands is decided by the file alone. Callers
// that would build a costly message test it first.
bool IsLoggingEnabled();
// The log file open for appending, or nullptr when it does not exist or
// cannot be opened. The file stays open, owned here, until it is removed,
// renamed or replaced. Called only by the log functions, inside the log lock.
FILE* OpenLogFile();

// Every text a log function writes goes through LogSafeText first.

bool LogMessage(const std::string& text);
bool LogSubjectMessage(const std::string& subject, const std::string& message);
bool LogServerState(const std::string& serverName, int32_t stateCode);
bool LogComError(const std::string& context, int32_t errorCode, const std::string& message,
                 const std::string& description);
bool LogComErrorWithQuery(const std::string& context, int32_t errorCode, const std::string& message,
                          const std::string& description, const std::string& query);

// The process-wide log lock; always the last lock taken.
Lock& GetLogLock();
