// The Qt image plugin through QImageReader, built for Qt 6 and for Qt 5: one file of every plugin format
// reads with the same pixels as pictoria-decode writes, by name and, where the format has a signature,
// from memory without a name; damaged data fails cleanly.
//   test_plugins_QtPluginTest<5|6> PICTORIA_DECODE CORPUS_DIR   (QT_PLUGIN_PATH names the built plugin)
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

#include <lcms2.h>

namespace {

int Failures = 0;

void Check(bool Ok, const QString& What) {
  if (Ok) return;
  std::fprintf(stderr, "FAILED: %s\n", qPrintable(What));
  ++Failures;
}

// The RGBA image pictoria-decode writes for File, or a null image.
QImage Reference(const QString& Tool, const QString& File, const QString& Scratch) {
  const QString Pam = Scratch + "/reference.pam";
  if (QProcess::execute(Tool, {File, Pam}) != 0) return {};
  QFile F(Pam);
  if (!F.open(QIODevice::ReadOnly)) return {};
  int Width = 0, Height = 0;
  for (;;) {
    const QByteArray Line = F.readLine().trimmed();
    if (Line.isEmpty() && F.atEnd()) return {};
    if (Line.startsWith("WIDTH ")) Width = Line.mid(6).toInt();
    if (Line.startsWith("HEIGHT ")) Height = Line.mid(7).toInt();
    if (Line == "ENDHDR") break;
  }
  QImage Image(Width, Height, QImage::Format_RGBA8888);
  for (int y = 0; y < Height; ++y)
    if (F.read(reinterpret_cast<char*>(Image.scanLine(y)), qint64(Width) * 4) != qint64(Width) * 4) return {};
  return Image;
}

bool SamePixels(QImage A, QImage B) {
  A = A.convertToFormat(QImage::Format_RGBA8888);
  B = B.convertToFormat(QImage::Format_RGBA8888);
  if (A.size() != B.size() || A.isNull()) return false;
  for (int y = 0; y < A.height(); ++y)
    if (memcmp(A.constScanLine(y), B.constScanLine(y), std::size_t(A.width()) * 4) != 0) return false;
  return true;
}

// A Dr. Halo CUT of 4 x 2 (its RLE rows: a run of 4 and 4 literals); it has no signature, only a name.
QByteArray CutFile() {
  const unsigned char Bytes[] = {4, 0, 2, 0, 0, 0, 3, 0, 0x84, 50, 0, 6, 0, 4, 10, 20, 30, 40, 0};
  return QByteArray(reinterpret_cast<const char*>(Bytes), sizeof Bytes);
}

// An RGB profile of wider primaries than sRGB's (Adobe-RGB-like, gamma 2.2), made by Little CMS.
QByteArray WideProfile() {
  const cmsCIExyY White = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE Primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* Gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* Curves[3] = {Gamma, Gamma, Gamma};
  cmsHPROFILE Profile = cmsCreateRGBProfile(&White, &Primaries, Curves);
  cmsUInt32Number Size = 0;
  cmsSaveProfileToMem(Profile, nullptr, &Size);
  QByteArray Bytes(int(Size), '\0');
  cmsSaveProfileToMem(Profile, Bytes.data(), &Size);
  cmsCloseProfile(Profile);
  cmsFreeToneCurve(Gamma);
  return Bytes;
}

void AppendBE(QByteArray& B, quint32 V, int Bytes) {
  for (int i = Bytes - 1; i >= 0; --i)
    B.append(char((V >> (8 * i)) & 0xFF));
}

// A Photoshop file of 5 x 3 RGB pixels stored on its side (EXIF orientation 6) with Profile embedded.
QByteArray TurnedPsd(const QByteArray& Profile) {
  const int W = 5, H = 3;
  QByteArray B("8BPS\0\1\0\0\0\0\0\0", 12);
  AppendBE(B, 3, 2);
  AppendBE(B, H, 4);
  AppendBE(B, W, 4);
  AppendBE(B, 8, 2);
  AppendBE(B, 3, 2); // RGB
  AppendBE(B, 0, 4); // no colour mode data
  const QByteArray Exif("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  QByteArray Resources;
  for (const auto& [Id, Data] : {std::pair<quint32, QByteArray>{1039, Profile}, {1058, Exif}}) {
    Resources.append("8BIM");
    AppendBE(Resources, Id, 2);
    AppendBE(Resources, 0, 2); // empty name, padded
    AppendBE(Resources, quint32(Data.size()), 4);
    Resources.append(Data);
    if (Data.size() % 2) Resources.append('\0');
  }
  AppendBE(B, quint32(Resources.size()), 4);
  B.append(Resources);
  AppendBE(B, 0, 4); // no layers
  AppendBE(B, 0, 2); // raw planes
  for (int Plane = 0; Plane < 3; ++Plane)
    for (int i = 0; i < W * H; ++i)
      B.append(char((i * 37 + Plane * 90 + 20) & 0xFF));
  return B;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PICTORIA_DECODE CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const QString Tool = QString::fromLocal8Bit(argv[1]);
  const QString Corpus = QString::fromLocal8Bit(argv[2]);
  QTemporaryDir Scratch;
  Check(QImageReader::supportedImageFormats().contains("psp"), "the plugin is loaded (format psp is listed)");

  QFile Cut(Scratch.path() + "/picture.cut");
  Cut.open(QIODevice::WriteOnly);
  Cut.write(CutFile());
  Cut.close();

  // Turned and in a profile: read upright and in sRGB, as the tool shows it, from a name and from memory.
  QFile Turned(Scratch.path() + "/turned.psd");
  Turned.open(QIODevice::WriteOnly);
  Turned.write(TurnedPsd(WideProfile()));
  Turned.close();
  Check(Reference(Tool, Turned.fileName(), Scratch.path()).size() == QSize(3, 5),
        "pictoria-decode turns the Photoshop file upright");

  // One file of every format; "signed" ones are also recognised from their bytes alone.
  const struct {
    QString Path;
    bool Signed;
  } Files[] = {
      {Corpus + "/psp/00_multi_colors.psp", true},
      {Corpus + "/rla/ginsu_rgba_nc8.rla", true},
      {Scratch.path() + "/picture.cut", false},
      {Corpus + "/cel/ZIN.CEL", true},
      {Corpus + "/pcd/hopper.pcd", true},
      {Corpus + "/sgi/hopper.rgb", true},
      {Corpus + "/sgi/hopper.bw", true},
      {Corpus + "/pcx/16color.pcx", true},
      {Corpus + "/tga/200x32_p_tl_rle.tga", false},
      {Corpus + "/psd/Photoshop.psd", true},
      {Turned.fileName(), true},
  };
  for (const auto& File : Files) {
    if (!QFile::exists(File.Path)) {
      std::printf("skipped: %s is not there\n", qPrintable(File.Path));
      continue;
    }
    const QImage Expected = Reference(Tool, File.Path, Scratch.path());
    Check(!Expected.isNull(), "pictoria-decode reads " + File.Path);

    QImageReader Reader(File.Path);
    Check(Reader.canRead(), "canRead " + File.Path);
    Check(Reader.supportsOption(QImageIOHandler::Size) && Reader.size() == Expected.size(),
          "size before decoding " + File.Path);
    Check(Reader.imageCount() == 1, "one image in " + File.Path);
    const QImage Read = Reader.read();
    Check(SamePixels(Read, Expected), "same pixels by name " + File.Path + " " + Reader.errorString());

    QFile In(File.Path);
    In.open(QIODevice::ReadOnly);
    QByteArray Data = In.readAll();
    if (File.Signed) {
      QBuffer Buffer(&Data);
      Buffer.open(QIODevice::ReadOnly);
      QImageReader FromMemory(&Buffer);
      Check(SamePixels(FromMemory.read(), Expected), "same pixels from memory " + File.Path);

      // Cut in half: a clear failure, never a crash.
      QByteArray Half = Data.left(Data.size() / 2);
      QBuffer HalfBuffer(&Half);
      HalfBuffer.open(QIODevice::ReadOnly);
      QImageReader Damaged(&HalfBuffer, QFileInfo(File.Path).suffix().toLower().toLatin1());
      const QImage Partial = Damaged.read();
      Check(Partial.isNull() ? !Damaged.errorString().isEmpty() : Partial.size() == Expected.size(),
            "a cut file fails cleanly or keeps its size " + File.Path);
    }
  }
  // Bytes of no format are not claimed.
  QByteArray Noise(64, '\x5a');
  QBuffer NoiseBuffer(&Noise);
  NoiseBuffer.open(QIODevice::ReadOnly);
  Check(QImageReader(&NoiseBuffer).read().isNull(), "noise is not an image");

  if (Failures) std::fprintf(stderr, "%d check(s) failed\n", Failures);
  return Failures ? 1 : 0;
}
