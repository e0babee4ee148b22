#include "store/VDSStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kCopyBufferSize = 1 << 20;

// Large writes go to the kernel in pieces of this size. On virtual machines that hand free
// memory back to the host, a single write of several MiB (for which the page cache takes large
// folios) was seen to take up to ten times as long as the same bytes in pieces of 1 MiB.
constexpr std::int64_t kWritePiece = 1 << 20;

std::string SysText(int Err) { return std::strerror(Err); }

// What the user reads when a file cannot be used: what failed, the file, and why.
std::string FileErrorText(const char* What, const std::string& FileName, const std::string& Why) {
  return std::string(What) + "“" + FileName + "”：" + Why;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStream

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (Count < 0 || (Count > 0 && Read(Buffer, Count) != Count)) throw EReadError("数据流读取错误");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count < 0 || (Count > 0 && Write(Buffer, Count) != Count)) throw EWriteError("数据流写入错误");
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  if (Count < 0) throw EReadError("数据流读取错误");
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(Count, kCopyBufferSize)));
  std::int64_t left = Count;
  while (left > 0) {
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
    Source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return Count;
}

std::uint16_t TStream::ReadU16() {
  std::uint8_t b[2];
  ReadBuffer(b, 2);
  return GetLE16(b);
}

std::uint32_t TStream::ReadU32() {
  std::uint8_t b[4];
  ReadBuffer(b, 4);
  return GetLE32(b);
}

