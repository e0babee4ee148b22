// The album file: opening, saving and single chunks.
#include <cstring>

#include "store/VDSCommon.h"

namespace {
constexpr char kIndexTag[4] = {'V', 'D', 'S', 'I'};
}

TVDSFile::TVDSFile(TVDSHeaderBase* Header, TVDSIndexBase* Index) : FHeader(Header), FIndex(Index) {
  if (FIndex) FIndex->Owner = this;
  AttachEvents();
}

TVDSFile::~TVDSFile() {
  DetachEvents();
  FStream.reset();
  FIndex.reset();
  FHeader.reset();
}

void TVDSFile::AttachEvents() {
  if (FHeader) FHeader->OnChange = [this](TVDSPersistent* s) { ChildChanged(s); };
  if (FIndex) FIndex->OnChange = [this](TVDSPersistent* s) { ChildChanged(s); };
}

void TVDSFile::DetachEvents() {
  if (FHeader) FHeader->OnChange = nullptr;
  if (FIndex) FIndex->OnChange = nullptr;
}

void TVDSFile::ChildChanged(TVDSPersistent*) {
  if (!Modified) Changed();
}

void TVDSFile::Clear() {
  FAllocator.Clear();
  FHeader->Init();
  FIndex->Clear();
  FFileName.clear();
  Modified = false;
}

void TVDSFile::OpenStream(const std::string& FileName, TStreamMode Mode) {
  if (Mode != TStreamMode::Read && FileIsReadOnly(FileName)) throw EVarnelDS(VDSMsg::FileReadOnly);
  FStream.reset();
  if (FileName.empty()) return;
  TFileStream::TMode m = TFileStream::fmOpenRead;
  switch (Mode) {
    case TStreamMode::Read: m = TFileStream::fmOpenRead; break;
    case TStreamMode::ReadWrite: m = TFileStream::fmOpenReadWrite; break;
    case TStreamMode::Write: m = TFileStream::fmOpenWrite; break;
    case TStreamMode::Create: m = TFileStream::fmCreate; break;
  }
  FStream = std::make_unique<TFileStream>(FileName, m);
}

void TVDSFile::ReopenReadOnly() noexcept {
  try {
    OpenStream(FFileName, TStreamMode::Read);
  } catch (...) {
    FStream.reset();
  }
}

void TVDSFile::KeepDiskIndex() {
  FAllocator.ClearReserved();
  if (!FStream) return;
  const std::int64_t size = FStream->GetSize();
  const std::uint32_t dataEnd = FHeader->DataEnd();
  if (size > dataEnd) FAllocator.Reserve(dataEnd, static_cast<std::uint64_t>(size - dataEnd));
}

void TVDSFile::NewFile(const std::string& FileName) {
  Clear();
  FFileName = FileName;
}

void TVDSFile::Open(const std::string& FileName) {
  DetachEvents();
  FAllocator.Clear();
  try {
    OpenStream(FileName, TStreamMode::Read);
    if (!FStream) throw EFOpenError("Cannot open file \"\". No file name");
    FStream->SetPosition(0);
    FHeader->LoadFromStream(*FStream);
    const std::int64_t size = FStream->GetSize();
    const std::uint32_t dataEnd = FHeader->DataEnd();
    if (FHeader->Signature() != "VQZV" || FHeader->Version() != TVDSHeaderBase::kVersion || dataEnd >= size ||
        dataEnd < TVDSHeaderBase::kSize)
      throw EVarnelDS(VDSMsg::FileDamaged);
    FStream->SetPosition(dataEnd);
    char tag[4] = {};
    if (FStream->Read(tag, 4) != 4 || std::memcmp(tag, kIndexTag, 4) != 0) throw EVarnelDS(VDSMsg::IndexDamaged);
    // The index stream runs to the end of the file: read it in one piece.
    TMemoryStream index;
    if (size > dataEnd + 4) index.CopyFrom(*FStream, size - dataEnd - 4);
    index.SetPosition(0);
    FIndex->LoadFromStream(index);
    FFileName = FileName;
    Modified = false;
    KeepDiskIndex();
  } catch (...) {
    // Never leave a mixture of the previous album and the refused file: a later save could
    // write it into the previous file.
    FStream.reset();
    Clear();
    AttachEvents();
    throw;
  }
  AttachEvents();
}

void TVDSFile::Save() {
  if (FFileName.empty()) throw EVarnelDS(VDSMsg::NoFileName);
  DetachEvents();
  try {
    if (FileExists(FFileName)) {
      OpenStream(FFileName, TStreamMode::ReadWrite);
      const std::int64_t size = FStream->GetSize();
      if (FHeader->DataEnd() > size) FHeader->SetDataEnd(static_cast<std::uint32_t>(size));
    } else {
      OpenStream(FFileName, TStreamMode::Create);
    }
    FStream->SetPosition(0);
    FHeader->SaveToStream(*FStream);
    FStream->SetPosition(FHeader->DataEnd());
    TMemoryStream index;
    index.WriteBuffer(kIndexTag, 4);
    FIndex->SaveToStream(index);
    FStream->WriteBuffer(index.Memory(), index.GetSize());
    FStream->SetSize(FStream->GetPosition());
    OpenStream(FFileName, TStreamMode::Read);
    Modified = false;
    KeepDiskIndex();
  } catch (...) {
    ReopenReadOnly();
    AttachEvents();
    throw;
  }
  AttachEvents();
}

