// Byte streams of the album store: an abstract stream, a growable memory stream and a file
// stream with exclusive opening. They carry no widgets and no Qt types so that the store runs
// headless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Base of every exception the store raises; carries only its message text (UTF-8).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
  std::string Message() const { return what(); }
};

// Stream errors: a read or write that could not move the requested number of bytes.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A file could not be opened or created (missing, no permission, in use by another process).
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A change of a file refused because another program has changed the file since this stream
// opened it or made its own last change (see TFileStream::ChangedElsewhere).
class EFileChangedError : public EWriteError {
 public:
  using EWriteError::EWriteError;
};

// Little-endian fields in byte buffers.
inline std::uint16_t GetLE16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | (P[1] << 8)); }
inline std::uint32_t GetLE32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[3]) << 24);
}
inline void PutLE16(std::uint8_t* P, std::uint16_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
}
inline void PutLE32(std::uint8_t* P, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to Count bytes at the position; returns the number read (0 at the end).
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // Writes Count bytes at the position (growing the stream); returns the number written.
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  // Moves the position; a position beyond the end is allowed (writing there fills the gap
  // with zeros). Returns the new position.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  virtual std::int64_t GetSize() const = 0;
  // Cuts or extends the stream; added bytes are zero. The position is kept unless it lies
  // beyond the new end, in which case it moves to the end.
  virtual void SetSize(std::int64_t NewSize) = 0;

  std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  std::int64_t Remaining() { return GetSize() - GetPosition(); }

  // Read or write exactly Count bytes or raise EReadError / EWriteError.
  void ReadBuffer(void* Buffer, std::int64_t Count);
  void WriteBuffer(const void* Buffer, std::int64_t Count);

  // Copies Count bytes from Source's position to this stream's position; Count 0 copies the
  // whole of Source from its first byte. Raises EReadError when Source runs short.
  // Returns the number of bytes copied.
  virtual std::int64_t CopyFrom(TStream& Source, std::int64_t Count);

  // Little-endian helpers.
  std::uint16_t ReadU16();
  std::uint32_t ReadU32();
  double ReadF64();
  void WriteU16(std::uint16_t Value);
  void WriteU32(std::uint32_t Value);
  void WriteF64(double Value);
};

// A stream over one block of memory that grows as it is written. How the memory is had is the
// derived class's (Grow); reading, writing, seeking and sizing are the same for all.
class TBufferStream : public TStream {
 public:
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() const override { return FSize; }
  void SetSize(std::int64_t NewSize) override;

  const std::uint8_t* Memory() const { return FData; }

 protected:
  // Room for Capacity bytes from FData, the first FSize kept.
  void Reserve(std::int64_t Capacity) {
    if (Capacity > FCapacity) Grow(Capacity);
  }
  // Makes room for at least Capacity (more than FCapacity) bytes: sets FData and FCapacity.
  virtual void Grow(std::int64_t Capacity) = 0;

  std::uint8_t* FData = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
};

class TMemoryStream : public TBufferStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(TMemoryStream&& Other) noexcept { TakeFrom(Other); }
  ~TMemoryStream() override;

  std::int64_t CopyFrom(TStream& Source, std::int64_t Count) override;

  using TBufferStream::Memory;
  std::uint8_t* Memory() { return FData; }
  void Clear();
  // Makes room for Capacity bytes without changing the size.
  void SetCapacity(std::int64_t Capacity) { Reserve(Capacity); }
  // SetSize for a caller that writes every new byte itself: they are left as they are, so that
  // a large buffer takes memory from the system only as it is written.
  void SetSizeUnfilled(std::int64_t NewSize);
  // Takes the other stream's bytes (and its position); the other stream is left empty.
  void TakeFrom(TMemoryStream& Other) noexcept;

 private:
  void Grow(std::int64_t Capacity) override;
};

// What a file stream is about to change on disk; handed to the file operation hook.
enum class TFileOpKind { Write, SetSize, Sync, Rename, SyncFolder };
struct TFileOp {
  TFileOpKind Kind;
  const std::string& FileName;  // Rename: the name the file is given; SyncFolder: the file
  std::int64_t Offset;          // Write: file offset; SetSize: the new size
  const void* Data;             // Write: the bytes
  std::int64_t Size;            // Write: the byte count
};
// A hook that sees every change before it is made. It returns how many bytes of a write may
// reach the file (fewer than Size makes the write fail after them, like a full disk; -1 or Size
// lets all through) and may throw to make any step fail. Fault-injection tests set it; it is
// unset otherwise.
using TFileOpHook = std::function<std::int64_t(const TFileOp&)>;
void SetFileOpHook(TFileOpHook Hook);
// Runs the hook, if one is set, for a step; returns its answer (-1 without hook).
std::int64_t NotifyFileOp(const TFileOp& Op);

