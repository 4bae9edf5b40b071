#pragma once
// Qt image-format plugin over libpictoria: the same source builds for Qt 6 and Qt 5.
#include <QImageIOHandler>
#include <QImageIOPlugin>

#include "pictoria/pictoria.h"

class PictoriaImageHandler : public QImageIOHandler {
public:
  PictoriaImageHandler();
  ~PictoriaImageHandler() override;

  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  bool supportsOption(ImageOption option) const override;
  int imageCount() const override;
  int currentImageNumber() const override;
  bool jumpToImage(int imageNumber) override;
  bool jumpToNextImage() override;

  // The format name of what the device holds when it is one of the plugin's formats, else empty.
  static QByteArray formatOf(QIODevice* device, const QByteArray& hint);

private:
  // Opens the device once (the whole file, from where the device stands); false when it cannot be read.
  bool ensureOpen() const;

  pictoria_image* m_image = nullptr;
  mutable QByteArray m_data;
  mutable bool m_opened = false;
  mutable bool m_failed = false;
  int m_current = 0;
};

class PictoriaImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "pictoria.json")

public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