std::int32_t TVDSFile::ReadChunk(std::uint32_t Offset, TVDSChunk& Chunk) {
  if (!FStream || Offset > FStream->GetSize()) throw EVarnelDS(VDSMsg::ReadChunkError);
  FStream->SetPosition(Offset);
  return Chunk.LoadFromStream(*FStream);
}

std::int32_t TVDSFile::ReadChunkBytes(std::uint32_t Offset, TMemoryStream& Bytes) {
  if (!FStream || Offset > FStream->GetSize()) throw EVarnelDS(VDSMsg::ReadChunkError);
  FStream->SetPosition(Offset);
  std::uint8_t header[TVDSChunk::kHeaderSize];
  if (FStream->Read(header, sizeof header) != sizeof header) throw EVarnelDS(VDSMsg::DataDamaged);
  const std::uint32_t stored = GetLE32(header + 8);
  if (stored > FStream->Remaining()) throw EVarnelDS(VDSMsg::DataDamaged);
  Bytes.SetSize(0);  // keeps the memory for the next chunk
  Bytes.SetPosition(0);
  Bytes.WriteBuffer(header, sizeof header);
  if (stored > 0) Bytes.CopyFrom(*FStream, stored);  // a count of 0 would copy the whole file
  return static_cast<std::int32_t>(sizeof header + stored);
}

std::int32_t TVDSFile::WriteChunk(std::uint32_t Offset, TMemoryStream& Data) {
  OpenStream(FFileName, TStreamMode::ReadWrite);
  std::int64_t written = 0;
  try {
    if (!FStream || Offset > FStream->GetSize()) throw EVarnelDS(VDSMsg::WriteChunkError);
    FStream->SetPosition(Offset);
    FStream->WriteBuffer(Data.Memory(), Data.GetSize());  // straight from memory, one write
    written = Data.GetSize();
    OpenStream(FFileName, TStreamMode::Read);
  } catch (...) {
    ReopenReadOnly();
    throw;
  }
  return static_cast<std::int32_t>(written);
}

std::uint32_t TVDSFile::AddChunk(TVDSChunk& Chunk, std::uint32_t OldOffset) {
  TMemoryStream data;
  Chunk.SaveToStream(data);
  if (data.GetSize() > 0xFFFFFFFFll) throw EVarnelDS(VDSMsg::AllocatorError);
  const auto size = static_cast<std::uint32_t>(data.GetSize());

  // The old block is released, but the album on disk still names it until the next save: keep
  // it free of new data until then.
  std::uint32_t oldSize = 0;
  const bool hadOld = OldOffset != 0 && FAllocator.Find(OldOffset, &oldSize);
  bool moved = false;
  if (hadOld) {
    moved = FAllocator.Free(OldOffset);
    FAllocator.Reserve(OldOffset, oldSize);
  }
  auto restoreOld = [&] {
    if (!hadOld) return;
    FAllocator.Unreserve(OldOffset);
    FAllocator.MarkUsed(OldOffset, oldSize);
  };
  std::uint32_t position = OldOffset ? OldOffset : FHeader->DataEnd();
  try {
    moved = FAllocator.Place(position, size) || moved;
  } catch (...) {
    restoreOld();
    throw;
  }
  try {
    WriteChunk(position, data);
  } catch (...) {
    FAllocator.Free(position);
    restoreOld();
    throw;
  }
  if (moved || std::uint64_t(position) + size > FHeader->DataEnd())
    FHeader->SetDataEnd(static_cast<std::uint32_t>(FAllocator.LastUsedEnd()));
  return position;
}

std::uint32_t TVDSFile::PlaceChunk(std::uint32_t Size) {
  std::uint32_t position = FHeader->DataEnd();
  const bool moved = FAllocator.Place(position, Size);
  if (moved || std::uint64_t(position) + Size > FHeader->DataEnd())
    FHeader->SetDataEnd(static_cast<std::uint32_t>(FAllocator.LastUsedEnd()));
  return position;
}

void TVDSFile::MarkChunkUsed(std::uint32_t Offset, std::uint32_t Size) { FAllocator.MarkUsed(Offset, Size); }

void TVDSFile::FreeChunk(std::uint32_t Offset) {
  if (Offset == 0) return;
  std::uint32_t size = 0;
  if (!FAllocator.Find(Offset, &size)) return;
  const bool last = FAllocator.Free(Offset);
  FAllocator.Reserve(Offset, size);
  if (last) FHeader->SetDataEnd(Offset);
}

std::uint32_t TVDSFile::GetChunkSize(std::uint32_t Offset) const {
  std::uint32_t size = 0;
  return FAllocator.Find(Offset, &size) ? size : 0;
}
