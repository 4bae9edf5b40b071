#pragma once
// The trace for measuring the viewer from outside: with PICTORIA_TRACE=FILE set, one line per event is
// appended to FILE, "MS EVENT [ARG]", MS being milliseconds since the process started (monotonic, three
// decimals). Nothing is written when the variable is unset. Main thread only.
#include <QString>

namespace pictoria {

// True when the trace is on.
bool TraceEnabled();
void Trace(const char* Event, const QString& Arg = QString());
// Milliseconds since the process started.
double TraceClockMs();

} // namespace pictoria
