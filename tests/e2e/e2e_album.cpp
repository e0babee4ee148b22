// A helper of the end-to-end session: an album as an old or foreign program left it, whose
// photos hold no thumbnail picture of their own, so that the program draws their thumbnails from
// the pictures in the background when they are shown.
//
//   zv_e2e_album <album file> <photos> <side> [far]
//     Writes a new album with one category "大图" of that many photos, each a progressive JPEG of
//     side x side pixels. With "far", the pictures lie past 3 GiB behind free space (a hole of a
//     sparse file), and the photos have thumbnails of their own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "tests/LibJpegEncode.h"
#include "tests/store/NearlyFullAlbum.h"

int main(int argc, char** argv) {
  const bool far = argc == 5 && std::string(argv[4]) == "far";
  if (argc != 4 && !far) {
    std::fprintf(stderr, "usage: %s <album file> <photos> <side> [far]\n", argv[0]);
    return 2;
  }
  const int photos = std::atoi(argv[2]), side = std::atoi(argv[3]);
  if (photos < 1 || side < 1) return 2;
  const std::vector<std::uint8_t> jpeg = PhotoLikeProgressiveJpeg(side, 80);
  try {
    if (far) {
      TNearlyFullAlbum album(false);
      TQENZVFolder* folder = album.Album.Folder("大图");
      for (int i = 0; i < photos; ++i) {
        TQENZVPhoto* photo = album.Photo(folder, "大图 " + std::to_string(i + 1), jpeg);
        photo->Width = photo->Height = static_cast<std::uint16_t>(side);
      }
      album.Write(argv[1], 1ll << 30);
      return 0;
    }
    auto* index = new TQENZVIndex;
    TVDSFile file(new TVDSHeaderBase, index);
    file.NewFile(argv[1]);
    file.Save();  // a file on disk takes chunks
    auto* folder = new TQENZVFolder(index, nullptr);
    folder->SetName("大图");
    index->Add(folder);
    for (int i = 0; i < photos; ++i) {
      // A chunk of its own for each photo, as an album holds them.
      TVDSChunk chunk(static_cast<std::uint32_t>(jpeg.size()), nullptr, false);
      std::copy(jpeg.begin(), jpeg.end(), chunk.Payload()->Memory());
      const std::uint32_t pos = file.AddChunk(chunk, 0);
      auto* photo = new TQENZVPhoto(folder);
      photo->Title = "大图 " + std::to_string(i + 1);
      photo->FileName = "IMG_" + std::to_string(i + 1) + ".jpg";
      photo->ThumbPlain = true;
      photo->SetChunkPos(pos);
      if (!SetThumbnail(*photo, "", nullptr)) return 1;
      index->Add(photo);
    }
    file.Save();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
