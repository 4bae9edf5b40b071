/*
 * Implements read-only file streams and in-memory streams, each over one byte range, plus helpers
 * that give decoders either a pointer into that range or a copy of it. A file stream refuses files
 * that are not regular files. It then maps the whole file and registers the mapping in a slot of a
 * global table that a SIGBUS handler reads. When the mapping fails, or every slot is taken, the
 * file is read into a vector with pread instead. Read and CheckUnchanged report a file that shrank
 * or changed while loading as EReadError. TStreamWindow, ReadBlock and TStreamBytes use Memory()
 * when the stream has it and copy the bytes otherwise.
 */
#include "platform/Streams.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pictoria {

namespace {

const char* const FileChangedText = "The file changed while it was read";

// Mapped files being read, for the bus-error handler. A file that shrinks under its mapping makes a
// read past its new end raise SIGBUS on the reading thread; the handler puts zero pages over the rest
// of that mapping, marks its slot and lets the read go on, and the stream then fails the load. The
// handler reads the slots only through lock-free atomics; a slot's sequence is odd while it is written.
struct TGuardSlot {
  std::atomic<bool> Used{false};
  std::atomic<std::uint32_t> Sequence{0};
  std::atomic<std::uintptr_t> Start{0};
  std::atomic<std::uintptr_t> End{0};
  // Set by the handler once the rest of the slot's range is covered with zeros; Read and
  // CheckUnchanged check it.
  std::atomic<bool> Faulted{false};
};

// At most 1024 files can be mapped at once; further streams read their files with pread.
constexpr int GuardSlotCount = 1024;
TGuardSlot GGuardSlots[GuardSlotCount];
// Replaced by sysconf's page size on first install. It rounds mapping ends up and fault addresses
// down.
std::uintptr_t GPageSize = 4096;
// Saved by InstallBusHandler so that signals outside our mappings can be passed on to it.
struct sigaction GPreviousBusAction {};
std::once_flag GBusHandlerOnce;

void BusHandler(int Signal, siginfo_t* Info, void* Context) {
  const auto Address = reinterpret_cast<std::uintptr_t>(Info->si_addr);
  for (TGuardSlot& Slot : GGuardSlots) {
    // Sequence is read before and after Start and End. An odd value, or a change between the two
    // reads, means a writer was part-way through, and the slot is skipped.
    const std::uint32_t Before = Slot.Sequence.load();
    if (Before & 1u) continue;
    const std::uintptr_t Start = Slot.Start.load();
    const std::uintptr_t End = Slot.End.load();
    if (Slot.Sequence.load() != Before || Start == 0 || Address < Start || Address >= End) continue;
    // With 4096-byte pages, a fault at 10000 maps zeros from 8192 up to End, so later reads past
    // the file's new end in this mapping see zeros instead of faulting.
    const std::uintptr_t Page = Address & ~(GPageSize - 1);
    void* Zeros = ::mmap(reinterpret_cast<void*>(Page), End - Page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    // When the zero mapping fails, the signal falls through to the previous handler or the default
    // action below.
    if (Zeros == MAP_FAILED) break;
    Slot.Faulted.store(true);
    return;
  }
  // Not a file of ours: whoever handled the signal before handles it now.
  if (GPreviousBusAction.sa_flags & SA_SIGINFO) {
    if (GPreviousBusAction.sa_sigaction) {
      GPreviousBusAction.sa_sigaction(Signal, Info, Context);
      return;
    }
  } else if (GPreviousBusAction.sa_handler != SIG_DFL && GPreviousBusAction.sa_handler != SIG_IGN) {
    GPreviousBusAction.sa_handler(Signal);
    return;
  }
  // The default action: the faulting access repeats and ends the process as it would have.
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  ::sigaction(SIGBUS, &Default, nullptr);
}

void InstallBusHandler() {
  // call_once makes the first GuardMapping install the handler, and the same sigaction call saves
  // the previous action.
  std::call_once(GBusHandlerOnce, [] {
    const long Page = ::sysconf(_SC_PAGESIZE);
    if (Page > 0) GPageSize = static_cast<std::uintptr_t>(Page);
    struct sigaction Action {};
    Action.sa_sigaction = BusHandler;
    // SA_ONSTACK lets the handler run on an alternate signal stack when the thread has one;
    // SA_RESTART restarts system calls that the signal interrupted.
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&Action.sa_mask);
    ::sigaction(SIGBUS, &Action, &GPreviousBusAction);
  });
}

// A slot for the mapping at Start of Length bytes, or -1 when all are taken (the caller reads instead).
int GuardMapping(const void* Start, std::size_t Length) {
  InstallBusHandler();
  for (int i = 0; i < GuardSlotCount; ++i) {
    TGuardSlot& Slot = GGuardSlots[i];
    bool Free = false;
    // The compare-exchange claims a free slot atomically, so two threads opening files never take
    // the same one.
    if (!Slot.Used.compare_exchange_strong(Free, true)) continue;
    const auto Begin = reinterpret_cast<std::uintptr_t>(Start);
    Slot.Faulted.store(false);
    // Faulted is cleared and End is set before Start, all while Sequence is odd, so the handler
    // never matches a half-written range. End is rounded up to whole pages: a Length of 5000 with
    // 4096-byte pages gives Begin + 8192.
    Slot.Sequence.fetch_add(1);
    Slot.End.store(Begin + ((Length + GPageSize - 1) & ~(GPageSize - 1)));
    Slot.Start.store(Begin);
    Slot.Sequence.fetch_add(1);
    return i;
  }
  return -1;
}

// Called before the mapping goes away.
void ReleaseGuard(int Index) {
  TGuardSlot& Slot = GGuardSlots[Index];
  // The range is cleared while Sequence is odd, so the handler stops matching before the mapping
  // goes away. Used is released last, so no new owner writes to the slot while it is being
  // cleared.
  Slot.Sequence.fetch_add(1);
  Slot.Start.store(0);
  Slot.End.store(0);
  Slot.Sequence.fetch_add(1);
  Slot.Used.store(false);
}

std::string CannotOpen(const std::string& FileName, const std::string& Reason) {
  return "Cannot open file \"" + FileName + "\". " + Reason;
}

// Why a file that is not a regular file cannot be read as an image.
std::string NotRegularReason(mode_t Mode) {
  if (S_ISDIR(Mode)) return "It is a directory, not a regular file.";
  if (S_ISFIFO(Mode)) return "It is a named pipe (FIFO), not a regular file.";
  if (S_ISSOCK(Mode)) return "It is a socket, not a regular file.";
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return "It is a device, not a regular file.";
  return "It is not a regular file.";
}

std::string ErrorText(int Error) {
  // An errno of 0 gives a fixed text instead of strerror's.
  return Error != 0 ? std::strerror(Error) : "Unknown error.";
}

std::int64_t ModificationStamp(const struct stat& St) {
  // Seconds and nanoseconds are combined in one integer, so a change within the same second is
  // still seen.
  return std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}

// Refuses what is not a regular file before anything opens it: opening a FIFO waits for a writer, and
// opening a device can act on it.
void CheckRegularPath(const std::string& FileName) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) throw EFOpenError(CannotOpen(FileName, ErrorText(errno)));
  if (!S_ISREG(St.st_mode)) throw EFOpenError(CannotOpen(FileName, NotRegularReason(St.st_mode)));
}

} // namespace

