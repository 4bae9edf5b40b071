#pragma once
// The desktop's shared thumbnail cache: $XDG_CACHE_HOME/thumbnails/{normal,large}/<md5 of the file's
// URI>.png, each PNG carrying the URI and the modification time of its file (and its size) in text
// chunks. A thumbnail another program made is used while those still match the file; ours are written
// there for the next program. Files that cannot be read get an entry in fail/pictoria-<version>/ so
// they are not tried again until they change. Safe to use from any thread.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace pictoria {

enum TThumbnailFlavor : std::uint8_t {
  tfNormal, // at most 128 x 128
  tfLarge   // at most 256 x 256
};
int ThumbnailPixels(TThumbnailFlavor Flavor);

// $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails when the variable is unset or not absolute.
QString DefaultThumbnailRoot();

// What a cache entry must match: the file's canonical URI, modification time (whole seconds) and size.
struct TThumbnailSource {
  QString Path;
  QByteArray Uri;         // file:///... percent-encoded
  std::int64_t MTime = 0; // seconds since the epoch
  std::int64_t Size = 0;
  bool Exists = false;
};
TThumbnailSource ThumbnailSourceOf(const QString& Path);

// The file name of the entry of a URI: the hexadecimal MD5 of the URI, then ".png".
QString ThumbnailFileName(const QByteArray& Uri);

// The outcome of asking for a thumbnail.
struct TThumbnailResult {
  QImage Image;           // premultiplied ARGB; null when the file failed
  bool Failed = false;    // the file cannot be read (now or, per the failure entry, before)
  bool FromCache = false; // found in the cache, nothing was decoded
};

// Makes a thumbnail of at most Size x Size from a file; throws when the file cannot be read.
using TThumbnailMaker = std::function<QImage(const QString& Path, int Size)>;
// The viewer's maker: the formats layer's thumbnail of the first page or frame.
QImage DecodeThumbnail(const QString& Path, int Size);

class TThumbnailCache {
public:
  explicit TThumbnailCache(QString Root = DefaultThumbnailRoot(), TThumbnailMaker Maker = DecodeThumbnail);

  const QString& Root() const { return FRoot; }
  QString EntryPath(TThumbnailFlavor Flavor, const QByteArray& Uri) const;
  QString FailEntryPath(const QByteArray& Uri) const;

  // The thumbnail of Path: a valid cache entry (a large one scaled down serves for normal), else a failure
  // entry (Failed, nothing decoded), else made by the maker and written to the cache (or its failure).
  TThumbnailResult Get(const QString& Path, TThumbnailFlavor Flavor) const;

  // A cache entry when it exists and belongs to Source as it is now; a null image otherwise.
  static QImage ReadValid(const QString& EntryPath, const TThumbnailSource& Source);
  // Writes Image as the entry at EntryPath with Source's keys: a private file (0600) written beside it
  // and renamed over it, in folders made private (0700) where missing. False when it could not.
  static bool Write(const QString& EntryPath, const QImage& Image, const TThumbnailSource& Source);

private:
  QString FRoot;
  TThumbnailMaker FMaker;
};

} // namespace pictoria