double TStream::ReadF64() {
  std::uint8_t b[8];
  ReadBuffer(b, 8);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

void TStream::WriteU16(std::uint16_t Value) {
  std::uint8_t b[2];
  PutLE16(b, Value);
  WriteBuffer(b, 2);
}

void TStream::WriteU32(std::uint32_t Value) {
  std::uint8_t b[4];
  PutLE32(b, Value);
  WriteBuffer(b, 4);
}

void TStream::WriteF64(double Value) {
  std::uint64_t v;
  std::memcpy(&v, &Value, 8);
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  WriteBuffer(b, 8);
}

// ---------------------------------------------------------------------------------------------
// TBufferStream, TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(FData); }

void TMemoryStream::Grow(std::int64_t Capacity) {
  std::int64_t cap = std::max<std::int64_t>(Capacity, FCapacity + FCapacity / 2);
  // Small streams (a photo's thumbnail) are many: they are not rounded up to a whole page.
  cap = cap < 4096 ? (cap + 63) & ~std::int64_t(63) : (cap + 4095) & ~std::int64_t(4095);
  auto* p = static_cast<std::uint8_t*>(std::realloc(FData, static_cast<std::size_t>(cap)));
  if (!p) throw std::bad_alloc();
  FData = p;
  FCapacity = cap;
}

std::int64_t TBufferStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  std::int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FData + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TBufferStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  std::int64_t end = FPosition + Count;
  if (end > FSize) {
    Reserve(end);
    if (FPosition > FSize) std::memset(FData + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FData + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = end;
  return Count;
}

std::int64_t TBufferStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FSize;
  std::int64_t pos = base + Offset;
  if (pos < 0) pos = 0;
  FPosition = pos;
  return FPosition;
}

void TBufferStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  if (NewSize > FSize) {
    Reserve(NewSize);
    std::memset(FData + FSize, 0, static_cast<std::size_t>(NewSize - FSize));
  }
  FSize = NewSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::SetSizeUnfilled(std::int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  Reserve(NewSize);
  FSize = NewSize;
  if (FPosition > FSize) FPosition = FSize;
}

std::int64_t TMemoryStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (&Source == this) throw EStreamError("Stream copy onto itself");
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  if (Count < 0) throw EReadError("数据流读取错误");
  // Never grow by more than the source can deliver: a damaged length field must not turn
  // into a huge allocation.
  std::int64_t avail = Source.GetSize() - Source.GetPosition();
  if (Count > avail) throw EReadError("数据流读取错误");
  std::int64_t end = FPosition + Count;
  Reserve(end);
  if (FPosition > FSize) std::memset(FData + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
  std::int64_t got = 0;
  while (got < Count) {
    std::int64_t n = Source.Read(FData + FPosition + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  if (FPosition + got > FSize) FSize = FPosition + got;
  FPosition += got;
  if (got != Count) throw EReadError("数据流读取错误");
  return Count;
}

void TMemoryStream::Clear() {
  std::free(FData);
  FData = nullptr;
  FSize = FCapacity = FPosition = 0;
}

void TMemoryStream::TakeFrom(TMemoryStream& Other) noexcept {
  if (&Other == this) return;
  std::free(FData);
  FData = Other.FData;
  FSize = Other.FSize;
  FCapacity = Other.FCapacity;
  FPosition = Other.FPosition;
  Other.FData = nullptr;
  Other.FSize = Other.FCapacity = Other.FPosition = 0;
}

// ---------------------------------------------------------------------------------------------
// TFileStream

namespace {

TFileOpHook& OpHook() {
  static TFileOpHook hook;
  return hook;
}

// Why an open failed, for the user. An open that does not wait is refused (EWOULDBLOCK) while
// another program holds a lease on the file: the file is in use.
[[noreturn]] void ThrowOpenError(const std::string& FileName, int Err) {
  if (Err == EWOULDBLOCK)
    throw EFOpenError(FileErrorText("无法打开文件", FileName, "文件正被其他程序使用"));
  throw EFOpenError(FileErrorText("无法打开文件", FileName, SysText(Err)));
}

// Opens Path (FileName, or a name that leads to it) without waiting, so that a named pipe or a
// device in the file's place cannot hold the program up, nor a lease that another program holds
// on it; reads and writes through the handle then wait as usual. Returns the handle, or minus the
// error of the open (ENOENT, EWOULDBLOCK, ...); raises when anything but a regular file is there.
int OpenRegular(const char* Path, int Flags, const std::string& FileName) {
  int fd;
  do {
    fd = ::open(Path, Flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(FileErrorText("无法打开文件", FileName, "不是普通文件"));
  }
  if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowOpenError(FileName, err);
  }
  return fd;
}

// Takes the exclusive lock; closes the handle and raises when the file is in use elsewhere.
void LockOrClose(int& Handle, const std::string& FileName) {
  if (::flock(Handle, LOCK_EX | LOCK_NB) == 0) return;
  int err = errno;
  ::close(Handle);
  Handle = -1;
  ThrowOpenError(FileName, err);
}

std::string FolderOf(const std::string& Name) {
  const std::size_t slash = Name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : Name.substr(0, slash);
}

}  // namespace

void SetFileOpHook(TFileOpHook Hook) { OpHook() = std::move(Hook); }

std::int64_t NotifyFileOp(const TFileOp& Op) { return OpHook() ? OpHook()(Op) : -1; }

TFileStream::TFileStream(int Handle, const std::string& FileName, TMode Mode)
    : FFileName(FileName), FMode(Mode), FHandle(Handle) {
  NoteOwnChange();
}

TFileStream::TFileStream(const std::string& FileName, TMode Mode, TShare Share) : FFileName(FileName), FMode(Mode) {
  // A file to be written under the lock is opened for reading first, and for writing only once
  // the lock is had: a file that another copy of the program holds is refused without ever being
  // opened for writing here, which that copy's lease would take for a writer coming in.
  const bool lockFirst = Share == fmShareExclusive && Mode != fmOpenRead;
  int flags = Mode == fmOpenRead || lockFirst ? O_RDONLY : O_RDWR;
  if (Mode == fmCreate && !lockFirst) flags |= O_CREAT;
  bool readOnly = (flags & O_RDWR) == 0;
  FHandle = OpenRegular(FileName.c_str(), flags, FileName);
  if (FHandle == -ENOENT && Mode == fmCreate) {
    // A new file: no one else can hold it yet.
    FHandle = OpenRegular(FileName.c_str(), O_RDWR | O_CREAT, FileName);
    readOnly = false;
  }
  if (FHandle < 0) ThrowOpenError(FileName, -FHandle);
  if (Share == fmShareExclusive) LockOrClose(FHandle, FileName);
  if (readOnly && Mode != fmOpenRead) ReopenForWriting();
  // Cut only once the lock is held, so that a file in use elsewhere is never emptied.
  if (Mode == fmCreate && ::ftruncate(FHandle, 0) != 0) {
    int err = errno;
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError(FileErrorText("无法创建文件", FileName, SysText(err)));
  }
  NoteOwnChange();
}

void TFileStream::ReopenForWriting() {
  // The very file that is held locked, whatever its name leads to now; by its name where the
  // system shows no descriptors (no /proc), and then only while the name still leads to it.
  const int locked = FHandle;
  FHandle = -1;
  struct TCloseLocked {
    int Fd;
    ~TCloseLocked() {
      if (Fd >= 0) ::close(Fd);
    }
  } closeLocked{locked};
  const std::string self = "/proc/self/fd/" + std::to_string(locked);
  int fd = OpenRegular(self.c_str(), O_RDWR, FFileName);
  if (fd == -ENOENT || fd == -ENOTDIR) {
    fd = OpenRegular(FFileName.c_str(), O_RDWR, FFileName);
    struct stat mine {}, byName {};
    if (fd >= 0 && (::fstat(locked, &mine) != 0 || ::fstat(fd, &byName) != 0 || mine.st_dev != byName.st_dev ||
                    mine.st_ino != byName.st_ino)) {
      ::close(fd);
      fd = -EWOULDBLOCK;  // another file was put in its place meanwhile
    }
  }
  if (fd < 0) ThrowOpenError(FFileName, -fd);
  // The lock goes with the descriptor that was only read through, and is taken again on this
  // one; should another copy of the program have taken it in between, the file is in use.
  ::close(std::exchange(closeLocked.Fd, -1));
  FHandle = fd;
  LockOrClose(FHandle, FFileName);
}

TFileStream::TFileState TFileStream::State() const {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return {};
  return {st.st_size,
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec,
          st.st_mode,
          st.st_uid,
          st.st_gid,
          static_cast<std::uint64_t>(st.st_nlink)};
}

void TFileStream::NoteOwnChange() { FState = State(); }

bool TFileStream::ChangedElsewhere() {
  if (FLeased) {
    // While the lease is being broken, it reads as what the other program's open leaves of it:
    // a read lease for a reader, none for a writer or a truncate (nor once the system's break
    // time has run out and it took the lease away). The other program waits until we let go:
    // a reader may come in now; a writer would change the file under the rest of our changes.
    const int lease = ::fcntl(FHandle, F_GETLEASE);
    if (lease != F_WRLCK) {
      DropLease();
      if (lease != F_RDLCK) FChanged = true;
    }
  }
  if (FChanged) return true;
  const TFileState now = State();
  if (now == FState) return false;
  // The change time moves with every change, attributes included. A change of attributes alone
  // leaves size and modification time as they were and shows in the attributes it changed. One
  // that leaves size and name but moved the times (a touch, a chmod to the same mode) looks like
  // a rewrite of the same size: the owner's content check tells these apart. A file without a
  // name left has been deleted or replaced under its name.
  const bool sameSize = now.Size >= 0 && now.Links > 0 && now.Size == FState.Size;
  const bool sameMTime = now.MTimeSec == FState.MTimeSec && now.MTimeNsec == FState.MTimeNsec;
  const bool attributes =
      now.Mode != FState.Mode || now.Uid != FState.Uid || now.Gid != FState.Gid || now.Links != FState.Links;
  if (sameSize && ((sameMTime && attributes) || (FContentCheck && FContentCheck())))
    FState = now;
  else
    FChanged = true;
  return FChanged;
}

namespace {

// A lease break is read with F_GETLEASE at the stream's next step; the signal that announces it
// only has to do no harm.
void OnLeaseBreak(int) {}

// Whether a lease break's signal is safe: it is unless SIGIO still has its default action, which
// ends the process; then the handler above is set.
bool LeaseSignalSafe() {
  static const bool safe = [] {
    struct sigaction now {};
    if (::sigaction(SIGIO, nullptr, &now) != 0) return false;
    if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) return true;
    struct sigaction mine {};
    mine.sa_handler = OnLeaseBreak;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_RESTART;
    return ::sigaction(SIGIO, &mine, nullptr) == 0;
  }();
  return safe;
}

}  // namespace

void TFileStream::HoldLease() {
  if (FLeaseDepth++ > 0 || !Writable() || FChanged || !LeaseSignalSafe()) return;
  // Refused (EAGAIN) while the file is open elsewhere, EACCES for another owner's file, EINVAL
  // where the file system keeps no leases: the checks stand alone then.
  FLeased = ::fcntl(FHandle, F_SETLEASE, F_WRLCK) == 0;
}

void TFileStream::EndLease() {
  if (FLeaseDepth <= 0 || --FLeaseDepth > 0) return;
  // A writer that came after the last step changes the file the moment we let go, maybe within
  // one tick of the file system's clock after our own last write: it counts as seen now.
  if (FLeased && ::fcntl(FHandle, F_GETLEASE) == F_UNLCK) FChanged = true;
  DropLease();
}

void TFileStream::DropLease() {
  if (!FLeased) return;
  FLeased = false;
  (void)::fcntl(FHandle, F_SETLEASE, F_UNLCK);
}

void TFileStream::BeforeOwnChange() {
  if (ChangedElsewhere())
    throw EFileChangedError(FileErrorText("无法写入文件", FFileName, "文件已被其他程序改动"));
}

namespace {

// Private files are named "." + the target's name + kPrivateMark + kPrivateRandom lower-case
// hexadecimal digits: a name that no person gives a file, so that a leftover is known by it.
constexpr std::string_view kPrivateMark = "~zvsave.";
constexpr std::string_view kPrivateChars = "0123456789abcdef";
constexpr std::size_t kPrivateRandom = 12;

std::string PrivatePrefix(const std::string& Base) { return "." + Base + std::string(kPrivateMark); }

}  // namespace

void TFileStream::RemoveLeftovers(const std::string& Target, const std::string& Signature) {
  const std::string folder = FolderOf(Target);
  const std::string prefix = PrivatePrefix(Target.substr(Target.rfind('/') + 1));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() != prefix.size() + kPrivateRandom || name.substr(0, prefix.size()) != prefix ||
        name.find_first_not_of(kPrivateChars, prefix.size()) != std::string_view::npos)
      continue;
    const std::string path = folder + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat mine {}, byName {};
    std::string start(Signature.size(), '\0');
    // A program killed before its first write leaves an empty file.
    const auto got = ::pread(fd, start.data(), start.size(), 0);
    const bool ours = (got == 0 && ::fstat(fd, &mine) == 0 && mine.st_size == 0) ||
                      (got == static_cast<ssize_t>(start.size()) && start == Signature);
    if (ours && ::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &byName) == 0 && byName.st_dev == mine.st_dev && byName.st_ino == mine.st_ino)
      (void)::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

std::unique_ptr<TFileStream> TFileStream::CreateTemporary(const std::string& Target) {
  const std::string folder = FolderOf(Target);
  const std::string prefix = PrivatePrefix(Target.substr(Target.rfind('/') + 1));
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + "/" + prefix;
    for (std::size_t i = 0; i < kPrivateRandom; ++i) name += kPrivateChars[rd() % kPrivateChars.size()];
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      int err = errno;
      throw EFOpenError(FileErrorText("无法创建文件", Target, SysText(err)));
    }
    // The copy that replaces an existing file keeps that file's owner, group and permissions
    // (the owner first: a change of owner may clear the set-id bits).
    struct stat st {};
    if (::stat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
      (void)::fchmod(fd, st.st_mode & 07777);
    }
    try {
      LockOrClose(fd, name);
    } catch (...) {
      ::unlink(name.c_str());
      throw;
    }
    return std::unique_ptr<TFileStream>(new TFileStream(fd, name, fmCreate));
  }
  throw EFOpenError(FileErrorText("无法创建文件", Target, "没有可用的临时文件名"));
}