std::int64_t RegularFileSize(const std::string& FileName) {
  // Opens the file and maps or reads it whole only to learn its size, and throws as the
  // TFileStream constructor does.
  TFileStream Stream(FileName);
  return Stream.Size();
}

std::int64_t TStream::Write(const void*, std::int64_t) {
  // Streams are read-only unless a subclass overrides Write.
  throw EStreamError("Stream write error");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  // A negative count throws, and a zero count reads nothing and succeeds. Any read shorter than
  // Count throws EReadError.
  if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count)) throw EReadError();
}

std::int64_t TStream::Peek(void* Buffer, std::int64_t Count) {
  TKeepPosition Keep(*this);
  return Count > 0 ? Read(Buffer, Count) : 0;
}

TStreamWindow::TStreamWindow(TStream& Stream, std::size_t ChunkSize)
    : FStream(Stream), FMemory(Stream.Memory()) {
  // A stream with Memory() is read in place; only the others get a bounce buffer of ChunkSize
  // bytes.
  if (!FMemory) FBuffer.resize(ChunkSize);
}

std::span<const std::uint8_t> TStreamWindow::Fetch() {
  // Memory streams add no limit of their own; buffered streams offer one buffer's worth.
  return Fetch(FMemory ? std::numeric_limits<std::uint64_t>::max() : FBuffer.size());
}

