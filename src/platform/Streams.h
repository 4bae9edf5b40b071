#pragma once
// Byte streams: the abstract stream, a read-only mapped file stream and a memory stream.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pictoria {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many were read (short reads are normal at the end).
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count);
  // Returns the new position; positions are clamped at 0.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  virtual std::int64_t Size() const = 0;
  // The whole stream content when it is in memory (mapped or owned), else null.
  virtual const std::uint8_t* Memory() const { return nullptr; }

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t P) { Seek(P, soBeginning); }
  std::int64_t Remaining() { return Size() - Position(); }
  // Reads exactly Count bytes or raises EReadError ("Stream read error").
  void ReadBuffer(void* Buffer, std::int64_t Count);
  // Reads up to Count bytes without moving the position; returns how many were read.
  std::int64_t Peek(void* Buffer, std::int64_t Count);
  void WriteBuffer(const void* Buffer, std::int64_t Count);
};

// Puts the stream back where it was when the scope ends (signature tests look ahead with it).
class TKeepPosition {
public:
  explicit TKeepPosition(TStream& Stream) : FStream(Stream), FPosition(Stream.Position()) {}
  ~TKeepPosition() { FStream.SetPosition(FPosition); }
  TKeepPosition(const TKeepPosition&) = delete;
  TKeepPosition& operator=(const TKeepPosition&) = delete;
  std::int64_t Start() const { return FPosition; }

private:
  TStream& FStream;
  std::int64_t FPosition;
};

// Count bytes from the stream's position, which moves past them: in place when the stream is in
// memory, else read into Buffer. A stream too short for them raises EReadError before anything is
// allocated.
const std::uint8_t* ReadBlock(TStream& Stream, std::uint64_t Count, std::vector<std::uint8_t>& Buffer);

// The bytes from a stream's position to its end: a view where the stream is in memory (mapped
// files), else a copy. The stream's position is kept.
struct TStreamBytes {
  explicit TStreamBytes(TStream& Stream);
  TStreamBytes(const TStreamBytes&) = delete;
  TStreamBytes& operator=(const TStreamBytes&) = delete;
  std::span<const std::uint8_t> Data;

private:
  std::vector<std::uint8_t> Copy;
};

// The bytes at the stream's position, for decoders that take what they need and say how much that
// was: straight from memory where the stream is in memory, else through a buffer of ChunkSize bytes
// (the most one step can consume). Short data is normal: Fetch returns what is there.
class TStreamWindow {
public:
  TStreamWindow(TStream& Stream, std::size_t ChunkSize);
  // The bytes from the position on (all of them in memory, at most ChunkSize otherwise); the position
  // does not move.
  std::span<const std::uint8_t> Fetch();
  // The same, but at most Limit bytes; the buffer grows to what the stream holds of them, not beyond.
  std::span<const std::uint8_t> Fetch(std::uint64_t Limit);
  void Consume(std::int64_t Count) { FStream.Seek(Count, soCurrent); }

private:
  TStream& FStream;
  const std::uint8_t* FMemory;
  std::vector<std::uint8_t> FBuffer;
};

// The size of FileName when it is a regular file that can be opened for reading; otherwise raises
// EFOpenError saying why (a FIFO, socket or device is refused without being opened, so it cannot block).
std::int64_t RegularFileSize(const std::string& FileName);

// A file opened read-only; mapped into memory where the system allows, else read whole. Only regular
// files open. Another program may shrink or rewrite the file while it is read: reads past its new end
// see zeros instead of ending the process, and Read and CheckUnchanged then raise EReadError with "The
// file changed while it was read". Any number of streams may be read on several threads at once.
class TFileStream : public TStream {
public:
  explicit TFileStream(const std::string& FileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() const override { return FSize; }
  const std::uint8_t* Memory() const override { return FData; }
  const std::string& FileName() const { return FFileName; }
  // Raises EReadError when the file changed since it was opened (its size or modification time, or a
  // read that met its end early); loads call it once they are done.
  void CheckUnchanged() const;

private:
  std::string FFileName;
  int FHandle = -1;
  const std::uint8_t* FData = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  void* FMapping = nullptr;
  int FGuard = -1;
  std::int64_t FModified = 0;
  std::vector<std::uint8_t> FFallback;
};

// A stream over bytes it owns (writable, growing) or over bytes it only views (read-only).
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> Bytes) : FOwned(std::move(Bytes)) {}
  // Views Bytes without copying; the caller keeps them alive.
  explicit TMemoryStream(std::span<const std::uint8_t> Bytes) : FView(Bytes), FIsView(true) {}

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t Size() const override;
  const std::uint8_t* Memory() const override;
  const std::vector<std::uint8_t>& Bytes() const { return FOwned; }
  void Clear();

private:
  std::vector<std::uint8_t> FOwned;
  std::span<const std::uint8_t> FView;
  bool FIsView = false;
  std::int64_t FPosition = 0;
};

} // namespace pictoria