void TFileStream::Sync() {
  NotifyFileOp({TFileOpKind::Sync, FFileName, 0, nullptr, 0});
  BeforeOwnChange();
  int rc;
  do {
    rc = ::fdatasync(FHandle);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    throw EWriteError(FileErrorText("无法写入文件", FFileName, SysText(err)));
  }
}

void TFileStream::RenameTo(const std::string& NewName) {
  NotifyFileOp({TFileOpKind::Rename, NewName, 0, nullptr, 0});
  BeforeOwnChange();
  if (::rename(FFileName.c_str(), NewName.c_str()) != 0) {
    int err = errno;
    throw EWriteError(FileErrorText("无法写入文件", NewName, SysText(err)));
  }
  FFileName = NewName;
  NoteOwnChange();  // a rename moves the file's change time
}

void TFileStream::SyncFolder() {
  NotifyFileOp({TFileOpKind::SyncFolder, FFileName, 0, nullptr, 0});
  BeforeOwnChange();
  const int dir = ::open(FolderOf(FFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    int err = errno;
    if (dir >= 0) ::close(dir);
    throw EWriteError(FileErrorText("无法写入文件", FFileName, SysText(err)));
  }
  ::close(dir);
}

bool TFileStream::IsFile(const std::string& Name) const {
  struct stat byName {}, mine {};
  return ::stat(Name.c_str(), &byName) == 0 && ::fstat(FHandle, &mine) == 0 && byName.st_dev == mine.st_dev &&
         byName.st_ino == mine.st_ino;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);  // closing releases the lock and the lease
}