// File stream. By default an open takes an exclusive lock on the file (flock) for as long as
// the stream exists, so that no other process that honours the lock can use the album at the
// same time; a file locked elsewhere is refused with EFOpenError ("文件正被其他程序使用"). A file
// to be written is opened for writing only once its lock is had, so that a copy of the program
// that holds it is not disturbed (its lease, see HoldLease, would take the open for a writer's);
// one leased by another program is refused the same way at once, without waiting for the lease.
// Files that are only read (a picture being imported) are opened with fmShareDenyNone and take
// no lock. Only a regular file is opened: anything else in its place (a named pipe, a device) is
// refused with EFOpenError without waiting on it.
//
// The lock holds off only programs that ask for it. So that the stream never writes over what
// another program has put into the file, every change of its own (Write, SetSize, Sync, RenameTo,
// SyncFolder), once the file operation hook has seen it, first compares the file's state with the
// state that the stream found on opening or left after its previous change (one fstat); when
// another program has changed the file in between, the change is refused with
// EFileChangedError, and so is every later one: a change once seen is remembered for as long as
// the stream exists, so that putting the file back cannot hide it.
class TFileStream : public TStream {
 public:
  enum TMode {
    fmOpenRead,       // existing file, read only
    fmOpenReadWrite,  // existing file, read and write
    fmOpenWrite,      // existing file, write (reads are allowed as well)
    fmCreate          // create, or cut an existing file to 0 bytes
  };
  enum TShare { fmShareExclusive, fmShareDenyNone };
  TFileStream(const std::string& FileName, TMode Mode, TShare Share = fmShareExclusive);
  ~TFileStream() override;

  // A new, empty, exclusively locked file with a private name in the folder of Target (which
  // need not exist). When Target exists, the new file gets its permissions and, where the
  // process may give them, its owner and group, so that it can take Target's place.
  static std::unique_ptr<TFileStream> CreateTemporary(const std::string& Target);
  // Removes the private files of Target that a killed program left behind: files named as
  // CreateTemporary names them, not locked by anyone (the program writing one holds its lock
  // until the file has its final name), and either empty or beginning with Signature. Nothing
  // else is touched, whatever its name; errors are ignored.
  static void RemoveLeftovers(const std::string& Target, const std::string& Signature);

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() const override;
  void SetSize(std::int64_t NewSize) override;
  // Reads up to Count bytes at Offset without using or moving the position, so that several
  // threads may read at once; returns the number read (fewer at the end of the file).
  std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const;

  // Waits until everything written so far is on the disk (fdatasync); raises EWriteError.
  void Sync();
  // Gives the file the name NewName, replacing whatever had that name; the stream keeps the file
  // open and locked. Raises EWriteError.
  void RenameTo(const std::string& NewName);
  // Makes the file's name durable (syncs its folder); raises EWriteError.
  void SyncFolder();
  // True when Name is this very file (same device and inode).
  bool IsFile(const std::string& Name) const;
  // True when another program has changed the file since this stream opened it or made its own
  // last change: its size, modification time or change time is no longer the one found then
  // (the change time cannot be set back: a file written and given its old modification time
  // again shows by it), or it has lost its last name (deleted, or another file renamed over it).
  // A change of attributes alone (permissions, owner, group, number of names) that leaves size
  // and modification time does not count: one that changed them shows in them. A change that
  // leaves the size and the name but moved the times (a touch, a chmod to the same mode,
  // extended attributes) looks like a rewrite of the same size, and counts unless the content
  // check set by the stream's owner says that the content it knows is as it left it. Either way
  // the state found is the one compared with from then on.
  // While the stream holds its lease, another program waiting for it is noticed here first (see
  // HoldLease): a writer or a truncate counts as a change.
  // A change seen once, here or before one of the stream's own changes, is remembered: from then
  // on this stays true and every change of the stream's own is refused (EFileChangedError).
  bool ChangedElsewhere();
  // See ChangedElsewhere; called on the thread that changes the file, it may read the file.
  using TContentCheck = std::function<bool()>;
  void SetContentCheck(TContentCheck Check) { FContentCheck = std::move(Check); }
  // Takes the file to have been changed by another program, as ChangedElsewhere would once it
  // has seen a change: for a change that its content shows (a caller that knows what the file
  // should hold) and its state does not.
  void MarkChangedElsewhere() { FChanged = true; }
  // A write lease on the file (Linux), held while the stream's owner changes the file. While it
  // is held, another program's open of the file (for reading or writing) and its truncate wait
  // until the stream lets go, or until the system's lease-break time has passed. The system
  // grants one only when no other open file description of the file exists (this process's own
  // included), to the file's owner (or a process with CAP_LEASE), and on file systems that keep
  // leases (not on network file systems); without one, the checks of ChangedElsewhere stand
  // alone. The stream notices another program waiting at its next ChangedElsewhere (so at its
  // next change): a reader is let in at once and the changes go on without the lease; a writer
  // or a truncate is let in too, but counts as a change seen (ChangedElsewhere is true, every
  // later change is refused), since its change follows at once. Nested holds count; the lease
  // goes when the outermost ends, and a writer waiting then counts as a change seen. The signal
  // of a lease break (SIGIO) never ends the program: the first lease sets a handler that does
  // nothing, unless one is set already.
  void HoldLease();
  void EndLease();
  bool Writable() const { return FMode != fmOpenRead; }

