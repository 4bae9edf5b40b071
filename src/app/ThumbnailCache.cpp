#include "app/ThumbnailCache.h"

#include "formats/Thumbnail.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>
#include <QUrl>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace pictoria {

namespace {

const char* const KeyUri = "Thumb::URI";
const char* const KeyMTime = "Thumb::MTime";
const char* const KeySize = "Thumb::Size";

QString SoftwareName() {
  return QStringLiteral("Pictoria " PICTORIA_VERSION);
}

// Makes Folder and its missing parents, each new one private to the user.
bool MakePrivatePath(const QString& Folder) {
  const QString Clean = QDir::cleanPath(Folder);
  if (QFileInfo(Clean).isDir()) return true;
  const QString Parent = QFileInfo(Clean).path();
  if (Parent == Clean || !MakePrivatePath(Parent)) return false;
  return QDir().mkdir(Clean, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
         QFileInfo(Clean).isDir();
}

// Premultiplied ARGB, the format that paints fastest.
QImage ForPainting(QImage Image) {
  if (Image.format() != QImage::Format_ARGB32_Premultiplied)
    Image = std::move(Image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return Image;
}

// An image no larger than Pixels on either side.
QImage BoundedTo(QImage Image, int Pixels) {
  if (Image.width() <= Pixels && Image.height() <= Pixels) return Image;
  return Image.scaled(Pixels, Pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The CRC-32 of PNG chunks (polynomial 0xEDB88320), over the chunk's type and data.
std::uint32_t ChunkCrc(const QByteArray& TypeAndData) {
  static const std::array<std::uint32_t, 256> Table = [] {
    std::array<std::uint32_t, 256> T{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      T[n] = c;
    }
    return T;
  }();
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (const char Byte : TypeAndData)
    Crc = Table[(Crc ^ std::uint8_t(Byte)) & 0xFF] ^ (Crc >> 8);
  return Crc ^ 0xFFFFFFFFu;
}

void PutBigEndian(QByteArray& Out, std::uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.append(char((V >> Shift) & 0xFF));
}

// Png with an uncompressed text chunk for each key inserted after its header chunk: readers of the
// shared cache look for tEXt chunks, which Qt's writer would compress when long.
QByteArray WithTextChunks(const QByteArray& Png,
                          const std::vector<std::pair<QByteArray, QByteArray>>& Texts) {
  constexpr qsizetype HeaderEnd = 8 + 4 + 4 + 13 + 4; // signature, then the IHDR chunk
  if (Png.size() < HeaderEnd || Png.mid(12, 4) != "IHDR") return QByteArray();
  QByteArray Out = Png.left(HeaderEnd);
  for (const auto& [Key, Value] : Texts) {
    const QByteArray Chunk = QByteArray("tEXt") + Key + '\0' + Value;
    PutBigEndian(Out, std::uint32_t(Chunk.size() - 4));
    Out += Chunk;
    PutBigEndian(Out, ChunkCrc(Chunk));
  }
  Out += Png.mid(HeaderEnd);
  return Out;
}

// Every pixel of a premultiplied ARGB image has full alpha.
bool IsOpaque(const QImage& Image) {
  for (int y = 0; y < Image.height(); ++y) {
    const auto* Row = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
    for (int x = 0; x < Image.width(); ++x)
      if (qAlpha(Row[x]) != 255) return false;
  }
  return true;
}

} // namespace

int ThumbnailPixels(TThumbnailFlavor Flavor) {
  return Flavor == tfLarge ? 256 : 128;
}

QString DefaultThumbnailRoot() {
  QString Base = qEnvironmentVariable("XDG_CACHE_HOME");
  if (Base.isEmpty() || !QDir::isAbsolutePath(Base)) Base = QDir::homePath() + QStringLiteral("/.cache");
  return QDir::cleanPath(Base) + QStringLiteral("/thumbnails");
}

TThumbnailSource ThumbnailSourceOf(const QString& Path) {
  TThumbnailSource S;
  const QFileInfo Info(Path);
  S.Path = QDir::cleanPath(Info.absoluteFilePath());
  S.Uri = QUrl::fromLocalFile(S.Path).toEncoded();
  S.Exists = Info.exists();
  if (S.Exists) {
    S.MTime = Info.lastModified().toSecsSinceEpoch();
    S.Size = Info.size();
  }
  return S;
}

QString ThumbnailFileName(const QByteArray& Uri) {
  return QString::fromLatin1(QCryptographicHash::hash(Uri, QCryptographicHash::Md5).toHex()) +
         QStringLiteral(".png");
}

QImage DecodeThumbnail(const QString& Path, int Size) {
  const TRGBAImage T = LoadThumbnail(QFile::encodeName(Path).toStdString(), Size);
  if (T.Width <= 0 || T.Height <= 0) return QImage();
  QImage Image(T.Pixels.data(), T.Width, T.Height, T.Width * 4, QImage::Format_RGBA8888);
  return ForPainting(Image.copy());
}

TThumbnailCache::TThumbnailCache(QString Root, TThumbnailMaker Maker)
    : FRoot(QDir::cleanPath(Root)), FMaker(std::move(Maker)) {}

QString TThumbnailCache::EntryPath(TThumbnailFlavor Flavor, const QByteArray& Uri) const {
  return FRoot + (Flavor == tfLarge ? QStringLiteral("/large/") : QStringLiteral("/normal/")) +
         ThumbnailFileName(Uri);
}

QString TThumbnailCache::FailEntryPath(const QByteArray& Uri) const {
  return FRoot + QStringLiteral("/fail/pictoria-" PICTORIA_VERSION "/") + ThumbnailFileName(Uri);
}

QImage TThumbnailCache::ReadValid(const QString& EntryPath, const TThumbnailSource& Source) {
  if (!Source.Exists) return QImage();
  QImageReader Reader(EntryPath, "png");
  QImage Image;
  if (!Reader.read(&Image)) return QImage();
  if (Image.text(QLatin1String(KeyUri)).toUtf8() != Source.Uri) return QImage();
  bool Ok = false;
  const qint64 MTime = Image.text(QLatin1String(KeyMTime)).trimmed().toLongLong(&Ok);
  if (!Ok || MTime != Source.MTime) return QImage();
  // The size is optional; where it is given it must match too.
  const QString Size = Image.text(QLatin1String(KeySize)).trimmed();
  if (!Size.isEmpty() && Size.toLongLong(&Ok) != Source.Size) return QImage();
  return Image;
}

bool TThumbnailCache::Write(const QString& EntryPath, const QImage& Image, const TThumbnailSource& Source) {
  const QString Folder = QFileInfo(EntryPath).path();
  if (!MakePrivatePath(Folder)) return false;
  QByteArray Png;
  {
    QBuffer Buffer(&Png);
    Buffer.open(QIODevice::WriteOnly);
    // The pixels alone: the keys go in as chunks of their own below.
    const QImage Plain = Image.textKeys().isEmpty() ? Image
                                                    : QImage(Image.constBits(), Image.width(), Image.height(),
                                                             Image.bytesPerLine(), Image.format())
                                                          .copy();
    if (!QImageWriter(&Buffer, "png").write(Plain)) return false;
  }
  Png = WithTextChunks(Png, {{KeyUri, Source.Uri},
                             {KeyMTime, QByteArray::number(qint64(Source.MTime))},
                             {KeySize, QByteArray::number(qint64(Source.Size))},
                             {"Software", SoftwareName().toLatin1()}});
  if (Png.isEmpty()) return false;
  // A temporary file is created for the owner only; renamed over the entry, it replaces it whole, so a
  // reader never sees half an entry.
  QTemporaryFile Temp(Folder + QStringLiteral("/pictoria-XXXXXX.png"));
  if (!Temp.open()) return false;
  if (Temp.write(Png) != Png.size() || !Temp.flush()) return false;
  if (std::rename(QFile::encodeName(Temp.fileName()).constData(), QFile::encodeName(EntryPath).constData()) !=
      0)
    return false;
  Temp.setAutoRemove(false);
  return true;
}

TThumbnailResult TThumbnailCache::Get(const QString& Path, TThumbnailFlavor Flavor) const {
  TThumbnailResult R;
  const TThumbnailSource Source = ThumbnailSourceOf(Path);
  const int Pixels = ThumbnailPixels(Flavor);
  // Files inside the cache itself are never entered into it.
  const bool Cacheable = Source.Exists && !Source.Path.startsWith(FRoot + QLatin1Char('/'));
  if (Cacheable) {
    QImage Found = ReadValid(EntryPath(Flavor, Source.Uri), Source);
    if (Found.isNull() && Flavor == tfNormal) Found = ReadValid(EntryPath(tfLarge, Source.Uri), Source);
    if (!Found.isNull()) {
      R.Image = ForPainting(BoundedTo(std::move(Found), Pixels));
      R.FromCache = true;
      return R;
    }
    if (!ReadValid(FailEntryPath(Source.Uri), Source).isNull()) {
      R.Failed = true;
      R.FromCache = true;
      return R;
    }
  }
  try {
    R.Image = FMaker ? FMaker(Path, Pixels) : QImage();
  } catch (...) {
    // Whatever the reader threw, the file counts as failed.
    R.Image = QImage();
  }
  if (R.Image.isNull()) {
    R.Failed = true;
    if (Cacheable) {
      QImage Marker(1, 1, QImage::Format_ARGB32);
      Marker.fill(Qt::transparent);
      Write(FailEntryPath(Source.Uri), Marker, Source);
    }
    return R;
  }
  R.Image = ForPainting(BoundedTo(std::move(R.Image), Pixels));
  if (Cacheable) {
    // Stored without premultiplying, and without alpha when every pixel is opaque.
    const QImage Stored =
        R.Image.convertToFormat(IsOpaque(R.Image) ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    Write(EntryPath(Flavor, Source.Uri), Stored, Source);
  }
  return R;
}

} // namespace pictoria
