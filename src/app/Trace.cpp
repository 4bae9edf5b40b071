#include "app/Trace.h"

#include <QFile>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace pictoria {

namespace {

double Seconds(clockid_t Clock) {
  timespec T{};
  clock_gettime(Clock, &T);
  return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

// The monotonic time at which the process started: its start in clock ticks since boot, moved onto
// the monotonic clock by the gap between the boot-time and monotonic clocks now.
double ProcessStartMonotonic() {
  const double Now = Seconds(CLOCK_MONOTONIC);
  std::ifstream Stat("/proc/self/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return Now;
  // Field 22 (start time) counts from the field after the command name, which ends at the last ')'.
  const std::size_t Close = Line.rfind(')');
  if (Close == std::string::npos) return Now;
  std::size_t Pos = Close + 2;
  for (int Field = 3; Field < 22 && Pos != std::string::npos; ++Field) {
    Pos = Line.find(' ', Pos);
    if (Pos != std::string::npos) ++Pos;
  }
  if (Pos == std::string::npos) return Now;
  const long Ticks = sysconf(_SC_CLK_TCK);
  const double Start =
      std::stod(Line.substr(Pos, Line.find(' ', Pos) - Pos)) / double(Ticks > 0 ? Ticks : 100);
  const double Boot = Seconds(CLOCK_BOOTTIME);
  const double Origin = Now - (Boot - Start);
  return Origin <= Now ? Origin : Now;
}

struct TTraceFile {
  std::FILE* File = nullptr;
  double Origin = 0;
  TTraceFile() {
    Origin = ProcessStartMonotonic();
    const QByteArray Name = qgetenv("PICTORIA_TRACE");
    if (!Name.isEmpty()) File = std::fopen(Name.constData(), "a");
  }
  ~TTraceFile() {
    if (File) std::fclose(File);
  }
};

TTraceFile& TraceFile() {
  static TTraceFile File;
  return File;
}

// Taken at start-up, so the clock's origin is read before the first event.
[[maybe_unused]] const bool TraceOpened = TraceFile().File != nullptr;

} // namespace

bool TraceEnabled() {
  return TraceFile().File != nullptr;
}

double TraceClockMs() {
  return (Seconds(CLOCK_MONOTONIC) - TraceFile().Origin) * 1000.0;
}

void Trace(const char* Event, const QString& Arg) {
  std::FILE* File = TraceFile().File;
  if (!File) return;
  if (Arg.isEmpty())
    std::fprintf(File, "%.3f %s\n", TraceClockMs(), Event);
  else
    std::fprintf(File, "%.3f %s %s\n", TraceClockMs(), Event, QFile::encodeName(Arg).constData());
  std::fflush(File);
}

} // namespace pictoria