std::int64_t TFileStream::ReadFrom(std::int64_t Offset, void* Buffer, std::int64_t Count, int& Err) const {
  Err = 0;
  std::int64_t got = 0;
  auto* p = static_cast<std::uint8_t*>(Buffer);
  while (got < Count) {
    ssize_t n = ::pread(FHandle, p + got, static_cast<std::size_t>(std::min<std::int64_t>(Count - got, 1 << 30)),
                        Offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Err = errno;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  int err;
  const std::int64_t got = ReadFrom(FPosition, Buffer, Count, err);
  FPosition += got;
  if (err) throw EReadError(FileErrorText("无法读取文件", FFileName, SysText(err)));
  return got;
}

std::int64_t TFileStream::ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const {
  int err;
  const std::int64_t got = ReadFrom(Offset, Buffer, Count, err);
  if (err) throw EReadError(FileErrorText("无法读取文件", FFileName, SysText(err)));
  return got;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (FMode == fmOpenRead) throw EWriteError(FileErrorText("无法写入文件", FFileName, "文件以只读方式打开"));
  std::int64_t allowed = NotifyFileOp({TFileOpKind::Write, FFileName, FPosition, Buffer, Count});
  BeforeOwnChange();
  if (allowed < 0 || allowed > Count) allowed = Count;
  std::int64_t done = 0;
  auto* p = static_cast<const std::uint8_t*>(Buffer);
  struct TNote {
    TFileStream* S;
    ~TNote() { S->NoteOwnChange(); }
  } note{this};
  while (done < Count) {
    if (done == allowed) {
      FPosition += done;
      throw EWriteError(FileErrorText("无法写入文件", FFileName, SysText(ENOSPC)));
    }
    ssize_t n = ::pwrite(FHandle, p + done, static_cast<std::size_t>(std::min<std::int64_t>(allowed - done, kWritePiece)),
                         FPosition + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      FPosition += done;
      throw EWriteError(FileErrorText("无法写入文件", FFileName, SysText(err)));
    }
    done += n;
  }
  FPosition += done;
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : GetSize();
  std::int64_t pos = base + Offset;
  FPosition = pos < 0 ? 0 : pos;
  return FPosition;
}

std::int64_t TFileStream::GetSize() const {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}

void TFileStream::SetSize(std::int64_t NewSize) {
  if (FMode == fmOpenRead) throw EWriteError(FileErrorText("无法写入文件", FFileName, "文件以只读方式打开"));
  if (NewSize < 0) NewSize = 0;
  NotifyFileOp({TFileOpKind::SetSize, FFileName, NewSize, nullptr, 0});
  BeforeOwnChange();
  const int rc = ::ftruncate(FHandle, NewSize);
  NoteOwnChange();
  if (rc != 0) {
    int err = errno;
    throw EWriteError("无法改变文件“" + FFileName + "”的大小：" + SysText(err));
  }
  if (FPosition > NewSize) FPosition = NewSize;
}

// ---------------------------------------------------------------------------------------------
// TFileRangeStream

namespace {
// Large enough that a long index is read in few calls, small enough that its pages are quickly
// had on machines where a first touch of a page is dear.
constexpr std::int64_t kRangeBuffer = 256 << 10;
}  // namespace

TFileRangeStream::TFileRangeStream(const TFileStream& File, std::int64_t Start, std::int64_t Size)
    : FFile(File), FStart(Start), FSize(Size < 0 ? 0 : Size) {}

std::int64_t TFileRangeStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  Count = std::min(Count, FSize - FPosition);
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    if (FPosition >= FBufferAt && FPosition < FBufferAt + FBuffered) {
      const std::int64_t n = std::min(Count - done, FBufferAt + FBuffered - FPosition);
      std::memcpy(out + done, FBuffer.get() + (FPosition - FBufferAt), static_cast<std::size_t>(n));
      done += n;
      FPosition += n;
      continue;
    }
    const std::int64_t want = std::min(kRangeBuffer, FSize - FPosition);
    std::int64_t got;
    try {
      if (Count - done >= kRangeBuffer) {
        // A long read goes straight to the caller.
        const std::int64_t rest = Count - done;
        got = FFile.ReadAt(FStart + FPosition, out + done, rest);
        done += got;
        FPosition += got;
        if (got < rest) break;
        continue;
      }
      if (!FBuffer) FBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kRangeBuffer));
      got = FFile.ReadAt(FStart + FPosition, FBuffer.get(), want);
    } catch (const EReadError& e) {
      throw Exception(e.Message());
    }
    FBufferAt = FPosition;
    FBuffered = got;
    if (got == 0) break;  // the file was cut since the view was made
  }
  return done;
}