std::span<const std::uint8_t> TStreamWindow::Fetch(std::uint64_t Limit) {
  // Available is the smallest of the bytes left, INT32_MAX and Limit. For example, 10 bytes left
  // with a Limit of 4096 gives 10, and a position past the end gives 0.
  const std::int64_t Position = FStream.Position();
  // A decoder block counts its bytes in 32 bits.
  const std::size_t Available = static_cast<std::size_t>(std::min<std::uint64_t>(
      {static_cast<std::uint64_t>(std::max<std::int64_t>(FStream.Size() - Position, 0)),
       static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), Limit}));
  if (Available == 0) return {};
  if (FMemory) return {FMemory + Position, Available};
  // The buffer only grows. Peek may return fewer bytes than asked, and the span's length is what
  // it returned.
  if (FBuffer.size() < Available) FBuffer.resize(Available);
  return {FBuffer.data(),
          static_cast<std::size_t>(FStream.Peek(FBuffer.data(), static_cast<std::int64_t>(Available)))};
}

const std::uint8_t* ReadBlock(TStream& Stream, std::uint64_t Count, std::vector<std::uint8_t>& Buffer) {
  std::int64_t Position = Stream.Position();
  // The size check comes first, so an oversized Count throws before Buffer is resized. Size −
  // Position cannot go negative here because Position ≤ Size has just been checked.
  if (Position > Stream.Size() || Count > static_cast<std::uint64_t>(Stream.Size() - Position))
    throw EReadError();
  if (const std::uint8_t* Memory = Stream.Memory()) {
    // A stream with memory skips past the block and returns a pointer into that memory, leaving
    // Buffer untouched.
    Stream.Seek(static_cast<std::int64_t>(Count), soCurrent);
    return Memory + Position;
  }
  Buffer.resize(Count);
  Stream.ReadBuffer(Buffer.data(), static_cast<std::int64_t>(Count));
  return Buffer.data();
}

