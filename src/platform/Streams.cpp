#include "platform/Streams.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pictoria {

std::int64_t TStream::Write(const void*, std::int64_t) {
  throw EStreamError("Stream write error");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count)) throw EReadError();
}

std::int64_t TStream::Peek(void* Buffer, std::int64_t Count) {
  TKeepPosition Keep(*this);
  return Count > 0 ? Read(Buffer, Count) : 0;
}

TStreamWindow::TStreamWindow(TStream& Stream, std::size_t ChunkSize)
    : FStream(Stream), FMemory(Stream.Memory()) {
  if (!FMemory) FBuffer.resize(ChunkSize);
}

std::span<const std::uint8_t> TStreamWindow::Fetch() {
  return Fetch(FMemory ? std::numeric_limits<std::uint64_t>::max() : FBuffer.size());
}

std::span<const std::uint8_t> TStreamWindow::Fetch(std::uint64_t Limit) {
  const std::int64_t Position = FStream.Position();
  // A decoder block counts its bytes in 32 bits.
  const std::size_t Available = static_cast<std::size_t>(std::min<std::uint64_t>(
      {static_cast<std::uint64_t>(std::max<std::int64_t>(FStream.Size() - Position, 0)),
       static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()), Limit}));
  if (Available == 0) return {};
  if (FMemory) return {FMemory + Position, Available};
  if (FBuffer.size() < Available) FBuffer.resize(Available);
  return {FBuffer.data(),
          static_cast<std::size_t>(FStream.Peek(FBuffer.data(), static_cast<std::int64_t>(Available)))};
}

const std::uint8_t* ReadBlock(TStream& Stream, std::uint64_t Count, std::vector<std::uint8_t>& Buffer) {
  std::int64_t Position = Stream.Position();
  if (Position > Stream.Size() || Count > static_cast<std::uint64_t>(Stream.Size() - Position))
    throw EReadError();
  if (const std::uint8_t* Memory = Stream.Memory()) {
    Stream.Seek(static_cast<std::int64_t>(Count), soCurrent);
    return Memory + Position;
  }
  Buffer.resize(Count);
  Stream.ReadBuffer(Buffer.data(), static_cast<std::int64_t>(Count));
  return Buffer.data();
}

TStreamBytes::TStreamBytes(TStream& Stream) {
  std::int64_t Start = Stream.Position();
  std::int64_t Count = std::max<std::int64_t>(Stream.Size() - Start, 0);
  if (const std::uint8_t* M = Stream.Memory()) {
    Data = std::span<const std::uint8_t>(M + Start, static_cast<std::size_t>(Count));
  } else {
    Copy.resize(static_cast<std::size_t>(Count));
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
  return Target < 0 ? 0 : Target;
}

// Copies what lies between Position and Size; returns the count copied.
static std::int64_t ReadFrom(const std::uint8_t* Data, std::int64_t Size, std::int64_t& Position,
                             void* Buffer, std::int64_t Count) {
  if (Count <= 0 || Position >= Size) return 0;
  std::int64_t N = std::min(Count, Size - Position);
  std::memcpy(Buffer, Data + Position, static_cast<std::size_t>(N));
  Position += N;
  return N;
}

TFileStream::TFileStream(const std::string& FileName) : FFileName(FileName) {
  int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    int Err = S_ISDIR(St.st_mode) ? EISDIR : errno;
    ::close(Fd);
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(Err));
  }
  FSize = St.st_size;
  if (FSize > 0) {
    void* Map = ::mmap(nullptr, static_cast<std::size_t>(FSize), PROT_READ, MAP_PRIVATE, Fd, 0);
    if (Map != MAP_FAILED) {
      FMapping = Map;
      FData = static_cast<const std::uint8_t*>(Map);
    } else {
      FFallback.resize(static_cast<std::size_t>(FSize));
      std::int64_t Done = 0;
      while (Done < FSize) {
        ssize_t N = ::read(Fd, FFallback.data() + Done, static_cast<std::size_t>(FSize - Done));
        if (N <= 0) break;
        Done += N;
      }
      FSize = Done;
      FData = FFallback.data();
    }
  }
  ::close(Fd);
}

TFileStream::~TFileStream() {
  if (FMapping) ::munmap(FMapping, static_cast<std::size_t>(FSize));
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  return ReadFrom(FData, FSize, FPosition, Buffer, Count);
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

std::int64_t TMemoryStream::Size() const {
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

void TMemoryStream::Clear() {
  FOwned.clear();
  FView = {};
  FIsView = false;
  FPosition = 0;
}

} // namespace pictoria