  const std::string& FileName() const { return FFileName; }
  TMode Mode() const { return FMode; }

 private:
  TFileStream(int Handle, const std::string& FileName, TMode Mode);
  // Reads at Offset until Count bytes, the end of the file or an error (its errno in Err, else 0).
  std::int64_t ReadFrom(std::int64_t Offset, void* Buffer, std::int64_t Count, int& Err) const;
  // Takes the file's state after a change of this stream's own.
  void NoteOwnChange();
  // Before a change of this stream's own: raises EFileChangedError when another program has
  // changed the file since (ChangedElsewhere).
  void BeforeOwnChange();
  struct TFileState {
    std::int64_t Size = -1;  // -1: the state could not be read
    std::int64_t MTimeSec = 0, MTimeNsec = 0;
    std::int64_t CTimeSec = 0, CTimeNsec = 0;
    std::uint32_t Mode = 0, Uid = 0, Gid = 0;
    std::uint64_t Links = 0;
    bool operator==(const TFileState&) const = default;
  };
  TFileState State() const;
  // Lets go of the lease at once, if held.
  void DropLease();
  // Replaces the handle, opened for reading and locked, by one of the same file opened for
  // reading and writing, and moves the lock to it; raises EFOpenError.
  void ReopenForWriting();
  TFileState FState;
  bool FChanged = false;  // another program's change has been seen
  bool FLeased = false;   // a write lease is held on FHandle
  int FLeaseDepth = 0;    // nested HoldLease calls
  TContentCheck FContentCheck;
  std::string FFileName;
  TMode FMode;
  int FHandle = -1;
  std::int64_t FPosition = 0;
};

// Holds the file stream's lease for as long as it exists (TFileStream::HoldLease).
class TFileLease {
 public:
  explicit TFileLease(TFileStream& File) : FFile(File) { FFile.HoldLease(); }
  ~TFileLease() { FFile.EndLease(); }
  TFileLease(const TFileLease&) = delete;
  TFileLease& operator=(const TFileLease&) = delete;

 private:
  TFileStream& FFile;
};

// A read-only view of Size bytes of a file stream from Start, read through a buffer of its own
// with positioned reads (the file stream's position is not used): a long part of a file is read
// without holding it all in memory, and parts skipped by Seek are not read at all. A failing
// read of the file raises Exception with the file's message (not a stream error: the bytes are
// not short, the file could not be read).
class TFileRangeStream : public TStream {
 public:
  TFileRangeStream(const TFileStream& File, std::int64_t Start, std::int64_t Size);

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Raises EWriteError.
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() const override { return FSize; }
  // Raises EWriteError.
  void SetSize(std::int64_t NewSize) override;

  const TFileStream& File() const { return FFile; }
  // The file offset of the view's first byte.
  std::int64_t Start() const { return FStart; }

 private:
  const TFileStream& FFile;
  std::int64_t FStart;
  std::int64_t FSize;
  std::int64_t FPosition = 0;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::int64_t FBufferAt = 0;   // view position of the buffer's first byte
  std::int64_t FBuffered = 0;   // bytes held in the buffer
};

// True when a regular file (not a directory) exists at the path.
bool FileExists(const std::string& FileName);
// True when the file exists and may not be written: the user lacks write permission, or no
// write permission bit is set at all (the "read-only attribute", which also holds for root).
bool FileIsReadOnly(const std::string& FileName);
// The file that Name leads to: while its last component is a symbolic link (also one that leads
// nowhere), the link's target, taken relative to the link's folder unless absolute. A name that
// is no link comes back as it is.
std::string ResolveLink(const std::string& Name);
// True when both names lead to one existing file (the same device and inode), however they are
// spelt; false when either does not exist.
bool SameFile(const std::string& A, const std::string& B);

// Where the store reports an error that it does not raise because the operation has already
// succeeded (Function: the operation). Without a sink set, the text goes to standard error.
using TStoreLogSink = std::function<void(const std::string& Function, const std::string& Text)>;
void SetStoreLogSink(TStoreLogSink Sink);
void StoreLog(const std::string& Function, const std::string& Text);