TStreamBytes::TStreamBytes(TStream& Stream) {
  std::int64_t Start = Stream.Position();
  // Count covers the rest of the stream from the current position, or 0 when the position lies
  // beyond the end.
  std::int64_t Count = std::max<std::int64_t>(Stream.Size() - Start, 0);
  if (const std::uint8_t* M = Stream.Memory()) {
    Data = std::span<const std::uint8_t>(M + Start, static_cast<std::size_t>(Count));
  } else {
    Copy.resize(static_cast<std::size_t>(Count));
    // The vector shrinks to what Read returned, and the stream rewinds to Start, so both paths
    // leave the position where it was.
    Copy.resize(static_cast<std::size_t>(Stream.Read(Copy.data(), Count)));
    Stream.SetPosition(Start);
    Data = Copy;
  }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

static std::int64_t SeekTarget(std::int64_t Current, std::int64_t Size, std::int64_t Offset,
                               TSeekOrigin Origin) {
  std::int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? Current : Size;
  std::int64_t Target = Base + Offset;
  // Targets before the start clamp to 0. Targets past the end are kept, and reads from there
  // return 0 bytes; for example, Seek(-10, soCurrent) at position 4 gives 0.
  return Target < 0 ? 0 : Target;
}

// Copies what lies between Position and Size; returns the count copied.
static std::int64_t ReadFrom(const std::uint8_t* Data, std::int64_t Size, std::int64_t& Position,
                             void* Buffer, std::int64_t Count) {
  if (Count <= 0 || Position >= Size) return 0;
  // N is at most the bytes left: with Size 10, Position 8 and Count 5, 2 bytes are copied.
  std::int64_t N = std::min(Count, Size - Position);
  std::memcpy(Buffer, Data + Position, static_cast<std::size_t>(N));
  Position += N;
  return N;
}

TFileStream::TFileStream(const std::string& FileName) : FFileName(FileName) {
  CheckRegularPath(FileName);
  // Non-blocking, so that a FIFO put in the file's place since the check still cannot block the open.
  FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (FHandle < 0) throw EFOpenError(CannotOpen(FileName, ErrorText(errno)));
  struct stat St {};
  // fstat on the open handle checks the file that was actually opened, which the earlier check by
  // path cannot vouch for.
  if (::fstat(FHandle, &St) != 0) {
    const int Error = errno;
    ::close(FHandle);
    throw EFOpenError(CannotOpen(FileName, ErrorText(Error)));
  }
  if (!S_ISREG(St.st_mode)) {
    ::close(FHandle);
    throw EFOpenError(CannotOpen(FileName, NotRegularReason(St.st_mode)));
  }
  FSize = St.st_size;
  FModified = ModificationStamp(St);
  // An empty file gets no mapping and no buffer; Read copies nothing from it because Position >=
  // Size is always true.
  if (FSize <= 0) return;
  void* Map = ::mmap(nullptr, static_cast<std::size_t>(FSize), PROT_READ, MAP_PRIVATE, FHandle, 0);
  if (Map != MAP_FAILED) {
    // The mapping is kept only when a guard slot is free. Otherwise it is unmapped and the file is
    // read into FFallback.
    FGuard = GuardMapping(Map, static_cast<std::size_t>(FSize));
    if (FGuard >= 0) {
      FMapping = Map;
      FData = static_cast<const std::uint8_t*>(Map);
      return;
    }
    ::munmap(Map, static_cast<std::size_t>(FSize));
  }
  FFallback.resize(static_cast<std::size_t>(FSize));
  std::int64_t Done = 0;
  while (Done < FSize) {
    const ssize_t N = ::pread(FHandle, FFallback.data() + Done, static_cast<std::size_t>(FSize - Done), Done);
    // A read interrupted by a signal is retried.
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Error = errno;
      ::close(FHandle);
      throw EReadError(CannotOpen(FileName, ErrorText(Error)));
    }
    // Reaching the end of the file before FSize bytes means the file shrank after fstat.
    if (N == 0) {
      ::close(FHandle);
      throw EReadError(FileChangedText);
    }
    Done += N;
  }
  FData = FFallback.data();
}

TFileStream::~TFileStream() {
  if (FMapping) {
    // The guard is released before munmap, so the handler never zero-maps an address range that is
    // being released.
    ReleaseGuard(FGuard);
    ::munmap(FMapping, static_cast<std::size_t>(FSize));
  }
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::CheckUnchanged() const {
  struct stat St {};
  // A fault seen by the handler, a failing fstat, or a different size or modification stamp each
  // count as a changed file.
  if ((FGuard >= 0 && GGuardSlots[FGuard].Faulted.load()) || ::fstat(FHandle, &St) != 0 ||
      St.st_size != FSize || ModificationStamp(St) != FModified)
    throw EReadError(FileChangedText);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  const std::int64_t N = ReadFrom(FData, FSize, FPosition, Buffer, Count);
  // This check comes after the copy: a fault during memcpy is answered with zero pages, so the
  // copied bytes may be zeros, and the read fails.
  if (FGuard >= 0 && GGuardSlots[FGuard].Faulted.load()) throw EReadError(FileChangedText);
  return N;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

std::int64_t TMemoryStream::Size() const {
  // A view reads bytes the stream does not own; otherwise the stream reads its own vector.
  return FIsView ? static_cast<std::int64_t>(FView.size()) : static_cast<std::int64_t>(FOwned.size());
}

const std::uint8_t* TMemoryStream::Memory() const {
  return FIsView ? FView.data() : FOwned.data();
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  return ReadFrom(Memory(), Size(), FPosition, Buffer, Count);
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (FIsView) throw EStreamError("Stream write error");
  if (Count <= 0) return 0;
  // Writing past the end grows the vector, and resize fills any gap between the old end and
  // FPosition with zeros.
  std::size_t End = static_cast<std::size_t>(FPosition + Count);
  if (End > FOwned.size()) FOwned.resize(End);
  std::memcpy(FOwned.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition += Count;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, Size(), Offset, Origin);
  return FPosition;
}

// Resets the stream to an empty owned stream at position 0 and drops any view.
void TMemoryStream::Clear() {
  FOwned.clear();
  FView = {};
  FIsView = false;
  FPosition = 0;
}

} // namespace pictoria