std::int64_t TFileRangeStream::Write(const void*, std::int64_t) {
  throw EWriteError(FileErrorText("无法写入文件", FFile.FileName(), "文件以只读方式打开"));
}

void TFileRangeStream::SetSize(std::int64_t) {
  throw EWriteError(FileErrorText("无法写入文件", FFile.FileName(), "文件以只读方式打开"));
}

std::int64_t TFileRangeStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FSize;
  const std::int64_t pos = base + Offset;
  FPosition = pos < 0 ? 0 : pos;
  return FPosition;
}

bool FileExists(const std::string& FileName) {
  struct stat st {};
  return !FileName.empty() && ::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ResolveLink(const std::string& Name) {
  std::string name = Name;
  // As many steps as the system follows itself; a longer chain is a loop.
  for (int step = 0; step < 40; ++step) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return name;
    to.resize(static_cast<std::size_t>(n));
    name = to.front() == '/' ? to : FolderOf(name) + "/" + to;
  }
  return name;
}

namespace {

TStoreLogSink& LogSink() {
  static TStoreLogSink sink;
  return sink;
}

}  // namespace

void SetStoreLogSink(TStoreLogSink Sink) { LogSink() = std::move(Sink); }

void StoreLog(const std::string& Function, const std::string& Text) {
  try {
    if (LogSink()) {
      LogSink()(Function, Text);
      return;
    }
    std::fprintf(stderr, "%s: %s\n", Function.c_str(), Text.c_str());
  } catch (...) {
  }
}

bool SameFile(const std::string& A, const std::string& B) {
  struct stat sa {}, sb {};
  if (A.empty() || B.empty() || ::stat(A.c_str(), &sa) != 0 || ::stat(B.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool FileIsReadOnly(const std::string& FileName) {
  struct stat st {};
  if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(FileName.c_str(), W_OK) != 0;
}
