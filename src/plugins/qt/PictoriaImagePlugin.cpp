#include "PictoriaImagePlugin.h"

#include <QFile>
#include <QImage>
#include <QVariant>

#include <cstring>

namespace {

// The formats this plugin reads (Qt's own plugins read PNG, GIF, JPEG, BMP and TIFF), as the library
// names them; the keys in pictoria.json are their file extensions.
const char* const Formats[] = {"psp", "rla", "cut", "cel", "pcd", "sgi", "pcx", "tga", "psd"};

// The library's name for a key of pictoria.json (an extension in lower case).
QByteArray FormatOfKey(const QByteArray& key) {
  static const struct {
    const char* Key;
    const char* Format;
  } Aliases[] = {{"rpf", "rla"}, {"pic", "cel"}, {"rgb", "sgi"}, {"rgba", "sgi"}, {"bw", "sgi"},
                 {"pcc", "pcx"}, {"pdd", "psd"}, {"vda", "tga"}, {"icb", "tga"},  {"vst", "tga"}};
  const QByteArray lower = key.toLower();
  for (const auto& alias : Aliases)
    if (lower == alias.Key) return alias.Format;
  for (const char* format : Formats)
    if (lower == format) return lower;
  return {};
}

bool IsOurs(const char* format) {
  if (!format) return false;
  for (const char* ours : Formats)
    if (std::strcmp(ours, format) == 0) return true;
  return false;
}

// The signature tests look at most this far (Photo-CD's wants its 6 KiB header there).
constexpr qint64 SignatureBytes = 8192;

} // namespace

PictoriaImageHandler::PictoriaImageHandler() : m_image(pictoria_new()) {}

PictoriaImageHandler::~PictoriaImageHandler() {
  pictoria_free(m_image);
}

QByteArray PictoriaImageHandler::formatOf(QIODevice* device, const QByteArray& hint) {
  if (!device || !device->isReadable()) return {};
  const QByteArray head = device->peek(SignatureBytes);
  const QByteArray name = hint.isEmpty() ? QByteArray() : "file." + FormatOfKey(hint);
  const char* format = pictoria_detect(head.constData(), std::size_t(head.size()), name.constData());
  return IsOurs(format) ? QByteArray(format) : QByteArray();
}

bool PictoriaImageHandler::canRead() const {
  const QByteArray found = formatOf(device(), format());
  if (found.isEmpty()) return false;
  setFormat(found);
  return true;
}

bool PictoriaImageHandler::ensureOpen() const {
  if (m_opened) return !m_failed;
  m_opened = true;
  m_failed = true;
  if (!m_image || !device()) return false;
  // The pixel limit of Qt's own readers (QImageReader's default allocation limit is 256 MiB of RGBA).
  pictoria_set_max_pixels(m_image, std::uint64_t(1) << 26);
  const QByteArray name = format().isEmpty() ? QByteArray() : "file." + FormatOfKey(format());
  pictoria_status status;
  // A file read from its start is opened by name, so readers that look beside it (CUT's palette) can.
  auto* file = qobject_cast<QFile*>(device());
  if (file && file->pos() == 0 && !file->fileName().isEmpty() &&
      !file->fileName().startsWith(QLatin1Char(':'))) {
    status = pictoria_open_file(m_image, QFile::encodeName(file->fileName()).constData());
  } else {
    m_data = device()->readAll();
    status = pictoria_open_memory(m_image, m_data.constData(), std::size_t(m_data.size()), name.constData());
  }
  if (status != PICTORIA_OK || !IsOurs(pictoria_format(m_image))) return false;
  m_failed = false;
  return true;
}

bool PictoriaImageHandler::read(QImage* image) {
  if (!image || !ensureOpen()) return false;
  if (pictoria_select_image(m_image, m_current) != PICTORIA_OK) return false;
  const QSize size(pictoria_width(m_image), pictoria_height(m_image));
  QImage result;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  if (!QImageIOHandler::allocateImage(size, QImage::Format_RGBA8888, &result)) return false;
#else
  result = QImage(size, QImage::Format_RGBA8888);
  if (result.isNull()) return false;
#endif
  if (pictoria_decode(m_image, PICTORIA_RGBA8, result.bits(), std::size_t(result.bytesPerLine())) !=
      PICTORIA_OK)
    return false;
  *image = std::move(result);
  return true;
}

QVariant PictoriaImageHandler::option(ImageOption option) const {
  if (!ensureOpen()) return {};
  auto* self = const_cast<PictoriaImageHandler*>(this);
  if (pictoria_select_image(self->m_image, m_current) != PICTORIA_OK) return {};
  if (option == Size) return QSize(pictoria_width(m_image), pictoria_height(m_image));
  if (option == ImageFormat) return QImage::Format_RGBA8888;
  return {};
}

bool PictoriaImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat;
}

int PictoriaImageHandler::imageCount() const {
  return ensureOpen() ? pictoria_image_count(m_image) : 0;
}

int PictoriaImageHandler::currentImageNumber() const {
  return m_current;
}

bool PictoriaImageHandler::jumpToImage(int imageNumber) {
  if (imageNumber < 0 || imageNumber >= imageCount()) return false;
  m_current = imageNumber;
  return true;
}

bool PictoriaImageHandler::jumpToNextImage() {
  return jumpToImage(m_current + 1);
}

QImageIOPlugin::Capabilities PictoriaImagePlugin::capabilities(QIODevice* device,
                                                               const QByteArray& format) const {
  // A name alone is enough without a device; with one, the signature (or, for the formats without a
  // strong one, the name) must agree: "pic" is also another program's format.
  if (!format.isEmpty() && FormatOfKey(format).isEmpty()) return {};
  if (!device) return format.isEmpty() ? Capabilities() : Capabilities(CanRead);
  return PictoriaImageHandler::formatOf(device, format).isEmpty() ? Capabilities() : Capabilities(CanRead);
}

QImageIOHandler* PictoriaImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new PictoriaImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
